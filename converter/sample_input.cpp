// Inputs read as their own samples (sample_input.h).
#include "converter/sample_input.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <vector>

#include "converter/image_format.h"
#include "converter/netpbm_text.h"

namespace {

// Chosen once by openSampleInput from the file's first bytes. readSampleRows picks its reader by
// it, while closeSampleInput goes by which handles are set.
enum class Kind { Intergraph, Pnm, Png, Tiff };

// What one open input holds between calls, owned by SampleInput through its void pointer. The
// handles stay null until a reader sets them, so closeSampleInput can release an input that failed
// half way. PNM and PNG read through file; the Intergraph and TIFF readers open the path
// themselves and leave it null.
struct SampleState {
    Kind kind;
    IhlReader *intergraph = nullptr;
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop pngInfo = nullptr;
    TIFF *tif = nullptr;
    bool minIsWhite = false;  // TIFF grey stored inverted
    // Used for PNM error messages and for TIFF, whose scanlines are asked for by number; the
    // Intergraph and PNG readers keep their own place.
    int32_t nextRow = 0;
};

// PNM and PNG store 16-bit samples high byte first, so their readers swap on a little-endian
// machine. A compiler that defines no byte order macro is taken as little-endian.
const bool MACHINE_IS_LITTLE_ENDIAN =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Rows end on a whole byte: 10 bitonal pixels take (10 + 7) / 8 = 2 bytes, 100 RGB pixels of 8
// bits take 300. The product is formed in 64 bits because a very wide row overflows 32. Width,
// samples and bits must be set before the call.
void describeRow(SampleInput *input) {
    const uint64_t bits = static_cast<uint64_t>(input->width) * static_cast<uint64_t>(input->samplesPerPixel) *
                          static_cast<uint64_t>(input->bitsPerSample);
    input->rowBytes = static_cast<size_t>((bits + 7) / 8);
}

// --- Intergraph -----------------------------------------------------------------

bool openIntergraph(const std::string &path, SampleInput *input, SampleState *state, std::string *error) {
    IhlInfo info;
    IhlError failure;
    if (ihlOpenFile(path.c_str(), &state->intergraph, &info, &failure) != IHL_OK) {
        *error = failure.message;
        return false;
    }
    input->width = info.width;
    input->height = info.height;
    input->samplesPerPixel = info.samplesPerPixel;
    input->bitsPerSample = info.bitsPerSample;
    input->sampleFormat = info.sampleFormat;
    input->colour = info.colour;
    input->colourCount = info.colourCount;
    // The size copied is the destination's, here and for the transform below, so the arrays in
    // IhlInfo must keep the same shape as those in SampleInput.
    memcpy(input->colourTable, info.colourTable, sizeof input->colourTable);
    input->dataType = info.pixelType;
    input->dpi = info.dpi;
    input->hasGeoTransform = info.hasGeoTransform != 0;
    memcpy(input->geoTransform, info.geoTransform, sizeof input->geoTransform);
    return true;
}

// --- PGM and PPM ---------------------------------------------------------------------

bool openPnm(SampleInput *input, SampleState *state, std::string *error) {
    char magic[2];
    // openSampleInput lets the text forms and P7 through to here, so that they are refused with a
    // message of their own.
    if (fread(magic, 1, 2, state->file) != 2 || magic[0] != 'P' || magic[1] < '4' || magic[1] > '6') {
        *error = "a plain (text) or other Netpbm file: encode --type reads binary PBM (P4), PGM (P5) and PPM (P6)";
        return false;
    }
    int32_t width = 0, height = 0, maxval = 1;
    const bool bitonal = magic[1] == '4';  // rows packed, 1 for black: the layer's own
    // The short-circuit keeps the header's order: width, height, then maxval, which a PBM does not
    // have and which stays 1 there.
    if (!netpbmReadNumber(state->file, INT32_MAX, &width) || !netpbmReadNumber(state->file, INT32_MAX, &height) ||
        (!bitonal && !netpbmReadNumber(state->file, 65535, &maxval)) || width < 1 || height < 1 || maxval < 1) {
        *error = "a PBM, PGM or PPM header that cannot be read";
        return false;
    }
    input->width = width;
    input->height = height;
    if (bitonal) {
        input->colour = IHL_COLOUR_BITONAL;
        input->bitsPerSample = 1;
        return true;
    }
    input->samplesPerPixel = magic[1] == '6' ? 3 : 1;
    input->colour = magic[1] == '6' ? IHL_COLOUR_RGB : IHL_COLOUR_GREY;
    // maxval sets only the size of a sample: 255 gives one byte, 256 gives two. Values are not
    // scaled to it, so 100 under a maxval of 100 stays 100.
    input->bitsPerSample = maxval > 255 ? 16 : 8;
    return true;
}

// Reads on from where the header or the last call left the file. nextRow moves only after the
// whole block, so the error message adds r; rows before the broken one are already filled.
bool readPnmRows(SampleInput *input, SampleState *state, uint8_t *rows, int32_t count, size_t stride,
                 std::string *error) {
    for (int32_t r = 0; r < count; ++r) {
        uint8_t *row = rows + static_cast<size_t>(r) * stride;
        if (fread(row, 1, input->rowBytes, state->file) != input->rowBytes) {
            *error = "ends inside row " + std::to_string(state->nextRow + r);
            return false;
        }
        // 16-bit samples are stored most significant byte first.
        if (input->bitsPerSample == 16 && MACHINE_IS_LITTLE_ENDIAN) {
            // Bytes 0x12 0x34 become 0x34 0x12, which a little-endian machine reads as 0x1234.
            for (size_t i = 0; i + 1 < input->rowBytes; i += 2) {
                const uint8_t high = row[i];
                row[i] = row[i + 1];
                row[i + 1] = high;
            }
        }
    }
    state->nextRow += count;
    return true;
}

// --- PNG -----------------------------------------------------------------------------

void pngFailed(png_structp png, png_const_charp message) {
    // This is the string openPng gave to png_create_read_struct. It stays in use while rows are
    // read, so it must live until the input is closed.
    std::string *error = static_cast<std::string *>(png_get_error_ptr(png));
    if (error != nullptr) *error = message;
    // libpng does not allow its error handler to return. The jump lands in the setjmp of openPng
    // or readPngRows, whichever was set last.
    png_longjmp(png, 1);
}
// Given to libpng because its default handler prints warnings to stderr.
void pngWarned(png_structp, png_const_charp) {}

bool openPng(SampleInput *input, SampleState *state, std::string *error) {
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, pngFailed, pngWarned);
    state->pngInfo = state->png != nullptr ? png_create_info_struct(state->png) : nullptr;
    if (state->pngInfo == nullptr) {
        *error = "no memory for the PNG reader";
        return false;
    }
    // An error in the libpng calls below comes back here with its message already in *error;
    // openSampleInput then frees the structs through closeSampleInput.
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_init_io(state->png, state->file);
    png_read_info(state->png, state->pngInfo);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(state->png, state->pngInfo, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    // Interlaced rows arrive over several passes, so they cannot be handed out finished, one after
    // another.
    if (interlace != PNG_INTERLACE_NONE) {
        *error = "an interlaced PNG: encode --type reads PNGs row by row, not interlaced";
        return false;
    }
    if ((type & PNG_COLOR_MASK_ALPHA) != 0) {
        *error = "a PNG with an alpha channel, which no Intergraph type holds";
        return false;
    }
    if (width > INT32_MAX || height > INT32_MAX) {
        *error = "a PNG too large";
        return false;
    }
    input->width = static_cast<int32_t>(width);
    input->height = static_cast<int32_t>(height);
    // Depths below 8 are unpacked to one byte a sample further down, so the row size from
    // describeRow matches what libpng delivers.
    input->bitsPerSample = depth == 16 ? 16 : 8;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(state->png, state->pngInfo, &palette, &entries);
        input->colour = IHL_COLOUR_PALETTE;
        input->colourCount = entries;
        for (int i = 0; i < entries && i < 256; ++i) {
            input->colourTable[i][0] = palette[i].red;
            input->colourTable[i][1] = palette[i].green;
            input->colourTable[i][2] = palette[i].blue;
        }
        // Unpacking leaves the number alone, a 4-bit 7 staying 7, since it points into the colour
        // table.
        if (depth < 8) png_set_packing(state->png);  // indices, one a byte
    } else if (type == PNG_COLOR_TYPE_RGB) {
        input->samplesPerPixel = 3;
        input->colour = IHL_COLOUR_RGB;
    } else if (depth < 8) {
        // Here the value is scaled to the full range: a 4-bit 7 becomes 7 * 17 = 119.
        png_set_expand_gray_1_2_4_to_8(state->png);  // grey levels, as the image shows them
    }
    if (depth == 16 && MACHINE_IS_LITTLE_ENDIAN) png_set_swap(state->png);
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(state->png, state->pngInfo, &xPerUnit, &yPerUnit, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        // pHYs counts pixels per metre: 11811 gives about 300 dpi. With an unknown unit it states
        // only the pixel's shape, so dpi stays 0.
        input->dpi = xPerUnit * METRES_PER_INCH;
    }
    // Puts the transformations asked for above into force, so it must follow all of them and come
    // before the first row.
    png_read_update_info(state->png, state->pngInfo);
    return true;
}

