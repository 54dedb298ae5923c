#include "bridge/tiled_reader.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "bridge/header_fields.h"
#include "bridge/jpeg_tile_rows.h"
#include "bridge/messages.h"
#include "bridge/process_pool.h"
#include "bridge/sample_tiles.h"
#include "platform/platform_files.h"
#include "platform/platform_sync.h"

// The process's pool, which decodes rows of tiles ahead, and what its tasks
// share with the caller's thread: each slot's `done`, through the tracker,
// and, under the lock, the bytes of tile data the rows in flight hold.
struct TilePipeline {
    WorkerPool *pool;
    TaskTracker *tracker;
    PlatformLock lock;
    int64_t dataInFlight;
};

namespace {

// Reads count bytes from offset through the file's stream; the bytes read.
int64_t readAt(const AttachedStream *file, int64_t offset, uint8_t *buffer, int64_t count) {
    if (file->ops.seek(file->user, offset) != 0) return -1;
    int64_t done = 0;
    while (done < count) {
        const int64_t got = file->ops.read(file->user, buffer + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// File bytes through the read-ahead: a read that falls outside it refills
// it from the read's own offset.
int64_t readThroughAhead(TileView *view, int64_t offset, uint8_t *out, int64_t count) {
    if (count >= TILE_READ_AHEAD) return readAt(view->file, offset, out, count);
    const bool inside = offset >= view->aheadOffset && offset + count <= view->aheadOffset + view->aheadLength;
    if (!inside) {
        const int64_t got = readAt(view->file, offset, view->ahead, TILE_READ_AHEAD);
        view->aheadOffset = offset;
        view->aheadLength = got < 0 ? 0 : got;
        if (got < 0) return -1;
    }
    int64_t available = view->aheadOffset + view->aheadLength - offset;
    if (available > count) available = count;
    if (available < 0) available = 0;
    memcpy(out, view->ahead + (offset - view->aheadOffset), static_cast<size_t>(available));
    return available;
}

int64_t readView(void *user, void *buffer, int64_t count) {
    TileView *view = static_cast<TileView *>(user);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const int64_t total = TILE_VIEW_HEADER_SIZE + view->length;
    if (count <= 0 || view->position >= total) return 0;
    const int64_t wanted = count < total - view->position ? count : total - view->position;
    int64_t done = 0;
    if (view->position < TILE_VIEW_HEADER_SIZE) {
        const int64_t fromHeader = TILE_VIEW_HEADER_SIZE - view->position;
        done = wanted < fromHeader ? wanted : fromHeader;
        memcpy(out, view->header + view->position, static_cast<size_t>(done));
        view->position += done;
    }
    if (done < wanted) {
        const int64_t at = view->position - TILE_VIEW_HEADER_SIZE;
        const int64_t got = readThroughAhead(view, view->offset + at, out + done, wanted - done);
        if (got < 0) return done > 0 ? done : -1;
        view->position += got;
        done += got;
    }
    return done;
}

int32_t seekView(void *user, int64_t offset) {
    if (offset < 0) return -1;
    static_cast<TileView *>(user)->position = offset;
    return 0;
}

void freePalette(void *, FltPalette palette) {
    standinFreePalette(palette);
}

// --- tile by tile, straight from the file ------------------------------------

// The reader's view is attached once; each tile only points it elsewhere.
int32_t pointView(void *user, int32_t, const uint8_t *header, int64_t offset, int64_t length, char *name,
                  size_t capacity, IhlError *error) {
    TiledReader *tiled = static_cast<TiledReader *>(user);
    if (capacity < sizeof tiled->viewStream.name) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no room for the tile view's name");
    }
    memcpy(tiled->view.header, header, TILE_VIEW_HEADER_SIZE);
    tiled->view.offset = offset;
    tiled->view.length = length;
    tiled->view.position = 0;
    memcpy(name, tiled->viewStream.name, sizeof tiled->viewStream.name);
    return IHL_OK;
}

void keepView(void *, const char *) {}

int32_t decodeFromFile(TiledReader *tiled, TileRowSlot *slot, int32_t tileRow) {
    const TileViewSource source = {tiled, pointView, keepView, freePalette, nullptr};
    tileBandStart(&slot->band, &tiled->directory, tileRow);
    if (jpegTileType(tiled->directory.tileType)) {
        slot->result = jpegTilesDecodeFromFile(&slot->band, &tiled->directory, &tiled->jpeg, tileRow, tiled->view.file,
                                               &slot->error);
        return slot->result;
    }
    if (tiled->directory.tileType != DATA_TYPE_RLE_BINARY) {
        slot->result = sampleTilesDecodeFromFile(&slot->band, &tiled->directory, tileRow, tiled->view.file, &slot->error);
        return slot->result;
    }
    slot->result = tileBandDecodeColumns(&slot->band, &tiled->directory, 0, tiled->directory.tilesAcross, &source,
                                         &slot->error);
    return slot->result;
}

// --- a row of tiles in memory, through one load ----------------------------------

int32_t attachRowView(void *user, int64_t (*read)(void *, void *, int64_t), int32_t (*seek)(void *, int64_t),
                      void *readerUser, char *name, size_t capacity, IhlError *error) {
    TileRowSlot *slot = static_cast<TileRowSlot *>(user);
    AttachedStream *stream = &slot->rowStream;
    if (capacity < sizeof stream->name) return failWith(error, IHL_BAD_ARGUMENT, 0, "no room for the view's name");
    memset(stream, 0, sizeof *stream);
    stream->ops.read = read;
    stream->ops.seek = seek;
    stream->user = readerUser;
    if (!attachStream(stream)) return failWith(error, IHL_SYSTEM_ERROR, 0, "too many files open in the layer");
    memcpy(name, stream->name, sizeof stream->name);
    return IHL_OK;
}

void detachRowView(void *user, const char *) {
    detachStream(&static_cast<TileRowSlot *>(user)->rowStream);
}

void releaseRowData(TileRowSlot *slot) {
    free(slot->bytes);
    slot->bytes = nullptr;
}

void decodeInMemory(TiledReader *tiled, TileRowSlot *slot) {
    const TileViewSource source = {slot, nullptr, detachRowView, freePalette, attachRowView};
    const TileRowBytes data = {slot->bytes, slot->tileAt, slot->columns};
    if (jpegTileType(tiled->directory.tileType)) {
        tileBandStart(&slot->band, &tiled->directory, slot->tileRow);
        slot->result =
            jpegTilesDecodeInMemory(&slot->band, &tiled->directory, &tiled->jpeg, slot->tileRow, &data, &slot->error);
    } else if (tiled->directory.tileType != DATA_TYPE_RLE_BINARY) {
        tileBandStart(&slot->band, &tiled->directory, slot->tileRow);
        slot->result = sampleTilesDecodeInMemory(&slot->band, &tiled->directory, slot->tileRow, &data, &slot->error);
    } else {
        slot->result = tileBandDecodeInMemory(&slot->band, &tiled->directory, slot->tileRow, &data, &source, &slot->error);
    }
    releaseRowData(slot);
}

// A task of the pool: one row of tiles, its data given back once decoded.
int32_t readRowDataByPosition(TiledReader *tiled, TileRowSlot *slot, IhlError *error);

// The row's data read first when that is left to the decoder.
void readAndDecode(TiledReader *tiled, TileRowSlot *slot) {
    if (slot->readByWorker) slot->result = readRowDataByPosition(tiled, slot, &slot->error);
    if (slot->result == IHL_OK) {
        decodeInMemory(tiled, slot);
    } else {
        releaseRowData(slot);
    }
}

void decodeSlot(void *context, int) {
    TileRowSlot *slot = static_cast<TileRowSlot *>(context);
    TilePipeline *pipeline = slot->reader->pipeline;
    const int64_t held = slot->dataBytes;
    readAndDecode(slot->reader, slot);
    {
        std::lock_guard<PlatformLock> guard(pipeline->lock);
        pipeline->dataInFlight -= held;
    }
    taskTrackerMarkDone(pipeline->tracker, &slot->done);
}

// --- reading a row's data on the caller's thread ----------------------------------

// The bytes of the stored tiles of a row of tiles, and whether they lie one
// after another in the file, as writers lay them out.
int64_t rowDataBytes(const TileDirectory *d, int32_t tileRow, bool *contiguous, int64_t *firstOffset) {
    int64_t total = 0, nextOffset = -1;
    *contiguous = true;
    *firstOffset = -1;
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) continue;
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        if (*firstOffset < 0) *firstOffset = offset;
        *contiguous = *contiguous && (nextOffset < 0 || offset == nextOffset);
        nextOffset = offset + length;
        total += length;
    }
    return total;
}

// Reads the stored tiles of a row of tiles one after another into the slot;
// 0 when the row is to be read straight from the file instead (too much
// data, or no memory for it), else 1 with *result telling whether the read
// succeeded.
// Room for a row of tiles' data in the slot, and where each column's start
// in it; false when there are too many or no memory for them.
bool layOutRowData(TiledReader *tiled, TileRowSlot *slot, int32_t tileRow) {
    const TileDirectory *d = &tiled->directory;
    bool contiguous = true;
    int64_t firstOffset = -1;
    const int64_t total = rowDataBytes(d, tileRow, &contiguous, &firstOffset);
    if (total > TILE_ROW_DATA_MAX) return false;
    slot->bytes = static_cast<uint8_t *>(malloc(total > 0 ? static_cast<size_t>(total) : 1));
    if (slot->bytes == nullptr) return false;
    slot->dataBytes = total;
    int64_t at = 0;
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        slot->tileAt[column] = at;
        if (tileIsStored(d, index)) at += d->tiles[index].used;
    }
    return true;
}

