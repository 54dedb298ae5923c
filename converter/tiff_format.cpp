// TIFF through libtiff: most TIFFs read, bilevel with CCITT Group 4
// compression written; georeferencing as GeoTIFF tags (geotiff_keys.h),
// both ways. With a worker pool, Group 4 is coded by the codecs
// in strips on the workers, and bilevel strips and tiles are read ahead.
// The file stays libtiff's: its handle is only used on this thread.
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>


#include <mutex>
#include <vector>

#include "converter/codecs/codecs.h"
#include "converter/geotiff_keys.h"
#include "converter/image_format.h"
#include "converter/sample_predictors.h"
#include "platform/platform_files.h"
#include "platform/worker_pool.h"

namespace {

// libtiff reports through a process-wide handler; the text is kept per
// thread so that workers converting side by side do not mix messages.
thread_local std::string tiffMessage;

void tiffError(const char *, const char *format, va_list args) {
    char text[300];
    vsnprintf(text, sizeof text, format, args);
    tiffMessage = text;
}
void tiffWarning(const char *, const char *, va_list) {}

// The handlers are set once for the process, before any worker uses libtiff.
void quietTiff() {
    static std::once_flag handlersSet;
    std::call_once(handlersSet, [] {
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(tiffWarning);
        geoTiffLearnTags();  // libtiff learns the GeoTIFF tags, for every file opened after
    });
    tiffMessage.clear();
}

std::string withTiffMessage(const std::string &text) {
    return tiffMessage.empty() ? text : text + ": " + tiffMessage;
}

// Opens libtiff on a duplicate of fd: TIFFClose closes what it was given.
TIFF *openTiffOnDuplicate(int fd, const char *mode) {
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    TIFF *tif = TIFFFdOpen(copy, "image", mode);
    if (tif == nullptr) close(copy);
    return tif;
}

enum class TiffRowKind { Bilevel, Samples8, Rgba };

// What the sample after a pixel's colour is: alpha to lay on white
// (unassociated), alpha the colour was multiplied by (associated), or data
// that is no alpha at all (ExtraSamples "unspecified").
enum class ExtraSample { None, Alpha, PremultipliedAlpha };

struct TiffReadState {
    TIFF *tif;
    TiffRowKind kind;
    uint16_t photometric, samples;
    ExtraSample extra;  // the sample after the colour's
    uint16_t *map[3];
    int32_t next;
    std::vector<uint8_t> scanline;
    std::vector<uint32_t> rgba;
    TiffReadAhead *ahead;  // bilevel strips or tiles, with a pool
};

// An uncompressed strip written on a worker while the caller gathers the
// next: the caller touches the handle again only once it is done.
struct StripBehind {
    TIFF *tif;
    TaskTracker *tracker;
    uint32_t strip;
    std::vector<uint8_t> bytes;
    bool pending, done, ok;
    int writeErrno;  // of a refused write, on the worker
};

struct TiffWriteState {
    TIFF *tif;
    std::vector<uint8_t> row;
    uint32_t next;
    bool ok;
    G4Encoder *parallel;  // strips coded on the pool's workers
    int writeErrno;       // of the first write the system refused, else 0
    // Strips of samples deflated on the pool's workers: the strip under
    // way, its coded bytes, and the row's predicted copy.
    WorkerPool *pool;
    ParallelDeflate *deflater;
    std::vector<uint8_t> coded, scratch;
    uint32_t rowsPerStrip, strip, rowsInStrip;
    // Uncompressed strips: rows gathered in `coded` and each strip written
    // in one call, so that a row costs a copy and no call into libtiff;
    // with a pool, written on a worker while the next is gathered.
    bool plain;
    StripBehind behind;
};

// The system's reason for a failed write where there was one ("File too
// large"), else libtiff's.
std::string writeFailure(const TiffWriteState *state) {
    return state->writeErrno != 0 ? std::string("cannot write: ") + strerror(state->writeErrno)
                                  : withTiffMessage("cannot write");
}

void noteWriteErrno(TiffWriteState *state) {
    if (state->writeErrno == 0) state->writeErrno = errno;
}

// The strips' sink, keeping errno of a refused write: the sink may run on
// a worker, where the caller's errno would not show it.
int recordingStripSink(void *user, uint32_t strip, const uint8_t *data, size_t size) {
    TiffWriteState *state = static_cast<TiffWriteState *>(user);
    errno = 0;
    const int result = tiffRawStripSink(state->tif, strip, data, size);
    if (result != 0) noteWriteErrno(state);
    return result;
}

bool recogniseTiff(const uint8_t *bytes, size_t count) {
    if (count < 4) return false;
    return (bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0) ||
           (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43));
}

// The 8-bit contiguous layouts read by scanline, and the samples a pixel
// must have for its colour to be found: a description outside the table
// (RGB of one sample, say) goes to libtiff's RGBA reader, which reads it
// right or refuses it, and is never read past its row.
struct SampleLayout {
    uint16_t photometric;
    uint16_t leastSamples;  // colour; one more may be alpha (palette: never)
    bool alphaAfter;
};
const SampleLayout SAMPLE_LAYOUTS[] = {
    {PHOTOMETRIC_MINISBLACK, 1, true},
    {PHOTOMETRIC_MINISWHITE, 1, true},
    {PHOTOMETRIC_RGB, 3, true},
    {PHOTOMETRIC_PALETTE, 1, false},
};

