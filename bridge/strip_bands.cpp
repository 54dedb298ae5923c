#include "bridge/strip_bands.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/platform_files.h"
#include "bridge/process_pool.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"
#include "platform/worker_pool.h"
#include "module/format/raster_format.h"
#include "module/format/run_lines.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// A band's row callback's answer once the load has stopped: a negative
// result of the layer's own, which fltLoad hands back unchanged.
constexpr int32_t BAND_STOPPED = -2004;
// The pass that finds the bands reads the file this many bytes at a time,
// and a worker checking a guessed band this many.
constexpr size_t SCAN_BLOCK_BYTES = 256 * 1024;
constexpr size_t CHECK_BLOCK_BYTES = 64 * 1024;
// The run data are summed in chunks of this many bytes: a band's worker
// reads at most one chunk to find where its first row starts.
constexpr size_t SUM_CHUNK_BYTES = 256 * 1024;
// Bands per worker, at least, so that bands dense with runs even out.
constexpr int32_t BANDS_PER_WORKER = 3;

struct BandedLoad;

// One band: where its runs are, which rows they make, and what the
// worker made of them. rowsDone and result are the worker's until `done`,
// which is set through the load's tracker.
struct Band {
    BandedLoad *load;
    int64_t offset;
    int64_t length;
    int32_t firstRow;
    int32_t rowCount;
    uint8_t *rows;  // rowCount rows of rowBytes
    // A band whose start was guessed: its worker follows its runs first and
    // finds where its rows truly end (`end`, -1 when they do not), so that
    // it is delivered only when the band before ends where it starts.
    bool guessed;
    int64_t end;
    int32_t rowsDone;
    int32_t result;
    bool done;
};

struct BandedLoad {
    const ModuleEntryPoints *module;
    const StripFile *file;
    size_t rowBytes;
    int32_t lineHeaders;
    uint8_t orientation;
    int32_t bandRows;
    int64_t runDataStart;
    uint8_t *scanBlock;  // SCAN_BLOCK_BYTES for the pass
    uint8_t *checkBlocks;  // CHECK_BLOCK_BYTES for each worker, following the runs of guessed bands
    // Without line headers: the sum of the run words before each
    // SUM_CHUNK_BYTES of the run data (chunkCount + 1 items, the last the
    // total), summed on the workers before any band; a band's worker finds
    // where its first row starts from them.
    uint64_t *sumsBefore;
    int64_t chunkCount;
    std::atomic<bool> stop{false};
    // The process's pool, and the tracker the bands and the sums are
    // waited on through.
    WorkerPool *pool;
    TaskTracker *tracker;
    // checkBlocks' block for the calling thread, after the workers' own.
    int callerBlock;
    // The ring of bands, the caller's alone: the pass fills slots, and
    // when all are taken delivers the oldest once its worker is done with it.
    Band *ring;  // ringSize bands, each with bandRows rows of room
    int32_t ringSize;
    int32_t first;  // the oldest band handed to the pool and not yet delivered
    int32_t count;  // bands handed to the pool and not yet delivered
    // Where the bands go, and how the load ended once `finished`.
    LoadRequest *request;
    int64_t expected;  // where the next band's runs truly start: where the band before ended
    bool finished;
    int32_t outcome;
};

// --- a band's view and its decoding, on a worker ------------------------

struct BandView {
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    int32_t fd;
    int64_t offset;
    int64_t length;
    int64_t position;  // in the view: the header, then the band's bytes
};

int64_t readBandView(void *user, void *buffer, int64_t count) {
    BandView *view = static_cast<BandView *>(user);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const int64_t total = TILE_VIEW_HEADER_SIZE + view->length;
    int64_t done = 0;
    while (done < count && view->position < total) {
        if (view->position < TILE_VIEW_HEADER_SIZE) {
            int64_t n = TILE_VIEW_HEADER_SIZE - view->position;
            if (n > count - done) n = count - done;
            memcpy(out + done, view->header + view->position, static_cast<size_t>(n));
            view->position += n;
            done += n;
            continue;
        }
        int64_t n = total - view->position;
        if (n > count - done) n = count - done;
        const int64_t got =
            platformReadAt(view->fd, out + done, n, view->offset + view->position - TILE_VIEW_HEADER_SIZE);
        if (got < 0) return done != 0 ? done : -1;
        if (got == 0) break;
        view->position += got;
        done += got;
    }
    return done;
}