// Reads `count` bytes at `offset` of the file by position, all or nothing.
bool readAllAt(int32_t fd, uint8_t *out, int64_t count, int64_t offset) {
    for (int64_t done = 0; done < count;) {
        const int64_t got = platformReadAt(fd, out + done, count - done, offset + done);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// A laid-out row's data read by position, on the worker that decodes it:
// the same failures, with the same messages, as reading them on the
// caller's thread.
int32_t readRowDataByPosition(TiledReader *tiled, TileRowSlot *slot, IhlError *error) {
    const TileDirectory *d = &tiled->directory;
    const int32_t tileRow = slot->tileRow;
    bool contiguous = true;
    int64_t firstOffset = -1;
    const int64_t total = rowDataBytes(d, tileRow, &contiguous, &firstOffset);
    if (contiguous && total > 0) {
        if (!readAllAt(tiled->fd, slot->bytes, total, firstOffset)) {
            return failWith(error, FLT_READ_ERROR, 0, "row %d of tiles: cannot read its %lld bytes at byte %lld",
                            tileRow, static_cast<long long>(total), static_cast<long long>(firstOffset));
        }
        return IHL_OK;
    }
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) continue;
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        if (!readAllAt(tiled->fd, slot->bytes + slot->tileAt[column], length, offset)) {
            return failWith(error, FLT_READ_ERROR, 0, "tile %d: cannot read its %lld bytes at byte %lld", index,
                            static_cast<long long>(length), static_cast<long long>(offset));
        }
    }
    return IHL_OK;
}