bool readPngRows(SampleState *state, uint8_t *rows, int32_t count, size_t stride, std::string *error) {
    // Set anew on each call, because a jump into openPng's frame is not possible once that
    // function has returned.
    if (setjmp(png_jmpbuf(state->png))) {
        // pngFailed writes to the string given at opening; if the caller passes another one here,
        // it gets this general message.
        if (error->empty()) *error = "the PNG cannot be read";
        return false;
    }
    for (int32_t r = 0; r < count; ++r) png_read_row(state->png, rows + static_cast<size_t>(r) * stride, nullptr);
    return true;
}

// --- TIFF ----------------------------------------------------------------------------

bool openTiff(const std::string &path, int32_t page, SampleInput *input, SampleState *state, std::string *error) {
    // This holds for the whole process, not just this file; libtiff's error handler is left as it
    // is.
    TIFFSetWarningHandler(nullptr);
    state->tif = TIFFOpen(path.c_str(), "r");
    if (state->tif == nullptr) {
        *error = "the TIFF cannot be opened";
        return false;
    }
    TIFF *tif = state->tif;
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    // Page 0 means that the caller named no page, which is clear only when the file has just one.
    if (page == 0 && pages > 1) {
        *error = "a TIFF of " + std::to_string(pages) + " pages; encode one with --page N, or each with --all-pages";
        return false;
    }
    // Directories count from 0, so page 3 is directory 2. Page 1 is already current after
    // TIFFOpen.
    if (page > 1 && TIFFSetDirectory(tif, static_cast<tdir_t>(page - 1)) != 1) {
        *error = "TIFF page " + std::to_string(page) + " cannot be read";
        return false;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    // Width and height have no default: a missing tag leaves 0, which the size check below
    // refuses.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        *error = "a TIFF of no size";
        return false;
    }
    // readTiffRows asks for whole interleaved scanlines, which tiles and separate planes do not
    // give. With one sample both planar layouts are the same, so planar is not looked at.
    if (TIFFIsTiled(tif) || (samples > 1 && planar != PLANARCONFIG_CONTIG)) {
        *error = "a TIFF in tiles or planes: encode --type reads TIFFs in strips of interleaved samples";
        return false;
    }
    const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    const bool rgb = samples == 3 && photometric == PHOTOMETRIC_RGB && bits == 8;
    const bool palette = samples == 1 && photometric == PHOTOMETRIC_PALETTE && bits == 8;
    // Samples must fill whole bytes of a size loadSample knows. Floating point is narrower still:
    // 16-bit floats are refused below.
    const bool sized = bits == 8 || bits == 16 || bits == 32 || bits == 64;
    if (!sized || !(grey || rgb || palette) || format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP ||
        (format == SAMPLEFORMAT_IEEEFP && bits < 32)) {
        *error = "a TIFF of " + std::to_string(samples) + " sample(s) of " + std::to_string(bits) +
                 " bits (photometric " + std::to_string(photometric) +
                 "): encode --type reads grey, 8-bit RGB and 8-bit palette TIFFs";
        return false;
    }
    input->width = static_cast<int32_t>(width);
    input->height = static_cast<int32_t>(height);
    input->samplesPerPixel = samples;
    input->bitsPerSample = bits;
    // A format that is neither signed nor floating point by now, the undefined one included, is
    // taken as unsigned.
    input->sampleFormat = format == SAMPLEFORMAT_INT ? IHL_SAMPLE_SIGNED
                          : format == SAMPLEFORMAT_IEEEFP ? IHL_SAMPLE_FLOAT
                                                          : IHL_SAMPLE_UNSIGNED;
    input->colour = rgb ? IHL_COLOUR_RGB : palette ? IHL_COLOUR_PALETTE : IHL_COLOUR_GREY;
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        // Inversion takes a value from the type's maximum, which only makes sense for unsigned
        // samples.
        if (input->sampleFormat != IHL_SAMPLE_UNSIGNED) {
            *error = "a TIFF of signed or floating-point samples with 0 for white";
            return false;
        }
        state->minIsWhite = true;
    }
    if (palette) {
        // The three arrays belong to libtiff, so their entries are copied while the file is open.
        // Each has 256, one for every 8-bit index. Of a 16-bit entry the high byte is kept: 65535
        // gives 255, 32768 gives 128.
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
            *error = "a palette TIFF without its colour map";
            return false;
        }
        input->colourCount = 256;
        for (int i = 0; i < 256; ++i) {
            input->colourTable[i][0] = static_cast<uint8_t>(red[i] >> 8);
            input->colourTable[i][1] = static_cast<uint8_t>(green[i] >> 8);
            input->colourTable[i][2] = static_cast<uint8_t>(blue[i] >> 8);
        }
    }
    input->dpi = tiffStatedResolution(tif);
    input->hasGeoTransform = tiffStatedGeoTransform(tif, input->geoTransform);
    return true;
}

