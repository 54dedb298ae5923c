// Writing: fltSave asks for rows through the conversion callbacks, which
// the layer owns; the caller's source hands each row over. The module
// writes zeros where resolution, orientation and matrix go, so the layer
// writes them into the finished file before it is committed.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "module/format/raster_format.h"
#include "bridge/entry_points.h"
#include "bridge/header_fields.h"
#include "bridge/ingrrle_host.h"
#include "bridge/messages.h"
#include "bridge/streams.h"
#include "module/interface/ingrrle.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// GetRow's answer when the source refused a row with 0 or a positive
// value: fltSave hands results below 1 back unchanged.
constexpr int32_t SOURCE_REFUSED = -2003;

// Source bitmap first: the module hands its pointer to every callback.
struct SaveHost {
    HostBitmap source;
    HostBitmap converted;
    uint8_t *row;
    uint8_t colourRecord[12];
    IhlRowSource rowSource;
    void *user;
    int32_t sourceAnswer;
};

int32_t FLT_CALL beginConversion(HostBitmap *bitmap, HostBitmap **converted, int32_t, uint32_t *, uint8_t **row,
                                 int32_t, uint32_t, uint32_t, uint8_t **colourRecord) {
    SaveHost *host = reinterpret_cast<SaveHost *>(bitmap);
    *converted = &host->converted;
    *row = host->row;
    *colourRecord = host->colourRecord;
    return 1;
}

// Nothing to release: the layer owns the row and records.
int32_t FLT_CALL finishConversion(HostBitmap *, HostBitmap **, uint32_t *, uint8_t **, uint8_t **) { return 1; }

int32_t FLT_CALL fetchRow(HostBitmap *bitmap, HostBitmap *, uint8_t *row, int32_t index, int32_t, uint32_t, uint32_t,
                          uint32_t, uint8_t *) {
    SaveHost *host = reinterpret_cast<SaveHost *>(bitmap);
    const int32_t answer = host->rowSource(host->user, index, row);
    if (answer == 1) return 1;
    host->sourceAnswer = answer;
    return answer < 0 ? answer : SOURCE_REFUSED;
}

int32_t checkOptions(const IhlWriteOptions *options, IhlRowSource source, IhlError *error) {
    if (options == nullptr || source == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no options or no row source");
    if (options->width < 1 || options->height < 1 || options->width > INT32_MAX - 7) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "image size %d x %d cannot be written", options->width,
                        options->height);
    }
    if (!(options->dpi >= 0) || lround(options->dpi) > MAX_STORED_DPI || (options->dpi > 0 && lround(options->dpi) < 1)) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "a resolution of %g dpi cannot be stored (1 to %d)", options->dpi,
                        static_cast<int>(MAX_STORED_DPI));
    }
    if (options->orientation < 0 || options->orientation > 255) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "orientation %d does not fit in a byte", options->orientation);
    }
    return IHL_OK;
}

// Writes len bytes of header at offset through the stream's functions.
bool writeAt(AttachedStream *stream, const uint8_t *header, int64_t offset, int64_t len) {
    return stream->ops.seek(stream->user, offset) == 0 && stream->ops.write(stream->user, header + offset, len) == len;
}

bool writeHeaderFields(AttachedStream *stream, const IhlWriteOptions *options) {
    uint8_t header[WRITTEN_HEADER_SIZE];
    memset(header, 0, sizeof header);
    fillWrittenFields(header, options);
    if (options->hasMatrix && !writeAt(stream, header, MATRIX_OFFSET, MATRIX_BYTES)) return false;
    if (options->dpi > 0 && !writeAt(stream, header, RESOLUTION_OFFSET, 2)) return false;
    if (options->orientation != 0 && !writeAt(stream, header, ORIENTATION_OFFSET, 1)) return false;
    return true;
}

int32_t saveFailure(int32_t result, const SaveHost *host, int32_t systemError, IhlError *error) {
    if (result == SOURCE_REFUSED) return failWith(error, IHL_BAD_ARGUMENT, 0, "the row source answered %d", host->sourceAnswer);
    if (host->sourceAnswer < 0 && result == host->sourceAnswer) {
        return failWith(error, result, 0, "stopped by the row source (%d)", result);
    }
    if (result == FLT_WRITE_ERROR && systemError != 0) {
        return failWith(error, result, systemError, "cannot write the file: %s", strerror(systemError));
    }
    return failWithCode(error, result);
}

}  // namespace

