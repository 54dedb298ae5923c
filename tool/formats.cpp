/*
 * Reads and writes PBM, PNG and TIFF images as packed one-bit rows, hiding the three formats
 * behind RowSource and RowSink. The two factories at the end choose a class by file extension and
 * hand an object out only after its open or create has succeeded. Sources copy bilevel rows
 * unchanged and reduce other pixels by luminance and threshold. Sinks keep a success flag that
 * stays false after the first failure and decides what finish returns. Errors from libpng arrive
 * by longjmp, those from libtiff through a thread-local message.
 */
#include "tool/formats.h"

#include <ctype.h>
#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <vector>

namespace {

// A dot before the last slash belongs to a directory: "a.b/scan" has no extension, while
// "scan.v2.TIF" gives "tif".
std::string lowerExtension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Widened before the addition, so a width near INT32_MAX cannot overflow; 10 pixels give 2 bytes.
size_t rowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// Luminance of 8-bit RGB, with alpha composited on white.
inline int luminance(int r, int g, int b, int a) {
    // The weights add up to 256, so the shift brings the sum back to 0-255, and 128 rounds it.
    // Pure red gives (77 * 255 + 128) >> 8 = 77.
    const int y = (77 * r + 150 * g + 29 * b + 128) >> 8;
    // Blends with white in proportion to the alpha, rounding with 127. Red's 77 at alpha 128
    // becomes (9856 + 32385 + 127) / 255 = 166, so at threshold 128 it turns from black to white.
    return (y * a + 255 * (255 - a) + 127) / 255;
}

// Pixel 10 is bit 0x20 of byte 1. Bits are set and never cleared, so the row must be zeroed
// beforehand.
inline void setBit(uint8_t *bits, int32_t x) { bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }

// --- PBM -------------------------------------------------------------------

int skipSpaceAndComments(FILE *file) {
    // Returns the first character that is neither white space nor part of a comment, already
    // consumed, or EOF.
    int c = fgetc(file);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = fgetc(file);
        } else if (c != EOF && isspace(c)) {
            // The newline that ended a comment is also consumed here, on the next turn of the
            // loop.
            c = fgetc(file);
        } else {
            return c;
        }
    }
}

// Fails, leaving *value alone, when no digit follows the white space and comments or when the
// number exceeds INT32_MAX.
bool readNumber(FILE *file, int32_t *value) {
    int c = skipSpaceAndComments(file);
    if (c == EOF || !isdigit(c)) return false;
    int64_t n = 0;
    while (c != EOF && isdigit(c)) {
        n = n * 10 + (c - '0');
        // Tested after each digit, so n never gets far enough past INT32_MAX to overflow its 64
        // bits.
        if (n > INT32_MAX) return false;
        c = fgetc(file);
    }
    // One whitespace character ends the number; in P4 the raster follows it.
    if (c != EOF && !isspace(c)) ungetc(c, file);
    *value = static_cast<int32_t>(n);
    return true;
}

// Both variants share the header code; they differ in readRow, where P4 holds packed bits and P1
// one digit per pixel.
class PbmSource : public RowSource {
public:
    ~PbmSource() override {
        if (file_ != nullptr) fclose(file_);
    }
    bool open(const std::string &path, std::string *error) {
        file_ = fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            *error = std::string("cannot open: ") + strerror(errno);
            return false;
        }
        char magic[2];
        if (fread(magic, 1, 2, file_) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
            *error = "not a PBM file (P1 or P4)";
            return false;
        }
        plain_ = magic[1] == '1';
        if (!readNumber(file_, &width) || !readNumber(file_, &height) || width < 1 || height < 1) {
            *error = "bad PBM header";
            return false;
        }
        return true;  // 1 is black, so bit value 0 is white
    }
    bool readRow(uint8_t *bits, std::string *error) override {
        const size_t bytes = rowBytesFor(width);
        // A P4 row has the layout of our rows, padded to a whole byte with pixel 0 in the top bit,
        // so it is read straight into the caller's buffer.
        if (!plain_) {
            if (fread(bits, 1, bytes, file_) == bytes) return true;
            *error = "PBM raster ends early";
            return false;
        }
        memset(bits, 0, bytes);
        for (int32_t x = 0; x < width; ++x) {
            // Plain pixels need no separator: "0110" is four pixels, and white space or comments
            // between them are skipped. Line ends in the file therefore say nothing about where a
            // row ends; the width does.
            const int c = skipSpaceAndComments(file_);
            if (c != '0' && c != '1') {
                *error = "bad or missing pixel in plain PBM";
                return false;
            }
            if (c == '1') setBit(bits, x);
        }
        return true;
    }