// Flipping every bit of an unsigned value gives the maximum less that value: 8-bit 0 becomes 255,
// 16-bit 1000 becomes 64535. White stored as 0 thus becomes the highest value, as in the other
// grey inputs.
void invertUnsigned(uint8_t *row, size_t rowBytes, int32_t bits) {
    if (bits == 8) {
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    } else if (bits == 16) {
        for (size_t i = 0; i + 1 < rowBytes; i += 2) {
            uint16_t v;
            memcpy(&v, row + i, 2);
            v = static_cast<uint16_t>(~v);
            memcpy(row + i, &v, 2);
        }
    } else {
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);  // every bit of a word
    }
}

bool readTiffRows(SampleInput *input, SampleState *state, uint8_t *rows, int32_t count, size_t stride,
                  std::string *error) {
    for (int32_t r = 0; r < count; ++r) {
        uint8_t *row = rows + static_cast<size_t>(r) * stride;
        // libtiff delivers samples in the machine's byte order, so there is no swap here. On
        // failure nextRow still names the row that failed.
        if (TIFFReadScanline(state->tif, row, static_cast<uint32_t>(state->nextRow), 0) != 1) {
            *error = "TIFF row " + std::to_string(state->nextRow) + " cannot be read";
            return false;
        }
        if (state->minIsWhite) invertUnsigned(row, input->rowBytes, input->bitsPerSample);
        ++state->nextRow;
    }
    return true;
}