int32_t seekBandView(void *user, int64_t offset) {
    if (offset < 0) return -1;
    static_cast<BandView *>(user)->position = offset;
    return 0;
}

// Attaches `stream` as a type-9 view of `rows` rows whose runs are the
// file's `length` bytes from `offset`, for one fltLoad.
bool attachRunView(const BandedLoad *load, int32_t rows, int64_t offset, int64_t length, BandView *view,
                   AttachedStream *stream) {
    runViewHeader(load->file->width, rows, load->lineHeaders, load->orientation, view->header);
    view->fd = load->file->fd;
    view->offset = offset;
    view->length = length;
    view->position = 0;
    memset(stream, 0, sizeof *stream);
    stream->ops.read = readBandView;
    stream->ops.seek = seekBandView;
    stream->user = view;
    return attachStream(stream);
}

// The module hands this bitmap back to the callback: the band behind it.
struct BandBitmap {
    HostBitmap bitmap;
    Band *band;
};

int32_t FLT_CALL keepBandRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t, uint32_t) {
    Band *band = reinterpret_cast<BandBitmap *>(bitmap)->band;
    if (band->load->stop.load(std::memory_order_relaxed)) return BAND_STOPPED;
    // The band the exact pass leaves running to the end of the file has its
    // fault within a band's rows; only a read that failed the pass (and not
    // this band's) could take it further, and it fails the file as a read.
    if (index >= band->load->bandRows) return FLT_READ_ERROR;
    memcpy(band->rows + static_cast<size_t>(index) * band->load->rowBytes, row, band->load->rowBytes);
    band->rowsDone = index + 1;
    return FLT_OK;
}

int64_t trueEndOfBand(BandedLoad *load, const Band *band, uint8_t *block);
int64_t rowStartBySums(BandedLoad *load, int32_t row, uint8_t *block);

void decodeBand(void *context, int worker) {
    Band *band = static_cast<Band *>(context);
    BandedLoad *load = band->load;
    // A guessed band is decoded up to where its runs end, or, when they do
    // not end well, to the end of the file, as the pass would have cut it.
    if (band->guessed) {
        uint8_t *block = load->checkBlocks + static_cast<size_t>(worker) * CHECK_BLOCK_BYTES;
        if (band->offset < 0) band->offset = rowStartBySums(load, band->firstRow, block);
        if (band->offset < 0) {
            // No place for it: the delivery finds it does not follow the band before.
            band->result = FLT_BAD_FORMAT;
            taskTrackerMarkDone(load->tracker, &band->done);
            return;
        }
        band->end = trueEndOfBand(load, band, block);
        band->length = (band->end >= 0 ? band->end : load->file->fileSize) - band->offset;
    }
    BandView view;
    AttachedStream stream;
    if (!attachRunView(load, band->rowCount, band->offset, band->length, &view, &stream)) {
        band->result = FLT_OPEN_ERROR;
    } else {
        BandBitmap host;
        memset(&host, 0, sizeof host);
        host.bitmap.width = load->file->width;
        host.bitmap.height = band->rowCount;
        host.bitmap.bytesPerLine = static_cast<uint32_t>(load->rowBytes);
        host.band = band;
        LoadRequest request;
        memset(&request, 0, sizeof request);
        request.fileName = stream.name;
        request.bitmap = &host.bitmap;
        request.rowCallback = keepBandRow;
        band->result = load->module->load(&request);
        standinFreePalette(host.bitmap.palette);
        detachStream(&stream);
    }
    taskTrackerMarkDone(load->tracker, &band->done);
}