private:
    FILE *file_ = nullptr;
    bool plain_ = false;
};

class PbmSink : public RowSink {
public:
    ~PbmSink() override {
        // Still open here only if finish was not reached, since finish sets the pointer to null.
        if (file_ != nullptr) fclose(file_);
    }
    bool create(const std::string &path, int32_t width, int32_t height, std::string *error) {
        file_ = fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            *error = std::string("cannot create: ") + strerror(errno);
            return false;
        }
        rowBytes_ = rowBytesFor(width);
        // A header that cannot be written does not fail create; the flag makes the first writeRow
        // return false instead.
        ok_ = fprintf(file_, "P4\n%d %d\n", width, height) > 0;
        return true;
    }
    bool writeRow(const uint8_t *bits) override {
        // The short circuit stops all writing after the first failure.
        ok_ = ok_ && fwrite(bits, 1, rowBytes_, file_) == rowBytes_;
        return ok_;
    }
    bool finish() override {
        // fclose writes out what stdio still buffers, so a full disk may show up here first.
        // finish must therefore be called for a result, and once only, as it gives up the file.
        const bool closed = fclose(file_) == 0;
        file_ = nullptr;
        return ok_ && closed;
    }

private:
    FILE *file_ = nullptr;
    size_t rowBytes_ = 0;
    bool ok_ = false;
};

// --- PNG -------------------------------------------------------------------

struct PngErrorState {
    // A plain array, so there is no destructor to be skipped when pngError jumps out of libpng.
    // Longer messages are cut to 199 characters.
    char message[200];
};

void pngError(png_structp png, png_const_charp message) {
    PngErrorState *state = static_cast<PngErrorState *>(png_get_error_ptr(png));
    snprintf(state->message, sizeof state->message, "%s", message);
    // libpng does not allow its error handler to return. The jump lands at the latest setjmp on
    // this png struct, so each method that calls into libpng has to set its own: the one from a
    // method that has returned is no longer valid.
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Images without interlacing are decoded one row at a time in readRow. Interlaced ones are decoded
// completely in open, and readRow then walks through the stored rows.
class PngSource : public RowSource {
public:
    ~PngSource() override {
        if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
        if (file_ != nullptr) fclose(file_);
    }
    bool open(const std::string &path, int threshold, std::string *error) {
        threshold_ = threshold;
        file_ = fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            *error = std::string("cannot open: ") + strerror(errno);
            return false;
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr) {
            *error = "out of memory";
            return false;
        }
        // An error in the libpng calls below comes back here with a nonzero value. What is read
        // then is members and an unchanged parameter, so no local modified since setjmp is relied
        // on.
        if (setjmp(png_jmpbuf(png_))) {
            *error = std::string("bad PNG: ") + errors_.message;
            return false;
        }
        png_init_io(png_, file_);
        png_read_info(png_, info_);
        png_uint_32 w, h;
        int depth, colourType, interlace;
        png_get_IHDR(png_, info_, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
        if (w > INT32_MAX || h > INT32_MAX) {
            *error = "PNG too large";
            return false;
        }
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        png_colorp palette = nullptr;
        int paletteSize = 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png_, info_, &palette, &paletteSize);

        // A one-bit image with transparency does not qualify: its transparent pixels have to be
        // laid on white, which the RGBA path does.
        if (depth == 1 && colourType == PNG_COLOR_TYPE_GRAY && !transparency) {
            bilevel_ = true;  // grey 0 is black
            zeroColour[0] = zeroColour[1] = zeroColour[2] = 0;
        } else if (depth == 1 && colourType == PNG_COLOR_TYPE_PALETTE && !transparency && paletteSize >= 1) {
            bilevel_ = true;
            // Bit value 0 is palette index 0, so that entry's colour is passed on instead of
            // changing the bits. The paletteSize test above makes sure the entry exists.
            zeroColour[0] = palette[0].red;
            zeroColour[1] = palette[0].green;
            zeroColour[2] = palette[0].blue;
        } else {
            // Everything else as 8-bit RGBA, then by luminance.
            png_set_expand(png_);
            // Together these calls turn every remaining colour type and depth into exactly four
            // bytes per pixel, which readRow counts on. The alpha filler of 0xFF applies to images
            // that have no alpha after expansion.
            png_set_strip_16(png_);
            png_set_gray_to_rgb(png_);
            png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
        }
        // The interlace handling and the transformations above must be requested before
        // png_read_update_info, which fixes the layout of the rows.
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        // Asked for after the update, so it counts transformed bytes: 10 pixels take 40 as RGBA
        // but 2 as bilevel.
        rowBytes_ = png_get_rowbytes(png_, info_);
        if (passes_ > 1) {
            // Interlaced rows arrive in passes: the image is read whole.
            whole_.resize(rowBytes_ * static_cast<size_t>(height));
            rowPointers_.resize(static_cast<size_t>(height));
            // The pointers lead into whole_, which must not be resized while they are in use.
            for (int32_t y = 0; y < height; ++y) rowPointers_[static_cast<size_t>(y)] = whole_.data() + rowBytes_ * static_cast<size_t>(y);
            png_read_image(png_, rowPointers_.data());
        }
        row_.resize(rowBytes_);
        return true;
    }
    bool readRow(uint8_t *bits, std::string *error) override {
        // Set again because open, whose setjmp came before, has returned.
        if (setjmp(png_jmpbuf(png_))) {
            *error = std::string("bad PNG: ") + errors_.message;
            return false;
        }
        const uint8_t *source;
        if (passes_ > 1) {
            // next_ is the row's index, so the caller may ask for at most height rows.
            source = whole_.data() + rowBytes_ * static_cast<size_t>(next_);
        } else {
            png_read_row(png_, row_.data(), nullptr);
            source = row_.data();
        }
        ++next_;
        if (bilevel_) {
            // Copied without looking at the polarity; zeroColour tells the caller what the bits
            // mean.
            memcpy(bits, source, rowBytesFor(width));
            return true;
        }
        memset(bits, 0, rowBytesFor(width));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = source + 4 * static_cast<size_t>(x);
            // Strictly below: at threshold 128, luminance 127 becomes black and 128 stays white.
            // Threshold 0 makes no pixel black, and 256 makes all of them black.
            if (luminance(p[0], p[1], p[2], p[3]) < threshold_) setBit(bits, x);
        }
        return true;
    }

