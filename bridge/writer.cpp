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
#include "bridge/process_pool.h"
#include "bridge/typed_writer.h"
#include "module/interface/ingrrle.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// GetRow's answer when the source refused a row with 0 or a positive
// value: fltSave hands results below 1 back unchanged. Whether the source
// stopped the save is told by the host's own flag, never by this value,
// which a caller's source may answer too.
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
    bool sourceStopped;  // the source answered something other than 1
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
    host->sourceStopped = true;
    return answer < 0 ? answer : SOURCE_REFUSED;
}

}  // namespace

int32_t feedRows(const RowFeed *feed, int32_t first, int32_t count, uint8_t *rows, size_t stride) {
    if (feed->band != nullptr) return feed->band(feed->user, first, count, rows, stride);
    for (int32_t r = 0; r < count; ++r) {
        uint8_t *row = rows + static_cast<size_t>(r) * stride;
        memset(row, 0, stride);
        const int32_t answer = feed->row(feed->user, first + r, row);
        if (answer != 1) return answer;
    }
    return 1;
}

namespace {

// One row at a time from a feed of either kind, for a save of the whole
// image by one fltSave: `user` is a FedRows.
struct FedRows {
    const RowFeed *feed;
    size_t rowBytes;
};

int32_t rowFromFeed(void *user, int32_t rowIndex, uint8_t *row) {
    const FedRows *fed = static_cast<const FedRows *>(user);
    if (fed->feed->band == nullptr) return fed->feed->row(fed->feed->user, rowIndex, row);
    return feedRows(fed->feed, rowIndex, 1, row, fed->rowBytes);
}

int32_t checkOptions(const IhlWriteOptions *options, IhlRowSource source, IhlError *error) {
    if (options == nullptr || source == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no options or no row source");
    if (options->width < 1 || options->height < 1 || options->width > IHL_MAX_WIDTH) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "image size %d x %d cannot be written", options->width,
                        options->height);
    }
    if (!(options->dpi >= 0) || lround(options->dpi) > IHL_MAX_STORED_DPI ||
        (options->dpi > 0 && lround(options->dpi) < 1)) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "a resolution of %g dpi cannot be stored (1 to %d)", options->dpi,
                        IHL_MAX_STORED_DPI);
    }
    if (options->threads < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "%d threads cannot save", options->threads);
    if (options->orientation < 0 || options->orientation > 255) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "orientation %d does not fit in a byte", options->orientation);
    }
    return checkTypedOptions(options, error);
}

// The options, and that the feed has a source of either kind.
int32_t checkFeed(const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    return checkOptions(options, feed->row != nullptr || feed->band != nullptr ? rowFromFeed : nullptr, error);
}

// Writes len bytes of header at offset through the stream's functions.
bool writeAt(AttachedStream *stream, const uint8_t *header, size_t offset, size_t len) {
    return stream->ops.seek(stream->user, static_cast<int64_t>(offset)) == 0 &&
           stream->ops.write(stream->user, header + offset, static_cast<int64_t>(len)) == static_cast<int64_t>(len);
}

bool writeHeaderFields(AttachedStream *stream, const IhlWriteOptions *options) {
    uint8_t header[WRITTEN_HEADER_SIZE];
    memset(header, 0, sizeof header);
    fillWrittenFields(header, options);
#define WRITE_FIELD(field) writeAt(stream, header, offsetof(RasterHeader, field), sizeof(RasterHeader::field))
    if (options->hasMatrix && !WRITE_FIELD(transformationMatrix)) return false;
    if (options->dpi > 0 && !WRITE_FIELD(deviceResolution)) return false;
    if (options->orientation != 0 && !WRITE_FIELD(scanlineOrientation)) return false;
#undef WRITE_FIELD
    return true;
}

int32_t saveFailure(int32_t result, const SaveHost *host, int32_t systemError, IhlError *error) {
    if (host->sourceStopped && host->sourceAnswer < 0) {
        return failWith(error, host->sourceAnswer, 0, "stopped by the row source (%d)", host->sourceAnswer);
    }
    if (host->sourceStopped) return failWith(error, IHL_BAD_ARGUMENT, 0, "the row source answered %d", host->sourceAnswer);
    if (result == FLT_WRITE_ERROR && systemError != 0) {
        return failWith(error, result, systemError, "cannot write the file: %s", strerror(systemError));
    }
    return failWithCode(error, result);
}

}  // namespace

