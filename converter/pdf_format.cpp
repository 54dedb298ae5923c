// PDF, written only: one page per image (a set of sheets gives several),
// each holding the image as one image XObject, the page the image's size at
// its resolution: bitonal images 1 bit a pixel coded with Group 4
// (/CCITTFaxDecode, /K -1), a file's own Group 4 stream copied into it as
// it is (its bits reversed where stored least significant first); 8-bit
// grey, colour and palette images deflated (/FlateDecode; a palette as an
// /Indexed colour space). The coded rows go to the file as the encoder hands
// them over, and the stream's /Length is an object written after the
// stream, so memory is the encoder's few bands whatever the image size.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/platform_files.h"
#include "converter/codecs/codecs.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/pdf_writer.h"

namespace {

// The objects, in the order they are written: the catalog and the page
// tree, then each page's four, then the document's information.
enum {
    CATALOG_OBJECT = 1,
    PAGES_OBJECT,
    FIRST_PAGE_OBJECT,
};
// A page's objects, from its first.
enum { PAGE_OFFSET, CONTENTS_OFFSET, IMAGE_OFFSET, IMAGE_LENGTH_OFFSET, OBJECTS_PER_PAGE };

int32_t pageObject(int32_t page, int32_t offset) { return FIRST_PAGE_OBJECT + OBJECTS_PER_PAGE * page + offset; }
int32_t infoObject(int32_t pageCount) { return FIRST_PAGE_OBJECT + OBJECTS_PER_PAGE * pageCount; }
std::string reference(int32_t object) { return std::to_string(object) + " 0 R"; }

// PDF viewers need not show a page side over 14400 units; a page larger
// than that is given a bigger unit instead (/UserUnit, PDF 1.6).
const double MAX_PAGE_UNITS = 14400.0;

struct PageGeometry {
    double width, height;  // in units of userUnit points
    double userUnit;       // 1, or the whole number of points per unit that fits the page
};

PageGeometry pageFor(int32_t width, int32_t height, double dpi) {
    PageGeometry page;
    const double widthPoints = width / dpi * 72.0, heightPoints = height / dpi * 72.0;
    const double largest = widthPoints > heightPoints ? widthPoints : heightPoints;
    page.userUnit = largest > MAX_PAGE_UNITS ? ceil(largest / MAX_PAGE_UNITS) : 1.0;
    page.width = widthPoints / page.userUnit;
    page.height = heightPoints / page.userUnit;
    return page;
}

struct PdfWriteState {
    PdfWriter pdf;
    WorkerPool *pool;  // the writer's, or the process's when it was given none
    G4Encoder *encoder;
    uint64_t imageStart;  // offset of the image stream's first byte
    // Pages of samples: their rows filtered Up and deflated on the workers
    // as they come.
    ParallelDeflate *deflater;
    size_t rowBytes;
    std::vector<uint8_t> filtered;  // filter byte and the row less the row above
    std::vector<uint8_t> above;     // the row before, as it is
};

// PDF holds bitonal images and 8-bit grey, colour and palette ones.
bool pdfHolds(const PixelLayout &layout) { return isBitonal(layout) || isEightBitPicture(layout); }

// The image's colour space: a palette's 256 colours (those past the table
// black) as a hexadecimal string.
std::string colourSpaceOf(const PixelLayout &layout) {
    if (isRgb(layout)) return "/DeviceRGB";
    if (!isPalette(layout)) return "/DeviceGray";
    static const char HEX[] = "0123456789ABCDEF";
    std::string table;
    table.reserve(256 * 6);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            table += HEX[layout.colourTable[i][c] >> 4];
            table += HEX[layout.colourTable[i][c] & 15];
        }
    }
    return "[/Indexed /DeviceRGB 255 <" + table + ">]";
}

std::string real(double value) {
    char text[PDF_MAX_REAL_TEXT];
    pdfFormatReal(value, text);
    return text;
}

std::string writeFailure(const PdfWriter *pdf) { return std::string("cannot write: ") + strerror(pdf->failedErrno); }