private:
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrorState errors_ = {{0}};
    bool bilevel_ = false;
    int threshold_ = 128;
    int passes_ = 1;
    int32_t next_ = 0;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> row_, whole_;
    std::vector<png_bytep> rowPointers_;  // a member: libpng may longjmp out of the read
};

// create writes the header, writeRow one row at a time, and finish the end of the file. Each of
// them guards its libpng calls with its own setjmp.
class PngSink : public RowSink {
public:
    ~PngSink() override {
        // Does the cleanup when create failed or finish was never called; finish leaves both
        // pointers null.
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
        if (file_ != nullptr) fclose(file_);
    }
    bool create(const std::string &path, int32_t width, int32_t height, std::string *error) {
        file_ = fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            *error = std::string("cannot create: ") + strerror(errno);
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, pngError, pngWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr) {
            *error = "out of memory";
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) {
            *error = std::string("PNG: ") + errors_.message;
            return false;
        }
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        png_set_invert_mono(png_);  // our 1 is black; PNG's grey 0 is
        // Sized here because writeRow copies row_.size() bytes, so the caller's rows must be at
        // least that long.
        row_.resize(rowBytesFor(width));
        ok_ = true;
        return true;
    }
    bool writeRow(const uint8_t *bits) override {
        if (!ok_) return false;
        // Lands here after a libpng error in this call; the flag then keeps later calls away from
        // the failed struct.
        if (setjmp(png_jmpbuf(png_))) return ok_ = false;
        memcpy(row_.data(), bits, row_.size());  // libpng transforms the row in place
        png_write_row(png_, row_.data());
        return true;
    }
    bool finish() override {
        // After an earlier failure the end of the file is not written. An error inside
        // png_write_end jumps back to this condition, which is then false, and so runs the else
        // branch.
        if (ok_ && setjmp(png_jmpbuf(png_)) == 0) {
            png_write_end(png_, nullptr);
        } else {
            ok_ = false;
        }
        png_destroy_write_struct(&png_, &info_);
        png_ = nullptr;
        // Closed in every case, even when ok_ is already false, and its result counts because
        // buffered data is written here.
        const bool closed = fclose(file_) == 0;
        file_ = nullptr;
        return ok_ && closed;
    }

private:
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrorState errors_ = {{0}};
    std::vector<uint8_t> row_;
    bool ok_ = false;
};

// --- TIFF ------------------------------------------------------------------

thread_local std::string tiffMessage;

