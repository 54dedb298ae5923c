// The image files the converter reads and writes besides the Intergraph
// format, behind one reader and writer interface: each format is one record
// of functions in a file of its own (pbm_format.cpp, png_format.cpp,
// tiff_format.cpp, pnm_format.cpp, pdf_format.cpp) and one line in the list of
// image_formats.cpp.
//
// Rows are one bit per pixel, pixel 0 in the most significant bit of
// byte 0. Written rows have 1 for black, or, for a writer of another pixel
// layout (pixel_layout.h), that layout's samples. Read rows of bilevel inputs keep
// their bits as they are and say which colour bit value 0 stands for; all
// other inputs are reduced by luminance (alpha laid on white), 1 for pixels
// darker than the threshold, and bit value 0 then stands for white.
#ifndef INGRRLE_CONVERTER_IMAGE_FORMAT_H
#define INGRRLE_CONVERTER_IMAGE_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/output_coding.h"
#include "converter/pixel_layout.h"

struct ImageFormat;
struct WorkerPool;

struct ImageReader {
    const ImageFormat *format = nullptr;
    FILE *file = nullptr;  // the input at offset 0; closeImageReader closes it
    // The file's stdio buffer, when it was given one: freed only once the
    // file is closed.
    std::vector<char> fileBuffer;
    int threshold = IHL_DEFAULT_THRESHOLD;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t zeroColour[3] = {255, 255, 255};
    // The resolution the input states (PNG pHYs in metres, TIFF resolution
    // tags in inches or centimetres), horizontal, in dots per inch; 0 when
    // it states none.
    double dpi = 0;
    // The georeferencing the input carries (GeoTIFF tags), as GDAL's six
    // numbers; none when hasGeoTransform is false.
    bool hasGeoTransform = false;
    double geoTransform[6] = {0, 1, 0, 0, 0, 1};
    // Workers to decode ahead on (TIFF strips and tiles); null: in order here.
    WorkerPool *pool = nullptr;
    // The most pixels of an image that must be decoded whole (interlaced PNG,
    // TIFF through libtiff's RGBA reader), checked before anything is
    // allocated for it; <= 0: no limit.
    int64_t maxPixels = IHL_DEFAULT_MAX_PIXELS;
    // The page to read, from 1, of a file of several (TIFF); 0 refuses a
    // file of more than one, so that none is cut to its first page unseen.
    int32_t page = 0;
    int32_t pageCount = 1;  // the file's, as the reader found it
    void *state = nullptr;  // the format's own
};

// One page of a file of several (a set of sheets in one PDF or TIFF).
struct PageSize {
    int32_t width, height;
    double dpi;  // 0: none known
    PixelLayout layout = PixelLayout();  // what its rows hold
};

struct ImageWriter {
    const ImageFormat *format = nullptr;
    int fd = -1;  // the output, open for writing; the writer never closes it
    int32_t width = 0;
    int32_t height = 0;
    // Workers to compress on (TIFF, PNG and PDF); null: libtiff's and
    // libpng's own coders, or a pool of its own for PDF.
    WorkerPool *pool = nullptr;
    double dpi = 0;  // the image's resolution; 0 when it has none
    // What the rows given to writeRow hold (of the page being written).
    PixelLayout layout;
    // Several pages, for formats with nextPage: every page's size, known
    // before the first is written (a PDF's version depends on them all);
    // width, height and dpi above are the page being written. Null: one page.
    const PageSize *pages = nullptr;
    int32_t pageCount = 1;
    int32_t page = 0;  // the page being written, from 0
    // Where the image lies, for formats that carry it (TIFF's GeoTIFF tags).
    bool hasGeoTransform = false;
    double geoTransform[6] = {0, 1, 0, 0, 0, 1};
    // How the rows are coded, of the codings the format uses for the
    // page's layout (output_coding.h); Default: the format's own.
    OutputCoding coding = OutputCoding::Default;
    void *state = nullptr;  // the format's own
};

// The resolution a PDF page is sized by when the image has none: a
// common scanning resolution for drawings.
const double PDF_DEFAULT_DPI = 300.0;

// Group 4 data coded elsewhere (a type-24 file's), for writers that copy
// them into their own file instead of coding the rows again.
struct CodedImage {
    int fd;                     // the file holding them, read at positions
    const IhlCodedData *data;   // where they lie in it, as the host layer says
};

