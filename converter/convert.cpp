#include "converter/convert.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "converter/image_format.h"
#include "converter/input_file.h"
#include "converter/output_file.h"
#include "standin_kernel/standin_kernel.h"

std::string describeResult(int32_t code, Step step) {
    switch (code) {
    case FLT_NO_MEMORY: return "out of memory";
    case FLT_WRITE_ERROR: return "cannot write the file (disk full?)";
    case FLT_READ_ERROR: return "file is too short or cannot be read";
    case FLT_NO_FILE_NAME: return "no file name given";
    case FLT_BAD_FORMAT:
        return step == Step::Load ? "run data is damaged or the file ends before the last row"
                                  : "not an Intergraph type-9 file";
    case FLT_OPEN_ERROR: return "cannot open file";
    case FLT_CREATE_ERROR: return "cannot create file";
    case FLT_BAD_BITS_PER_PIXEL: return "more than one bit per pixel requested";
    default: return "failed with result " + std::to_string(code);
    }
}

namespace {

Outcome failure(const std::string &message) {
    Outcome outcome;
    outcome.ok = false;
    outcome.message = message;
    return outcome;
}

// The module hands the bitmap pointer back to every callback, so each
// host record starts with its bitmap and carries the host's state behind it.
struct DecodeHost {
    HostBitmap bitmap;
    ImageWriter *writer;
    std::string error;
};

int32_t FLT_CALL writeRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t, int32_t, uint32_t) {
    DecodeHost *host = reinterpret_cast<DecodeHost *>(bitmap);
    if (host->writer->format->writeRow(host->writer, row, &host->error)) return FLT_OK;
    return -1;  // a result of the host's own: stop
}

struct EncodeHost {
    HostBitmap source;
    HostBitmap converted;
    ImageReader *reader;
    std::vector<uint8_t> row;
    uint8_t colourRecord[12];
    std::string error;
};

int32_t FLT_CALL beginConversion(HostBitmap *bitmap, HostBitmap **converted, int32_t, uint32_t *, uint8_t **row,
                                 int32_t, uint32_t, uint32_t, uint8_t **colourRecord) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    *converted = &host->converted;
    *row = host->row.data();
    *colourRecord = host->colourRecord;
    return 1;
}

int32_t FLT_CALL releaseConversion(HostBitmap *, HostBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    return 1;  // the conversion's records live in the EncodeHost
}

int32_t FLT_CALL getRow(HostBitmap *bitmap, HostBitmap *, uint8_t *row, int32_t, int32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t *) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    return host->reader->format->readRow(host->reader, row, &host->error) ? 1 : 0;
}

// Opens an input for decoding and refuses, before any output exists, one
// that is not a whole type-9 header or that claims more rows than it holds.
Outcome checkDecodeInput(const std::string &in, FileInfo *info, double *dpi) {
    InputFile input;
    std::string error;
    if (!openInputFile(in, &input, &error)) return failure(error);
    const std::string refusal = decodeRefusal(&input);
    const int64_t mostRows = mostRowsFileCanHold(&input);
    *dpi = intergraphDpi(&input);
    closeInputFile(&input);
    if (!refusal.empty()) return failure(refusal);
    Outcome probed = probeFile(in, info);
    if (!probed.ok) return probed;
    if (info->width == 0 || info->height == 0 || info->width > INT32_MAX - 7 || info->height > INT32_MAX) {
        return failure("image size " + std::to_string(info->width) + " x " + std::to_string(info->height) +
                       " cannot be converted");
    }
    if (static_cast<int64_t>(info->height) > mostRows) {
        return failure("the header claims " + std::to_string(info->height) + " rows, but the file can hold at most " +
                       std::to_string(mostRows));
    }
    return Outcome();
}

// Loads `in` into an open writer; the module reads the file by name.
Outcome loadInto(const std::string &in, const FileInfo &info, ImageWriter *writer) {
    DecodeHost host;
    memset(&host.bitmap, 0, sizeof host.bitmap);
    host.bitmap.width = static_cast<int32_t>(info.width);
    host.bitmap.height = static_cast<int32_t>(info.height);
    host.bitmap.bytesPerLine = (info.width + 7) / 8;
    host.writer = writer;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = in.c_str();
    request.bitmap = &host.bitmap;
    request.rowCallback = writeRow;
    const int32_t result = fltLoad(&request);
    standinFreePalette(host.bitmap.palette);
    if (!host.error.empty()) return failure(host.error);
    if (result != FLT_OK) return failure(describeResult(result, Step::Load));
    std::string error;
    if (!writer->format->finishWriter(writer, &error)) return failure(error);
    return Outcome();
}