const SampleLayout *sampleLayout(uint16_t photometric, uint16_t samples) {
    for (const SampleLayout &layout : SAMPLE_LAYOUTS) {
        if (layout.photometric == photometric && samples >= layout.leastSamples) return &layout;
    }
    return nullptr;
}

// The sample after the colour's, as ExtraSamples says; a file with more
// samples than its colour and no ExtraSamples has long been read with that
// sample as alpha, and still is.
ExtraSample extraSampleAfter(TIFF *tif, const SampleLayout *layout, uint16_t samples) {
    if (!layout->alphaAfter || samples <= layout->leastSamples) return ExtraSample::None;
    uint16_t count = 0;
    uint16_t *kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0) return ExtraSample::Alpha;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return ExtraSample::PremultipliedAlpha;
    return kinds[0] == EXTRASAMPLE_UNASSALPHA ? ExtraSample::Alpha : ExtraSample::None;
}

// Samples are read as unsigned integers: signed and floating-point ones
// would be read as other values, so they are refused, whatever the layout.
bool samplesAreUnsigned(TIFF *tif) {
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    return format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
}

// The most a coder's output can outgrow its stored bytes, for the coders
// whose growth is bounded: a header claiming more decoded bytes than the
// file's data can give is refused before anything is sized from it. Coders
// not listed (Group 3 and 4, JPEG, JBIG, ZSTD, ...) can code a row in a few
// bits whatever its width; the pixel budget alone holds them.
struct CoderGrowth {
    uint16_t compression;
    uint32_t most;
};
const CoderGrowth CODER_GROWTH[] = {
    {COMPRESSION_NONE, 1},
    {COMPRESSION_PACKBITS, 64},         // two bytes repeat one 128 times
    {COMPRESSION_DEFLATE, 1032},        // a match of 258 bytes in two bits
    {COMPRESSION_ADOBE_DEFLATE, 1032},
    {COMPRESSION_LZW, 2048},            // each code at least 9 bits, each string one longer than one before
};

uint32_t mostGrowth(uint16_t compression) {
    for (const CoderGrowth &coder : CODER_GROWTH) {
        if (coder.compression == compression) return coder.most;
    }
    return 0;
}

// a x b, or the largest number where that would overflow.
uint64_t saturatingProduct(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// The bytes the page's strips or tiles decode to, as its header claims.
uint64_t claimedDecodedBytes(TIFF *tif) {
    if (TIFFIsTiled(tif)) return saturatingProduct(static_cast<uint64_t>(TIFFTileSize64(tif)), TIFFNumberOfTiles(tif));
    uint32_t rows = 0;
    uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    return saturatingProduct(saturatingProduct(static_cast<uint64_t>(TIFFScanlineSize64(tif)), rows), planes);
}

// The bytes the page's strips or tiles are stored in, as far as the file
// holds them (strips may claim the same bytes, or bytes past its end).
uint64_t storedBytes(TIFF *tif, int fd) {
    int64_t size = -1;
    const bool sized = platformFileKind(fd, &size) == PLATFORM_REGULAR_FILE;
    uint64_t total = 0;
    const uint32_t striles = TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < striles; ++i) {
        total += TIFFGetStrileByteCount(tif, i);
        if (sized && total >= static_cast<uint64_t>(size)) return static_cast<uint64_t>(size);
    }
    return total;
}

// The reason the page's samples cannot be in the file: more decoded bytes
// claimed than its stored ones can give through its coder. Empty when they
// may be there, or the coder's growth has no bound.
std::string storedDataRefusal(TIFF *tif, int fd) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const uint32_t growth = mostGrowth(compression);
    if (growth == 0) return "";
    const uint64_t claimed = claimedDecodedBytes(tif), stored = storedBytes(tif, fd);
    if (claimed / growth <= stored) return "";
    return "header claims " + std::to_string(claimed) + " bytes of samples, more than the file's " +
           std::to_string(stored) + " bytes of data can hold";
}

// A row is held whole while it is reduced: its bytes are weighed as the
// pixels of an RGBA image that take as many, so that many samples a pixel
// cannot make a row larger than a whole image the budget allows.
std::string rowRefusal(const ImageReader *reader, TIFF *tif) {
    const int64_t rowBytes = static_cast<int64_t>(TIFFScanlineSize64(tif));
    if (rowBytes <= 0) return withTiffMessage("TIFF has no usable row size");
    IhlError tooWide;
    if (ihlCheckPixels(reader->width, 1, reader->maxPixels, &tooWide) != IHL_OK ||
        ihlCheckPixels((rowBytes + 3) / 4, 1, reader->maxPixels, &tooWide) != IHL_OK) {
        return std::string("a TIFF row of ") + std::to_string(rowBytes) + " bytes is read whole: " + tooWide.message;
    }
    return "";
}