// One format: what it is called, the names of its files, what it can do,
// and its functions. A format that is only written leaves the reader
// functions null; every function that can fail says why in *error.
// Everything the command line, the C interface and the Python package say
// about formats (lists, help, checks) is read from these records.
struct ImageFormat {
    // What messages call it, null-terminated: {"PNG"}; a record that reads
    // several related kinds names each ({"PGM", "PPM", "PAM"}).
    const char *const *names;
    // Of the files it writes, and --format's name for it: "png".
    const char *extension;
    // The other extensions its files go by, null-terminated: {"tiff"}.
    const char *const *aliases;
    // Its writer goes back to fill in what it learns last (TIFF's
    // directory): its output must be able to seek.
    bool writerSeeks;
    // It has no place for georeferencing of its own, so decode can put a
    // world file beside it.
    bool takesWorldFile;
    // Whether a file's leading bytes (count of them, fewer for a short
    // file) are of this format.
    bool (*recognise)(const uint8_t *bytes, size_t count);
    bool (*openReader)(ImageReader *reader, std::string *error);
    // Rows are asked for in order; fills (width + 7) / 8 bytes.
    bool (*readRow)(ImageReader *reader, uint8_t *bits, std::string *error);
    void (*closeReader)(ImageReader *reader);
    bool (*openWriter)(ImageWriter *writer, std::string *error);
    bool (*writeRow)(ImageWriter *writer, const uint8_t *bits, std::string *error);
    // Completes the file: every byte of it is handed to the descriptor.
    bool (*finishWriter)(ImageWriter *writer, std::string *error);
    // Releases what the writer holds, finished or not.
    void (*closeWriter)(ImageWriter *writer);
    // Ends the page whose rows are all written and starts the next one of
    // writer->pages; null for formats of one image per file.
    bool (*nextPage)(ImageWriter *writer, std::string *error);
    // How many pages the file (at offset 0; left open) holds, counted
    // without reading any of them, so that a page that cannot be read is
    // that page's failure alone; -1 with why when the file cannot tell.
    // Null for formats of one image per file.
    int32_t (*countPages)(FILE *file, std::string *error);
    // Reads `count` rows at once, `stride` bytes apart, as readRow would one
    // after another, for formats that can do better than that (a raw
    // raster's bytes read in one go); null: readRow, row by row.
    bool (*readRows)(ImageReader *reader, uint8_t *rows, int32_t count, size_t stride, std::string *error) = nullptr;
    // Whether its writer holds images of `layout` as they are; null: bitonal
    // images only.
    bool (*holds)(const PixelLayout &layout) = nullptr;
    // Whether writeCoded takes these coded data as they are (a PDF image is
    // one stream; a TIFF tile's edge is a multiple of 16 and every tile
    // full-size); null for formats that code their rows themselves.
    bool (*takesCoded)(const IhlCodedData *data) = nullptr;
    // Writes the page being written from coded data takesCoded took, in
    // place of its rows: the pixels are those the data decode to.
    bool (*writeCoded)(ImageWriter *writer, const CodedImage *coded, std::string *error) = nullptr;
};

// Rows in order, `count` of them `stride` apart, through the format's
// readRows where it has one, else its readRow.
bool readImageRows(ImageReader *reader, uint8_t *rows, int32_t count, size_t stride, std::string *error);

extern const ImageFormat PBM_FORMAT;
extern const ImageFormat PNM_FORMAT;  // PGM, PPM and PAM; writes PGM and PPM
extern const ImageFormat PNG_FORMAT;
extern const ImageFormat TIFF_FORMAT;
extern const ImageFormat PDF_FORMAT;

// Every format, null-terminated, in the order lists name them.
extern const ImageFormat *const IMAGE_FORMATS[];
// What decode writes when nothing names a format (-o DIR, standard output).
extern const ImageFormat *const DEFAULT_OUTPUT_FORMAT;
// The extension of the Intergraph files encode writes; "format" rle is
// encoding.
extern const char *const INTERGRAPH_EXTENSION;