int sendCoded(void *context, uint32_t, const uint8_t *data, size_t size) {
    PdfWriter *pdf = &static_cast<PdfWriteState *>(context)->pdf;
    pdfWriteBytes(pdf, data, size);
    return pdfFailed(pdf) ? 1 : 0;
}

void writeObject(PdfWriter *pdf, int32_t number, const std::string &body) {
    pdfBeginObject(pdf, number);
    pdfWriteText(pdf, body.c_str());
    pdfEndObject(pdf);
}

// The catalog and the page tree of every page.
void writeDocumentObjects(PdfWriter *pdf, int32_t pageCount) {
    writeObject(pdf, CATALOG_OBJECT, "<< /Type /Catalog /Pages " + reference(PAGES_OBJECT) + " >>");
    std::string kids;
    for (int32_t page = 0; page < pageCount; ++page) {
        kids += (page == 0 ? "" : " ") + reference(pageObject(page, PAGE_OFFSET));
    }
    writeObject(pdf, PAGES_OBJECT,
                "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
}

// Everything of page `index` before the image's coded bytes: the page, its
// content stream, and the image's dictionary up to "stream".
void writePageObjects(PdfWriter *pdf, int32_t index, int32_t width, int32_t height, const PixelLayout &layout,
                      const PageGeometry &page) {
    const std::string w = real(page.width), h = real(page.height);
    std::string pageDictionary =
        "<< /Type /Page /Parent " + reference(PAGES_OBJECT) + " /MediaBox [0 0 " + w + " " + h + "]";
    if (page.userUnit != 1.0) pageDictionary += " /UserUnit " + real(page.userUnit);
    pageDictionary += " /Resources << /XObject << /Im0 " + reference(pageObject(index, IMAGE_OFFSET)) +
                      " >> >> /Contents " + reference(pageObject(index, CONTENTS_OFFSET)) + " >>";
    writeObject(pdf, pageObject(index, PAGE_OFFSET), pageDictionary);
    // The image space's unit square scaled to the whole page.
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    writeObject(pdf, pageObject(index, CONTENTS_OFFSET),
                "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    const std::string columns = std::to_string(width), rows = std::to_string(height);
    pdfBeginObject(pdf, pageObject(index, IMAGE_OFFSET));
    if (!isBitonal(layout)) {
        // Each row filtered Up, as PNG's are (predictor 12 tells a reader so).
        const std::string colours = std::to_string(isRgb(layout) ? 3 : 1);
        pdfWriteText(pdf, ("<< /Type /XObject /Subtype /Image /Width " + columns + " /Height " + rows +
                           " /ColorSpace " + colourSpaceOf(layout) + " /BitsPerComponent 8 /Filter /FlateDecode" +
                           " /DecodeParms << /Predictor 12 /Colors " + colours + " /BitsPerComponent 8 /Columns " +
                           columns + " >> /Length " + reference(pageObject(index, IMAGE_LENGTH_OFFSET)) +
                           " >>\nstream\n")
                              .c_str());
        return;
    }
    // Our rows have 1 for black, which Group 4 codes as black runs; with
    // /BlackIs1 false (named, though it is the default) the filter hands
    // black runs on as 0, black in DeviceGray.
    pdfWriteText(pdf, ("<< /Type /XObject /Subtype /Image /Width " + columns + " /Height " + rows +
                       " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                       " /DecodeParms << /K -1 /Columns " + columns + " /Rows " + rows +
                       " /BlackIs1 false >> /Length " + reference(pageObject(index, IMAGE_LENGTH_OFFSET)) +
                       " >>\nstream\n")
                          .c_str());
}

// The time the document says it was made: now, or SOURCE_DATE_EPOCH (whole
// seconds since 1970) where it is set, as reproducible builds do, so that
// the same input gives the same bytes.
time_t creationTime() {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch != nullptr && epoch[0] >= '0' && epoch[0] <= '9') {
        char *end = nullptr;
        errno = 0;
        const long long seconds = strtoll(epoch, &end, 10);
        const time_t when = static_cast<time_t>(seconds);
        if (*end == '\0' && errno == 0 && static_cast<long long>(when) == seconds) return when;
    }
    return time(nullptr);
}

std::string creationDate() {
    struct tm utc;
    if (!platformUtcTime(creationTime(), &utc)) return "D:19700101000000Z";
    char text[32];
    strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &utc);
    return text;
}