// --- the pass that finds where bands begin ---------------------------------

// Where the runs of a band's rows end when they start at its offset: the
// exact pass over its words, on the band's worker; -1 when they pass the
// width or the file ends first.
int64_t trueEndOfBand(BandedLoad *load, const Band *band, uint8_t *block) {
    RunLines walk = runLinesAt(static_cast<uint32_t>(load->file->width), static_cast<uint32_t>(load->lineHeaders), 0);
    int64_t at = band->offset;
    while (walk.pastWidth == 0 && !load->stop.load(std::memory_order_relaxed)) {
        const int64_t got = platformReadAt(load->file->fd, block, CHECK_BLOCK_BYTES, at);
        if (got < 2) return -1;
        const size_t words = static_cast<size_t>(got) / 2;
        const size_t used = followLines(&walk, block, words, band->rowCount);
        if (walk.lines == band->rowCount && walk.pastWidth == 0) return at + 2 * static_cast<int64_t>(used);
        at += 2 * static_cast<int64_t>(words);
    }
    return -1;
}

// --- guessing where bands begin ------------------------------------------------

bool submitBand(BandedLoad *load, int64_t offset, int64_t length, int32_t firstRow, int32_t endRow, bool guessed);

// Where the guessing pass stands: the offset and row its next band starts at.
struct GuessedStart {
    int64_t offset;
    int32_t row;
};

// Reads `count` bytes at `offset` through the pass's block, which holds the
// file's bytes from *blockAt on (*blockBytes of them): a pointer to them, or
// null past the end of the file or on a failure.
const uint8_t *bytesAt(BandedLoad *load, int64_t offset, int64_t count, int64_t *blockAt, int64_t *blockBytes) {
    if (offset < *blockAt || offset + count > *blockAt + *blockBytes) {
        const int64_t got = platformReadAt(load->file->fd, load->scanBlock, SCAN_BLOCK_BYTES, offset);
        *blockAt = offset;
        *blockBytes = got < 0 ? 0 : got;
        if (*blockBytes < count) return nullptr;
    }
    return load->scanBlock + (offset - *blockAt);
}

// Words summed at once by the guessing pass: few enough that a group seldom
// passes a band's end, many enough for the compiler's vector adds.
constexpr size_t SUMMED_GROUP = 64;

// The sum of SUMMED_GROUP little-endian words.
inline uint32_t sumOfGroup(const uint8_t *bytes) {
    uint16_t words[SUMMED_GROUP];
    memcpy(words, bytes, sizeof words);
    uint32_t sum = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (size_t k = 0; k < SUMMED_GROUP; ++k) sum += words[k];
#else
    for (size_t k = 0; k < SUMMED_GROUP; ++k) sum += loadLe16(bytes + 2 * k);
#endif
    return sum;
}

// With line headers: each line's header gives the words that follow its
// first two (the header's second word), so band starts are found by a jump
// a line. The start of row `endRow`, or -1 where a header cannot be right.
int64_t jumpByLineHeaders(BandedLoad *load, GuessedStart from, int32_t endRow, int64_t *blockAt, int64_t *blockBytes) {
    int64_t at = from.offset;
    for (int32_t row = from.row; row < endRow; ++row) {
        const uint8_t *header = bytesAt(load, at, 2 * LINE_HEADER_WORDS, blockAt, blockBytes);
        if (header == nullptr) return -1;
        const int64_t lineWords = static_cast<int64_t>(loadLe16(header + 2)) + 2;
        if (lineWords < LINE_HEADER_WORDS + 1) return -1;  // no room for a run
        at += 2 * lineWords;
        if (at > load->file->fileSize) return -1;
    }
    return at;
}