int32_t readRowData(TiledReader *tiled, TileRowSlot *slot, int32_t tileRow, int32_t *result, IhlError *error) {
    const TileDirectory *d = &tiled->directory;
    bool contiguous = true;
    int64_t firstOffset = -1;
    const int64_t total = rowDataBytes(d, tileRow, &contiguous, &firstOffset);
    if (!layOutRowData(tiled, slot, tileRow)) return 0;
    *result = IHL_OK;
    if (contiguous && total > 0) {
        if (readAt(tiled->view.file, firstOffset, slot->bytes, total) != total) {
            *result = failWith(error, FLT_READ_ERROR, 0, "row %d of tiles: cannot read its %lld bytes at byte %lld",
                               tileRow, static_cast<long long>(total), static_cast<long long>(firstOffset));
        }
    } else {
        for (int32_t column = 0; column < d->tilesAcross && *result == IHL_OK; ++column) {
            const int32_t index = tileRow * d->tilesAcross + column;
            if (!tileIsStored(d, index)) continue;
            int64_t offset = 0, length = 0;
            tileByteRange(d, index, &offset, &length);
            uint8_t *out = slot->bytes + slot->tileAt[column];
            for (int64_t done = 0; done < length;) {
                const int64_t got = readThroughAhead(&tiled->view, offset + done, out + done, length - done);
                if (got <= 0) {
                    // The directory was checked against the file's size: the file changed or failed.
                    *result = failWith(error, FLT_READ_ERROR, 0, "tile %d: cannot read its %lld bytes at byte %lld",
                                       index, static_cast<long long>(length), static_cast<long long>(offset));
                    break;
                }
                done += got;
            }
        }
    }
    if (*result != IHL_OK) releaseRowData(slot);
    return 1;
}

// --- the rows of tiles held ----------------------------------------------------