PageGeometry geometryOf(int32_t width, int32_t height, double dpi) {
    return pageFor(width, height, dpi > 0 ? dpi : PDF_DEFAULT_DPI);
}

// PDF 1.6 where any page needs /UserUnit; the version comes first, so every
// page's size is known before the first is written.
const char *versionFor(const ImageWriter *writer) {
    for (int32_t page = 0; page < writer->pageCount; ++page) {
        const PageSize size = writer->pages != nullptr ? writer->pages[page]
                                                       : PageSize{writer->width, writer->height, writer->dpi};
        if (geometryOf(size.width, size.height, size.dpi).userUnit != 1.0) return "1.6";
    }
    return "1.4";
}

bool startDeflating(const ImageWriter *writer, PdfWriteState *state, std::string *error) {
    const DeflateOptions options = {DEFLATE_DEFAULT_LEVEL, 0};
    if (parallelDeflateCreate(state->pool, &options, sendCoded, state, &state->deflater) != CODEC_OK) {
        *error = "out of memory";
        return false;
    }
    state->rowBytes = layoutRowBytes(writer->layout, writer->width);
    state->filtered.assign(state->rowBytes + 1, 2);  // (byte 0: filter Up)
    state->above.assign(state->rowBytes, 0);
    return true;
}

bool reportDeflate(const PdfWriteState *state, int result, std::string *error) {
    if (result == CODEC_OK) return true;
    *error = result == CODEC_SINK_FAILED ? writeFailure(&state->pdf) : "out of memory";
    return false;
}

void stopDeflating(PdfWriteState *state) {
    parallelDeflateDestroy(state->deflater);
    state->deflater = nullptr;
}

