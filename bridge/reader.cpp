// Probing and reading. fltLoad pushes rows through a callback and cannot
// pause, so a reader that pulls rows runs fltLoad on a worker thread of its
// own and takes the rows over a small bounded buffer; a reader that is
// closed or rewound early makes the callback answer "stop". Reading a whole
// image in one call needs no thread: the callback hands each row on.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "module/format/raster_format.h"
#include "bridge/colour_table.h"
#include "bridge/entry_points.h"
#include "bridge/header_fields.h"
#include "bridge/ingrrle_host.h"
#include "bridge/messages.h"
#include "platform/platform_sync.h"
#include "platform/platform_files.h"
#include "platform/worker_thread.h"
#include "bridge/sample_ahead.h"
#include "bridge/sample_strips.h"
#include "bridge/streams.h"
#include "bridge/strip_bands.h"
#include "bridge/tiled_reader.h"
#include "module/interface/ingrrle.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// The callback's answer when the reader no longer wants rows, and when a
// sink refused one with 0 or a positive value: negative results of the
// host's own, which fltLoad hands back unchanged. What stopped the load is
// told by the reader's and the host's own flags, never by these values,
// which a caller's sink may answer too.
constexpr int32_t STOP_LOADING = -2001;
constexpr int32_t SINK_REFUSED = -2002;
// Rows the worker may decode ahead of the caller: enough to keep both
// sides busy, few enough that memory stays small for any width. The worker
// waits when they are all held and is woken when half are taken, so the
// more, the fewer wake-ups: 64 rows cost a caller pulling 64 at a time
// (GDAL's blocks) five times the push path's time on a solid sheet, 256
// less than four.
constexpr size_t AHEAD_BYTES = 1024 * 1024;
constexpr int32_t AHEAD_ROWS_MAX = 256;

}  // namespace

struct IhlReader {
    ModuleEntryPoints module;
    FdStream file;  // when the reader opened a file itself
    int32_t ownsFile;
    AttachedStream stream;
    IhlInfo info;
    size_t rowBytes;
    int32_t nextRow;  // rows the caller has had
    int32_t threads;  // for decoding in bands: 0 one per core, 1 one load on one thread
    TiledReader tiled;  // active for a tiled file, which needs no worker
    SampleStrips strips;  // active for strips of a type decoded here, which need no worker either
    SampleAhead samplesAhead;  // their rows decoded a band ahead on the pool

    // The worker and what it shares with the caller, under lock.
    WorkerThread *worker;  // null until started
    PlatformLock lock;
    PlatformCondition changed;
    bool stopAsked;
    bool loadDone;
    int32_t loadResult;
    int32_t skipBefore;  // rows decoded but not wanted (a restart behind nextRow)
    uint8_t *ahead;      // aheadCapacity rows of rowBytes
    int32_t aheadCapacity, aheadFirst, aheadCount;
    bool workerWaiting;  // for room in a full buffer
    uint8_t *destination;  // the caller's rows still to fill, straight from the callback
    size_t destinationStride;
    int32_t destinationWanted, destinationFilled;
};