// Decides how rows are taken: scanlines of one bit or of 8-bit samples
// where the layout allows, libtiff's RGBA reader (whole image) otherwise.
bool chooseTiffRows(ImageReader *reader, TiffReadState *state, std::string *error) {
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(state->tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(state->tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(state->tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(state->tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool scanlines = !TIFFIsTiled(state->tif) && planar == PLANARCONFIG_CONTIG;
    const SampleLayout *layout = sampleLayout(photometric, spp);
    if (!samplesAreUnsigned(state->tif)) {
        *error = "a TIFF of signed or floating-point samples is not read";
        return false;
    }
    if (scanlines && bps == 1 && spp == 1 &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
        state->kind = TiffRowKind::Bilevel;
        const uint8_t zero = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
        reader->zeroColour[0] = reader->zeroColour[1] = reader->zeroColour[2] = zero;
    } else if (scanlines && bps == 8 && layout != nullptr) {
        state->kind = TiffRowKind::Samples8;
        state->photometric = photometric;
        state->samples = spp;
        state->extra = extraSampleAfter(state->tif, layout, spp);
        if (photometric == PHOTOMETRIC_PALETTE &&
            !TIFFGetField(state->tif, TIFFTAG_COLORMAP, &state->map[0], &state->map[1], &state->map[2])) {
            *error = "palette TIFF without a colour map";
            return false;
        }
    } else {
        state->kind = TiffRowKind::Rgba;
        const uint32_t w = static_cast<uint32_t>(reader->width), h = static_cast<uint32_t>(reader->height);
        const std::string what = "a TIFF of " + std::to_string(bps) + "-bit samples" +
                                 (scanlines ? "" : TIFFIsTiled(state->tif) ? " in tiles" : " in planes");
        *error = wholeImageRefusal(reader, what.c_str(), w, h);
        if (!error->empty()) return false;
        state->rgba.resize(static_cast<size_t>(w) * h);
        if (!TIFFReadRGBAImageOriented(state->tif, w, h, state->rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            *error = withTiffMessage("cannot read this TIFF");
            return false;
        }
    }
    return true;
}

}  // namespace

// XResolution in dots per inch; 0 without it, or with ResolutionUnit
// "none" (an aspect ratio only).
double tiffStatedResolution(TIFF *tif) {
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 1 || !(x > 0)) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH) return x;
    if (unit == RESUNIT_CENTIMETER) return x * 2.54;
    return 0;
}

namespace {

// The pages of the file: its directories, however they read.
int32_t pageCountOf(TIFF *tif) {
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    return pages > 0 && pages <= INT32_MAX ? static_cast<int32_t>(pages) : 1;
}

// Counts the pages and goes to the one asked for; a file of several with
// none asked for is refused, naming the count.
bool choosePage(ImageReader *reader, TIFF *tif, std::string *error) {
    reader->pageCount = pageCountOf(tif);
    if (reader->page == 0 && reader->pageCount > 1) {
        *error = "a TIFF of " + std::to_string(reader->pageCount) +
                 " pages; encode one with --page N, or each with --all-pages";
        return false;
    }
    if (reader->page <= 1 || reader->page > reader->pageCount) return true;  // (too far: refused by the caller)
    if (TIFFSetDirectory(tif, static_cast<tdir_t>(reader->page - 1)) == 1) return true;
    *error = withTiffMessage("TIFF page " + std::to_string(reader->page) + " cannot be read");
    return false;
}

// ---- GeoTIFF ----------------------------------------------------------------

// The GeoTIFF raster type: whether the tie point is the corner of its
// pixel (area, GDAL's default) or its centre (point).
short rasterType(TIFF *tif) {
    return geoTiffRasterType(tif);
}

}  // namespace

// The geotransform the tags give, as GDAL reads them: ModelTransformation,
// else one tie point with ModelPixelScale; a tie point on a pixel's centre
// moved to its corner. False for a file without them (or with tie points
// only, which are control points and no transformation).
bool tiffStatedGeoTransform(TIFF *tif, double gt[6]) {
    uint16_t count = 0;
    double *values = nullptr;
    if (TIFFGetField(tif, GEOTIFF_TRANSFORMATION_TAG, &count, &values) == 1 && count >= 16) {
        const double fromMatrix[6] = {values[3], values[0], values[1], values[7], values[4], values[5]};
        memcpy(gt, fromMatrix, sizeof fromMatrix);
    } else {
        uint16_t scaleCount = 0;
        double *scale = nullptr;
        if (TIFFGetField(tif, GEOTIFF_TIEPOINT_TAG, &count, &values) != 1 || count < 6 ||
            TIFFGetField(tif, GEOTIFF_PIXEL_SCALE_TAG, &scaleCount, &scale) != 1 || scaleCount < 2) {
            return false;
        }
        const double fromTiePoint[6] = {values[3] - values[0] * scale[0], scale[0], 0,
                                        values[4] + values[1] * scale[1], 0, -scale[1]};
        memcpy(gt, fromTiePoint, sizeof fromTiePoint);
    }
    if (rasterType(tif) == GEOTIFF_PIXEL_IS_POINT) {
        gt[0] -= (gt[1] + gt[2]) / 2;
        gt[3] -= (gt[4] + gt[5]) / 2;
    }
    for (int i = 0; i < 6; ++i) {
        if (!isfinite(gt[i])) return false;
    }
    return true;
}

namespace {

// The tags GDAL reads back as the same geotransform: a tie point and pixel
// scale for an image without rotation whose rows run down the ground
// (ModelPixelScale holds sizes, not signs), ModelTransformation otherwise,
// with the tie point at the first pixel's outer corner. No coordinate
// system is written: our files hold none.
bool writeGeoTiffTags(TIFF *tif, const double gt[6]) {
    if (gt[2] == 0 && gt[4] == 0 && gt[1] > 0 && gt[5] < 0) {
        const double tiePoint[6] = {0, 0, 0, gt[0], gt[3], 0};
        const double scale[3] = {gt[1], -gt[5], 0};
        if (!TIFFSetField(tif, GEOTIFF_TIEPOINT_TAG, 6, tiePoint) || !TIFFSetField(tif, GEOTIFF_PIXEL_SCALE_TAG, 3, scale))
            return false;
    } else {
        const double matrix[16] = {gt[1], gt[2], 0, gt[0], gt[4], gt[5], 0, gt[3], 0, 0, 0, 0, 0, 0, 0, 1};
        if (!TIFFSetField(tif, GEOTIFF_TRANSFORMATION_TAG, 16, matrix)) return false;
    }
    // An empty key directory, as GDAL writes for an image without a
    // coordinate system: the raster type is then the default, the tie point
    // at the pixel's corner. (A raster type key alone has GDAL make up an
    // engineering coordinate system.)
    return geoTiffWriteKeys(tif);
}

// ---- Reading ----------------------------------------------------------------

int32_t countTiffPages(FILE *file, std::string *error) {
    quietTiff();
    TIFF *tif = openTiffOnDuplicate(fileno(file), "r");
    if (tif == nullptr) {
        *error = withTiffMessage("not a readable TIFF file");
        return -1;
    }
    const int32_t pages = pageCountOf(tif);
    TIFFClose(tif);
    return pages;
}

bool openTiffReader(ImageReader *reader, std::string *error) {
    TiffReadState *state = new TiffReadState();
    reader->state = state;
    quietTiff();
    state->tif = openTiffOnDuplicate(fileno(reader->file), "r");
    if (state->tif == nullptr) {
        *error = withTiffMessage("not a readable TIFF file");
        return false;
    }
    if (!choosePage(reader, state->tif, error)) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(state->tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(state->tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
        *error = "TIFF has no usable size";
        return false;
    }
    reader->width = static_cast<int32_t>(w);
    reader->height = static_cast<int32_t>(h);
    reader->dpi = tiffStatedResolution(state->tif);
    reader->hasGeoTransform = tiffStatedGeoTransform(state->tif, reader->geoTransform);
    // Nothing is sized from the header before its claims are weighed: a
    // row against the pixel budget, the samples against the data stored
    // (an RGBA image is weighed whole against the budget as it is chosen).
    *error = rowRefusal(reader, state->tif);
    if (error->empty()) *error = storedDataRefusal(state->tif, fileno(reader->file));
    if (!error->empty()) return false;
    if (!chooseTiffRows(reader, state, error)) return false;
    // (The RGBA reader has the image whole: no scanline of its own.)
    if (state->kind != TiffRowKind::Rgba) state->scanline.resize(static_cast<size_t>(TIFFScanlineSize(state->tif)));
    // (The read-ahead reads the first page; any other is read here.)
    if (reader->pool != nullptr && state->kind == TiffRowKind::Bilevel && reader->page <= 1) {
        // Anything the read-ahead does not take (one strip) is read here.
        const int opened = tiffReadAheadOpen(reader->pool, fileno(reader->file), &state->ahead);
        if (opened == CODEC_NO_MEMORY) {
            *error = "out of memory";
            return false;
        }
    }
    return true;
}

void reduceSamples(const ImageReader *reader, const TiffReadState *state, uint8_t *bits) {
    for (int32_t x = 0; x < reader->width; ++x) {
        const uint8_t *p = state->scanline.data() + static_cast<size_t>(x) * state->samples;
        int r, g, b, a = 255;
        if (state->photometric == PHOTOMETRIC_PALETTE) {
            r = state->map[0][p[0]] >> 8;
            g = state->map[1][p[0]] >> 8;
            b = state->map[2][p[0]] >> 8;
        } else if (state->photometric == PHOTOMETRIC_RGB) {
            r = p[0];
            g = p[1];
            b = p[2];
            if (state->extra != ExtraSample::None) a = p[3];
        } else {
            r = g = b = state->photometric == PHOTOMETRIC_MINISWHITE ? 255 - p[0] : p[0];
            if (state->extra != ExtraSample::None) a = p[1];
        }
        if (state->extra == ExtraSample::PremultipliedAlpha) {
            // The colour was multiplied by its alpha: on white, the white
            // shows through by what the alpha leaves.
            r = r + 255 - a > 255 ? 255 : r + 255 - a;
            g = g + 255 - a > 255 ? 255 : g + 255 - a;
            b = b + 255 - a > 255 ? 255 : b + 255 - a;
            a = 255;
        }
        if (luminance(r, g, b, a) < reader->threshold) setPixel(bits, x);
    }
}

bool readTiffRow(ImageReader *reader, uint8_t *bits, std::string *error) {
    TiffReadState *state = static_cast<TiffReadState *>(reader->state);
    const int32_t y = state->next++;
    const size_t bytes = rowBytesFor(reader->width);
    if (state->kind == TiffRowKind::Rgba) {
        memset(bits, 0, bytes);
        const uint32_t *row = state->rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(reader->width);
        for (int32_t x = 0; x < reader->width; ++x) {
            const uint32_t p = row[x];
            if (luminance(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)) < reader->threshold) setPixel(bits, x);
        }
        return true;
    }
    if (state->ahead != nullptr) {
        tiffMessage.clear();
        if (tiffReadAheadRow(state->ahead, bits) == CODEC_OK) return true;
        *error = withTiffMessage("TIFF data damaged");
        return false;
    }
    tiffMessage.clear();
    if (TIFFReadScanline(state->tif, state->scanline.data(), static_cast<uint32_t>(y), 0) < 0) {
        *error = withTiffMessage("TIFF data damaged");
        return false;
    }
    if (state->kind == TiffRowKind::Bilevel) {
        memcpy(bits, state->scanline.data(), bytes);
        return true;
    }
    memset(bits, 0, bytes);
    reduceSamples(reader, state, bits);
    return true;
}

void closeTiffReader(ImageReader *reader) {
    TiffReadState *state = static_cast<TiffReadState *>(reader->state);
    if (state == nullptr) return;
    tiffReadAheadClose(state->ahead);
    if (state->tif != nullptr) TIFFClose(state->tif);
    delete state;
}

// TIFF holds every layout the layer reads, in its own sample type.
bool tiffHolds(const PixelLayout &layout) {
    const int32_t bits = layout.bitsPerSample;
    if (isBitonal(layout)) return true;
    if (layout.sampleFormat == IHL_SAMPLE_FLOAT) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 32;
}

// Strips of about this many bytes: each is deflated on its own, so that a
// reader seeking to a row inflates little, and the coder's memory stays
// small. Strips deflated on the workers are larger, so that each keeps
// them all busy (a strip is one stream, cut into blocks for them).
// Uncompressed strips are large enough that a write per strip costs
// nothing beside its bytes.
const size_t SAMPLE_STRIP_BYTES = 256 * 1024;
const size_t PARALLEL_SAMPLE_STRIP_BYTES = 4 << 20;
const size_t PLAIN_STRIP_BYTES = 1 << 20;

// Rows of `rowBytes` a strip of about `stripBytes` holds: one at least.
uint32_t rowsPerStripOf(size_t rowBytes, size_t stripBytes) {
    return static_cast<uint32_t>(rowBytes >= stripBytes ? 1 : stripBytes / rowBytes);
}

// Strips of rows as they are, `rowBytes` each, for rows of any layout.
void startPlainStrips(TIFF *tif, TiffWriteState *state, size_t rowBytes) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    state->plain = true;
    state->row.resize(rowBytes);
    state->rowsPerStrip = rowsPerStripOf(rowBytes, PLAIN_STRIP_BYTES);
    state->strip = 0;
    state->rowsInStrip = 0;
    state->coded.clear();
    state->coded.reserve(static_cast<size_t>(state->rowsPerStrip) * rowBytes);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, state->rowsPerStrip);
}

uint16_t photometricOf(const PixelLayout &layout) {
    switch (layout.colour) {
        case IHL_COLOUR_PALETTE: return PHOTOMETRIC_PALETTE;
        case IHL_COLOUR_RGB: return PHOTOMETRIC_RGB;
        case IHL_COLOUR_CMYK: return PHOTOMETRIC_SEPARATED;
        default: return PHOTOMETRIC_MINISBLACK;
    }
}

uint16_t sampleFormatOf(const PixelLayout &layout) {
    return layout.sampleFormat == IHL_SAMPLE_FLOAT    ? SAMPLEFORMAT_IEEEFP
           : layout.sampleFormat == IHL_SAMPLE_SIGNED ? SAMPLEFORMAT_INT
                                                      : SAMPLEFORMAT_UINT;
}

// The directory fields of samples kept as they are: deflated, with the
// differencing predictor that suits them (horizontal for integers, the
// floating point one for floats), a palette's colour map 16 bits a colour.
void setSampleFields(TIFF *tif, const ImageWriter *writer, TiffWriteState *state) {
    const PixelLayout &layout = writer->layout;
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(layout.bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout.samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormatOf(layout));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometricOf(layout));
    if (layout.colour == IHL_COLOUR_CMYK) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (isPalette(layout)) {
        std::vector<uint16_t> map(3 * 256);
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) map[c * 256 + i] = static_cast<uint16_t>(layout.colourTable[i][c] * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    const size_t rowBytes = layoutRowBytes(layout, writer->width);
    if (writer->coding == OutputCoding::None) {
        startPlainStrips(tif, state, rowBytes);
        return;
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<uint16_t>(tiffPredictorFor(layout)));
    const size_t stripBytes = writer->pool != nullptr ? PARALLEL_SAMPLE_STRIP_BYTES : SAMPLE_STRIP_BYTES;
    const size_t rows = rowBytes >= stripBytes ? 1 : stripBytes / rowBytes;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
    state->row.resize(rowBytes);
    state->pool = writer->pool;
    state->rowsPerStrip = static_cast<uint32_t>(rows);
    state->strip = 0;
    state->rowsInStrip = 0;
    if (writer->pool != nullptr && layout.sampleFormat == IHL_SAMPLE_FLOAT) state->scratch.resize(rowBytes);
}

// The deflater's sink: a strip's coded bytes gathered for TIFFWriteRawStrip.
int gatherCoded(void *user, uint32_t, const uint8_t *data, size_t size) {
    TiffWriteState *state = static_cast<TiffWriteState *>(user);
    state->coded.insert(state->coded.end(), data, data + size);
    return 0;
}

// The strip under way deflated to its end and written.
bool endSampleStrip(TiffWriteState *state) {
    state->ok = state->ok && parallelDeflateFinish(state->deflater) == CODEC_OK;
    parallelDeflateDestroy(state->deflater);
    state->deflater = nullptr;
    errno = 0;
    state->ok = state->ok && TIFFWriteRawStrip(state->tif, state->strip, state->coded.data(),
                                               static_cast<tmsize_t>(state->coded.size())) >= 0;
    if (!state->ok) noteWriteErrno(state);
    state->coded.clear();
    ++state->strip;
    state->rowsInStrip = 0;
    return state->ok;
}

// A row of samples predicted, as TIFF's predictor tag says, and handed to
// the strip's deflater on the workers.
bool putSampleRow(const ImageWriter *writer, TiffWriteState *state, const uint8_t *samples) {
    if (state->deflater == nullptr) {
        const DeflateOptions options = {DEFLATE_DEFAULT_LEVEL, 0};
        state->ok = state->ok && parallelDeflateCreate(state->pool, &options, gatherCoded, state,
                                                       &state->deflater) == CODEC_OK;
        if (!state->ok) return false;
    }
    uint8_t *row = state->row.data();
    memcpy(row, samples, state->row.size());
    if (tiffPredictorFor(writer->layout) == PREDICTOR_FLOATINGPOINT) {
        tiffFloatingPointDifference(row, state->row.size(), writer->layout, state->scratch.data());
    } else {
        tiffHorizontalDifference(row, state->row.size(), writer->layout);
    }
    state->ok = state->ok && parallelDeflateWrite(state->deflater, row, state->row.size()) == CODEC_OK;
    ++state->next;
    const bool stripEnds = ++state->rowsInStrip == state->rowsPerStrip ||
                           state->next == static_cast<uint32_t>(writer->height);
    if (state->ok && stripEnds) endSampleStrip(state);
    return state->ok;
}

// The worker's task: the strip behind written, its errno kept.
void writeStripBehind(void *context, int) {
    StripBehind *behind = static_cast<StripBehind *>(context);
    errno = 0;
    behind->ok = TIFFWriteRawStrip(behind->tif, behind->strip, behind->bytes.data(),
                                   static_cast<tmsize_t>(behind->bytes.size())) >= 0;
    behind->writeErrno = behind->ok ? 0 : errno;
    taskTrackerMarkDone(behind->tracker, &behind->done);
}

// Waits for the strip under way on a worker, taking its failure as the
// page's; the handle is the caller's again after.
bool awaitStripBehind(TiffWriteState *state) {
    StripBehind *behind = &state->behind;
    if (!behind->pending) return state->ok;
    taskTrackerWait(behind->tracker, &behind->done);
    behind->pending = false;
    if (!behind->ok) {
        state->ok = false;
        if (state->writeErrno == 0) state->writeErrno = behind->writeErrno;
    }
    return state->ok;
}

// The gathered strip written: on a worker where there is a pool (the one
// before it finished first), else here.
bool writePlainStrip(const ImageWriter *writer, TiffWriteState *state) {
    StripBehind *behind = &state->behind;
    if (!awaitStripBehind(state)) return false;
    if (writer->pool != nullptr && behind->tracker == nullptr) behind->tracker = taskTrackerCreate(writer->pool);
    if (behind->tracker != nullptr) {
        behind->tif = state->tif;
        behind->strip = state->strip;
        behind->bytes.swap(state->coded);
        behind->done = false;
        behind->pending = true;
        if (workerPoolSubmit(writer->pool, writeStripBehind, behind)) return true;
        behind->pending = false;
        behind->bytes.swap(state->coded);
    }
    errno = 0;
    state->ok = TIFFWriteRawStrip(state->tif, state->strip, state->coded.data(),
                                  static_cast<tmsize_t>(state->coded.size())) >= 0;
    if (!state->ok) noteWriteErrno(state);
    return state->ok;
}

// A row put in the strip under way, and the strip written once it is full
// or the page's last row is in.
bool putPlainRow(const ImageWriter *writer, TiffWriteState *state, const uint8_t *row) {
    state->coded.insert(state->coded.end(), row, row + state->row.size());
    ++state->next;
    const bool stripEnds = ++state->rowsInStrip == state->rowsPerStrip ||
                           state->next == static_cast<uint32_t>(writer->height);
    if (!stripEnds) return state->ok;
    state->ok = state->ok && writePlainStrip(writer, state);
    state->coded.clear();
    ++state->strip;
    state->rowsInStrip = 0;
    return state->ok;
}

// The current page's directory fields, and its coder.
bool startTiffPage(ImageWriter *writer, TiffWriteState *state, std::string *error) {
    TIFF *tif = state->tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(writer->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(writer->height));
    const bool bitonal = isBitonal(writer->layout);
    state->plain = false;
    if (bitonal) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 is black, as ours
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        if (writer->coding == OutputCoding::None) {
            startPlainStrips(tif, state, rowBytesFor(writer->width));
        } else {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        }
    } else {
        setSampleFields(tif, writer, state);
    }
    if (writer->dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, writer->dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, writer->dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (writer->pageCount > 1) {
        // A page of a document, numbered, as fax and scanning software read it.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(writer->page),
                     static_cast<uint16_t>(writer->pageCount));
    }
    if (writer->hasGeoTransform && !writeGeoTiffTags(tif, writer->geoTransform)) {
        *error = withTiffMessage("cannot write the GeoTIFF tags");
        return false;
    }
    state->ok = true;
    state->next = 0;
    if (!bitonal || state->plain) return true;
    if (writer->pool != nullptr) {
        // Strips of a fixed height (lower for very wide rows), each a Group 4
        // stream of its own, so that they can be coded side by side and any
        // reader takes them.
        G4Options options = {writer->width, writer->height, G4_DEFAULT_ROWS, G4_STRIPS};
        if (g4EncoderCreate(writer->pool, &options, recordingStripSink, state, &state->parallel) != CODEC_OK) {
            *error = "out of memory";
            return false;
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(g4EncoderRowsPerStrip(state->parallel)));
        return true;
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(writer->height));
    state->row.resize(rowBytesFor(writer->width));
    return true;
}