TileRowSlot *heldSlot(TiledReader *tiled, int32_t k) {
    return &tiled->slots[(tiled->first + k) % tiled->slotCount];
}

void waitUntilDone(TiledReader *tiled, TileRowSlot *slot) {
    TilePipeline *pipeline = tiled->pipeline;
    if (pipeline == nullptr) return;  // everything ran on this thread
    taskTrackerWait(pipeline->tracker, &slot->done);
}

// Lets go of the oldest row of tiles held, once its decoder is done with it.
void dropFirst(TiledReader *tiled) {
    TileRowSlot *slot = heldSlot(tiled, 0);
    waitUntilDone(tiled, slot);
    slot->tileRow = -1;
    tiled->first = (tiled->first + 1) % tiled->slotCount;
    --tiled->heldCount;
    ++tiled->firstTileRow;
}

void dropAll(TiledReader *tiled) {
    while (tiled->heldCount > 0) dropFirst(tiled);
}

bool allocateSlot(TiledReader *tiled, TileRowSlot *slot, IhlError *error) {
    if (slot->band.rows != nullptr) return true;
    const size_t across = static_cast<size_t>(tiled->directory.tilesAcross);
    slot->band = tiled->plan;
    slot->band.rows = nullptr;
    if (slot->tileAt == nullptr) slot->tileAt = static_cast<int64_t *>(malloc(sizeof(int64_t) * across));
    if (slot->columns == nullptr) slot->columns = static_cast<TileColumnRuns *>(malloc(sizeof(TileColumnRuns) * across));
    if (slot->tileAt == nullptr || slot->columns == nullptr) {
        failWith(error, FLT_NO_MEMORY, 0, "no memory to read tiles");
        return false;
    }
    return tileBandAllocate(&slot->band, error) == IHL_OK;
}

// Takes the next slot for row of tiles `tileRow` (the one after those
// held), reads its data in and decodes it: on the pool when `ahead`, else
// here. False when nothing was started: a row with too much data to read
// ahead, or a read ahead that failed (met again when the row is wanted);
// for a row wanted now, *result then tells why.
bool startRow(TiledReader *tiled, int32_t tileRow, bool ahead, int32_t *result, IhlError *error) {
    TileRowSlot *slot = heldSlot(tiled, tiled->heldCount);
    if (!allocateSlot(tiled, slot, error)) {
        *result = FLT_NO_MEMORY;
        return false;
    }
    TilePipeline *pipeline = tiled->pipeline;
    if (ahead) {
        bool c = true;
        int64_t o = 0;
        const int64_t need = rowDataBytes(&tiled->directory, tileRow, &c, &o);
        std::lock_guard<PlatformLock> guard(pipeline->lock);
        if (need > TILE_ROW_DATA_MAX || pipeline->dataInFlight + need > 2 * TILE_ROW_DATA_MAX) return false;
    }
    slot->tileRow = tileRow;
    slot->done = false;
    slot->result = IHL_OK;
    // Read ahead from a file of the layer's own, the decoding task reads
    // the data itself, off the caller's thread.
    slot->readByWorker = ahead && tiled->fd >= 0;
    IhlError ignored;
    const int32_t inMemory = slot->readByWorker ? (layOutRowData(tiled, slot, tileRow) ? 1 : 0)
                                                : readRowData(tiled, slot, tileRow, result, ahead ? &ignored : error);
    if (inMemory && *result != IHL_OK) {
        slot->tileRow = -1;
        return false;
    }
    if (!inMemory && ahead) {
        slot->tileRow = -1;
        return false;
    }
    if (tiled->heldCount == 0) tiled->firstTileRow = tileRow;
    ++tiled->heldCount;
    if (!inMemory) {
        decodeFromFile(tiled, slot, tileRow);
        slot->done = true;
        return true;
    }
    if (ahead) {
        {
            std::lock_guard<PlatformLock> guard(pipeline->lock);
            pipeline->dataInFlight += slot->dataBytes;
        }
        if (workerPoolSubmit(pipeline->pool, decodeSlot, slot)) return true;
        std::lock_guard<PlatformLock> guard(pipeline->lock);
        pipeline->dataInFlight -= slot->dataBytes;
    }
    readAndDecode(tiled, slot);
    slot->done = true;  // on this thread: no worker reads it
    return true;
}

int32_t workersFor(int32_t threads) {
    return threads > 0 ? threads : workerPoolDefaultSize();
}