namespace {

// Saves through the module into an attached stream; *systemError points at
// the errno its functions record, when they do.
int32_t writeThroughStream(const IhlEntryPoints *module, AttachedStream *stream, const int32_t *systemError,
                           const IhlWriteOptions *options, IhlRowSource source, void *user, IhlError *error) {
    clearError(error);
    const int32_t checked = checkOptions(options, source, error);
    if (checked != IHL_OK) return checked;
    SaveHost host;
    memset(&host, 0, sizeof host);
    host.source.width = host.converted.width = options->width;
    host.source.height = host.converted.height = options->height;
    host.row = static_cast<uint8_t *>(calloc((static_cast<size_t>(options->width) + 7) / 8, 1));
    if (host.row == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    // Bytes 8 to 10: the colour that bit value 0 of the rows stands for.
    memcpy(host.colourRecord + 8, options->zeroColour, 3);
    host.rowSource = source;
    host.user = user;
    if (!attachStream(stream)) {
        free(host.row);
        return failWith(error, IHL_SYSTEM_ERROR, EMFILE, "too many files open in the layer");
    }
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = stream->name;
    request.bitmap = &host.source;
    request.bitsPerPixel = 1;
    request.beginConversion = beginConversion;
    request.endConversion = finishConversion;
    request.getRow = fetchRow;
    int32_t result = resolveEntryPoints(module).save(&request);
    // The kernel passes the last gathered runs on at the module's close,
    // whose result the module does not look at.
    if (result == FLT_OK && standinStreamWriteFailed(stream->name)) result = FLT_WRITE_ERROR;
    detachStream(stream);
    free(host.row);
    if (result != FLT_OK) return saveFailure(result, &host, systemError != nullptr ? *systemError : 0, error);
    if (!writeHeaderFields(stream, options)) {
        const int32_t failure = systemError != nullptr ? *systemError : 0;
        return failWith(error, FLT_WRITE_ERROR, failure, "cannot write the header's resolution and matrix%s%s",
                        failure != 0 ? ": " : "", failure != 0 ? strerror(failure) : "");
    }
    return IHL_OK;
}

}  // namespace

extern "C" {

void ihlDefaultWriteOptions(IhlWriteOptions *options, int32_t width, int32_t height) {
    if (options == nullptr) return;
    memset(options, 0, sizeof *options);
    options->width = width;
    options->height = height;
    options->zeroColour[0] = options->zeroColour[1] = options->zeroColour[2] = 255;
}

int32_t ihlWriteStreamWith(const IhlEntryPoints *module, const IhlStream *stream, const IhlWriteOptions *options,
                           IhlRowSource source, void *user, IhlError *error) {
    if (stream == nullptr || stream->write == nullptr || stream->seek == nullptr) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no stream, or one without write or seek");
    }
    AttachedStream attached;
    callerStreamOps(stream, &attached);
    return writeThroughStream(module, &attached, nullptr, options, source, user, error);
}

int32_t ihlWriteStream(const IhlStream *stream, const IhlWriteOptions *options, IhlRowSource source, void *user,
                       IhlError *error) {
    return ihlWriteStreamWith(nullptr, stream, options, source, user, error);
}

int32_t ihlWriteFile(const char *path, const IhlWriteOptions *options, IhlRowSource source, void *user,
                     IhlError *error) {
    clearError(error);
    const int32_t checked = checkOptions(options, source, error);
    if (checked != IHL_OK) return checked;
    IhlOutput output;
    int32_t result = ihlOutputCreate(path, &output, error);
    if (result != IHL_OK) return result;
    FdStream file;
    AttachedStream attached;
    fdStreamOps(&file, output.fd, &attached);
    result = writeThroughStream(nullptr, &attached, &file.lastErrno, options, source, user, error);
    if (result == IHL_OK) result = ihlOutputCommit(&output, error);
    ihlOutputDiscard(&output);
    return result;
}

}  // extern "C"