// TIFF numbers its pages in 16 bits: a larger set is refused before
// anything is written, never numbered modulo 65536.
const int32_t TIFF_MOST_PAGES = 65535;

bool openTiffWriter(ImageWriter *writer, std::string *error) {
    TiffWriteState *state = new TiffWriteState();
    writer->state = state;
    if (writer->pageCount > TIFF_MOST_PAGES) {
        *error = "a TIFF holds at most " + std::to_string(TIFF_MOST_PAGES) + " numbered pages, not " +
                 std::to_string(writer->pageCount) + "; write the sheets as a PDF or in several sets";
        return false;
    }
    quietTiff();
    state->tif = openTiffOnDuplicate(writer->fd, "w");
    if (state->tif == nullptr) {
        *error = withTiffMessage(std::string("cannot write: ") + strerror(errno));
        return false;
    }
    return startTiffPage(writer, state, error);
}

// Ends the page written (its last strips, its directory) and starts the next.
bool nextTiffPage(ImageWriter *writer, std::string *error) {
    TiffWriteState *state = static_cast<TiffWriteState *>(writer->state);
    tiffMessage.clear();
    if (state->parallel != nullptr) {
        state->ok = state->ok && g4EncoderFinish(state->parallel) == CODEC_OK;
        g4EncoderDestroy(state->parallel);
        state->parallel = nullptr;
    }
    awaitStripBehind(state);
    state->ok = state->ok && TIFFWriteDirectory(state->tif) == 1;
    if (!state->ok) {
        *error = writeFailure(state);
        return false;
    }
    return startTiffPage(writer, state, error);
}