// The current page's objects up to its image stream, and its encoder.
bool startPage(ImageWriter *writer, PdfWriteState *state, std::string *error) {
    const PageGeometry page = geometryOf(writer->width, writer->height, writer->dpi);
    writePageObjects(&state->pdf, writer->page, writer->width, writer->height, writer->layout, page);
    state->imageStart = state->pdf.offset;
    if (!isBitonal(writer->layout)) return startDeflating(writer, state, error);
    G4Options options;
    options.width = writer->width;
    options.height = writer->height;
    options.rowsPerStrip = 0;
    options.layout = G4_CONTINUOUS;
    if (g4EncoderCreate(state->pool, &options, sendCoded, state, &state->encoder) != CODEC_OK) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool openPdfWriter(ImageWriter *writer, std::string *error) {
    PdfWriteState *state = new PdfWriteState();
    writer->state = state;
    pdfWriterStart(&state->pdf, writer->fd, versionFor(writer));
    writeDocumentObjects(&state->pdf, writer->pageCount);
    state->pool = writer->pool;
    if (state->pool == nullptr) state->pool = processWorkerPool(0);
    if (state->pool == nullptr) {
        *error = "cannot start the encoder's threads";
        return false;
    }
    return startPage(writer, state, error);
}

bool reportCodec(const PdfWriteState *state, int result, std::string *error) {
    if (result == CODEC_OK) return true;
    *error = result == CODEC_SINK_FAILED ? writeFailure(&state->pdf)
             : result == CODEC_NO_MEMORY  ? "out of memory"
                                          : "the Group 4 encoder failed (" + std::to_string(result) + ")";
    return false;
}

bool writePdfRow(ImageWriter *writer, const uint8_t *bits, std::string *error) {
    PdfWriteState *state = static_cast<PdfWriteState *>(writer->state);
    if (state->deflater != nullptr) {
        uint8_t *out = state->filtered.data() + 1;
        uint8_t *above = state->above.data();
        for (size_t i = 0; i < state->rowBytes; ++i) {
            out[i] = static_cast<uint8_t>(bits[i] - above[i]);
            above[i] = bits[i];
        }
        return reportDeflate(state, parallelDeflateWrite(state->deflater, state->filtered.data(),
                                                         state->filtered.size()), error);
    }
    return reportCodec(state, g4EncoderPutRow(state->encoder, bits), error);
}

// One Group 4 stream for the whole image, of its size: what the image's
// dictionary says of its stream.
bool takesPdfCoded(const IhlCodedData *data) { return data->tileSize == 0 && data->streamCount == 1; }

// The image stream copied from a file's own Group 4 data: the page's
// encoder, which no row reached, goes unused. PDF reads the most significant
// bit first.
bool writePdfCoded(ImageWriter *writer, const CodedImage *coded, std::string *error) {
    PdfWriteState *state = static_cast<PdfWriteState *>(writer->state);
    const IhlCodedData *data = coded->data;
    if (!takesPdfCoded(data) || data->width != writer->width || data->height != writer->height) {
        *error = "coded data of another layout than the page's";
        return false;
    }
    g4EncoderDestroy(state->encoder);
    state->encoder = nullptr;
    const IhlCodedStream &stream = data->streams[0];
    const int copied = codedCopy(coded->fd, stream.offset, stream.length, data->lsbFirst != 0, sendCoded, state);
    if (copied == CODEC_READ_FAILED) {
        *error = "the input's coded data cannot be read";
        return false;
    }
    return reportCodec(state, copied, error);
}

// The page's coder finished: its last bytes in the file. (A page copied
// from coded data has no encoder left to finish.)
bool finishCoder(PdfWriteState *state, std::string *error) {
    if (state->deflater != nullptr) {
        const bool finished = reportDeflate(state, parallelDeflateFinish(state->deflater), error);
        stopDeflating(state);
        return finished;
    }
    const int finished = state->encoder != nullptr ? g4EncoderFinish(state->encoder) : CODEC_OK;
    g4EncoderDestroy(state->encoder);
    state->encoder = nullptr;
    return reportCodec(state, finished, error);
}

// Page `page`'s image stream ended, and its length.
bool endPage(PdfWriteState *state, int32_t page, std::string *error) {
    if (!finishCoder(state, error)) return false;
    PdfWriter *pdf = &state->pdf;
    const uint64_t imageLength = pdf->offset - state->imageStart;
    pdfWriteText(pdf, "\nendstream");
    pdfEndObject(pdf);
    writeObject(pdf, pageObject(page, IMAGE_LENGTH_OFFSET), std::to_string(imageLength));
    return true;
}

bool nextPdfPage(ImageWriter *writer, std::string *error) {
    PdfWriteState *state = static_cast<PdfWriteState *>(writer->state);
    // (The writer is on the next page already: the one to end is before it.)
    return endPage(state, writer->page - 1, error) && startPage(writer, state, error);
}

bool finishPdfWriter(ImageWriter *writer, std::string *error) {
    PdfWriteState *state = static_cast<PdfWriteState *>(writer->state);
    if (!endPage(state, writer->page, error)) return false;
    PdfWriter *pdf = &state->pdf;
    const int32_t info = infoObject(writer->pageCount);
    writeObject(pdf, info, "<< /Producer (ingrrle " INGRRLE_VERSION ") /CreationDate (" + creationDate() + ") >>");
    pdfFinish(pdf, CATALOG_OBJECT, info);
    if (!pdfFailed(pdf)) return true;
    *error = writeFailure(pdf);
    return false;
}

void closePdfWriter(ImageWriter *writer) {
    PdfWriteState *state = static_cast<PdfWriteState *>(writer->state);
    if (state == nullptr) return;
    if (state->encoder != nullptr) g4EncoderDestroy(state->encoder);
    stopDeflating(state);
    delete state;
}

bool recognisePdf(const uint8_t *bytes, size_t count) { return count >= 5 && memcmp(bytes, "%PDF-", 5) == 0; }

}  // namespace

const char *const PDF_NAMES[] = {"PDF", nullptr};

const ImageFormat PDF_FORMAT = {
    PDF_NAMES, "pdf", nullptr, false, false,
    recognisePdf, nullptr, nullptr, nullptr,
    openPdfWriter, writePdfRow, finishPdfWriter, closePdfWriter,
    nextPdfPage, nullptr,  // (not read)
    nullptr, pdfHolds, takesPdfCoded, writePdfCoded,
};
