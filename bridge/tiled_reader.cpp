#include "bridge/tiled_reader.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "bridge/messages.h"
#include "bridge/platform_sync.h"

// The lanes' threads: each waits for a new row of tiles (a new generation),
// takes chunks of the row's columns until none is left and counts itself
// done. A row of tiles takes a lane well under a millisecond, less than a
// sleeping thread may take to wake up: both sides watch the counters for a
// short while before they sleep. The counters change under the lock, so no
// wake-up is lost.
struct TileLanePool {
    PlatformLock lock;
    PlatformCondition work;
    PlatformCondition done;
    std::atomic<uint64_t> generation{0};
    std::atomic<int32_t> pending{0};
    std::atomic<bool> stop{false};
    // The next chunk of the current row of tiles that no lane has taken.
    std::atomic<int32_t> nextChunk{0};
    std::thread threads[TILE_LANES_MAX];
    int32_t threadCount = 0;  // lanes 1 to threadCount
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
        int64_t got = wanted - done;
        if (view->memory != nullptr) {
            memcpy(out + done, view->memory + at, static_cast<size_t>(got));
        } else {
            got = readThroughAhead(view, view->offset + at, out + done, got);
            if (got < 0) return done > 0 ? done : -1;
        }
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

// A lane's view is attached once; each tile only points it elsewhere.
int32_t pointView(void *user, int32_t index, const uint8_t *header, int64_t offset, int64_t length, char *name,
                  size_t capacity, IhlError *error) {
    TileLane *lane = static_cast<TileLane *>(user);
    if (capacity < sizeof lane->viewStream.name) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no room for the tile view's name");
    }
    const TiledReader *tiled = lane->reader;
    memcpy(lane->view.header, header, TILE_VIEW_HEADER_SIZE);
    lane->view.offset = offset;
    lane->view.length = length;
    lane->view.position = 0;
    const TileRowData *data = tiled->inMemory;
    lane->view.memory = data != nullptr ? data->bytes + data->tileAt[index % tiled->directory.tilesAcross] : nullptr;
    memcpy(name, lane->viewStream.name, sizeof lane->viewStream.name);
    return IHL_OK;
}

void keepView(void *, const char *) {}

void freePalette(void *, FltPalette palette) {
    standinFreePalette(palette);
}

int32_t decodeLane(TileLane *lane) {
    const TileViewSource source = {lane, pointView, keepView, freePalette};
    TiledReader *tiled = lane->reader;
    lane->result = tileBandDecodeColumns(&tiled->band, &tiled->directory, lane->firstColumn, lane->endColumn,
                                         &source, &lane->error);
    return lane->result;
}

// Decodes chunks of the current row of tiles, laneStep columns each, as
// the lane takes them, until none is left or one fails. Chunks are taken
// left to right, so every chunk left of a failed one is decoded by some
// lane, and the leftmost failed chunk is the one a single lane stops at.
// Taking chunks as they come, rather than a fixed share, evens out rows
// whose tiles differ widely in how many runs they carry, and lets the
// caller's thread join late after reading the next row's data.
void decodeClaimedChunks(TileLane *lane) {
    TiledReader *tiled = lane->reader;
    TileLanePool *pool = tiled->pool;
    const TileViewSource source = {lane, pointView, keepView, freePalette};
    const int64_t across = tiled->directory.tilesAcross;
    for (;;) {
        const int32_t chunk = pool->nextChunk.fetch_add(1, std::memory_order_relaxed);
        const int64_t first = static_cast<int64_t>(chunk) * tiled->laneStep;
        if (first >= across) break;
        const int64_t end = first + tiled->laneStep < across ? first + tiled->laneStep : across;
        lane->result = tileBandDecodeColumns(&tiled->band, &tiled->directory, static_cast<int32_t>(first),
                                             static_cast<int32_t>(end), &source, &lane->error);
        if (lane->result != IHL_OK) {
            lane->failedChunk = chunk;
            break;
        }
    }
}

// How long a side watches a counter before it sleeps on the condition:
// about what a lane takes for its share of a row of tiles.
constexpr std::chrono::microseconds SPIN_TIME{100};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches until done() holds or SPIN_TIME has passed; true if it holds.
template <typename Condition>
bool spinUntil(Condition done) {
    const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
        // On a busy machine the other side may be waiting for this core.
        std::this_thread::yield();
    }
}