namespace {

// The module hands the bitmap pointer back to every callback, so the
// bitmap comes first and the host's state behind it.
struct LoadHost {
    HostBitmap bitmap;
    IhlReader *reader;
    IhlRowSink sink;
    void *sinkUser;
    int32_t sinkAnswer;
    bool sinkStopped;  // the sink answered something other than 1
    int32_t rowsSeen;
};

void prepareLoad(IhlReader *reader, LoadHost *host, LoadRequest *request, RowCallback callback) {
    memset(host, 0, sizeof *host);
    host->bitmap.width = reader->info.width;
    host->bitmap.height = reader->info.height;
    host->bitmap.bytesPerLine = static_cast<uint32_t>(reader->rowBytes);
    host->reader = reader;
    memset(request, 0, sizeof *request);
    request->fileName = reader->stream.name;
    request->bitmap = &host->bitmap;
    request->rowCallback = callback;
}

// The module's load of the whole file: in bands on every core for a file
// the reader opened itself and that is large enough, else one fltLoad.
// Either way the rows reach the callback in order on this thread.
int32_t loadAll(IhlReader *reader, LoadRequest *request) {
    if (!reader->ownsFile) return reader->module.load(request);
    const StripFile file = {reader->file.fd, reader->info.fileSize, reader->info.width, reader->info.height};
    return loadStripsInBands(&reader->module, &file, reader->threads, request);
}

int32_t runLoad(IhlReader *reader, LoadHost *host, RowCallback callback) {
    LoadRequest request;
    prepareLoad(reader, host, &request, callback);
    const int32_t result = loadAll(reader, &request);
    standinFreePalette(host->bitmap.palette);
    return result;
}

// --- the worker side ---------------------------------------------------

int32_t FLT_CALL handRowOver(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t,
                             uint32_t) {
    IhlReader *reader = reinterpret_cast<LoadHost *>(bitmap)->reader;
    std::unique_lock<PlatformLock> guard(reader->lock);
    if (index < reader->skipBefore) return reader->stopAsked ? STOP_LOADING : FLT_OK;
    for (;;) {
        if (reader->stopAsked) return STOP_LOADING;
        const bool callerWaiting = reader->aheadCount == 0 && reader->destinationFilled < reader->destinationWanted;
        if (callerWaiting) {
            memcpy(reader->destination + static_cast<size_t>(reader->destinationFilled) * reader->destinationStride,
                   row, reader->rowBytes);
            if (++reader->destinationFilled == reader->destinationWanted) reader->changed.notify_all();
            return FLT_OK;
        }
        if (reader->aheadCount < reader->aheadCapacity) {
            const int32_t slot = (reader->aheadFirst + reader->aheadCount) % reader->aheadCapacity;
            memcpy(reader->ahead + static_cast<size_t>(slot) * reader->rowBytes, row, reader->rowBytes);
            ++reader->aheadCount;
            return FLT_OK;
        }
        reader->workerWaiting = true;
        reader->changed.wait(guard);
        reader->workerWaiting = false;
    }
}

void workerMain(void *context) {
    IhlReader *reader = static_cast<IhlReader *>(context);
    LoadHost host;
    const int32_t result = runLoad(reader, &host, handRowOver);
    std::lock_guard<PlatformLock> guard(reader->lock);
    reader->loadDone = true;
    reader->loadResult = result;
    reader->changed.notify_all();
}

void stopWorker(IhlReader *reader) {
    if (reader->worker == nullptr) return;
    {
        std::lock_guard<PlatformLock> guard(reader->lock);
        reader->stopAsked = true;
        reader->changed.notify_all();
    }
    workerThreadJoin(reader->worker);
    reader->worker = nullptr;
    reader->stopAsked = false;
    reader->loadDone = false;
    reader->aheadFirst = reader->aheadCount = 0;
    reader->destination = nullptr;
    reader->destinationWanted = reader->destinationFilled = 0;
}

int32_t startWorker(IhlReader *reader, IhlError *error) {
    reader->skipBefore = reader->nextRow;
    reader->worker = workerThreadStart(workerMain, reader);
    if (reader->worker == nullptr) return failWith(error, IHL_SYSTEM_ERROR, EAGAIN, "cannot start the reading thread");
    return IHL_OK;
}

// Moves buffered rows to the caller's rows.
void takeBufferedRows(IhlReader *reader, uint8_t *rows, size_t stride, int32_t count, int32_t *taken) {
    while (*taken < count && reader->aheadCount > 0) {
        memcpy(rows + static_cast<size_t>(*taken) * stride,
               reader->ahead + static_cast<size_t>(reader->aheadFirst) * reader->rowBytes, reader->rowBytes);
        reader->aheadFirst = (reader->aheadFirst + 1) % reader->aheadCapacity;
        --reader->aheadCount;
        ++*taken;
    }
}

// --- opening -------------------------------------------------------------

void freeReader(IhlReader *reader) {
    if (reader == nullptr) return;
    stopWorker(reader);
    tiledClose(&reader->tiled);
    sampleAheadClose(&reader->samplesAhead);
    sampleStripsClose(&reader->strips);
    detachStream(&reader->stream);
    if (reader->ownsFile) close(reader->file.fd);
    free(reader->ahead);
    delete reader;
}

// The colour table lies past the bytes the probe reads: the header is read
// again as far as a table can reach.
int32_t readHeaderColourTable(const AttachedStream *stream, IhlInfo *info, IhlError *error) {
    uint8_t header[COLOUR_TABLE_HEADER_BYTES];
    const int64_t want = info->headerLength < COLOUR_TABLE_HEADER_BYTES ? info->headerLength : COLOUR_TABLE_HEADER_BYTES;
    int64_t got = 0;
    if (stream->ops.seek(stream->user, 0) == 0) {
        while (got < want) {
            const int64_t n = stream->ops.read(stream->user, header + got, want - got);
            if (n <= 0) break;
            got += n;
        }
    }
    return readColourTable(header, static_cast<size_t>(got), info, error);
}

// Reads the header through the kernel as the toolkit does: fltInfo on a
// handle from hostOpen, then the fields the module leaves to its hosts; a
// tiled header, which the module refuses, has its directory read here.
int32_t probeAttached(const ModuleEntryPoints *module, AttachedStream *stream, TiledReader *tiled, IhlInfo *info,
                      IhlError *error) {
    const int64_t fileSize = stream->size != nullptr ? stream->size(stream->user) : -1;
    if (fileSize == 0) return judgeProbedHeader(FLT_BAD_FORMAT, nullptr, 0, fileSize, info, error);
    const int32_t handle = hostOpen(stream->name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    if (handle < 0) return failWith(error, FLT_OPEN_ERROR, 0, "cannot open the file");
    FileInfo fileInfo;
    memset(&fileInfo, 0, sizeof fileInfo);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = &fileInfo;
    const int32_t probed = module->info(&request);
    uint8_t header[HEADER_READ_SIZE];
    hostSeek(handle, 0, HOST_SEEK_SET);
    int32_t got = 0;
    while (got < HEADER_READ_SIZE) {
        const int32_t n = hostRead(handle, header + got, static_cast<uint32_t>(HEADER_READ_SIZE - got));
        if (n <= 0) break;
        got += n;
    }
    hostClose(handle);
    const int32_t judged = judgeProbedHeader(probed, header, got, fileSize, info, error);
    if (judged != IHL_OK || info->dataType == DATA_TYPE_RLE_BINARY) return judged;
    if (info->dataType != DATA_TYPE_TILED) return readHeaderColourTable(stream, info, error);
    const int32_t opened = tiledOpen(tiled, stream, header, HEADER_READ_SIZE, fileSize, info, error);
    if (opened != IHL_OK || info->pixelType == DATA_TYPE_RLE_BINARY) return opened;
    return readHeaderColourTable(stream, info, error);
}

// Opens path for reading, or duplicates the caller's descriptor when there
// is no path, and refuses what is not a file.
int32_t openFileForReading(const char *path, int32_t callerFd, int32_t *fd, IhlError *error) {
    if (path == nullptr && callerFd < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "no file name given");
    const int descriptor = path != nullptr ? platformOpenForReading(path) : platformDuplicateForReading(callerFd);
    if (descriptor < 0) {
        const int failure = errno;
        return failWith(error, IHL_SYSTEM_ERROR, failure, "cannot open: %s", strerror(failure));
    }
    const int kind = platformFileKind(descriptor, nullptr);
    if (kind < 0) {
        const int failure = errno;
        close(descriptor);
        return failWith(error, IHL_SYSTEM_ERROR, failure, "cannot open: %s", strerror(failure));
    }
    if (kind == PLATFORM_FOLDER) {
        close(descriptor);
        // Refused as other kinds are, but a file-system matter to hosts
        // that tell those apart (errno as open and read give it).
        return failWith(error, IHL_UNSUPPORTED, EISDIR, "is a folder");
    }
    if (kind != PLATFORM_REGULAR_FILE) {
        close(descriptor);
        return failWith(error, IHL_UNSUPPORTED, 0, "is not a regular file");
    }
    *fd = descriptor;
    return IHL_OK;
}

int32_t openReader(const IhlEntryPoints *module, const char *path, const IhlStream *caller, int32_t callerFd,
                   IhlReader **out, IhlInfo *info, IhlError *error) {
    clearError(error);
    if (out == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no reader to fill");
    *out = nullptr;
    IhlReader *reader = new (std::nothrow) IhlReader();
    if (reader == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    reader->module = resolveEntryPoints(module);
    if (caller != nullptr) {
        if (caller->read == nullptr || caller->seek == nullptr) {
            delete reader;
            return failWith(error, IHL_BAD_ARGUMENT, 0, "the stream has no read or seek function");
        }
        callerStreamOps(caller, &reader->stream);
    } else {
        int32_t fd = -1;
        const int32_t opened = openFileForReading(path, callerFd, &fd, error);
        if (opened != IHL_OK) {
            delete reader;
            return opened;
        }
        reader->ownsFile = 1;
        fdStreamOps(&reader->file, fd, &reader->stream);
    }
    if (!attachStream(&reader->stream)) {
        freeReader(reader);
        return failWith(error, IHL_SYSTEM_ERROR, EMFILE, "too many files open in the layer");
    }
    const int32_t probed = probeAttached(&reader->module, &reader->stream, &reader->tiled, &reader->info, error);
    if (probed != IHL_OK) {
        freeReader(reader);
        return probed;
    }
    reader->rowBytes = static_cast<size_t>(reader->info.rowBytes);
    if (reader->info.dataType != DATA_TYPE_RLE_BINARY && reader->info.dataType != DATA_TYPE_TILED) {
        const int32_t opened = sampleStripsOpen(&reader->strips, &reader->stream, &reader->info, error);
        if (opened != IHL_OK) {
            freeReader(reader);
            return opened;
        }
        // A caller's stream is read on the caller's thread alone.
        sampleAheadInit(&reader->samplesAhead, &reader->strips, reader->ownsFile);
        if (info != nullptr) *info = reader->info;
        *out = reader;
        return IHL_OK;
    }
    if (reader->tiled.active) {
        if (reader->ownsFile) reader->tiled.fd = reader->file.fd;
        if (info != nullptr) *info = reader->info;
        *out = reader;
        return IHL_OK;
    }
    size_t rowsAhead = AHEAD_BYTES / reader->rowBytes;
    if (rowsAhead < 2) rowsAhead = 2;
    if (rowsAhead > AHEAD_ROWS_MAX) rowsAhead = AHEAD_ROWS_MAX;
    reader->aheadCapacity = static_cast<int32_t>(rowsAhead);
    reader->ahead = static_cast<uint8_t *>(malloc(rowsAhead * reader->rowBytes));
    if (reader->ahead == nullptr) {
        freeReader(reader);
        return failWithCode(error, FLT_NO_MEMORY);
    }
    if (info != nullptr) *info = reader->info;
    *out = reader;
    return IHL_OK;
}

int32_t probeOnly(const char *path, const IhlStream *stream, IhlInfo *info, IhlError *error) {
    IhlReader *reader = nullptr;
    const int32_t result = openReader(nullptr, path, stream, -1, &reader, info, error);
    freeReader(reader);
    return result;
}

// --- whole images ----------------------------------------------------------

int32_t FLT_CALL handRowToSink(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t,
                               uint32_t) {
    LoadHost *host = reinterpret_cast<LoadHost *>(bitmap);
    if (index < host->reader->nextRow) return FLT_OK;
    const int32_t answer = host->sink(host->sinkUser, index, row);
    if (answer == 1) {
        host->reader->nextRow = index + 1;
        return FLT_OK;
    }
    host->sinkAnswer = answer;
    host->sinkStopped = true;
    return answer < 0 ? answer : SINK_REFUSED;
}

struct ImageTarget {
    uint8_t *image;
    size_t stride;
    size_t rowBytes;
};

int32_t copyRowToImage(void *user, int32_t rowIndex, const uint8_t *row) {
    ImageTarget *target = static_cast<ImageTarget *>(user);
    memcpy(target->image + static_cast<size_t>(rowIndex) * target->stride, row, target->rowBytes);
    return 1;
}

int32_t loadFailure(int32_t result, IhlError *error) {
    return failWith(error, result, 0, "%s", describeLoadResult(result));
}

// --- tiled files and strips decoded here: rows pulled on the caller's thread ---

// The row after the caller's last, from whichever of the two the file is.
int32_t pulledRow(IhlReader *reader, const uint8_t **bits, IhlError *error) {
    if (reader->strips.active) {
        int32_t result = IHL_OK;
        if (sampleAheadRow(&reader->samplesAhead, reader->nextRow, bits, &result, error)) return result;
        return sampleStripsRow(&reader->strips, reader->nextRow, bits, error);
    }
    return tiledRow(&reader->tiled, reader->nextRow, bits, error);
}

int32_t readPulledRows(IhlReader *reader, uint8_t *rows, int32_t count, size_t stride, IhlError *error) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *bits = nullptr;
        const int32_t result = pulledRow(reader, &bits, error);
        if (result != IHL_OK) return result;
        memcpy(rows + static_cast<size_t>(i) * stride, bits, reader->rowBytes);
        ++reader->nextRow;
    }
    return IHL_OK;
}

int32_t readAllPulled(IhlReader *reader, IhlRowSink sink, void *user, IhlError *error) {
    while (reader->nextRow < reader->info.height) {
        const uint8_t *bits = nullptr;
        const int32_t result = pulledRow(reader, &bits, error);
        if (result != IHL_OK) return result;
        const int32_t answer = sink(user, reader->nextRow, bits);
        if (answer < 0) return failWith(error, answer, 0, "stopped by the row sink (%d)", answer);
        if (answer != 1) return failWith(error, IHL_BAD_ARGUMENT, 0, "the row sink answered %d", answer);
        ++reader->nextRow;
    }
    return IHL_OK;
}

}  // namespace

extern "C" {

int32_t ihlLooksIntergraph(const uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count < offsetof(RasterHeader, word6) + 2) return 0;
    const uint32_t words = loadLe16(bytes + offsetof(RasterHeader, wordsToFollow)) + 2u;
    const bool intergraph = loadLe16(bytes + offsetof(RasterHeader, headerTypeCode)) == HEADER_TYPE_CODE &&
                            words % (HEADER_BLOCK_SIZE / 2) == 0 && loadLe16(bytes + offsetof(RasterHeader, word6)) == 0;
    return intergraph && dataTypeName(loadLe16(bytes + offsetof(RasterHeader, dataTypeCode))) != nullptr ? 1 : 0;
}

int32_t ihlProbeFile(const char *path, IhlInfo *info, IhlError *error) {
    return probeOnly(path, nullptr, info, error);
}

int32_t ihlProbeStream(const IhlStream *stream, IhlInfo *info, IhlError *error) {
    if (stream == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no stream given");
    return probeOnly(nullptr, stream, info, error);
}

int32_t ihlOpenFile(const char *path, IhlReader **reader, IhlInfo *info, IhlError *error) {
    return openReader(nullptr, path, nullptr, -1, reader, info, error);
}

int32_t ihlOpenFileWith(const IhlEntryPoints *module, const char *path, IhlReader **reader, IhlInfo *info,
                        IhlError *error) {
    return openReader(module, path, nullptr, -1, reader, info, error);
}

int32_t ihlOpenStream(const IhlStream *stream, IhlReader **reader, IhlInfo *info, IhlError *error) {
    if (stream == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no stream given");
    return openReader(nullptr, nullptr, stream, -1, reader, info, error);
}

int32_t ihlOpenDescriptor(int32_t fd, IhlReader **reader, IhlInfo *info, IhlError *error) {
    if (fd < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "no file descriptor given");
    return openReader(nullptr, nullptr, nullptr, fd, reader, info, error);
}

int32_t ihlReadRows(IhlReader *reader, uint8_t *rows, int32_t count, size_t stride, IhlError *error) {
    clearError(error);
    if (reader == nullptr || (rows == nullptr && count > 0) || count < 0) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no reader or no rows to fill");
    }
    if (stride < reader->rowBytes) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "a stride of %zu bytes is less than a row's %zu", stride,
                        reader->rowBytes);
    }
    if (count > reader->info.height - reader->nextRow) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "%d rows asked for from row %d of %d", count, reader->nextRow,
                        reader->info.height);
    }
    if (count == 0) return IHL_OK;
    if (reader->tiled.active || reader->strips.active) return readPulledRows(reader, rows, count, stride, error);
    if (reader->worker == nullptr) {
        const int32_t started = startWorker(reader, error);
        if (started != IHL_OK) return started;
    }
    int32_t taken = 0;
    int32_t result = IHL_OK;
    {
        std::unique_lock<PlatformLock> guard(reader->lock);
        takeBufferedRows(reader, rows, stride, count, &taken);
        // The worker waiting for room is woken once half the buffer is free,
        // not for every row: a caller reading one row at a time would
        // otherwise hand the processor back and forth at every row.
        if (reader->workerWaiting && reader->aheadCount <= reader->aheadCapacity / 2) reader->changed.notify_all();
        if (taken < count) {
            reader->destination = rows + static_cast<size_t>(taken) * stride;
            reader->destinationStride = stride;
            reader->destinationWanted = count - taken;
            reader->destinationFilled = 0;
            reader->changed.notify_all();
            while (reader->destinationFilled < reader->destinationWanted && !reader->loadDone) {
                reader->changed.wait(guard);
            }
            taken += reader->destinationFilled;
            if (taken < count) result = reader->loadResult == FLT_OK ? FLT_BAD_FORMAT : reader->loadResult;
            reader->destination = nullptr;
            reader->destinationWanted = reader->destinationFilled = 0;
        }
    }
    reader->nextRow += taken;
    if (result != IHL_OK) return loadFailure(result, error);
    return IHL_OK;
}