// Without line headers every line has an odd number of runs adding up to
// the width, so row r starts at a word whose index from the run data's
// start has r's parity, and the runs before row r add up to r times the
// width, reached at the background run that ends row r - 1 or at the
// foreground run before its closing empty one. From word `at`, where the
// words before add up to `sum`, the start of row `row`; -1 when a run
// passes that sum (damage) or the file ends first.
int64_t sumToRowStart(BandedLoad *load, int64_t at, uint64_t sum, int32_t row, uint8_t *block) {
    const uint64_t target = static_cast<uint64_t>(row) * static_cast<uint64_t>(load->file->width);
    for (;;) {
        const int64_t got = platformReadAt(load->file->fd, block, CHECK_BLOCK_BYTES, at);
        if (got < 2) return -1;
        const size_t count = static_cast<size_t>(got) / 2;
        size_t i = 0;
        for (; count - i >= SUMMED_GROUP; i += SUMMED_GROUP) {
            const uint32_t group = sumOfGroup(block + 2 * i);
            if (sum + group >= target) break;
            sum += group;
        }
        for (; i < count; ++i) {
            sum += loadLe16(block + 2 * i);
            if (sum < target) continue;
            if (sum > target) return -1;
            const int64_t index = (at - load->runDataStart) / 2 + static_cast<int64_t>(i);
            const bool background = (index - (row - 1)) % 2 == 0;
            const int64_t wordAfter = at + 2 * static_cast<int64_t>(i) + 2;
            return background ? wordAfter : wordAfter + 2;
        }
        at += 2 * static_cast<int64_t>(count);
    }
}

// The start of row `row` from the chunks' sums: from the last chunk whose
// words before add up to less than the row's pixels before it.
int64_t rowStartBySums(BandedLoad *load, int32_t row, uint8_t *block) {
    if (row == 0) return load->runDataStart;
    const uint64_t target = static_cast<uint64_t>(row) * static_cast<uint64_t>(load->file->width);
    const uint64_t *before = load->sumsBefore;
    if (before[load->chunkCount] < target) return -1;  // the file holds too few runs
    int64_t low = 0, high = load->chunkCount;  // before[low] < target <= before[high]
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        if (before[middle] < target) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return sumToRowStart(load, load->runDataStart + low * static_cast<int64_t>(SUM_CHUNK_BYTES), before[low], row,
                         block);
}

// A task summing the run words of chunks [first, end) into sumsBefore[k + 1].
struct SumTask {
    BandedLoad *load;
    int64_t first;
    int64_t end;
    bool done;
};

void sumChunks(void *context, int worker) {
    SumTask *task = static_cast<SumTask *>(context);
    BandedLoad *load = task->load;
    uint8_t *block = load->checkBlocks + static_cast<size_t>(worker) * CHECK_BLOCK_BYTES;
    for (int64_t k = task->first; k < task->end && !load->stop.load(std::memory_order_relaxed); ++k) {
        const int64_t from = load->runDataStart + k * static_cast<int64_t>(SUM_CHUNK_BYTES);
        int64_t left = load->file->fileSize - from < static_cast<int64_t>(SUM_CHUNK_BYTES)
                           ? load->file->fileSize - from
                           : static_cast<int64_t>(SUM_CHUNK_BYTES);
        uint64_t sum = 0;
        for (int64_t at = from; left >= 2;) {
            const int64_t want = left < static_cast<int64_t>(CHECK_BLOCK_BYTES) ? left : CHECK_BLOCK_BYTES;
            const int64_t got = platformReadAt(load->file->fd, block, want, at);
            if (got < 2) break;  // a band placed by a short sum is found out by its worker
            const size_t count = static_cast<size_t>(got) / 2;
            size_t i = 0;
            for (; count - i >= SUMMED_GROUP; i += SUMMED_GROUP) sum += sumOfGroup(block + 2 * i);
            for (; i < count; ++i) sum += loadLe16(block + 2 * i);
            at += 2 * static_cast<int64_t>(count);
            left -= 2 * static_cast<int64_t>(count);
        }
        load->sumsBefore[k + 1] = sum;
    }
    taskTrackerMarkDone(load->tracker, &task->done);
}