void laneThread(TiledReader *tiled, int32_t laneIndex) {
    TileLanePool *pool = tiled->pool;
    uint64_t seen = 0;
    const auto newWork = [&] {
        return pool->stop.load(std::memory_order_acquire) || pool->generation.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!spinUntil(newWork)) {
            std::unique_lock<PlatformLock> guard(pool->lock);
            pool->work.wait(guard, newWork);
        }
        if (pool->stop.load(std::memory_order_acquire)) return;
        seen = pool->generation.load(std::memory_order_acquire);
        decodeClaimedChunks(&tiled->lanes[laneIndex]);
        std::lock_guard<PlatformLock> guard(pool->lock);
        if (pool->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pool->done.notify_one();
    }
}

void stopLanes(TiledReader *tiled) {
    TileLanePool *pool = tiled->pool;
    if (pool == nullptr) return;
    {
        std::lock_guard<PlatformLock> guard(pool->lock);
        pool->stop.store(true, std::memory_order_release);
    }
    pool->work.notify_all();
    for (int32_t i = 0; i < pool->threadCount; ++i) pool->threads[i].join();
    delete pool;
    tiled->pool = nullptr;
}

int32_t attachLane(TiledReader *tiled, int32_t laneIndex) {
    TileLane *lane = &tiled->lanes[laneIndex];
    lane->reader = tiled;
    lane->viewStream.ops.read = readView;
    lane->viewStream.ops.seek = seekView;
    lane->viewStream.user = &lane->view;
    return attachStream(&lane->viewStream);
}

// Lanes 1 on, each with a view of its own and a thread. Whatever cannot be
// had (a stream slot, a thread) leaves fewer lanes: never a failure, as the
// caller's lane decodes every row by itself if need be.
void startLaneThreads(TiledReader *tiled) {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) cores = 2;  // tiles across still go two ways, so both paths always run
    int32_t wanted = cores < static_cast<unsigned>(TILE_LANES_MAX) ? static_cast<int32_t>(cores) : TILE_LANES_MAX;
    const int32_t splits = (tiled->directory.tilesAcross + tiled->laneStep - 1) / tiled->laneStep;
    if (wanted > splits) wanted = splits;
    if (wanted < 2) return;
    TileLanePool *pool = new (std::nothrow) TileLanePool;
    if (pool == nullptr) return;
    tiled->pool = pool;
    for (int32_t lane = 1; lane < wanted; ++lane) {
        if (!attachLane(tiled, lane)) break;
        try {
            pool->threads[lane - 1] = std::thread(laneThread, tiled, lane);
        } catch (...) {
            detachStream(&tiled->lanes[lane].viewStream);
            break;
        }
        pool->threadCount = lane;
    }
    tiled->laneCount = 1 + pool->threadCount;
    if (pool->threadCount == 0) stopLanes(tiled);
}

