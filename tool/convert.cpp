/*
 * Drives the module's info, load and save entry points and turns their results into an Outcome
 * with a message for the user. Decoding probes the input for its size, creates a sink of that
 * size, and lets the module push rows into it through a callback. Encoding opens an image source
 * and lets the module pull rows from it. The callbacks get the host's state by casting the bitmap
 * pointer back to the record around it, which lives on the caller's stack until the module
 * returns.
 */
#include "tool/convert.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "standin_kernel/standin_kernel.h"
#include "tool/formats.h"

// The step matters for FLT_BAD_FORMAT alone: decodeFile loads a file after probing it, so a bad
// format at that point is blamed on the run data rather than on the file type.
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
    RowSink *sink;
    // Set by writeRow so that decodeFile can tell a failed output from damaged input once fltLoad
    // has returned.
    bool writeFailed;
};

int32_t FLT_CALL writeRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t, int32_t, uint32_t) {
    DecodeHost *host = reinterpret_cast<DecodeHost *>(bitmap);
    if (host->sink->writeRow(row)) return FLT_OK;
    host->writeFailed = true;
    return -1;  // a result of the host's own: stop
}

struct EncodeHost {
    HostBitmap source;
    HostBitmap converted;
    RowSource *input;
    std::vector<uint8_t> row;
    uint8_t colourRecord[12];
    std::string error;
};

// Lends the module pointers into the host record and allocates nothing, so endConversion has
// nothing to release.
int32_t FLT_CALL beginConversion(HostBitmap *bitmap, HostBitmap **converted, int32_t, uint32_t *, uint8_t **row,
                                 int32_t, uint32_t, uint32_t, uint8_t **colourRecord) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    *converted = &host->converted;
    *row = host->row.data();
    *colourRecord = host->colourRecord;
    return 1;
}

int32_t FLT_CALL endConversion(HostBitmap *, HostBitmap **, uint32_t *, uint8_t **, uint8_t **) { return 1; }

// Answers 1 or 0, not a result code as writeRow does; the reason for a 0 stays in host->error for
// encodeFile to report.
int32_t FLT_CALL getRow(HostBitmap *bitmap, HostBitmap *, uint8_t *row, int32_t, int32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t *) {
    EncodeHost *host = reinterpret_cast<EncodeHost *>(bitmap);
    return host->input->readRow(row, &host->error) ? 1 : 0;
}

}  // namespace

Outcome probeFile(const std::string &path, FileInfo *info) {
    const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    if (handle < 0) return failure(std::string("cannot open: ") + strerror(errno));
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = info;
    const int32_t result = fltInfo(&request);
    // Closed before the result is looked at, so a refused file does not leave its handle open.
    hostClose(handle);
    if (result != FLT_OK) return failure(describeResult(result, Step::Probe));
    return Outcome();
}

Outcome decodeFile(const std::string &in, const std::string &out) {
    FileInfo info;
    memset(&info, 0, sizeof info);
    Outcome probed = probeFile(in, &info);
    if (!probed.ok) return probed;
    // The width limit leaves room for the + 7 that rounds a row up to bytes: the largest width
    // accepted, 2147483640, gives 2147483647.
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX - 7 || info.height > INT32_MAX) {
        return failure("image size " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                       " cannot be converted");
    }
    std::string error;
    // Comes after the probe, so an input that is refused there never touches an existing output.
    std::unique_ptr<RowSink> sink = createSink(out, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height), &error);
    if (!sink) return failure(out + ": " + error);

    DecodeHost host;
    memset(&host.bitmap, 0, sizeof host.bitmap);
    host.bitmap.width = static_cast<int32_t>(info.width);
    host.bitmap.height = static_cast<int32_t>(info.height);
    // A row takes whole bytes: 10 pixels give 17 / 8 = 2.
    host.bitmap.bytesPerLine = (info.width + 7) / 8;
    host.sink = sink.get();
    host.writeFailed = false;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = in.c_str();
    request.bitmap = &host.bitmap;
    request.rowCallback = writeRow;
    const int32_t result = fltLoad(&request);
    standinFreePalette(host.bitmap.palette);
    // Called after a failed load too: the file has to be closed before it is removed.
    const bool finished = sink->finish();
    if (result == FLT_OK && finished) return Outcome();
    // The tool owns the output: a half-written one must not pass for good.
    remove(out.c_str());
    // The sink's failure goes first, since the module's own result would not name the output as
    // the cause. A good load with a failed finish counts as a write failure as well.
    if (host.writeFailed || (result == FLT_OK && !finished)) return failure(out + ": cannot write the file");
    return failure(describeResult(result, Step::Load));
}

Outcome encodeFile(const std::string &in, const std::string &out, int threshold) {
    std::string error;
    std::unique_ptr<RowSource> input = openSource(in, threshold, &error);
    if (!input) return failure(error);

    EncodeHost host;
    memset(&host.source, 0, sizeof host.source);
    memset(&host.converted, 0, sizeof host.converted);
    host.source.width = host.converted.width = input->width;
    host.source.height = host.converted.height = input->height;
    host.input = input.get();
    host.row.assign((static_cast<size_t>(input->width) + 7) / 8, 0);
    memset(host.colourRecord, 0, sizeof host.colourRecord);
    // Bytes 8 to 10: the colour that bit value 0 of the rows stands for.
    memcpy(host.colourRecord + 8, input->zeroColour, 3);

    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = out.c_str();
    request.bitmap = &host.source;
    request.bitsPerPixel = 1;
    request.beginConversion = beginConversion;
    request.endConversion = endConversion;
    request.getRow = getRow;
    const int32_t result = fltSave(&request);
    if (result == FLT_OK) return Outcome();
    // Returns before the remove, so whatever stands at that path is left alone.
    if (result == FLT_CREATE_ERROR) return failure(out + ": cannot create: " + strerror(errno));
    remove(out.c_str());
    // A source that failed in getRow has the more exact reason, so it takes precedence over the
    // module's result.
    if (!host.error.empty()) return failure(host.error);
    return failure(out + ": " + describeResult(result, Step::Save));
}