bool writeTiffRow(ImageWriter *writer, const uint8_t *bits, std::string *error) {
    TiffWriteState *state = static_cast<TiffWriteState *>(writer->state);
    if (state->plain) {
        tiffMessage.clear();
        if (!putPlainRow(writer, state, bits)) *error = writeFailure(state);
        return state->ok;
    }
    if (!isBitonal(writer->layout) && state->pool != nullptr) {
        tiffMessage.clear();
        if (!putSampleRow(writer, state, bits)) *error = writeFailure(state);
        return state->ok;
    }
    if (state->parallel != nullptr) {
        tiffMessage.clear();
        state->ok = state->ok && g4EncoderPutRow(state->parallel, bits) == CODEC_OK;
        if (!state->ok) *error = writeFailure(state);
        return state->ok;
    }
    memcpy(state->row.data(), bits, state->row.size());  // libtiff may alter the row it is given
    errno = 0;
    state->ok = state->ok && TIFFWriteScanline(state->tif, state->row.data(), state->next++, 0) == 1;
    if (!state->ok) {
        noteWriteErrno(state);
        *error = writeFailure(state);
    }
    return state->ok;
}

// ---- Group 4 copied ---------------------------------------------------------

// TIFF tiles are multiples of 16 pixels on each side and all of the tile
// size, the edge ones too: coded data of other tiles are decoded instead,
// and so are tiles not stored, which have no stream to copy.
bool takesTiffCoded(const IhlCodedData *data) {
    if (data->tileSize == 0) return data->streamCount == 1;
    if (data->tileSize % 16 != 0) return false;
    const bool edgesFull = data->edgeTilesFull || (data->width % data->tileSize == 0 && data->height % data->tileSize == 0);
    if (!edgesFull) return false;
    for (int32_t i = 0; i < data->streamCount; ++i) {
        if (data->streams[i].length == 0) return false;
    }
    return true;
}