// The slots, at the first row: one for every row of tiles that may be in
// flight, as many as keep the workers busy within the bounds on memory.
int32_t allocateSlots(TiledReader *tiled, IhlError *error) {
    if (tiled->slots != nullptr) return IHL_OK;
    const TileDirectory *d = &tiled->directory;
    int64_t count = tiled->threads == 1 ? 1 : 2 * static_cast<int64_t>(workersFor(tiled->threads)) + 1;
    const int64_t bandBytes = static_cast<int64_t>(tiled->plan.capacityRows) * static_cast<int64_t>(tiled->plan.stride);
    const int64_t perSlot =
        bandBytes + static_cast<int64_t>(sizeof(int64_t) + sizeof(TileColumnRuns)) * d->tilesAcross;
    if (count > TILE_ROWS_AHEAD_MAX) count = TILE_ROWS_AHEAD_MAX;
    if (count > d->tilesDown) count = d->tilesDown;
    if (count > TILE_BANDS_HELD_BYTES_MAX / perSlot) count = TILE_BANDS_HELD_BYTES_MAX / perSlot;
    if (count < 1) count = 1;
    tiled->slots = static_cast<TileRowSlot *>(calloc(static_cast<size_t>(count), sizeof(TileRowSlot)));
    if (tiled->slots == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory to read tiles");
    tiled->slotCount = static_cast<int32_t>(count);
    for (int32_t i = 0; i < tiled->slotCount; ++i) {
        tiled->slots[i].reader = tiled;
        tiled->slots[i].tileRow = -1;
    }
    tiled->view.ahead = static_cast<uint8_t *>(malloc(TILE_READ_AHEAD));
    if (tiled->view.ahead == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory to read tiles");
    return IHL_OK;
}

// The pool, the first time rows are read in order with room to read ahead;
// without threads everything stays on the caller's thread.
void startPipeline(TiledReader *tiled) {
    if (tiled->pipeline != nullptr || tiled->slotCount < 2) return;
    WorkerPool *pool = hostWorkerPool(tiled->threads);
    if (pool == nullptr) return;
    TilePipeline *pipeline = new (std::nothrow) TilePipeline;
    if (pipeline == nullptr) return;
    pipeline->pool = pool;
    pipeline->tracker = taskTrackerCreate(pool);
    pipeline->dataInFlight = 0;
    if (pipeline->tracker == nullptr) {
        delete pipeline;
        return;
    }
    tiled->pipeline = pipeline;
}

// Reads and hands to the pool the rows of tiles after those held, while
// there are slots and room for their data.
void readAhead(TiledReader *tiled) {
    const int32_t tilesDown = tiled->directory.tilesDown;
    while (tiled->heldCount < tiled->slotCount && tiled->firstTileRow + tiled->heldCount < tilesDown) {
        int32_t result = IHL_OK;
        if (!startRow(tiled, tiled->firstTileRow + tiled->heldCount, true, &result, nullptr)) break;
    }
}

// Makes row of tiles `tileRow` the first held, decoded: what was held
// before it is let go, and anything else when it is not held at all.
int32_t bringRow(TiledReader *tiled, int32_t tileRow, IhlError *error) {
    const bool held = tiled->heldCount > 0 && tileRow >= tiled->firstTileRow &&
                      tileRow < tiled->firstTileRow + tiled->heldCount;
    if (held) {
        while (tiled->firstTileRow < tileRow) dropFirst(tiled);
    } else {
        dropAll(tiled);
    }
    const bool inOrder = tileRow == tiled->lastTileRow + 1;
    if (inOrder) startPipeline(tiled);
    if (tiled->heldCount == 0) {
        int32_t result = IHL_OK;
        const bool started = inOrder && tiled->pipeline != nullptr && startRow(tiled, tileRow, true, &result, nullptr);
        if (!started && !startRow(tiled, tileRow, false, &result, error)) return result;
    }
    if (inOrder && tiled->pipeline != nullptr) readAhead(tiled);
    TileRowSlot *slot = heldSlot(tiled, 0);
    waitUntilDone(tiled, slot);
    if (slot->result != IHL_OK) {
        if (error != nullptr) *error = slot->error;
        const int32_t result = slot->result;
        dropAll(tiled);  // asked again, the row is decoded again and fails again
        return result;
    }
    tiled->lastTileRow = tileRow;
    return IHL_OK;
}

int32_t readDirectory(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                      int64_t fileSize, IhlError *error) {
    const int64_t headerLength = static_cast<int64_t>(header[2] | (header[3] << 8)) * 2 + 4;
    uint8_t prefix[TILE_DIRECTORY_PREFIX];
    const int64_t got = fileSize >= headerLength + TILE_DIRECTORY_PREFIX
                            ? readAt(file, headerLength, prefix, TILE_DIRECTORY_PREFIX)
                            : 0;
    if (got < 0) return failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    int64_t length = 0;
    int32_t result = tileDirectoryLength(prefix, static_cast<size_t>(got), headerLength, fileSize, &length, error);
    if (result != IHL_OK) return result;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length)));
    if (bytes == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory for a tile directory of %lld bytes",
                                          static_cast<long long>(length));
    const int64_t read = readAt(file, headerLength, bytes, length);
    if (read < 0) {
        result = failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    } else {
        result = tileDirectoryParse(header, headerCount, bytes, static_cast<size_t>(read), fileSize,
                                    &tiled->directory, error);
    }
    free(bytes);
    return result;
}

}  // namespace