// The chunks' sums on every worker and this thread, then added up; false
// when the load stopped meanwhile.
bool sumAllChunks(BandedLoad *load, int32_t tasks) {
    SumTask parts[BANDS_IN_FLIGHT_MAX + 1];
    if (tasks > BANDS_IN_FLIGHT_MAX + 1) tasks = BANDS_IN_FLIGHT_MAX + 1;
    if (tasks < 1) tasks = 1;
    for (int32_t t = 0; t < tasks; ++t) {
        parts[t] = {load, load->chunkCount * t / tasks, load->chunkCount * (t + 1) / tasks, false};
        // The last part on this thread, as any part the pool has no room for.
        if (t == tasks - 1 || !workerPoolSubmit(load->pool, sumChunks, &parts[t])) {
            sumChunks(&parts[t], load->callerBlock);
        }
    }
    for (int32_t t = 0; t < tasks; ++t) taskTrackerWait(load->tracker, &parts[t].done);
    load->sumsBefore[0] = 0;
    for (int64_t k = 0; k < load->chunkCount; ++k) load->sumsBefore[k + 1] += load->sumsBefore[k];
    return !load->stop.load();
}

// The pass that guesses where bands begin, ahead of the workers, which
// check each guess; where it cannot guess it leaves the rest to the exact
// pass, from the start of the band it stands at. True when it placed every band.
bool guessBands(BandedLoad *load, GuessedStart *start, bool *going) {
    const StripFile *file = load->file;
    const bool bySums = !load->lineHeaders && load->sumsBefore != nullptr;
    if (bySums && !sumAllChunks(load, workerPoolSize(load->pool) + 1)) {
        *going = false;
        return false;
    }
    int64_t blockAt = 0, blockBytes = 0;
    while (*going && start->row < file->height && !load->stop.load(std::memory_order_relaxed)) {
        const int32_t endRow = start->row + load->bandRows < file->height ? start->row + load->bandRows : file->height;
        if (bySums) {
            // Each band's worker finds its start.
            *going = submitBand(load, start->row == 0 ? start->offset : -1, 0, start->row, endRow, true);
            start->row = endRow;
            continue;
        }
        if (!load->lineHeaders) return false;
        int64_t next = file->fileSize;
        if (endRow < file->height) {
            next = jumpByLineHeaders(load, *start, endRow, &blockAt, &blockBytes);
            if (next < 0 || next > file->fileSize) return false;
        }
        *going = submitBand(load, start->offset, next - start->offset, start->row, endRow, true);
        start->offset = next;
        start->row = endRow;
    }
    return start->row >= file->height;
}

// --- bands in order, on the calling thread -----------------------------------

int32_t rowFlags(int32_t row, int32_t height) {
    int32_t flags = ROW_FLAGS_BASE;
    if (row == 0) flags += ROW_FIRST;
    if (row == height - 1) flags += ROW_LAST;
    return flags;
}

bool deliverOldest(BandedLoad *load);

// Takes the next free slot of the ring for a band, delivering the oldest
// first when all are taken, and hands it to the pool. False when the load
// has stopped.
bool submitBand(BandedLoad *load, int64_t offset, int64_t length, int32_t firstRow, int32_t endRow, bool guessed) {
    while (load->count == load->ringSize) {
        if (!deliverOldest(load)) return false;
    }
    if (load->finished || load->stop.load()) return false;
    Band *band = &load->ring[(load->first + load->count) % load->ringSize];
    band->offset = offset;
    band->length = length;
    band->firstRow = firstRow;
    band->rowCount = endRow - firstRow;
    band->rowsDone = 0;
    band->guessed = guessed;
    band->end = offset + length;
    band->result = FLT_OK;
    band->done = false;
    ++load->count;
    if (workerPoolSubmit(load->pool, decodeBand, band)) return true;
    // No room for the task: the band fails as an allocation of fltLoad's would.
    band->result = FLT_NO_MEMORY;
    band->done = true;
    return false;
}