// --- samples between types -------------------------------------------------------------

struct Layout {
    int32_t format, bits;
};

// Whether every value of `from` is a value of `to`.
bool holds(Layout from, Layout to) {
    // A float holds integers exactly as far as its mantissa reaches: 16-bit samples fit a 32-bit
    // float (24 >= 16), while 32-bit ones need a 64-bit float (53 >= 32).
    if (to.format == IHL_SAMPLE_FLOAT) {
        if (from.format == IHL_SAMPLE_FLOAT) return to.bits >= from.bits;
        const int32_t mantissa = to.bits == 32 ? 24 : 53;
        return mantissa >= from.bits;
    }
    if (from.format == IHL_SAMPLE_FLOAT) return false;
    // Unsigned values need one bit more in a signed type: 8-bit 255 is past the 127 of signed 8
    // bits but fits signed 16. Signed input never fits an unsigned type, which has no place for
    // negative values.
    if (to.format == IHL_SAMPLE_SIGNED) return from.format == IHL_SAMPLE_SIGNED ? to.bits >= from.bits : to.bits > from.bits;
    return from.format == IHL_SAMPLE_UNSIGNED && to.bits >= from.bits;
}

const char *formatWord(int32_t format) {
    return format == IHL_SAMPLE_FLOAT ? "floating-point" : format == IHL_SAMPLE_SIGNED ? "signed" : "unsigned";
}

// A double carries integers of up to 32 bits and every float exactly, so passing through it loses
// nothing. memcpy is used because a sample in a byte buffer need not be aligned for its type.
double loadSample(const uint8_t *at, Layout layout) {
    switch (layout.bits) {
    case 8:
        return layout.format == IHL_SAMPLE_SIGNED ? static_cast<int8_t>(*at) : *at;
    case 16: {
        uint16_t v;
        memcpy(&v, at, 2);
        return layout.format == IHL_SAMPLE_SIGNED ? static_cast<int16_t>(v) : v;
    }
    case 32: {
        if (layout.format == IHL_SAMPLE_FLOAT) {
            float f;
            memcpy(&f, at, 4);
            return f;
        }
        uint32_t v;
        memcpy(&v, at, 4);
        // The cast to double keeps the sign: with int32_t and uint32_t as the two arms, the common
        // type would be unsigned and -1 would load as 4294967295.
        return layout.format == IHL_SAMPLE_SIGNED ? static_cast<double>(static_cast<int32_t>(v)) : v;
    }
    default: {
        double d;
        memcpy(&d, at, 8);
        return d;
    }
    }
}

