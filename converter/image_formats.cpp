// The list of image formats, and what finds one for a name or for content.
#include <ctype.h>
#include <unistd.h>

#include "converter/image_format.h"
#include "platform/platform_files.h"

// Holds the table of image formats and the shared steps around each format's own functions. A
// format is found by walking the table in order, the first match winning: by extension for an
// output, by content for an input. Opening resets the reader or writer, fills in the fields and
// then calls the format's open function, closing again if that call fails. Rows, pages and closing
// go through the record's function pointers too. The null at the table's end is what stops each
// walk.
const ImageFormat *const IMAGE_FORMATS[] = {&PNG_FORMAT, &TIFF_FORMAT, &PBM_FORMAT, &PNM_FORMAT, &PDF_FORMAT, nullptr};
const ImageFormat *const DEFAULT_OUTPUT_FORMAT = &PNG_FORMAT;
const char *const INTERGRAPH_EXTENSION = "rle";

namespace {

// Images of kinds the converter neither reads nor writes: an encode output
// so named is surely a slip, not a wish for an Intergraph file.
const char *const OTHER_IMAGE_EXTENSIONS[] = {"gif", "jpg", "jpeg", "bmp", "webp", nullptr};

// A null list counts as an empty one, since a format may have no aliases.
bool listed(const char *const *list, const std::string &word) {
    for (; list != nullptr && *list != nullptr; ++list) {
        if (word == *list) return true;
    }
    return false;
}

}  // namespace

std::string lowerExtension(const std::string &path) {
    // Of the name, not of a folder on the way ("maps.2019\plan" has none).
    size_t start = path.size();
    while (start > 0 && !platformEndsFolder(path[start - 1])) --start;
    // The last dot of the whole path counts only if it lies within the name. In "maps.2019/plan"
    // the name starts at 10 and the dot is at 4, so there is no extension; "scan.TIF" gives "tif".
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < start) return "";
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast.
    for (char &c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The comparison is exact: the extension must come without its dot and in the case of the records,
// as lowerExtension gives it.
bool formatHasExtension(const ImageFormat *format, const std::string &extension) {
    return extension == format->extension || listed(format->aliases, extension);
}

const ImageFormat *writtenFormatNamed(const std::string &name) {
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        if (formatIsWritten(*format) && formatHasExtension(*format, name)) return *format;
    }
    return nullptr;
}

// Null both for a name without an extension and for one that no written format has. planConversion
// takes null as the sign to encode.
const ImageFormat *formatForOutputName(const std::string &path) {
    const std::string extension = lowerExtension(path);
    return extension.empty() ? nullptr : writtenFormatNamed(extension);
}

// Unlike writtenFormatNamed this also counts formats that are only read, and kinds that the table
// does not hold.
bool isImageExtension(const std::string &extension) {
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        if (formatHasExtension(*format, extension)) return true;
    }
    return listed(OTHER_IMAGE_EXTENSIONS, extension);
}

// names must hold at least one entry. For PGM, PPM, PAM the second is followed by another and gets
// ", ", the third is the last and gets " or ": "PGM, PPM or PAM".
std::string formatName(const ImageFormat *format) {
    std::string name = format->names[0];
    for (size_t i = 1; format->names[i] != nullptr; ++i) {
        name += (format->names[i + 1] != nullptr ? ", " : " or ") + std::string(format->names[i]);
    }
    return name;
}

// openReader is tested first, so a format that cannot be read is passed over without calling its
// recognise.
const ImageFormat *formatForContent(const uint8_t *bytes, size_t count) {
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        if ((*format)->openReader != nullptr && (*format)->recognise(bytes, count)) return *format;
    }
    return nullptr;
}

// Takes over `file`: it is closed by closeImageReader, also when this returns false, so the caller
// must not close it again.
bool openImageReader(const ImageFormat *format, FILE *file, int threshold, ImageReader *reader, std::string *error,
                     WorkerPool *pool, int64_t maxPixels, int32_t page) {
    *reader = ImageReader();
    reader->page = page;
    reader->format = format;
    reader->pool = pool;
    reader->maxPixels = maxPixels;
    reader->file = file;
    reader->threshold = threshold;
    // The page asked for can be held against pageCount only once openReader has run. Page 5 of a
    // file with 3 gives "has 3 pages, no page 5", and the reader that did open is closed again
    // below.
    if (format->openReader(reader, error)) {
        if (page <= reader->pageCount) return true;
        *error = "has " + std::to_string(reader->pageCount) + (reader->pageCount == 1 ? " page" : " pages") +
                 ", no page " + std::to_string(page);
    } else if (page >= 1 && reader->pageCount > 1) {
        // Which page failed: the others of the file may convert.
        *error = "page " + std::to_string(page) + " of " + std::to_string(reader->pageCount) + ": " + *error;
    }
    closeImageReader(reader);
    return false;
}

// Empty means that the image fits the reader's pixel budget; `what` becomes the subject of the
// message.
std::string wholeImageRefusal(const ImageReader *reader, const char *what, int64_t width, int64_t height) {
    IhlError error;
    if (ihlCheckPixels(width, height, reader->maxPixels, &error) == IHL_OK) return "";
    return std::string(what) + " is decoded whole: " + error.message;
}

// Prefers the format's function for many rows at once; without one it reads row by row, `stride`
// bytes apart, and stops at the first failure with the earlier rows already filled.
bool readImageRows(ImageReader *reader, uint8_t *rows, int32_t count, size_t stride, std::string *error) {
    if (reader->format->readRows != nullptr) return reader->format->readRows(reader, rows, count, stride, error);
    for (int32_t r = 0; r < count; ++r) {
        if (!reader->format->readRow(reader, rows + static_cast<size_t>(r) * stride, error)) return false;
    }
    return true;
}