// The written format an output name asks for, by its extension; null if none.
const ImageFormat *formatForOutputName(const std::string &path);
// The written format `name` is (its extension or an alias: --format's
// names); null if none.
const ImageFormat *writtenFormatNamed(const std::string &name);
// What follows the last dot of the file name, in lower case; "" when none.
std::string lowerExtension(const std::string &path);
// Whether `extension` (lower case) is one of the format's.
bool formatHasExtension(const ImageFormat *format, const std::string &extension);
// Whether files so named are images: of one of the formats, or of a kind
// of image the converter does not read (gif, jpg, ...).
bool isImageExtension(const std::string &extension);
// The format's names as a message says them: "PNG", "PGM, PPM or PAM".
std::string formatName(const ImageFormat *format);
inline bool formatIsWritten(const ImageFormat *format) { return format->openWriter != nullptr; }
inline bool formatIsRead(const ImageFormat *format) { return format->openReader != nullptr; }
// Whether one file of the format holds several pages (a set of sheets).
inline bool formatHoldsPages(const ImageFormat *format) { return format->nextPage != nullptr; }
// Whether the format's writer goes back to fill in what it learns last
// (TIFF's directory): its output must be able to seek.
inline bool writerSeeks(const ImageFormat *format) { return format->writerSeeks; }
// Whether decode writes a world file beside outputs of `format` on request.
inline bool formatTakesWorldFile(const ImageFormat *format) { return format->takesWorldFile; }
// Why `format` cannot hold images of `layout`, naming a format that can:
// "PNG cannot hold 32-bit floating point samples; use --format tiff"; empty
// when it can.
std::string layoutRefusal(const ImageFormat *format, const PixelLayout &layout);
// The readable format leading bytes show; null if none.
const ImageFormat *formatForContent(const uint8_t *bytes, size_t count);

// Opens `file` (at offset 0) as `format`; on success the reader owns it, on
// failure the file is closed.
bool openImageReader(const ImageFormat *format, FILE *file, int threshold, ImageReader *reader, std::string *error,
                     WorkerPool *pool = nullptr, int64_t maxPixels = IHL_DEFAULT_MAX_PIXELS,
                     int32_t page = 0);
// The reason an image of width x height that must be read whole is refused
// by the reader's budget, "what: image of ... pixels is over the limit of
// ..."; empty when it fits.
std::string wholeImageRefusal(const ImageReader *reader, const char *what, int64_t width, int64_t height);
void closeImageReader(ImageReader *reader);
bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, ImageWriter *writer,
                     std::string *error, WorkerPool *pool = nullptr);
// The same for an image of `dpi` dots per inch (0: none known).
bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                     ImageWriter *writer, std::string *error, WorkerPool *pool = nullptr);
// A writer of several pages (pageCount of them, the first opened), for a
// format with nextPage.
bool openPagesWriter(const ImageFormat *format, int fd, const PageSize *pages, int32_t pageCount,
                     ImageWriter *writer, std::string *error, WorkerPool *pool = nullptr,
                     OutputCoding coding = OutputCoding::Default);
// Ends the current page and starts the next, whose size it takes.
bool startNextPage(ImageWriter *writer, std::string *error);
// The same for an image that geoTransform places (null: none).
bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                     const double *geoTransform, ImageWriter *writer, std::string *error,
                     WorkerPool *pool = nullptr);
// The same for rows of `layout` (which the format must hold, coded as
// `coding` says).
bool openLayoutWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                      const double *geoTransform, const PixelLayout &layout, ImageWriter *writer, std::string *error,
                      WorkerPool *pool = nullptr, OutputCoding coding = OutputCoding::Default);
void closeImageWriter(ImageWriter *writer);

// Helpers the formats share.
const double METRES_PER_INCH = 0.0254;
inline size_t rowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }
inline void setPixel(uint8_t *bits, int32_t x) { bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
// Luminance of 8-bit RGB, with alpha laid on white.
inline int luminance(int r, int g, int b, int a) {
    const int y = (77 * r + 150 * g + 29 * b + 128) >> 8;
    return (y * a + 255 * (255 - a) + 127) / 255;
}
// What a TIFF directory states (tiff_format.cpp): XResolution in dots per
// inch (0 without one), and the geotransform of its GeoTIFF tags (false
// without them).
double tiffStatedResolution(struct tiff *tif);
bool tiffStatedGeoTransform(struct tiff *tif, double gt[6]);
// A stdio stream of its own on a duplicate of fd, for libraries that close
// what they are given; null with errno on failure.
FILE *streamOnDuplicate(int fd);

#endif
