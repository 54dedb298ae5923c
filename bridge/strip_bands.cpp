#include "bridge/strip_bands.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "bridge/platform_files.h"
#include "bridge/platform_sync.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"
#include "bridge/worker_pool.h"
#include "module/format/raster_format.h"
#include "standin_kernel/standin_kernel.h"

namespace {

// A band's row callback's answer once the load has stopped: a negative
// result of the layer's own, which fltLoad hands back unchanged.
constexpr int32_t BAND_STOPPED = -2004;
// The pass that finds the bands reads the file this many bytes at a time.
constexpr size_t SCAN_BLOCK_BYTES = 256 * 1024;
// Bands per worker, at least, so that bands dense with runs even out.
constexpr int32_t BANDS_PER_WORKER = 3;

struct BandedLoad;

// One band: where its runs are, which rows they make, and what the
// worker made of them. rowsDone and result are the worker's until `done`,
// which changes under the load's lock.
struct Band {
    BandedLoad *load;
    int64_t offset;
    int64_t length;
    int32_t firstRow;
    int32_t rowCount;
    uint8_t *rows;  // rowCount rows of rowBytes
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
    std::atomic<bool> stop{false};
    WorkerPool *pool;
    // The ring of bands and the pass's end, under the lock: the pass fills
    // slots, workers mark them done, the caller's thread delivers and
    // frees them, and each tells the others through `changed`.
    PlatformLock lock;
    PlatformCondition changed;
    Band *ring;  // ringSize bands, each with bandRows rows of room
    int32_t ringSize;
    int32_t first;  // the oldest band handed to the pool and not yet delivered
    int32_t count;  // bands handed to the pool and not yet delivered
    bool scanFinished;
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

// The module hands this bitmap back to the callback: the band behind it.
struct BandBitmap {
    HostBitmap bitmap;
    Band *band;
};

int32_t FLT_CALL keepBandRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t, uint32_t) {
    Band *band = reinterpret_cast<BandBitmap *>(bitmap)->band;
    if (band->load->stop.load(std::memory_order_relaxed)) return BAND_STOPPED;
    memcpy(band->rows + static_cast<size_t>(index) * band->load->rowBytes, row, band->load->rowBytes);
    band->rowsDone = index + 1;
    return FLT_OK;
}

void decodeBand(void *context, int) {
    Band *band = static_cast<Band *>(context);
    BandedLoad *load = band->load;
    BandView view;
    runViewHeader(load->file->width, band->rowCount, load->lineHeaders, load->orientation, view.header);
    view.fd = load->file->fd;
    view.offset = band->offset;
    view.length = band->length;
    view.position = 0;
    AttachedStream stream;
    memset(&stream, 0, sizeof stream);
    stream.ops.read = readBandView;
    stream.ops.seek = seekBandView;
    stream.user = &view;
    if (!attachStream(&stream)) {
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
    std::lock_guard<PlatformLock> guard(load->lock);
    band->done = true;
    load->changed.notify_all();
}

// --- the pass that finds where bands begin ---------------------------------

// Where the pass stands in the run data, carried from one block to the next.
struct RunScan {
    uint32_t width;
    uint32_t lineBits;  // pixels of the current line so far
    bool nextIsBackground;
    uint32_t headerWordsOwed;  // words of a line header still to pass over
    uint32_t lineHeaderWords;  // 4 with line headers, else 0
    int32_t lines;             // lines complete
    bool fault;                // a run past the width
};

uint32_t wordAt(const uint8_t *words, size_t i) {
    return static_cast<uint32_t>(words[2 * i]) | (static_cast<uint32_t>(words[2 * i + 1]) << 8);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The sum of the four 16-bit runs in a word of 8 file bytes.
inline uint32_t sumOfFourRuns(uint64_t four) {
    const uint64_t pairs = (four & 0x0000FFFF0000FFFFull) + ((four >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
}

// Passes over groups of four background and foreground pairs that leave the
// line open, eight runs in two loads. The ends of the runs only grow, so the
// group leaves the line open when its last background run ends short of the
// width and its last foreground run at the width at most. The words used.
inline size_t skipOpenGroups(const uint8_t *words, size_t count, uint32_t width, uint32_t *bits) {
    size_t i = 0;
    uint32_t at = *bits;
    for (; count - i >= 8; i += 8) {
        uint64_t low, high;
        memcpy(&low, words + 2 * i, 8);
        memcpy(&high, words + 2 * i + 8, 8);
        const uint32_t end = at + sumOfFourRuns(low) + sumOfFourRuns(high);
        const uint32_t lastForeground = static_cast<uint32_t>(high >> 48);
        if (end - lastForeground >= width || end > width) break;
        at = end;
    }
    *bits = at;
    return i;
}
#else
inline size_t skipOpenGroups(const uint8_t *, size_t, uint32_t, uint32_t *) {
    return 0;
}
#endif

// Follows the runs of `count` words until line `stopAt` is complete, a run
// passes the width or the words run out; the words used. The runs are
// taken as the decoder takes them: a line ends with the background run
// that reaches the width, and whole pairs that leave it open go two at once.
size_t scanRuns(RunScan *scan, const uint8_t *words, size_t count, int32_t stopAt) {
    const uint32_t width = scan->width;
    uint32_t bits = scan->lineBits;
    bool background = scan->nextIsBackground;
    size_t i = 0;
    while (i < count) {
        if (scan->headerWordsOwed != 0) {
            const size_t take = scan->headerWordsOwed < count - i ? scan->headerWordsOwed : count - i;
            scan->headerWordsOwed -= static_cast<uint32_t>(take);
            i += take;
            continue;
        }
        if (!background) {
            bits += wordAt(words, i++);
            background = true;
            if (bits > width) {
                scan->fault = true;
                break;
            }
            continue;
        }
        i += skipOpenGroups(words + 2 * i, count - i, width, &bits);
        while (count - i >= 2) {
            const uint32_t backgroundEnd = bits + wordAt(words, i);
            if (backgroundEnd >= width) break;
            const uint32_t foregroundEnd = backgroundEnd + wordAt(words, i + 1);
            if (foregroundEnd > width) break;
            bits = foregroundEnd;
            i += 2;
        }
        if (i == count) break;
        bits += wordAt(words, i++);
        background = false;
        if (bits > width) {
            scan->fault = true;
            break;
        }
        if (bits == width) {
            bits = 0;
            background = true;
            scan->headerWordsOwed = scan->lineHeaderWords;
            if (++scan->lines == stopAt) break;
        }
    }
    scan->lineBits = bits;
    scan->nextIsBackground = background;
    return i;
}

// --- bands in order, on the calling thread -----------------------------------

int32_t rowFlags(int32_t row, int32_t height) {
    int32_t flags = ROW_FLAGS_BASE;
    if (row == 0) flags += ROW_FIRST;
    if (row == height - 1) flags += ROW_LAST;
    return flags;
}

// Takes the next free slot of the ring for a band, waiting for the caller
// to deliver the oldest when all are taken, and hands it to the pool.
// False when the load has stopped.
bool submitBand(BandedLoad *load, int64_t offset, int64_t length, int32_t firstRow, int32_t endRow) {
    Band *band;
    {
        std::unique_lock<PlatformLock> guard(load->lock);
        load->changed.wait(guard, [load] { return load->count < load->ringSize || load->stop.load(); });
        if (load->stop.load()) return false;
        band = &load->ring[(load->first + load->count) % load->ringSize];
        band->offset = offset;
        band->length = length;
        band->firstRow = firstRow;
        band->rowCount = endRow - firstRow;
        band->rowsDone = 0;
        band->result = FLT_OK;
        band->done = false;
        ++load->count;
    }
    if (workerPoolSubmit(load->pool, decodeBand, band)) return true;
    // No room for the task: the band fails as an allocation of fltLoad's would.
    std::lock_guard<PlatformLock> guard(load->lock);
    band->result = FLT_NO_MEMORY;
    band->done = true;
    load->changed.notify_all();
    return false;
}

// The pass over the run data, on a thread of the pool: finds the bands and
// hands each to the pool as soon as its end is known.
void scanBands(void *context, int) {
    BandedLoad *load = static_cast<BandedLoad *>(context);
    const StripFile *file = load->file;
    RunScan scan;
    memset(&scan, 0, sizeof scan);
    scan.width = static_cast<uint32_t>(file->width);
    scan.nextIsBackground = true;
    scan.lineHeaderWords = load->lineHeaders != 0 ? 4 : 0;
    scan.headerWordsOwed = scan.lineHeaderWords;

    int64_t bandStart = load->runDataStart;
    int32_t bandFirstRow = 0;
    int64_t at = bandStart;
    bool complete = false, going = true;
    while (going && !complete && !scan.fault && !load->stop.load(std::memory_order_relaxed)) {
        const int64_t got = platformReadAt(file->fd, load->scanBlock, SCAN_BLOCK_BYTES, at);
        if (got < 2) break;  // the end of the file, or a failure: the last band runs to the end
        const size_t words = static_cast<size_t>(got) / 2;
        size_t used = 0;
        while (going && used < words && !scan.fault) {
            const int32_t bandEnd =
                bandFirstRow + load->bandRows < file->height ? bandFirstRow + load->bandRows : file->height;
            used += scanRuns(&scan, load->scanBlock + 2 * used, words - used, bandEnd);
            if (scan.lines != bandEnd || scan.fault) continue;
            const int64_t next = at + 2 * static_cast<int64_t>(used);
            going = submitBand(load, bandStart, next - bandStart, bandFirstRow, bandEnd);
            bandStart = next;
            bandFirstRow = bandEnd;
            complete = bandEnd == file->height;
            if (complete) break;
        }
        at += 2 * static_cast<int64_t>(words);
    }
    // Runs that stop early or go wrong: their band takes the rest of the
    // file and fails as the whole file's load does.
    if (going && !complete) submitBand(load, bandStart, file->fileSize - bandStart, bandFirstRow, file->height);
    std::lock_guard<PlatformLock> guard(load->lock);
    load->scanFinished = true;
    load->changed.notify_all();
}

// Hands the bands' rows on in order, as fltLoad would, as each band is
// done: FLT_OK once the last is delivered, else the load's result.
int32_t deliverBands(BandedLoad *load, LoadRequest *request) {
    for (;;) {
        Band *band;
        {
            std::unique_lock<PlatformLock> guard(load->lock);
            load->changed.wait(guard,
                               [load] { return load->count > 0 ? load->ring[load->first].done : load->scanFinished; });
            if (load->count == 0) return FLT_OK;
            band = &load->ring[load->first];
        }
        int32_t result = band->result;
        for (int32_t r = 0; r < band->rowsDone; ++r) {
            const int32_t row = band->firstRow + r;
            const int32_t answer = request->rowCallback(
                request->callbackData, request->bitmap, band->rows + static_cast<size_t>(r) * load->rowBytes,
                rowFlags(row, load->file->height), row, 1, request->callbackParam);
            if (answer != FLT_OK) {
                result = answer < 0 ? answer : FLT_BAD_FORMAT;
                break;
            }
        }
        std::lock_guard<PlatformLock> guard(load->lock);
        load->first = (load->first + 1) % load->ringSize;
        --load->count;
        load->changed.notify_all();
        if (result != FLT_OK) return result;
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
    const int32_t workers = workersFor(threads);
    load.bandRows = rowsPerBand(file, load.rowBytes, workers);
    const size_t bandBytes = static_cast<size_t>(load.bandRows) * load.rowBytes;
    int64_t ring = 2 * static_cast<int64_t>(workers) + 1;
    if (ring > BANDS_IN_FLIGHT_MAX) ring = BANDS_IN_FLIGHT_MAX;
    if (ring > static_cast<int64_t>(BANDS_HELD_BYTES_MAX / bandBytes))
        ring = static_cast<int64_t>(BANDS_HELD_BYTES_MAX / bandBytes);
    if (ring < 2) ring = 2;
    load.ringSize = static_cast<int32_t>(ring);
    load.first = load.count = 0;
    load.scanFinished = false;
    load.ring = static_cast<Band *>(calloc(static_cast<size_t>(load.ringSize), sizeof(Band)));
    uint8_t *rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(load.ringSize) * bandBytes));
    load.scanBlock = static_cast<uint8_t *>(malloc(SCAN_BLOCK_BYTES));
    load.pool = nullptr;
    if (load.ring != nullptr && rows != nullptr && load.scanBlock != nullptr) {
        for (int32_t i = 0; i < load.ringSize; ++i) {
            load.ring[i].load = &load;
            load.ring[i].rows = rows + static_cast<size_t>(i) * bandBytes;
        }
        // The workers and one more thread for the pass.
        load.pool = workerPoolCreate((workers < load.ringSize ? workers : load.ringSize) + 1);
    }
    int32_t result;
    if (load.pool == nullptr || workerPoolSize(load.pool) < 2 || !workerPoolSubmit(load.pool, scanBands, &load)) {
        result = module->load(request);  // no threads to be had: one load, as for a small file
    } else {
        result = deliverBands(&load, request);
    }
    if (load.pool != nullptr) {
        // The pass and the bands still out stop at their next step; the pool
        // runs them out.
        {
            std::lock_guard<PlatformLock> guard(load.lock);
            load.stop.store(true);
            load.changed.notify_all();
        }
        workerPoolDestroy(load.pool);
    }
    free(load.scanBlock);
    free(rows);
    free(load.ring);
    return result;
}