namespace {

// Saves through one fltSave into an attached stream; *systemError points at
// the errno its functions record, when they do.
int32_t writeOnce(const IhlEntryPoints *module, AttachedStream *stream, const int32_t *systemError,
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

// --- saves in bands ------------------------------------------------------------
//
// A large image is cut into bands of rows; each band is saved by fltSave on
// a worker into memory, and the bands' run data follow one another behind
// the header the module writes for the whole image. Every line's runs
// depend on that line alone, so the file is byte for byte the one a single
// fltSave writes. The caller's rows are taken in order on its own thread.

// Below this many bytes of rows an image is saved by one fltSave.
constexpr size_t BANDED_SAVE_MIN_BYTES = 4u << 20;
// Rows a band holds, about, at first and while the runs of the band last
// written take more than half its rows' bytes (halftones, dithers): a
// band's runs take at most 16 times its rows (a run for every pixel).
constexpr size_t SAVE_BAND_BYTES = 64 * 1024;
// Rows a band holds once they take less (line drawings): fewer bands are
// fewer hand-overs, each the wake-up of a worker that had run dry.
constexpr size_t SPARSE_SAVE_BAND_BYTES = 256 * 1024;
constexpr size_t SAVE_RUN_BYTES_PER_ROW_BYTE_MOST = 16;
constexpr int32_t SAVE_BANDS_HELD_MAX = 12;
// The most the bands in flight may hold, rows and their runs at their
// worst together: twice that of the most bands of the first size, so that
// six of the larger are out at once (three kept the workers waiting on the
// caller, and it on them).
constexpr size_t SAVE_BANDS_HELD_BYTES = 2 * SAVE_BANDS_HELD_MAX * SAVE_BAND_BYTES * (1 + SAVE_RUN_BYTES_PER_ROW_BYTE_MOST);

// A growing buffer as the stream a band is saved into.
struct MemorySink {
    uint8_t *bytes;
    int64_t size;
    int64_t capacity;
    int64_t position;
};

int64_t sinkWrite(void *user, const void *buffer, int64_t count) {
    MemorySink *sink = static_cast<MemorySink *>(user);
    const int64_t end = sink->position + count;
    if (end > sink->capacity) {
        int64_t capacity = sink->capacity > 0 ? sink->capacity : 64 * 1024;
        while (capacity < end) capacity *= 2;
        uint8_t *grown = static_cast<uint8_t *>(realloc(sink->bytes, static_cast<size_t>(capacity)));
        if (grown == nullptr) return -1;
        sink->bytes = grown;
        sink->capacity = capacity;
    }
    memcpy(sink->bytes + sink->position, buffer, static_cast<size_t>(count));
    sink->position = end;
    if (end > sink->size) sink->size = end;
    return count;
}

int32_t sinkSeek(void *user, int64_t offset) {
    if (offset < 0) return -1;
    static_cast<MemorySink *>(user)->position = offset;
    return 0;
}

struct SaveBand {
    const IhlEntryPoints *module;
    const IhlWriteOptions *options;
    TaskTracker *tracker;
    uint8_t *rows;  // rowCount rows of rowBytes
    size_t rowBytes;
    int32_t rowCount;
    MemorySink runs;
    int32_t result;
    IhlError error;
    bool done;
};

int32_t rowFromBand(void *user, int32_t rowIndex, uint8_t *row) {
    const SaveBand *band = static_cast<const SaveBand *>(user);
    memcpy(row, band->rows + static_cast<size_t>(rowIndex) * band->rowBytes, band->rowBytes);
    return 1;
}

void saveBand(void *context, int) {
    SaveBand *band = static_cast<SaveBand *>(context);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, band->options->width, band->rowCount);
    memcpy(options.zeroColour, band->options->zeroColour, sizeof options.zeroColour);
    band->runs.size = band->runs.position = 0;
    AttachedStream stream;
    memset(&stream, 0, sizeof stream);
    stream.ops.write = sinkWrite;
    stream.ops.seek = sinkSeek;
    stream.user = &band->runs;
    band->result = writeOnce(band->module, &stream, nullptr, &options, rowFromBand, band, &band->error);
    taskTrackerMarkDone(band->tracker, &band->done);
}

bool writeAll(AttachedStream *stream, const uint8_t *bytes, int64_t count) {
    return count == 0 || stream->ops.write(stream->user, bytes, count) == count;
}

struct BandedSave {
    AttachedStream *stream;
    const int32_t *systemError;
    WorkerPool *pool;
    SaveBand *ring;
    int32_t ringSize;
    int32_t first;
    int32_t count;
    int32_t denseRows;   // rows of a band of SAVE_BAND_BYTES
    int32_t sparseRows;  // rows of a band of SPARSE_SAVE_BAND_BYTES
    int32_t bandRows;    // rows of the next band
    size_t heldBytes;    // the bands in flight at their worst
};

size_t worstBandBytes(int32_t rows, size_t rowBytes) {
    return static_cast<size_t>(rows) * rowBytes * (1 + SAVE_RUN_BYTES_PER_ROW_BYTE_MOST);
}

// Waits for the oldest band and writes its runs behind the ones before.
int32_t writeOldest(BandedSave *save, IhlError *error) {
    SaveBand *band = &save->ring[save->first];
    taskTrackerWait(band->tracker, &band->done);
    save->first = (save->first + 1) % save->ringSize;
    --save->count;
    save->heldBytes -= worstBandBytes(band->rowCount, band->rowBytes);
    if (band->result != IHL_OK) {
        *error = band->error;
        return band->result;
    }
    if (!writeAll(save->stream, band->runs.bytes + WRITTEN_HEADER_SIZE, band->runs.size - WRITTEN_HEADER_SIZE)) {
        SaveHost none;
        memset(&none, 0, sizeof none);
        return saveFailure(FLT_WRITE_ERROR, &none, save->systemError != nullptr ? *save->systemError : 0, error);
    }
    const size_t runBytes = static_cast<size_t>(band->runs.size - WRITTEN_HEADER_SIZE);
    save->bandRows = 2 * runBytes < static_cast<size_t>(band->rowCount) * band->rowBytes ? save->sparseRows
                                                                                      : save->denseRows;
    return IHL_OK;
}

// Takes the caller's rows band by band and keeps the workers busy.
int32_t saveBands(BandedSave *save, const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    uint8_t header[WRITTEN_HEADER_SIZE];
    buildHeader(header, static_cast<uint32_t>(options->width), static_cast<uint32_t>(options->height));
    if (save->stream->ops.seek(save->stream->user, 0) != 0 || !writeAll(save->stream, header, sizeof header)) {
        SaveHost none;
        memset(&none, 0, sizeof none);
        return saveFailure(FLT_WRITE_ERROR, &none, save->systemError != nullptr ? *save->systemError : 0, error);
    }
    for (int32_t first = 0; first < options->height;) {
        const int32_t rows = save->bandRows < options->height - first ? save->bandRows : options->height - first;
        const size_t rowBytes = save->ring[0].rowBytes;
        while (save->count == save->ringSize ||
               (save->count > 0 && save->heldBytes + worstBandBytes(rows, rowBytes) > SAVE_BANDS_HELD_BYTES)) {
            const int32_t result = writeOldest(save, error);
            if (result != IHL_OK) return result;
        }
        SaveBand *band = &save->ring[(save->first + save->count) % save->ringSize];
        band->rowCount = rows;
        const int32_t answer = feedRows(feed, first, rows, band->rows, band->rowBytes);
        if (answer != 1) {
            SaveHost host;
            memset(&host, 0, sizeof host);
            host.sourceAnswer = answer;
            host.sourceStopped = true;
            return saveFailure(answer < 0 ? answer : SOURCE_REFUSED, &host, 0, error);
        }
        band->done = false;
        if (!workerPoolSubmit(save->pool, saveBand, band)) return failWithCode(error, FLT_NO_MEMORY);
        ++save->count;
        save->heldBytes += worstBandBytes(rows, rowBytes);
        first += rows;
    }
    while (save->count > 0) {
        const int32_t result = writeOldest(save, error);
        if (result != IHL_OK) return result;
    }
    return writeHeaderFields(save->stream, options)
               ? IHL_OK
               : failWith(error, FLT_WRITE_ERROR, 0, "cannot write the header's resolution and matrix");
}

// Rows of a band of about `bytes`, at most a worker's share of the image.
int32_t bandRowsFor(size_t bytes, size_t rowBytes, int64_t share) {
    int64_t rows = static_cast<int64_t>(bytes / rowBytes);
    if (rows > share) rows = share;
    return rows < 1 ? 1 : static_cast<int32_t>(rows);
}

// --- type-9 tiles ------------------------------------------------------------

struct StridedRows {
    const uint8_t *rows;
    size_t stride;
    size_t rowBytes;
};

int32_t rowFromStrided(void *user, int32_t rowIndex, uint8_t *row) {
    const StridedRows *given = static_cast<const StridedRows *>(user);
    memcpy(row, given->rows + static_cast<size_t>(rowIndex) * given->stride, given->rowBytes);
    return 1;
}

// A tile's runs: one fltSave into memory, the header it writes left out.
int32_t codeRunTile(const IhlWriteOptions *options, const uint8_t *rows, size_t stride, ByteBuffer *runs,
                    IhlError *error) {
    MemorySink sink = {nullptr, 0, 0, 0};
    AttachedStream stream;
    memset(&stream, 0, sizeof stream);
    stream.ops.write = sinkWrite;
    stream.ops.seek = sinkSeek;
    stream.user = &sink;
    StridedRows given = {rows, stride, (static_cast<size_t>(options->width) + 7) / 8};
    int32_t result = writeOnce(nullptr, &stream, nullptr, options, rowFromStrided, &given, error);
    if (result == IHL_OK) {
        const size_t count = static_cast<size_t>(sink.size) - WRITTEN_HEADER_SIZE;
        if (byteBufferReserve(runs, count)) {
            memcpy(runs->bytes + runs->size, sink.bytes + WRITTEN_HEADER_SIZE, count);
            runs->size += count;
        } else {
            result = failWithCode(error, FLT_NO_MEMORY);
        }
    }
    free(sink.bytes);
    return result;
}

// Saves through the module into an attached stream, in bands on `threads`
// threads (0: one per core) when the image is large, else in one fltSave.
int32_t writeThroughStream(const IhlEntryPoints *module, AttachedStream *stream, const int32_t *systemError,
                           const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    clearError(error);
    const int32_t checked = checkFeed(options, feed, error);
    if (checked != IHL_OK) return checked;
    if (isTypedWrite(options)) return writeTyped(stream, systemError, options, feed, codeRunTile, error);
    const size_t rowBytes = (static_cast<size_t>(options->width) + 7) / 8;
    FedRows fed = {feed, rowBytes};
    int32_t workers = options->threads > 0 ? options->threads : workerPoolDefaultSize();
    // The process's pool: its workers save the bands of every file under way.
    WorkerPool *pool = options->threads == 1 || workers < 2 ||
                               rowBytes * static_cast<size_t>(options->height) < BANDED_SAVE_MIN_BYTES ||
                               rowBytes > SAVE_BAND_BYTES * 16
                           ? nullptr
                           : hostWorkerPool(options->threads);
    if (pool != nullptr && workers > workerPoolSize(pool)) workers = workerPoolSize(pool);
    if (pool == nullptr || workers < 2) return writeOnce(module, stream, systemError, options, rowFromFeed, &fed, error);
    const int64_t share =
        (options->height + 3 * static_cast<int64_t>(workers) - 1) / (3 * static_cast<int64_t>(workers));
    BandedSave save = {stream, systemError, pool, nullptr, 0, 0, 0, 0, 0, 0, 0};
    save.denseRows = bandRowsFor(SAVE_BAND_BYTES, rowBytes, share);
    save.sparseRows = bandRowsFor(SPARSE_SAVE_BAND_BYTES, rowBytes, share);
    save.bandRows = save.denseRows;
    save.ringSize = 2 * workers + 1 < SAVE_BANDS_HELD_MAX ? 2 * workers + 1 : SAVE_BANDS_HELD_MAX;
    save.ring = static_cast<SaveBand *>(calloc(static_cast<size_t>(save.ringSize), sizeof(SaveBand)));
    // Room for bands of either size; the rows of the larger are touched only
    // where such bands are made.
    uint8_t *rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(save.ringSize * save.sparseRows) * rowBytes));
    TaskTracker *tracker = taskTrackerCreate(pool);
    int32_t result;
    if (save.ring == nullptr || rows == nullptr || tracker == nullptr) {
        result = writeOnce(module, stream, systemError, options, rowFromFeed, &fed, error);
    } else {
        for (int32_t i = 0; i < save.ringSize; ++i) {
            SaveBand *band = &save.ring[i];
            band->module = module;
            band->options = options;
            band->tracker = tracker;
            band->rows = rows + static_cast<size_t>(i * save.sparseRows) * rowBytes;
            band->rowBytes = rowBytes;
        }
        result = saveBands(&save, options, feed, error);
        // Bands still out, after a failure, run to their end before their memory goes.
        for (int32_t k = 0; k < save.count; ++k) {
            taskTrackerWait(tracker, &save.ring[(save.first + k) % save.ringSize].done);
        }
    }
    if (save.ring != nullptr) {
        for (int32_t i = 0; i < save.ringSize; ++i) free(save.ring[i].runs.bytes);
    }
    taskTrackerDestroy(tracker);
    free(rows);
    free(save.ring);
    return result;
}