struct CodedTarget {
    TiffWriteState *state;
    uint32_t strile;  // the strip or tile the pieces are appended to
    bool tiled;
};

// libtiff appends each piece to the strip or tile begun by the first.
int appendCodedPiece(void *context, uint32_t, const uint8_t *data, size_t size) {
    CodedTarget *target = static_cast<CodedTarget *>(context);
    TIFF *tif = target->state->tif;
    uint8_t *bytes = const_cast<uint8_t *>(data);  // (only written out)
    errno = 0;
    const tmsize_t written = target->tiled ? TIFFWriteRawTile(tif, target->strile, bytes, static_cast<tmsize_t>(size))
                                           : TIFFWriteRawStrip(tif, target->strile, bytes, static_cast<tmsize_t>(size));
    if (written == static_cast<tmsize_t>(size)) return 0;
    noteWriteErrno(target->state);
    return 1;
}

// The page's strip, or its tiles, copied from a file's own Group 4 data:
// the page's encoder, which no row reached, goes unused. The bytes are
// reversed into the default fill order rather than marked FillOrder 2,
// which baseline readers need not honour; PDF wants them so as well.
bool writeTiffCoded(ImageWriter *writer, const CodedImage *coded, std::string *error) {
    TiffWriteState *state = static_cast<TiffWriteState *>(writer->state);
    const IhlCodedData *data = coded->data;
    if (!takesTiffCoded(data) || data->width != writer->width || data->height != writer->height || state->next != 0) {
        *error = "coded data of another layout than the page's";
        return false;
    }
    g4EncoderDestroy(state->parallel);
    state->parallel = nullptr;
    TIFF *tif = state->tif;
    const bool tiled = data->tileSize != 0;
    if (tiled) {
        TIFFUnsetField(tif, TIFFTAG_ROWSPERSTRIP);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(data->tileSize));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(data->tileSize));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(writer->height));
    }
    tiffMessage.clear();
    for (int32_t i = 0; i < data->streamCount && state->ok; ++i) {
        CodedTarget target = {state, static_cast<uint32_t>(i), tiled};
        const IhlCodedStream &stream = data->streams[i];
        const int copied = codedCopy(coded->fd, stream.offset, stream.length, data->lsbFirst != 0, appendCodedPiece,
                                     &target);
        if (copied == CODEC_READ_FAILED) {
            *error = "the input's coded data cannot be read";
            state->ok = false;
            return false;
        }
        state->ok = copied == CODEC_OK;
    }
    state->next = static_cast<uint32_t>(writer->height);
    if (!state->ok) *error = writeFailure(state);
    return state->ok;
}