// The handler is not told which object is reading or writing, so the text goes to a variable of
// the current thread. A later message replaces an earlier one.
void tiffError(const char *, const char *format, va_list args) {
    char text[300];
    vsnprintf(text, sizeof text, format, args);
    tiffMessage = text;
}
void tiffWarning(const char *, const char *, va_list) {}

// Replaces the handlers for the whole process, so libtiff no longer prints to stderr by itself.
void quietTiff() {
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(tiffWarning);
}

// Reads in one of three ways, settled in open: bilevel scanlines copied as they are, 8-bit
// scanlines reduced pixel by pixel, or the whole image through libtiff's RGBA reader for
// everything else.
class TiffSource : public RowSource {
public:
    ~TiffSource() override {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    bool open(const std::string &path, int threshold, std::string *error) {
        threshold_ = threshold;
        quietTiff();
        // Otherwise a message left by an earlier file on this thread could be added to this one's
        // error.
        tiffMessage.clear();
        tif_ = TIFFOpen(path.c_str(), "r");
        if (tif_ == nullptr) {
            *error = "not a readable TIFF file" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        // Read without libtiff's defaulting, so a file that lacks the tag keeps the MINISWHITE set
        // above.
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
            *error = "TIFF has no usable size";
            return false;
        }
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        // TIFFReadScanline cannot read tiled files, and with separate planes a scanline would hold
        // one sample of each pixel instead of all of them.
        const bool scanlines = !TIFFIsTiled(tif_) && planar == PLANARCONFIG_CONTIG;
        if (scanlines && bps == 1 && spp == 1 &&
            (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
            kind_ = Kind::Bilevel;
            // Under MINISWHITE a 0 bit is white, under MINISBLACK it is black. The bits themselves
            // are left alone.
            const uint8_t zero = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
            zeroColour[0] = zeroColour[1] = zeroColour[2] = zero;
        } else if (scanlines && bps == 8 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                                             photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE)) {
            kind_ = Kind::Samples8;
            photometric_ = photometric;
            samples_ = spp;
            // The three map pointers refer to memory owned by libtiff, so they are good only while
            // tif_ is open.
            if (photometric == PHOTOMETRIC_PALETTE &&
                !TIFFGetField(tif_, TIFFTAG_COLORMAP, &map_[0], &map_[1], &map_[2])) {
                *error = "palette TIFF without a colour map";
                return false;
            }
        } else {
            // Tiles, planes or unusual depths: libtiff's RGBA reader, whole.
            kind_ = Kind::Rgba;
            // Takes four bytes per pixel for the whole image: 1000 x 1000 pixels need 4,000,000
            // bytes. The cast makes the product a size_t instead of a 32-bit number.
            rgba_.resize(static_cast<size_t>(w) * h);
            // The top-left orientation puts the top row first, as readRow expects; libtiff's plain
            // RGBA reader would start with the bottom one.
            if (!TIFFReadRGBAImageOriented(tif_, w, h, rgba_.data(), ORIENTATION_TOPLEFT, 0)) {
                *error = "cannot read this TIFF" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
                return false;
            }
        }
        scanline_.resize(static_cast<size_t>(TIFFScanlineSize(tif_)));
        return true;
    }
    bool readRow(uint8_t *bits, std::string *error) override {
        const int32_t y = next_++;
        if (kind_ == Kind::Rgba) {
            memset(bits, 0, rowBytesFor(width));
            const uint32_t *row = rgba_.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = row[x];
                if (luminance(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)) < threshold_) setBit(bits, x);
            }
            return true;
        }
        // Within a compressed strip libtiff needs the rows in sequence, which next_ provides as
        // long as rows are asked for in order.
        if (TIFFReadScanline(tif_, scanline_.data(), static_cast<uint32_t>(y), 0) < 0) {
            *error = "TIFF data damaged" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        if (kind_ == Kind::Bilevel) {
            memcpy(bits, scanline_.data(), rowBytesFor(width));
            return true;
        }
        memset(bits, 0, rowBytesFor(width));
        for (int32_t x = 0; x < width; ++x) {
            // Steps over all samples of a pixel, also those not used below: with 3 samples, pixel
            // 5 starts at byte 15.
            const uint8_t *p = scanline_.data() + static_cast<size_t>(x) * samples_;
            int r, g, b, a = 255;
            if (photometric_ == PHOTOMETRIC_PALETTE) {
                // Colour map entries have 16 bits; the high byte is kept, so 65535 becomes 255.
                r = map_[0][p[0]] >> 8;
                g = map_[1][p[0]] >> 8;
                b = map_[2][p[0]] >> 8;
            } else if (photometric_ == PHOTOMETRIC_RGB) {
                r = p[0];
                g = p[1];
                b = p[2];
                if (samples_ >= 4) a = p[3];
            } else {
                // Under MINISWHITE 0 is the brightest value, so the sample is turned round before
                // luminance sees it.
                r = g = b = photometric_ == PHOTOMETRIC_MINISWHITE ? 255 - p[0] : p[0];
                if (samples_ >= 2) a = p[1];
            }
            if (luminance(r, g, b, a) < threshold_) setBit(bits, x);
        }
        return true;
    }

private:
    enum class Kind { Bilevel, Samples8, Rgba };
    TIFF *tif_ = nullptr;
    Kind kind_ = Kind::Bilevel;
    uint16_t photometric_ = 0, samples_ = 1;
    uint16_t *map_[3] = {nullptr, nullptr, nullptr};
    int threshold_ = 128;
    int32_t next_ = 0;
    std::vector<uint8_t> scanline_;
    std::vector<uint32_t> rgba_;
};