void storeSample(uint8_t *at, Layout layout, double value) {
    if (layout.format == IHL_SAMPLE_FLOAT && layout.bits == 32) {
        const float f = static_cast<float>(value);
        memcpy(at, &f, 4);
    } else if (layout.format == IHL_SAMPLE_FLOAT) {
        memcpy(at, &value, 8);
    } else if (layout.bits == 8) {
        *at = static_cast<uint8_t>(value);
    } else if (layout.bits == 16) {
        // Equal layouts are copied without coming here, and holds lets only narrower integers
        // through, so a value fits int16_t even when the target is unsigned.
        const int16_t v = static_cast<int16_t>(value);
        memcpy(at, &v, 2);
    } else {
        // Likewise widened from fewer bits: 65535 fits int32_t, and its bytes are those of the
        // unsigned value.
        const int32_t v = static_cast<int32_t>(value);
        memcpy(at, &v, 4);
    }
}

}  // namespace

bool openSampleInput(const std::string &path, int32_t page, SampleInput *input, std::string *error) {
    *input = SampleInput();
    // The reset above closes nothing, so an input still open must go through closeSampleInput
    // first. The state is attached before a reader runs, so that each failure can be cleaned up by
    // the one call at the end.
    SampleState *state = new SampleState;
    input->state = state;
    FILE *file = fopen(path.c_str(), "rb");
    uint8_t head[16] = {};
    // A short or empty file is no error yet: got guards the signature tests, and a file that
    // matches none of them ends in the last branch.
    const size_t got = file != nullptr ? fread(head, 1, sizeof head, file) : 0;
    bool opened = false;
    if (file == nullptr) {
        *error = std::string("cannot open: ") + strerror(errno);
    } else if (ihlLooksIntergraph(head, got)) {
        state->kind = Kind::Intergraph;
        // The Intergraph reader opens the path for itself. state->file stays null, so
        // closeSampleInput does not close this FILE a second time.
        fclose(file);
        file = nullptr;
        opened = openIntergraph(path, input, state, error);
    } else if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') {
        state->kind = Kind::Pnm;
        rewind(file);
        state->file = file;
        opened = openPnm(input, state, error);
    } else if (got >= 8 && png_sig_cmp(head, 0, 8) == 0) {
        state->kind = Kind::Png;
        // libpng checks the signature itself, so it must see the file from its first byte.
        rewind(file);
        state->file = file;
        opened = openPng(input, state, error);
    } else if (got >= 4 && (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0)) {
        // Only the classic TIFF header matches, in either byte order; BigTIFF, with version 43
        // instead of 42, goes to the refusal below.
        state->kind = Kind::Tiff;
        fclose(file);
        file = nullptr;
        opened = openTiff(path, page, input, state, error);
    } else {
        fclose(file);
        *error = "not an image encode --type reads (Intergraph, PGM, PPM, PNG or TIFF)";
    }
    if (!opened) {
        closeSampleInput(input);
        return false;
    }
    describeRow(input);
    return true;
}

bool readSampleRows(SampleInput *input, uint8_t *rows, int32_t count, size_t stride, std::string *error) {
    // Rows come strictly forward, with no way back, so a caller asks for at most height rows in
    // all, with a stride of at least rowBytes. A failure can leave the block partly filled.
    SampleState *state = static_cast<SampleState *>(input->state);
    switch (state->kind) {
    case Kind::Intergraph: {
        IhlError failure;
        if (ihlReadRows(state->intergraph, rows, count, stride, &failure) == IHL_OK) return true;
        *error = failure.message;
        return false;
    }
    case Kind::Pnm:
        return readPnmRows(input, state, rows, count, stride, error);
    case Kind::Png:
        return readPngRows(state, rows, count, stride, error);
    case Kind::Tiff:
        return readTiffRows(input, state, rows, count, stride, error);
    }
    return false;
}

