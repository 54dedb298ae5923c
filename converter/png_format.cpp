// PNG through libpng: any PNG read, 1-bit greyscale written; with a
// worker pool, written by the codecs' PNG writer, deflating on the workers.
#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "converter/codecs/codecs.h"
#include "converter/image_format.h"
#include "platform/platform_files.h"

namespace {

// Turns PNG rows into packed 1-bit rows and back, one row per call, behind the PNG_FORMAT table at
// the end. Open allocates the state and hangs it on the reader or writer; row calls follow, a
// writer is then finished, and close frees everything, also after a failed open. libpng reports
// errors by jumping out through pngError, so each open, row and finish call that uses libpng sets
// its own landing point and turns the jump into false and a message. With a pool the writer
// bypasses libpng, and its output goes through writeToFd.
const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct PngErrorText {
    char message[200];
};

struct PngReadState {
    png_structp png;
    png_infop info;
    PngErrorText errors;
    // Rows are already one bit per pixel and are copied without thresholding.
    bool bilevel;
    // Above 1 for an interlaced image, whose rows are then served from `whole` instead of being
    // read one by one.
    int passes;
    // Index into `whole` of the row to hand out next.
    int32_t next;
    size_t rowBytes;
    std::vector<uint8_t> row, whole;
    std::vector<png_bytep> rowPointers;  // held here: libpng may longjmp out of the read
};

struct PngWriteState {
    FILE *file;
    png_structp png;
    png_infop info;
    PngErrorText errors;
    std::vector<uint8_t> row;
    // For the libpng path only: true once the header is out, false for good after an error.
    bool ok;
    PngBilevelWriter *parallel;  // instead of libpng, with a pool
    int fd;
    int writeErrno;  // of the write that failed
};

// The parallel writer's sink: the bytes straight to the descriptor.
int writeToFd(void *context, uint32_t, const uint8_t *data, size_t size) {
    PngWriteState *state = static_cast<PngWriteState *>(context);
    while (size > 0) {
        const ssize_t n = write(state->fd, data, size);
        // Interrupted before any byte went out: the same write is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so "no space" is recorded to give
            // parallelFailure something to report.
            state->writeErrno = n < 0 ? errno : ENOSPC;
            return 1;
        }
        // A write may take only part of the data; the loop goes on with the rest.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

std::string parallelFailure(const PngWriteState *state, int result) {
    if (result == CODEC_SINK_FAILED) return std::string("cannot write: ") + strerror(state->writeErrno);
    return result == CODEC_NO_MEMORY ? "out of memory" : "PNG: cannot write";
}

// pHYs counts pixels per metre; 0 leaves the chunk out.
uint32_t pixelsPerMetre(double dpi) {
    // Written as a negation so that a NaN is refused too.
    if (!(dpi > 0)) return 0;
    // The 0.5 rounds to nearest: 300 dpi is 11811.02 per metre, which becomes 11811.52 and is cut
    // to 11811.
    const double perMetre = dpi / METRES_PER_INCH + 0.5;
    // The range is checked before the cast, because converting a double that does not fit in
    // uint32_t is undefined.
    return perMetre >= 1.0 && perMetre < 4294967295.0 ? static_cast<uint32_t>(perMetre) : 0;
}

int pngColourType(const PixelLayout &layout) {
    return isPalette(layout) ? PNG_COLOR_TYPE_PALETTE : isRgb(layout) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
}

bool openParallelPngWriter(ImageWriter *writer, PngWriteState *state, std::string *error) {
    state->fd = writer->fd;
    PngOptions options = {writer->width, writer->height, pixelsPerMetre(writer->dpi), 0};
    const PixelLayout &layout = writer->layout;
    if (!isBitonal(layout)) {
        options.bitDepth = layout.bitsPerSample;
        options.colourType = pngColourType(layout);
        options.palette = layout.colourTable;
    }
    const int made = pngBilevelCreate(writer->pool, &options, writeToFd, state, &state->parallel);
    if (made == CODEC_OK) return true;
    *error = parallelFailure(state, made);
    return false;
}

void pngError(png_structp png, png_const_charp message) {
    PngErrorText *text = static_cast<PngErrorText *>(png_get_error_ptr(png));
    // The text is copied into the state, cut to 199 characters, because it is read only after the
    // jump.
    snprintf(text->message, sizeof text->message, "%s", message);
    // libpng requires that its error handler never return.
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

bool recognisePng(const uint8_t *bytes, size_t count) {
    // The count is tested first, so that a shorter buffer is never compared past its end.
    return count >= sizeof PNG_SIGNATURE && memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// Decides how rows are taken: bilevel rows as they are, all others as
// 8-bit RGBA to be reduced by luminance.
void chooseReadTransform(ImageReader *reader, PngReadState *state, int depth, int colourType) {
    const bool transparency = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
    png_colorp palette = nullptr;
    int paletteSize = 0;
    // The palette stays libpng's, inside the info struct: it is read here and not freed.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(state->png, state->info, &palette, &paletteSize);
    if (depth == 1 && colourType == PNG_COLOR_TYPE_GRAY && !transparency) {
        state->bilevel = true;  // grey 0 is black
        reader->zeroColour[0] = reader->zeroColour[1] = reader->zeroColour[2] = 0;
    } else if (depth == 1 && colourType == PNG_COLOR_TYPE_PALETTE && !transparency && paletteSize >= 1) {
        // The bits are palette indexes and are not inverted here, so the colour of index 0 is
        // passed on in zeroColour.
        state->bilevel = true;
        reader->zeroColour[0] = palette[0].red;
        reader->zeroColour[1] = palette[0].green;
        reader->zeroColour[2] = palette[0].blue;
    } else {
        // Together these four bring every other kind of PNG to 4 bytes per pixel, which readPngRow
        // relies on: palettes and small greys are widened, tRNS becomes alpha, 16-bit samples keep
        // their high byte, grey is tripled, and opaque alpha is added where there is none.
        png_set_expand(state->png);
        png_set_strip_16(state->png);
        png_set_gray_to_rgb(state->png);
        png_set_add_alpha(state->png, 0xFF, PNG_FILLER_AFTER);
    }
}

// Deflate's output outgrows its input at most 1032 times (a match of 258
// bytes in two bits).
const uint64_t DEFLATE_MOST_GROWTH = 1032;

// The reason an image read whole cannot be in the file: its filtered rows
// (a filter byte and the row's samples, every pass together at least as
// many as the image's) would need more compressed bytes than the whole
// file holds. Empty when they may be there, or the file has no size.
std::string compressedDataRefusal(const ImageReader *reader, png_uint_32 width, png_uint_32 height, int depth,
                                  int channels) {
    int64_t size = -1;
    if (platformFileKind(fileno(reader->file), &size) != PLATFORM_REGULAR_FILE) return "";
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * depth * channels + 7) / 8 + 1;
    const uint64_t filtered = rowBytes * height;
    if (filtered / DEFLATE_MOST_GROWTH <= static_cast<uint64_t>(size)) return "";
    return "header claims " + std::to_string(filtered) + " bytes of rows, more than the file's " +
           std::to_string(size) + " bytes can hold";
}

bool openPngReader(ImageReader *reader, std::string *error) {
    PngReadState *state = new PngReadState();
    reader->state = state;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->errors, pngError, pngWarning);
    state->info = state->png ? png_create_info_struct(state->png) : nullptr;
    if (state->info == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(state->png))) {
        *error = std::string("bad PNG: ") + state->errors.message;
        return false;
    }
    png_init_io(state->png, reader->file);
    png_read_info(state->png, state->info);
    png_uint_32 w, h;
    int depth, colourType, interlace;
    png_get_IHDR(state->png, state->info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
    if (w > INT32_MAX || h > INT32_MAX) {
        *error = "PNG too large";
        return false;
    }
    reader->width = static_cast<int32_t>(w);
    reader->height = static_cast<int32_t>(h);
    const int storedChannels = png_get_channels(state->png, state->info);  // before any transform
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    // A pHYs of unknown unit is an aspect ratio only, not a resolution.
    if (png_get_pHYs(state->png, state->info, &xPerUnit, &yPerUnit, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        reader->dpi = xPerUnit * METRES_PER_INCH;
    }
    chooseReadTransform(reader, state, depth, colourType);
    state->passes = png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    state->rowBytes = png_get_rowbytes(state->png, state->info);
    if (state->passes > 1) {
        // Interlaced rows arrive in passes: the image is read whole, so its
        // size is held to the pixel budget before anything is allocated.
        *error = wholeImageRefusal(reader, "an interlaced PNG", w, h);
        if (error->empty()) *error = compressedDataRefusal(reader, w, h, depth, storedChannels);
        if (!error->empty()) return false;
        state->whole.resize(state->rowBytes * h);
        state->rowPointers.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) state->rowPointers[y] = state->whole.data() + state->rowBytes * y;
        png_read_image(state->png, state->rowPointers.data());
    }
    state->row.resize(state->rowBytes);
    return true;
}

bool readPngRow(ImageReader *reader, uint8_t *bits, std::string *error) {
    PngReadState *state = static_cast<PngReadState *>(reader->state);
    // Set anew for each row, since the landing point made by openPngReader died when that function
    // returned.
    if (setjmp(png_jmpbuf(state->png))) {
        *error = std::string("bad PNG: ") + state->errors.message;
        return false;
    }
    const uint8_t *source;
    if (state->passes > 1) {
        source = state->whole.data() + state->rowBytes * static_cast<size_t>(state->next);
    } else {
        png_read_row(state->png, state->row.data(), nullptr);
        source = state->row.data();
    }
    ++state->next;
    if (state->bilevel) {
        memcpy(bits, source, rowBytesFor(reader->width));
        return true;
    }
    memset(bits, 0, rowBytesFor(reader->width));
    for (int32_t x = 0; x < reader->width; ++x) {
        const uint8_t *p = source + 4 * static_cast<size_t>(x);
        // Strictly below: a pixel whose luminance equals the threshold stays 0.
        if (luminance(p[0], p[1], p[2], p[3]) < reader->threshold) setPixel(bits, x);
    }
    return true;
}

void closePngReader(ImageReader *reader) {
    PngReadState *state = static_cast<PngReadState *>(reader->state);
    if (state == nullptr) return;
    if (state->png != nullptr) png_destroy_read_struct(&state->png, &state->info, nullptr);
    delete state;
}

// PNG holds unsigned grey of 8 or 16 bits, 8-bit palettes and RGB.
bool pngHolds(const PixelLayout &layout) {
    if (isBitonal(layout) || isEightBitPicture(layout)) return true;
    return layout.colour == IHL_COLOUR_GREY && layout.samplesPerPixel == 1 && hasUnsignedSamples(layout, 16);
}

// A palette of all 256 colours, whatever the table's count: every value a
// row may hold then has one (those past the table black, as read).
void setPngPalette(png_structp png, png_infop info, const PixelLayout &layout) {
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = layout.colourTable[i][0];
        colours[i].green = layout.colourTable[i][1];
        colours[i].blue = layout.colourTable[i][2];
    }
    png_set_PLTE(png, info, colours, 256);
}

bool machineIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    return first == 1;
}