class TiffSink : public RowSink {
public:
    ~TiffSink() override {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    bool create(const std::string &path, int32_t width, int32_t height, std::string *error) {
        quietTiff();
        tif_ = TIFFOpen(path.c_str(), "w");
        if (tif_ == nullptr) {
            *error = "cannot create" + (tiffMessage.empty() ? "" : ": " + tiffMessage);
            return false;
        }
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 is black, as ours
        // Group 4 is a bilevel code, so it depends on the one bit and one sample set above.
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // Puts the whole image into a single strip.
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
        row_.resize(rowBytesFor(width));
        ok_ = true;
        return true;
    }
    bool writeRow(const uint8_t *bits) override {
        memcpy(row_.data(), bits, row_.size());  // libtiff may alter the row it is given
        // After a failure the short circuit skips the write and next_ stays where it was.
        ok_ = ok_ && TIFFWriteScanline(tif_, row_.data(), next_++, 0) == 1;
        return ok_;
    }
    bool finish() override {
        // TIFFClose returns nothing, so the data is flushed first to have a result to check.
        ok_ = ok_ && TIFFFlush(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        return ok_;
    }

private:
    TIFF *tif_ = nullptr;
    std::vector<uint8_t> row_;
    uint32_t next_ = 0;
    bool ok_ = false;
};

}  // namespace

// The name alone decides; the file is not opened.
ImageFormat formatOf(const std::string &path) {
    const std::string ext = lowerExtension(path);
    if (ext == "pbm") return ImageFormat::Pbm;
    if (ext == "png") return ImageFormat::Png;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

// Returns null with *error set on failure, and the half-opened source closes its file as it is
// destroyed. PBM takes no threshold because its pixels are bilevel already.
std::unique_ptr<RowSource> openSource(const std::string &path, int threshold, std::string *error) {
    switch (formatOf(path)) {
    case ImageFormat::Pbm: {
        auto source = std::make_unique<PbmSource>();
        if (source->open(path, error)) return source;
        return nullptr;
    }
    case ImageFormat::Png: {
        auto source = std::make_unique<PngSource>();
        if (source->open(path, threshold, error)) return source;
        return nullptr;
    }
    case ImageFormat::Tiff: {
        auto source = std::make_unique<TiffSource>();
        if (source->open(path, threshold, error)) return source;
        return nullptr;
    }
    default:
        *error = "unknown input format (use .pbm, .png, .tif or .tiff)";
        return nullptr;
    }
}

// With a known extension the file is created, or an existing one emptied, before the first row
// arrives. Callers should therefore have checked their input by now.
std::unique_ptr<RowSink> createSink(const std::string &path, int32_t width, int32_t height, std::string *error) {
    switch (formatOf(path)) {
    case ImageFormat::Pbm: {
        auto sink = std::make_unique<PbmSink>();
        if (sink->create(path, width, height, error)) return sink;
        return nullptr;
    }
    case ImageFormat::Png: {
        auto sink = std::make_unique<PngSink>();
        if (sink->create(path, width, height, error)) return sink;
        return nullptr;
    }
    case ImageFormat::Tiff: {
        auto sink = std::make_unique<TiffSink>();
        if (sink->create(path, width, height, error)) return sink;
        return nullptr;
    }
    default:
        *error = "unknown output format (use .pbm, .png, .tif or .tiff)";
        return nullptr;
    }
}