// The pass over the run data, on the caller's thread: finds the bands and
// hands each to the pool as soon as its end is known, delivering the
// oldest whenever the ring is full.
void scanBands(BandedLoad *load) {
    const StripFile *file = load->file;
    GuessedStart start = {load->runDataStart, 0};
    bool going = true;
    bool complete = guessBands(load, &start, &going);
    int64_t bandStart = start.offset;
    int32_t bandFirstRow = start.row;
    // The exact pass counts rows from the top.
    RunLines walk = runLinesAt(static_cast<uint32_t>(file->width), static_cast<uint32_t>(load->lineHeaders), start.row);
    int64_t at = bandStart;
    while (going && !complete && walk.pastWidth == 0 && !load->stop.load(std::memory_order_relaxed)) {
        const int64_t got = platformReadAt(file->fd, load->scanBlock, SCAN_BLOCK_BYTES, at);
        if (got < 2) break;  // the end of the file, or a failure: the last band runs to the end
        const size_t words = static_cast<size_t>(got) / 2;
        size_t used = 0;
        while (going && used < words && walk.pastWidth == 0) {
            const int32_t bandEnd =
                bandFirstRow + load->bandRows < file->height ? bandFirstRow + load->bandRows : file->height;
            used += followLines(&walk, load->scanBlock + 2 * used, words - used, bandEnd);
            if (walk.lines != bandEnd || walk.pastWidth != 0) continue;
            const int64_t next = at + 2 * static_cast<int64_t>(used);
            going = submitBand(load, bandStart, next - bandStart, bandFirstRow, bandEnd, false);
            bandStart = next;
            bandFirstRow = bandEnd;
            complete = bandEnd == file->height;
            if (complete) break;
        }
        at += 2 * static_cast<int64_t>(words);
    }
    // Runs that stop early or go wrong: their band takes the rest of the
    // file and fails as the whole file's load does.
    if (going && !complete) submitBand(load, bandStart, file->fileSize - bandStart, bandFirstRow, file->height, false);
}

// The module's bitmap for the rows from a band's start on, handed straight
// to the caller's callback.
struct RestBitmap {
    HostBitmap bitmap;
    LoadRequest *request;
    int32_t firstRow;
    int32_t height;
};

int32_t FLT_CALL passRestRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t,
                             uint32_t) {
    const RestBitmap *rest = reinterpret_cast<RestBitmap *>(bitmap);
    LoadRequest *request = rest->request;
    const int32_t at = rest->firstRow + index;
    return request->rowCallback(request->callbackData, request->bitmap, row, rowFlags(at, rest->height), at, 1,
                                request->callbackParam);
}

// A guess that was wrong: the rows from firstRow on, whose runs start at
// `offset`, by one load on this thread, as one load of the file gives them.
int32_t loadTheRest(BandedLoad *load, LoadRequest *request, int64_t offset, int32_t firstRow) {
    load->stop.store(true);  // the bands in flight are not wanted
    BandView view;
    AttachedStream stream;
    if (!attachRunView(load, load->file->height - firstRow, offset, load->file->fileSize - offset, &view, &stream)) {
        return FLT_OPEN_ERROR;
    }
    RestBitmap rest;
    memset(&rest, 0, sizeof rest);
    rest.bitmap.width = load->file->width;
    rest.bitmap.height = load->file->height - firstRow;
    rest.bitmap.bytesPerLine = static_cast<uint32_t>(load->rowBytes);
    rest.request = request;
    rest.firstRow = firstRow;
    rest.height = load->file->height;
    LoadRequest restRequest;
    memset(&restRequest, 0, sizeof restRequest);
    restRequest.fileName = stream.name;
    restRequest.bitmap = &rest.bitmap;
    restRequest.rowCallback = passRestRow;
    const int32_t result = load->module->load(&restRequest);
    standinFreePalette(rest.bitmap.palette);
    detachStream(&stream);
    return result;
}