// Reads the stored tiles of a row of tiles one after another into `data`
// on the caller's thread; 0 when the row is to be read straight from the
// file instead (too much data, or no memory for it). Tiles stored one after
// another, as writers lay them out, come in one read.
int32_t readRowData(TiledReader *tiled, TileRowData *data, int32_t tileRow, int32_t *result, IhlError *error) {
    const TileDirectory *d = &tiled->directory;
    int64_t total = 0, firstOffset = -1, nextOffset = -1;
    bool contiguous = true;
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) continue;
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        if (firstOffset < 0) firstOffset = offset;
        contiguous = contiguous && (nextOffset < 0 || offset == nextOffset);
        nextOffset = offset + length;
        total += length;
    }
    data->tileRow = -1;
    if (total > TILE_ROW_DATA_MAX) return 0;
    if (total > data->capacity) {
        uint8_t *grown = static_cast<uint8_t *>(realloc(data->bytes, static_cast<size_t>(total)));
        if (grown == nullptr) return 0;
        data->bytes = grown;
        data->capacity = total;
    }
    *result = IHL_OK;
    int64_t at = 0;
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        data->tileAt[column] = at;
        if (tileIsStored(d, index)) at += d->tiles[index].used;
    }
    if (contiguous && total > 0) {
        if (readAt(tiled->lanes[0].view.file, firstOffset, data->bytes, total) != total) {
            *result = failWith(error, FLT_READ_ERROR, 0, "row %d of tiles: cannot read its %lld bytes at byte %lld",
                               tileRow, static_cast<long long>(total), static_cast<long long>(firstOffset));
        }
    } else {
        TileView *view = &tiled->lanes[0].view;
        for (int32_t column = 0; column < d->tilesAcross && *result == IHL_OK; ++column) {
            const int32_t index = tileRow * d->tilesAcross + column;
            if (!tileIsStored(d, index)) continue;
            int64_t offset = 0, length = 0;
            tileByteRange(d, index, &offset, &length);
            uint8_t *out = data->bytes + data->tileAt[column];
            for (int64_t done = 0; done < length;) {
                const int64_t got = readThroughAhead(view, offset + done, out + done, length - done);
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
    if (*result == IHL_OK) data->tileRow = tileRow;
    return 1;
}

// Readies the lanes for a row of tiles and sets lanes 1 on to work.
void startLanes(TiledReader *tiled, const TileRowData *data) {
    for (int32_t k = 0; k < tiled->laneCount; ++k) {
        tiled->lanes[k].result = IHL_OK;
        tiled->lanes[k].failedChunk = INT32_MAX;
    }
    tiled->inMemory = data;
    TileLanePool *pool = tiled->pool;
    {
        std::lock_guard<PlatformLock> guard(pool->lock);
        pool->nextChunk.store(0, std::memory_order_relaxed);
        pool->pending.store(tiled->laneCount - 1, std::memory_order_release);
        pool->generation.fetch_add(1, std::memory_order_acq_rel);
    }
    pool->work.notify_all();
}

// Takes chunks on the caller's thread too, waits for the other lanes and
// takes the failure of the leftmost chunk that failed: the same tile a
// single lane would have stopped at.
int32_t finishLanes(TiledReader *tiled, IhlError *error) {
    TileLanePool *pool = tiled->pool;
    decodeClaimedChunks(&tiled->lanes[0]);
    const auto allDone = [&] { return pool->pending.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(allDone)) {
        std::unique_lock<PlatformLock> guard(pool->lock);
        pool->done.wait(guard, allDone);
    }
    tiled->inMemory = nullptr;
    const TileLane *failed = nullptr;
    for (int32_t k = 0; k < tiled->laneCount; ++k) {
        const TileLane *lane = &tiled->lanes[k];
        if (lane->result != IHL_OK && (failed == nullptr || lane->failedChunk < failed->failedChunk)) failed = lane;
    }
    if (failed == nullptr) return IHL_OK;
    if (error != nullptr) *error = failed->error;
    return failed->result;
}

// The row of tiles through the lanes from memory, the next row's data read
// meanwhile; 0 when it cannot be had in memory.
int32_t decodeFromMemory(TiledReader *tiled, int32_t tileRow, int32_t *result, IhlError *error) {
    TileRowData *data = &tiled->rowData[tileRow % 2];
    if (data->tileRow != tileRow && !readRowData(tiled, data, tileRow, result, error)) return 0;
    if (data->tileRow != tileRow) return 1;  // the read failed: *result says why
    startLanes(tiled, data);
    const int32_t next = tileRow + 1;
    TileRowData *ahead = &tiled->rowData[next % 2];
    if (next < tiled->directory.tilesDown && ahead->tileRow != next) {
        // A failure here is met again, and reported, when the row is wanted.
        int32_t ignored = IHL_OK;
        readRowData(tiled, ahead, next, &ignored, nullptr);
    }
    *result = finishLanes(tiled, error);
    return 1;
}

// What decoding needs beyond the directory, at the first row asked for.
int32_t allocateForDecoding(TiledReader *tiled, IhlError *error) {
    const int32_t allocated = tileBandAllocate(&tiled->band, error);
    if (allocated != IHL_OK) return allocated;
    TileLane *lane = &tiled->lanes[0];
    if (lane->view.ahead == nullptr) lane->view.ahead = static_cast<uint8_t *>(malloc(TILE_READ_AHEAD));
    bool tablesMade = true;
    for (TileRowData &data : tiled->rowData) {
        if (data.tileAt == nullptr) {
            data.tileAt =
                static_cast<int64_t *>(malloc(sizeof(int64_t) * static_cast<size_t>(tiled->directory.tilesAcross)));
        }
        tablesMade = tablesMade && data.tileAt != nullptr;
    }
    if (lane->view.ahead == nullptr || !tablesMade) return failWith(error, FLT_NO_MEMORY, 0, "no memory to read tiles");
    return IHL_OK;
}

int32_t decodeTileRow(TiledReader *tiled, int32_t tileRow, IhlError *error) {
    TileBand *band = &tiled->band;
    const TileDirectory *d = &tiled->directory;
    const int32_t allocated = allocateForDecoding(tiled, error);
    if (allocated != IHL_OK) return allocated;
    if (tiled->pool == nullptr && tiled->laneCount == 0) {
        tiled->laneCount = 1;
        startLaneThreads(tiled);
    }
    int32_t result = IHL_OK;
    tileBandStart(band, d, tileRow);
    if (tiled->laneCount < 2 || !decodeFromMemory(tiled, tileRow, &result, error)) {
        TileLane *lane = &tiled->lanes[0];
        lane->firstColumn = 0;
        lane->endColumn = d->tilesAcross;
        result = decodeLane(lane);
        if (result != IHL_OK && error != nullptr) *error = lane->error;
    }
    if (result != IHL_OK) {
        band->tileRow = -1;  // what the band holds is not a whole row of tiles
        band->rowCount = 0;
    }
    return result;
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

// Columns whose tiles start on a multiple of `pixels`: tile size x step is one.
int32_t alignedStep(int32_t tileSize, int32_t pixels) {
    int32_t step = 1;
    while ((static_cast<int64_t>(tileSize) * step) % pixels != 0) step *= 2;
    return step;
}

// Lanes split where a tile starts on a cache line of the band, so that no
// two lanes write one line; in an image too narrow for two such shares, on
// a whole byte, which is all that correctness needs.
int32_t laneStepFor(const TileDirectory *d) {
    const int32_t lineStep = alignedStep(d->tileSize, 8 * TILE_BAND_ALIGN);
    if ((d->tilesAcross + lineStep - 1) / lineStep >= 2) return lineStep;
    return alignedStep(d->tileSize, 8);
}

}  // namespace

int32_t tiledOpen(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                  int64_t fileSize, IhlInfo *info, IhlError *error) {
    memset(tiled, 0, sizeof *tiled);
    if (fileSize < 0) {
        return failWith(error, IHL_BAD_TILES, 0, "a tiled file needs a stream that tells its size");
    }
    int32_t result = readDirectory(tiled, file, header, headerCount, fileSize, error);
    if (result != IHL_OK) return result;
    // The band and the buffers wait for the first row: a probe, and an open
    // that a host refuses by the image's size, allocate nothing.
    result = tileBandPlan(&tiled->band, &tiled->directory, error);
    for (TileRowData &data : tiled->rowData) data.tileRow = -1;
    TileLane *lane = &tiled->lanes[0];
    if (result == IHL_OK) {
        lane->view.file = file;
        if (!attachLane(tiled, 0)) result = failWith(error, IHL_SYSTEM_ERROR, 0, "too many files open in the layer");
    }
    if (result != IHL_OK) {
        tiledClose(tiled);
        return result;
    }
    tiled->laneStep = laneStepFor(&tiled->directory);
    info->tileSize = tiled->directory.tileSize;
    info->tilesAcross = tiled->directory.tilesAcross;
    info->tilesDown = tiled->directory.tilesDown;
    tiled->active = 1;
    return IHL_OK;
}

int32_t tiledRow(TiledReader *tiled, int32_t row, const uint8_t **bits, IhlError *error) {
    TileBand *band = &tiled->band;
    const int32_t tileRow = row / tiled->directory.tileSize;
    if (band->tileRow != tileRow) {
        const int32_t result = decodeTileRow(tiled, tileRow, error);
        if (result != IHL_OK) return result;
    }
    *bits = band->rows + static_cast<size_t>(row - band->firstRow) * band->stride;
    return IHL_OK;
}

void tiledClose(TiledReader *tiled) {
    stopLanes(tiled);
    for (TileLane &lane : tiled->lanes) detachStream(&lane.viewStream);
    free(tiled->lanes[0].view.ahead);
    tiled->lanes[0].view.ahead = nullptr;
    for (TileRowData &data : tiled->rowData) {
        free(data.bytes);
        free(data.tileAt);
        memset(&data, 0, sizeof data);
        data.tileRow = -1;
    }
    tileBandRelease(&tiled->band);
    tileDirectoryRelease(&tiled->directory);
    tiled->laneCount = 0;
    tiled->active = 0;
}