int32_t tiledOpen(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                  int64_t fileSize, IhlInfo *info, IhlError *error) {
    memset(tiled, 0, sizeof *tiled);
    tiled->lastTileRow = -1;
    tiled->fd = -1;
    if (fileSize < 0) {
        return failWith(error, IHL_BAD_TILES, 0, "a tiled file needs a stream that tells its size");
    }
    int32_t result = readDirectory(tiled, file, header, headerCount, fileSize, error);
    if (result != IHL_OK) return result;
    // The bands and the buffers wait for the first row: a probe, and an open
    // that a host refuses by the image's size, allocate nothing.
    result = tileBandPlan(&tiled->plan, &tiled->directory, error);
    if (result == IHL_OK && jpegTileType(tiled->directory.tileType)) {
        result = jpegTilesOpen(&tiled->directory, file, &tiled->jpeg, error);
    }
    if (result == IHL_OK) {
        tiled->view.file = file;
        tiled->viewStream.ops.read = readView;
        tiled->viewStream.ops.seek = seekView;
        tiled->viewStream.user = &tiled->view;
        if (!attachStream(&tiled->viewStream)) {
            result = failWith(error, IHL_SYSTEM_ERROR, 0, "too many files open in the layer");
        }
    }
    if (result != IHL_OK) {
        tiledClose(tiled);
        return result;
    }
    describePixels(info, tiled->directory.tileType);
    info->tileSize = tiled->directory.tileSize;
    info->tilesAcross = tiled->directory.tilesAcross;
    info->tilesDown = tiled->directory.tilesDown;
    tiled->active = 1;
    return IHL_OK;
}

int32_t tiledRow(TiledReader *tiled, int32_t row, const uint8_t **bits, IhlError *error) {
    const int32_t tileRow = row / tiled->directory.tileSize;
    const bool first = tiled->heldCount > 0 && tiled->firstTileRow == tileRow && tiled->lastTileRow == tileRow;
    if (!first) {
        int32_t result = allocateSlots(tiled, error);
        if (result == IHL_OK) result = bringRow(tiled, tileRow, error);
        if (result != IHL_OK) return result;
    }
    const TileBand *band = &heldSlot(tiled, 0)->band;
    *bits = band->rows + static_cast<size_t>(row - band->firstRow) * band->stride;
    return IHL_OK;
}

void tiledClose(TiledReader *tiled) {
    if (tiled->slots != nullptr) dropAll(tiled);
    if (tiled->pipeline != nullptr) {
        taskTrackerDestroy(tiled->pipeline->tracker);
        delete tiled->pipeline;
        tiled->pipeline = nullptr;
    }
    detachStream(&tiled->viewStream);
    free(tiled->view.ahead);
    tiled->view.ahead = nullptr;
    for (int32_t i = 0; i < tiled->slotCount; ++i) {
        TileRowSlot *slot = &tiled->slots[i];
        releaseRowData(slot);
        free(slot->tileAt);
        free(slot->columns);
        tileBandRelease(&slot->band);
    }
    free(tiled->slots);
    tiled->slots = nullptr;
    tiled->slotCount = 0;
    tiled->heldCount = 0;
    tileDirectoryRelease(&tiled->directory);
    tiled->active = 0;
}