// Ends the load with `result`: the pass stops, and the bands in flight at
// their next row.
bool finishLoad(BandedLoad *load, int32_t result) {
    load->finished = true;
    load->outcome = result;
    load->stop.store(true);
    return false;
}

// Hands the oldest band's rows on, as fltLoad would, once its worker is
// done with it; false when that ended the load (a failure, a callback
// that stopped it, or a wrong guess whose rest was loaded at once).
bool deliverOldest(BandedLoad *load) {
    LoadRequest *request = load->request;
    Band *band = &load->ring[load->first];
    taskTrackerWait(load->tracker, &band->done);
    if (band->offset != load->expected) {
        // The band before could not be followed to its end.
        if (load->expected < 0) return finishLoad(load, FLT_READ_ERROR);
        return finishLoad(load, loadTheRest(load, request, load->expected, band->firstRow));
    }
    load->expected = band->end;
    int32_t result = band->result;
    for (int32_t r = 0; r < band->rowsDone; ++r) {
        const int32_t row = band->firstRow + r;
        const int32_t answer = request->rowCallback(request->callbackData, request->bitmap,
                                                    band->rows + static_cast<size_t>(r) * load->rowBytes,
                                                    rowFlags(row, load->file->height), row, 1, request->callbackParam);
        if (answer != FLT_OK) {
            result = answer < 0 ? answer : FLT_BAD_FORMAT;
            break;
        }
    }
    load->first = (load->first + 1) % load->ringSize;
    --load->count;
    return result == FLT_OK || finishLoad(load, result);
}

// The pass, then the bands it left in the ring: FLT_OK once the last is
// delivered, else the load's result.
int32_t runBands(BandedLoad *load, LoadRequest *request) {
    load->request = request;
    load->expected = load->runDataStart;
    scanBands(load);
    while (!load->finished && load->count > 0) deliverOldest(load);
    return load->finished ? load->outcome : FLT_OK;
}

// Waits for the bands still out (stopped at their next row) before their
// memory goes.
void waitForBandsOut(BandedLoad *load) {
    load->stop.store(true);
    for (int32_t k = 0; k < load->count; ++k) {
        taskTrackerWait(load->tracker, &load->ring[(load->first + k) % load->ringSize].done);
    }
}

int32_t workersFor(int32_t threads) {
    return threads > 0 ? threads : workerPoolDefaultSize();
}

// Rows per band: about BAND_TARGET_BYTES, and enough bands for every worker.
int32_t rowsPerBand(const StripFile *file, size_t rowBytes, int32_t workers) {
    int64_t rows = static_cast<int64_t>(BAND_TARGET_BYTES / rowBytes);
    const int64_t share = (file->height + static_cast<int64_t>(workers) * BANDS_PER_WORKER - 1) /
                          (static_cast<int64_t>(workers) * BANDS_PER_WORKER);
    if (rows > share) rows = share;
    return rows < 1 ? 1 : static_cast<int32_t>(rows);
}