int32_t ihlSetThreads(IhlReader *reader, int32_t threads) {
    if (reader == nullptr || threads < 0) return IHL_BAD_ARGUMENT;
    reader->threads = threads;
    reader->tiled.threads = threads;
    reader->samplesAhead.threads = threads;
    return IHL_OK;
}

int32_t ihlNextRow(const IhlReader *reader) {
    return reader == nullptr ? 0 : reader->nextRow;
}

int32_t ihlRewind(IhlReader *reader, IhlError *error) {
    clearError(error);
    if (reader == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no reader given");
    stopWorker(reader);
    reader->nextRow = 0;
    return IHL_OK;
}

void ihlClose(IhlReader *reader) {
    freeReader(reader);
}

int32_t ihlReadAll(IhlReader *reader, IhlRowSink sink, void *user, IhlError *error) {
    clearError(error);
    if (reader == nullptr || sink == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no reader or no sink");
    // Rows the worker decoded ahead are not the caller's yet; the decode
    // starts again from the top and skips the rows already handed over.
    stopWorker(reader);
    if (reader->nextRow >= reader->info.height) return IHL_OK;
    if (reader->tiled.active || reader->strips.active) return readAllPulled(reader, sink, user, error);
    LoadHost host;
    LoadRequest request;
    prepareLoad(reader, &host, &request, handRowToSink);
    host.sink = sink;
    host.sinkUser = user;
    const int32_t result = loadAll(reader, &request);
    standinFreePalette(host.bitmap.palette);
    if (result == FLT_OK) return IHL_OK;
    if (host.sinkStopped && host.sinkAnswer < 0) {
        return failWith(error, host.sinkAnswer, 0, "stopped by the row sink (%d)", host.sinkAnswer);
    }
    if (host.sinkStopped) return failWith(error, IHL_BAD_ARGUMENT, 0, "the row sink answered %d", host.sinkAnswer);
    return loadFailure(result, error);
}

int32_t ihlReadImageFile(const char *path, uint8_t *image, size_t stride, IhlError *error) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    int32_t result = ihlOpenFile(path, &reader, &info, error);
    if (result != IHL_OK) return result;
    ImageTarget target = {image, stride, reader->rowBytes};
    if (image == nullptr || stride < reader->rowBytes) {
        result = failWith(error, IHL_BAD_ARGUMENT, 0, "no image buffer, or a stride less than a row's %zu bytes",
                          reader->rowBytes);
    } else {
        result = ihlReadAll(reader, copyRowToImage, &target, error);
    }
    ihlClose(reader);
    return result;
}

}  // extern "C"