int32_t writeStreamFed(const IhlEntryPoints *module, const IhlStream *stream, const IhlWriteOptions *options,
                       const RowFeed *feed, IhlError *error) {
    if (stream == nullptr || stream->write == nullptr || stream->seek == nullptr) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no stream, or one without write or seek");
    }
    AttachedStream attached;
    callerStreamOps(stream, &attached);
    return writeThroughStream(module, &attached, nullptr, options, feed, error);
}

int32_t writeOutputFed(IhlOutput *output, const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    clearError(error);
    if (output == nullptr || output->fd < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "the output is not open");
    FdStream file;
    AttachedStream attached;
    fdStreamOps(&file, output->fd, &attached);
    return writeThroughStream(nullptr, &attached, &file.lastErrno, options, feed, error);
}

int32_t writeFileFed(const char *path, const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    clearError(error);
    const int32_t checked = checkFeed(options, feed, error);
    if (checked != IHL_OK) return checked;
    IhlOutput output;
    int32_t result = ihlOutputCreate(path, &output, error);
    if (result != IHL_OK) return result;
    result = writeOutputFed(&output, options, feed, error);
    if (result == IHL_OK) result = ihlOutputCommit(&output, error);
    ihlOutputDiscard(&output);
    return result;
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
    const RowFeed feed = {source, nullptr, user};
    return writeStreamFed(module, stream, options, &feed, error);
}