bool readHeader(int32_t fd, uint8_t *header) {
    size_t done = 0;
    while (done < HEADER_READ_SIZE) {
        const int64_t got = platformReadAt(fd, header + done, static_cast<int64_t>(HEADER_READ_SIZE - done),
                                           static_cast<int64_t>(done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return validateHeader(header) == FLT_OK;
}

}  // namespace

int32_t bandsWorthIt(const StripFile *file, int32_t threads) {
    if (threads == 1 || workersFor(threads) < 2) return 0;
    if (file->fd < 0 || file->fileSize < BANDED_FILE_MIN_BYTES || file->height < 2 || file->width < 1) return 0;
    const size_t rowBytes = (static_cast<size_t>(file->width) + 7) / 8;
    return rowBytes <= BANDS_HELD_BYTES_MAX / 2 ? 1 : 0;
}

int32_t loadStripsInBands(const ModuleEntryPoints *module, const StripFile *file, int32_t threads,
                          LoadRequest *request) {
    uint8_t header[HEADER_READ_SIZE];
    if (!bandsWorthIt(file, threads) || !readHeader(file->fd, header)) return module->load(request);

    BandedLoad load;
    load.module = module;
    load.file = file;
    load.rowBytes = (static_cast<size_t>(file->width) + 7) / 8;
    load.lineHeaders = headerScannableFlag(header) != 0 ? 1 : 0;
    load.orientation = *HEADER_FIELD(header, scanlineOrientation);
    load.runDataStart = headerLength(header);
    // The process's pool, made at the first need; the file's workers are
    // the pool's, the calling thread among them when it is one.
    WorkerPool *pool = hostWorkerPool(threads);
    if (pool == nullptr || workerPoolSize(pool) < 2) return module->load(request);
    // A worker costs its start: each is given a share of the file worth it.
    int64_t workers = workersFor(threads);
    if (workers > workerPoolSize(pool)) workers = workerPoolSize(pool);
    if (workers > file->fileSize / BANDED_BYTES_PER_WORKER) workers = file->fileSize / BANDED_BYTES_PER_WORKER;
    if (workers < 2) workers = 2;
    load.bandRows = rowsPerBand(file, load.rowBytes, static_cast<int32_t>(workers));
    const size_t bandBytes = static_cast<size_t>(load.bandRows) * load.rowBytes;
    int64_t ring = 2 * static_cast<int64_t>(workers) + 1;
    if (ring > BANDS_IN_FLIGHT_MAX) ring = BANDS_IN_FLIGHT_MAX;
    if (ring > static_cast<int64_t>(BANDS_HELD_BYTES_MAX / bandBytes))
        ring = static_cast<int64_t>(BANDS_HELD_BYTES_MAX / bandBytes);
    if (ring < 2) ring = 2;
    load.ringSize = static_cast<int32_t>(ring);
    load.first = load.count = 0;
    load.finished = false;
    load.outcome = FLT_OK;
    load.pool = pool;
    load.ring = static_cast<Band *>(calloc(static_cast<size_t>(load.ringSize), sizeof(Band)));
    uint8_t *rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(load.ringSize) * bandBytes));
    load.scanBlock = static_cast<uint8_t *>(malloc(SCAN_BLOCK_BYTES));
    // A block for each of the pool's workers, and one for this thread.
    load.callerBlock = workerPoolSize(pool);
    load.checkBlocks = static_cast<uint8_t *>(malloc(static_cast<size_t>(load.callerBlock + 1) * CHECK_BLOCK_BYTES));
    load.chunkCount = (file->fileSize - load.runDataStart + static_cast<int64_t>(SUM_CHUNK_BYTES) - 1) /
                      static_cast<int64_t>(SUM_CHUNK_BYTES);
    if (load.chunkCount < 1) load.chunkCount = 1;
    // Without them the bands are found by the exact pass.
    load.sumsBefore = load.lineHeaders ? nullptr
                                       : static_cast<uint64_t *>(calloc(static_cast<size_t>(load.chunkCount) + 1,
                                                                        sizeof(uint64_t)));
    load.tracker = taskTrackerCreate(pool);
    int32_t result;
    if (load.ring != nullptr && rows != nullptr && load.scanBlock != nullptr && load.checkBlocks != nullptr &&
        load.tracker != nullptr) {
        for (int32_t i = 0; i < load.ringSize; ++i) {
            load.ring[i].load = &load;
            load.ring[i].rows = rows + static_cast<size_t>(i) * bandBytes;
        }
        result = runBands(&load, request);
        waitForBandsOut(&load);
    } else {
        result = module->load(request);  // no memory for the bands: one load, as for a small file
    }
    taskTrackerDestroy(load.tracker);
    free(load.scanBlock);
    free(load.checkBlocks);
    free(load.sumsBefore);
    free(rows);
    free(load.ring);
    return result;
}