bool openPngWriter(ImageWriter *writer, std::string *error) {
    PngWriteState *state = new PngWriteState();
    writer->state = state;
    const PixelLayout &layout = writer->layout;
    const bool bitonal = isBitonal(layout);
    if (writer->pool != nullptr) return openParallelPngWriter(writer, state, error);
    state->file = streamOnDuplicate(writer->fd);
    if (state->file == nullptr) {
        *error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->errors, pngError, pngWarning);
    state->info = state->png ? png_create_info_struct(state->png) : nullptr;
    if (state->info == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(state->png))) {
        *error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_init_io(state->png, state->file);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(writer->width),
                 static_cast<png_uint_32>(writer->height), layout.bitsPerSample, pngColourType(layout),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (isPalette(layout)) setPngPalette(state->png, state->info, layout);
    const uint32_t perMetre = pixelsPerMetre(writer->dpi);
    if (perMetre > 0) png_set_pHYs(state->png, state->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(state->png, state->info);
    if (bitonal) png_set_invert_mono(state->png);  // our 1 is black; PNG's grey 0 is
    // PNG's samples are big-endian; ours are the machine's.
    if (layout.bitsPerSample == 16 && machineIsLittleEndian()) png_set_swap(state->png);
    state->row.resize(layoutRowBytes(layout, writer->width));
    state->ok = true;
    return true;
}

bool writePngRow(ImageWriter *writer, const uint8_t *bits, std::string *error) {
    PngWriteState *state = static_cast<PngWriteState *>(writer->state);
    if (state->parallel != nullptr) {
        const int put = pngBilevelPutRow(state->parallel, bits);
        if (put != CODEC_OK) *error = parallelFailure(state, put);
        return put == CODEC_OK;
    }
    // The error was reported when the earlier call failed; libpng is not entered again.
    if (!state->ok) return false;
    if (setjmp(png_jmpbuf(state->png))) {
        *error = std::string("PNG: ") + state->errors.message;
        return state->ok = false;
    }
    memcpy(state->row.data(), bits, state->row.size());  // libpng transforms the row in place
    png_write_row(state->png, state->row.data());
    return true;
}

bool finishPngWriter(ImageWriter *writer, std::string *error) {
    PngWriteState *state = static_cast<PngWriteState *>(writer->state);
    if (state->parallel != nullptr) {
        const int finished = pngBilevelFinish(state->parallel);
        if (finished != CODEC_OK) *error = parallelFailure(state, finished);
        return finished == CODEC_OK;
    }
    // The landing point is set only while the writer is sound; an error in png_write_end comes
    // back here as nonzero and takes the else branch.
    if (state->ok && setjmp(png_jmpbuf(state->png)) == 0) {
        png_write_end(state->png, nullptr);
    } else {
        state->ok = false;
    }
    // Closing flushes what stdio still holds, so a failure here is a failed write.
    const bool closed = fclose(state->file) == 0;
    // Keeps closePngWriter from closing the stream a second time.
    state->file = nullptr;
    if (state->ok && closed) return true;
    *error = state->ok ? std::string("cannot write: ") + strerror(errno) : std::string("PNG: ") + state->errors.message;
    return false;
}

void closePngWriter(ImageWriter *writer) {
    PngWriteState *state = static_cast<PngWriteState *>(writer->state);
    if (state == nullptr) return;
    // Goes before the state, which it was given as its sink's context.
    pngBilevelDestroy(state->parallel);
    if (state->png != nullptr) png_destroy_write_struct(&state->png, &state->info);
    // Still open only when the image was never finished.
    if (state->file != nullptr) fclose(state->file);
    delete state;
}

}  // namespace

const char *const PNG_NAMES[] = {"PNG", nullptr};

// No place for georeferencing: a world file beside it.
const ImageFormat PNG_FORMAT = {
    PNG_NAMES, "png", nullptr, false, true,
    recognisePng, openPngReader, readPngRow, closePngReader,
    openPngWriter, writePngRow, finishPngWriter, closePngWriter,
    nullptr, nullptr,  // one image per file
    nullptr, pngHolds,
};