bool finishTiffWriter(ImageWriter *writer, std::string *error) {
    TiffWriteState *state = static_cast<TiffWriteState *>(writer->state);
    tiffMessage.clear();
    if (state->parallel != nullptr) state->ok = state->ok && g4EncoderFinish(state->parallel) == CODEC_OK;
    awaitStripBehind(state);
    errno = 0;
    if (state->ok && TIFFFlush(state->tif) != 1) {
        state->ok = false;
        noteWriteErrno(state);
    }
    TIFFClose(state->tif);
    state->tif = nullptr;
    if (!state->ok) *error = writeFailure(state);
    return state->ok;
}

void closeTiffWriter(ImageWriter *writer) {
    TiffWriteState *state = static_cast<TiffWriteState *>(writer->state);
    if (state == nullptr) return;
    parallelDeflateDestroy(state->deflater);
    g4EncoderDestroy(state->parallel);  // before the handle its sink writes to
    awaitStripBehind(state);            // (likewise)
    taskTrackerDestroy(state->behind.tracker);
    if (state->tif != nullptr) TIFFClose(state->tif);
    delete state;
}

}  // namespace

const char *const TIFF_NAMES[] = {"TIFF", nullptr};
const char *const TIFF_ALIASES[] = {"tiff", nullptr};

// Its directory is written last and the strips it points to first: the
// writer seeks. The georeferencing goes in GeoTIFF tags.
const ImageFormat TIFF_FORMAT = {
    TIFF_NAMES, "tif", TIFF_ALIASES, true, false,
    recogniseTiff, openTiffReader, readTiffRow, closeTiffReader,
    openTiffWriter, writeTiffRow, finishTiffWriter, closeTiffWriter,
    nextTiffPage, countTiffPages,
    nullptr, tiffHolds, takesTiffCoded, writeTiffCoded,
};