// Saves the reader's rows with the module into the file named `path`.
Outcome saveFrom(ImageReader *reader, const char *path) {
    EncodeHost host;
    memset(&host.source, 0, sizeof host.source);
    memset(&host.converted, 0, sizeof host.converted);
    host.source.width = host.converted.width = reader->width;
    host.source.height = host.converted.height = reader->height;
    host.reader = reader;
    host.row.assign(rowBytesFor(reader->width), 0);
    memset(host.colourRecord, 0, sizeof host.colourRecord);
    // Bytes 8 to 10: the colour that bit value 0 of the rows stands for.
    memcpy(host.colourRecord + 8, reader->zeroColour, 3);

    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.bitmap = &host.source;
    request.bitsPerPixel = 1;
    request.beginConversion = beginConversion;
    request.endConversion = releaseConversion;
    request.getRow = getRow;
    const int32_t result = fltSave(&request);
    if (result == FLT_OK) return Outcome();
    if (!host.error.empty()) return failure(host.error);
    return failure(describeResult(result, Step::Save));
}

}  // namespace

Outcome probeFile(const std::string &path, FileInfo *info) {
    InputFile input;
    std::string error;
    if (!openInputFile(path, &input, &error)) return failure(error);
    const std::string refusal = decodeRefusal(&input);
    if (!refusal.empty()) {
        closeInputFile(&input);
        return failure(refusal);
    }
    // The module probes through a kernel handle of its own.
    const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    closeInputFile(&input);
    if (handle < 0) return failure(std::string("cannot open: ") + strerror(errno));
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = fltInfo(&request);
    hostClose(handle);
    if (result == FLT_BAD_FORMAT) {
        return failure("an Intergraph raster of data type 9 whose header is damaged (its fixed fields are wrong)");
    }
    if (result != FLT_OK) return failure(describeResult(result, Step::Probe));
    return Outcome();
}

Outcome decodeFile(const std::string &in, const std::string &out, double dpi) {
    const ImageFormat *format = formatForOutputName(out);
    if (format == nullptr) return failure(out + ": the output must end in .png, .tif, .tiff, .pbm or .pdf");
    FileInfo info;
    memset(&info, 0, sizeof info);
    double fileDpi = 0;
    Outcome checked = checkDecodeInput(in, &info, &fileDpi);
    if (!checked.ok) return checked;

    OutputFile output;
    std::string error;
    if (!outputFileCreate(out.c_str(), &output, &error)) return failure(error);
    ImageWriter writer;
    Outcome outcome;
    if (!openImageWriter(format, output.fd, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height),
                         dpi > 0 ? dpi : fileDpi, &writer, &error)) {
        outcome = failure(out + ": " + error);
    } else {
        outcome = loadInto(in, info, &writer);
        closeImageWriter(&writer);
    }
    if (outcome.ok && !outputFileCommit(&output, &error)) outcome = failure(error);
    outputFileDiscard(&output);
    return outcome;
}

Outcome encodeFile(const std::string &in, const std::string &out, int threshold) {
    InputFile input;
    std::string error;
    if (!openInputFile(in, &input, &error)) return failure(error);
    const std::string refusal = encodeRefusal(&input);
    if (!refusal.empty()) {
        closeInputFile(&input);
        return failure(refusal);
    }
    ImageReader reader;
    FILE *file = input.file;
    input.file = nullptr;  // the reader owns it from here
    if (!openImageReader(input.imageFormat, file, threshold, &reader, &error)) return failure(error);

    OutputFile output;
    Outcome outcome;
    if (!outputFileCreate(out.c_str(), &output, &error)) {
        outcome = failure(error);
    } else {
        // The module creates the file by name: it writes into the
        // temporary file, which is renamed onto `out` once whole.
        outcome = saveFrom(&reader, output.tempPath);
        if (outcome.ok && !outputFileCommit(&output, &error)) outcome = failure(error);
        outputFileDiscard(&output);
    }
    closeImageReader(&reader);
    return outcome;
}