void closeSampleInput(SampleInput *input) {
    SampleState *state = static_cast<SampleState *>(input->state);
    // A second close, or the close of an input that was never opened, ends here.
    if (state == nullptr) return;
    ihlClose(state->intergraph);
    // The PNG structs refer to the FILE, so they go before it is closed. pngInfo can still be null
    // if its creation failed.
    if (state->png != nullptr) png_destroy_read_struct(&state->png, &state->pngInfo, nullptr);
    if (state->file != nullptr) fclose(state->file);
    if (state->tif != nullptr) TIFFClose(state->tif);
    delete state;
    input->state = nullptr;
}

std::string sampleTypeRefusal(const SampleInput &input, int32_t dataType) {
    const IhlDataType *type = ihlFindDataType(dataType);
    if (type == nullptr || (type->abilities & IHL_CAN_WRITE) == 0) {
        return "data type " + std::to_string(dataType) + " is not written";
    }
    const std::string target = "type " + std::to_string(dataType) + " (" + type->name + ")";
    const bool bitonalIn = input.colour == IHL_COLOUR_BITONAL;
    // Both sides must be 1-bit or neither; nothing is thresholded or expanded here.
    if (bitonalIn != (type->colour == IHL_COLOUR_BITONAL)) {
        return bitonalIn ? "a 1-bit image is written as type 9 or 24, not as " + target
                         : "an image of " + std::to_string(input.bitsPerSample) + "-bit samples is not 1-bit: " +
                               target + " would lose its values";
    }
    // Packed 1-bit rows are copied as they are, so sample counts and formats need no comparison.
    if (bitonalIn) return "";
    if (input.samplesPerPixel != type->samplesPerPixel) {
        return std::string(input.samplesPerPixel == 3 ? "a colour image" : "a one-sample image") + " does not fit " +
               target;
    }
    // Palette samples are indices into the table, not values, so widening that would suit grey
    // levels is refused for them.
    if (input.colour == IHL_COLOUR_PALETTE && (type->bitsPerSample != 8 || type->sampleFormat != IHL_SAMPLE_UNSIGNED)) {
        return "a palette image is written as an 8-bit type with its colour table (2, 10 or 29), not as " + target;
    }
    const Layout from = {input.sampleFormat, input.bitsPerSample};
    const Layout to = {type->sampleFormat, type->bitsPerSample};
    // For example, unsigned 16-bit input is refused for an unsigned 8-bit type, since 16 bits do
    // not fit in 8.
    if (!holds(from, to)) {
        return std::to_string(input.bitsPerSample) + "-bit " + formatWord(input.sampleFormat) +
               " samples do not fit " + target;
    }
    return "";
}

void convertSampleRows(const SampleInput &input, int32_t dataType, const uint8_t *from, size_t fromStride,
                       uint8_t *to, size_t toStride, int32_t count) {
    // The result is used without a null test, so dataType must be one that sampleTypeRefusal
    // accepted for this input. In place, both strides must be equal and hold the wider row, or
    // writing one row would run into the next before it is read.
    const IhlDataType *type = ihlFindDataType(dataType);
    const Layout in = {input.sampleFormat, input.bitsPerSample};
    const Layout out = {type->sampleFormat, type->bitsPerSample};
    const size_t samples = static_cast<size_t>(input.width) * static_cast<size_t>(input.samplesPerPixel);
    const bool same = input.colour == IHL_COLOUR_BITONAL || (in.format == out.format && in.bits == out.bits);
    for (int32_t r = 0; r < count; ++r) {
        const uint8_t *source = from + static_cast<size_t>(r) * fromStride;
        uint8_t *target = to + static_cast<size_t>(r) * toStride;
        if (same) {
            // The two rows may overlap without being the same, hence memmove; equal pointers leave
            // nothing to do.
            if (source != target) memmove(target, source, input.rowBytes);
            continue;
        }
        // Widening only: from the last sample back, so that a row converted in place is never overwritten early.
        for (size_t s = samples; s-- > 0;) {
            // From 8 to 16 bits in place, sample 2 goes from byte 2 to bytes 4 and 5, then sample
            // 1 from byte 1 to bytes 2 and 3. Going forwards, sample 0 would fill bytes 0 and 1
            // and destroy sample 1 unread.
            storeSample(target + s * static_cast<size_t>(out.bits / 8), out,
                        loadSample(source + s * static_cast<size_t>(in.bits / 8), in));
        }
    }
}