int32_t ihlWriteStream(const IhlStream *stream, const IhlWriteOptions *options, IhlRowSource source, void *user,
                       IhlError *error) {
    return ihlWriteStreamWith(nullptr, stream, options, source, user, error);
}

int32_t ihlWriteStreamBands(const IhlStream *stream, const IhlWriteOptions *options, IhlBandSource source, void *user,
                            IhlError *error) {
    const RowFeed feed = {nullptr, source, user};
    return writeStreamFed(nullptr, stream, options, &feed, error);
}

int32_t ihlWriteOutput(IhlOutput *output, const IhlWriteOptions *options, IhlRowSource source, void *user,
                       IhlError *error) {
    const RowFeed feed = {source, nullptr, user};
    return writeOutputFed(output, options, &feed, error);
}

int32_t ihlWriteOutputBands(IhlOutput *output, const IhlWriteOptions *options, IhlBandSource source, void *user,
                            IhlError *error) {
    const RowFeed feed = {nullptr, source, user};
    return writeOutputFed(output, options, &feed, error);
}

int32_t ihlWriteFile(const char *path, const IhlWriteOptions *options, IhlRowSource source, void *user,
                     IhlError *error) {
    const RowFeed feed = {source, nullptr, user};
    return writeFileFed(path, options, &feed, error);
}

int32_t ihlWriteFileBands(const char *path, const IhlWriteOptions *options, IhlBandSource source, void *user,
                          IhlError *error) {
    const RowFeed feed = {nullptr, source, user};
    return writeFileFed(path, options, &feed, error);
}

}  // extern "C"