void closeImageReader(ImageReader *reader) {
    // The format closes first, while the file is still open. This also runs after an openReader
    // that failed, so closeReader must cope with a reader only partly set up.
    if (reader->format != nullptr) reader->format->closeReader(reader);
    if (reader->file != nullptr) fclose(reader->file);
    *reader = ImageReader();
}

// Each shorter overload fills in one value and hands on, ending in openLayoutWriter: 0.0 for the
// dpi, null for the transform, a default PixelLayout for the layout.
bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, ImageWriter *writer,
                     std::string *error, WorkerPool *pool) {
    return openImageWriter(format, fd, width, height, 0.0, writer, error, pool);
}

bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                     ImageWriter *writer, std::string *error, WorkerPool *pool) {
    return openImageWriter(format, fd, width, height, dpi, nullptr, writer, error, pool);
}

bool openImageWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                     const double *geoTransform, ImageWriter *writer, std::string *error, WorkerPool *pool) {
    return openLayoutWriter(format, fd, width, height, dpi, geoTransform, PixelLayout(), writer, error, pool);
}

namespace {

// A format without a holds function takes bitonal images only.
bool formatHolds(const ImageFormat *format, const PixelLayout &layout) {
    if (format->holds == nullptr) return isBitonal(layout);
    return format->holds(layout);
}

}  // namespace

std::string layoutRefusal(const ImageFormat *format, const PixelLayout &layout) {
    if (formatHolds(format, layout)) return "";
    std::string refusal = formatName(format) + " cannot hold " + describeSamples(layout);
    // Suggests the first written format of the table that holds the layout. The refused one cannot
    // come up, as it has just failed the same test.
    for (const ImageFormat *const *other = IMAGE_FORMATS; *other != nullptr; ++other) {
        if (formatIsWritten(*other) && formatHolds(*other, layout)) {
            return refusal + "; use --format " + (*other)->extension;
        }
    }
    return refusal;
}

bool openLayoutWriter(const ImageFormat *format, int fd, int32_t width, int32_t height, double dpi,
                      const double *geoTransform, const PixelLayout &layout, ImageWriter *writer, std::string *error,
                      WorkerPool *pool, OutputCoding coding) {
    *writer = ImageWriter();
    *error = layoutRefusal(format, layout);
    if (error->empty()) *error = layoutCodingRefusal(format, layout, coding);
    // A refusal returns before writer->format is set, so the format's open and close functions are
    // not called for it.
    if (!error->empty()) return false;
    writer->layout = layout;
    writer->coding = coding;
    if (geoTransform != nullptr) {
        writer->hasGeoTransform = true;
        // The six numbers are copied, so the caller's array need not outlive this call.
        for (int i = 0; i < 6; ++i) writer->geoTransform[i] = geoTransform[i];
    }
    writer->format = format;
    writer->pool = pool;
    writer->fd = fd;
    writer->width = width;
    writer->height = height;
    writer->dpi = dpi;
    if (format->openWriter(writer, error)) return true;
    closeImageWriter(writer);
    return false;
}

// Needs at least one page, since pages[0] describes the writer at the start. The writer keeps the
// pointer and not a copy, so the array must last until the last startNextPage.
bool openPagesWriter(const ImageFormat *format, int fd, const PageSize *pages, int32_t pageCount,
                     ImageWriter *writer, std::string *error, WorkerPool *pool, OutputCoding coding) {
    *writer = ImageWriter();
    writer->format = format;
    writer->coding = coding;
    writer->pool = pool;
    writer->fd = fd;
    writer->width = pages[0].width;
    writer->height = pages[0].height;
    writer->dpi = pages[0].dpi;
    writer->layout = pages[0].layout;
    writer->pages = pages;
    writer->pageCount = pageCount;
    // All pages are checked before openWriter runs, so a layout refused on the last page stops the
    // file before its first.
    for (int32_t page = 0; page < pageCount; ++page) {
        *error = layoutRefusal(format, pages[page].layout);
        if (error->empty()) *error = layoutCodingRefusal(format, pages[page].layout, coding);
        if (!error->empty()) return false;
    }
    if (format->openWriter(writer, error)) return true;
    closeImageWriter(writer);
    return false;
}

bool startNextPage(ImageWriter *writer, std::string *error) {
    if (writer->format->nextPage == nullptr || writer->page + 1 >= writer->pageCount) {
        *error = formatName(writer->format) + " holds one image per file";
        return false;
    }
    // page counts from 0: of 3 pages, two calls move to pages 1 and 2 and a third is refused
    // above. The sizes and layout are set before nextPage, which gets the writer already
    // describing the new page.
    const PageSize &next = writer->pages[++writer->page];
    writer->width = next.width;
    writer->height = next.height;
    writer->dpi = next.dpi;
    writer->layout = next.layout;
    return writer->format->nextPage(writer, error);
}

void closeImageWriter(ImageWriter *writer) {
    // Also reached when openWriter has failed, so closeWriter must cope with a writer only partly
    // set up.
    if (writer->format != nullptr) writer->format->closeWriter(writer);
    *writer = ImageWriter();
}

// Closing the stream closes the duplicate and leaves `fd` open for its owner. Both share one file
// position, so what the stream writes moves `fd` too, once flushed.
FILE *streamOnDuplicate(int fd) {
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    FILE *stream = fdopen(copy, "wb");
    // Without a stream nobody else would close the duplicate.
    if (stream == nullptr) close(copy);
    return stream;
}
