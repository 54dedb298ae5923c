#include "converter/preview.h"

#include <errno.h>
#include <png.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "bridge/ingrrle_host.h"
#include "platform/worker_pool.h"
#include "converter/image_format.h"
#include "converter/written_output.h"

namespace {

std::vector<int32_t> boxBounds(int32_t source, int32_t target) {
    std::vector<int32_t> bounds(static_cast<size_t>(target) + 1);
    for (int32_t i = 0; i <= target; ++i) {
        bounds[i] = static_cast<int32_t>(static_cast<int64_t>(i) * source / target);
    }
    return bounds;
}

// Set bits per byte value, made by the compiler: the portable popcount is a
// library call per byte, which costs more than the decoding.
struct ByteBits {
    uint8_t count[256];
    constexpr ByteBits() : count() {
        for (int value = 0; value < 256; ++value) {
            count[value] = static_cast<uint8_t>((value & 1) + ((value >> 1) & 1) + ((value >> 2) & 1) +
                                                ((value >> 3) & 1) + ((value >> 4) & 1) + ((value >> 5) & 1) +
                                                ((value >> 6) & 1) + ((value >> 7) & 1));
        }
    }
};
constexpr ByteBits BYTE_BITS;

// Which preview column each source pixel falls in, and for each byte of a
// row where it is split between columns: 0 when all its pixels fall in one,
// 1 to 7 for the first pixel of the next column when the rest fall in that
// one, MANY_SPLITS otherwise. Whole parts of a byte are counted at once.
const uint8_t MANY_SPLITS = 255;

struct ColumnMap {
    std::vector<int32_t> boxOfPixel;
    std::vector<uint8_t> byteSplit;
    std::vector<uint8_t> beforeSplit;  // the bits of each byte in its first column
    bool manySplits = false;           // some byte falls in three columns or more
};

ColumnMap columnMap(const std::vector<int32_t> &bounds, int32_t width) {
    ColumnMap map;
    map.boxOfPixel.resize(static_cast<size_t>(width));
    for (size_t box = 0; box + 1 < bounds.size(); ++box) {
        for (int32_t x = bounds[box]; x < bounds[box + 1]; ++x) map.boxOfPixel[x] = static_cast<int32_t>(box);
    }
    const size_t bytes = rowBytesFor(width);
    map.byteSplit.resize(bytes);
    map.beforeSplit.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const int32_t first = static_cast<int32_t>(8 * i);
        const int32_t last = std::min<int32_t>(first + 7, width - 1);
        const int32_t box = map.boxOfPixel[first];
        if (box == map.boxOfPixel[last]) {
            map.byteSplit[i] = 0;
        } else if (last < 8 * static_cast<int32_t>(i) + 7 || map.boxOfPixel[last] != box + 1) {
            map.byteSplit[i] = MANY_SPLITS;  // (and the last, short byte: bit by bit)
        } else {
            map.byteSplit[i] = static_cast<uint8_t>(bounds[box + 1] - first);
        }
        const uint8_t split = map.byteSplit[i];
        map.manySplits = map.manySplits || split == MANY_SPLITS;
        map.beforeSplit[i] = split == 0 || split == MANY_SPLITS ? 0xff : static_cast<uint8_t>(0xff00u >> split);
    }
    return map;
}

void countByte(uint8_t byte, size_t index, const ColumnMap &map, uint32_t *black) {
    const uint8_t split = map.byteSplit[index];
    const int32_t box = map.boxOfPixel[8 * index];
    if (split == 0) {
        black[box] += BYTE_BITS.count[byte];
    } else if (split != MANY_SPLITS) {
        const unsigned before = (0xff00u >> split) & 0xff;
        black[box] += BYTE_BITS.count[byte & before];
        black[box + 1] += BYTE_BITS.count[byte & ~before & 0xff];
    } else {
        for (size_t bit = 0; bit < 8 && 8 * index + bit < map.boxOfPixel.size(); ++bit) {
            if ((byte >> (7 - bit)) & 1) ++black[map.boxOfPixel[8 * index + bit]];
        }
    }
}

// Adds each black pixel of `row` to its preview column's count. Only the
// bytes that hold black are looked at, a word of white at a time skipped,
// so the cost follows the ink, not the sheet.
void countBlack(const uint8_t *row, size_t rowBytes, const ColumnMap &map, uint32_t *black) {
    size_t i = 0;
    for (; i + 8 <= rowBytes; i += 8) {
        uint64_t word;
        memcpy(&word, row + i, sizeof word);
        if (word == 0) continue;
        for (size_t j = i; j < i + 8; ++j) {
            if (row[j] != 0) countByte(row[j], j, map, black);
        }
    }
    for (; i < rowBytes; ++i) countByte(row[i], i, map, black);
}

// The same for rows too wide for a column map (which is sized by the
// source): the preview columns' bounds are followed along the row, so what
// is held is the preview's width, whatever the sheet's.
void countBlackByBounds(const uint8_t *row, size_t rowBytes, const std::vector<int32_t> &bounds, uint32_t *black) {
    const int32_t width = bounds.back();
    int32_t box = 0;
    for (size_t i = 0; i < rowBytes; ++i) {
        if (i % 8 == 0 && i + 8 <= rowBytes) {
            uint64_t word;
            memcpy(&word, row + i, sizeof word);
            if (word == 0) {
                i += 7;
                continue;
            }
        }
        if (row[i] == 0) continue;
        const int32_t first = static_cast<int32_t>(8 * i);
        const int32_t last = std::min<int32_t>(first + 7, width - 1);
        while (bounds[box + 1] <= first) ++box;
        if (last == first + 7 && bounds[box + 1] > last) {
            black[box] += BYTE_BITS.count[row[i]];
            continue;
        }
        for (int32_t x = first, b = box; x <= last; ++x) {
            while (bounds[b + 1] <= x) ++b;
            if ((row[i] >> (7 - (x - first))) & 1) ++black[b];
        }
    }
}

struct PngErrorText {
    char message[200];
};

void previewPngError(png_structp png, png_const_charp message) {
    PngErrorText *text = static_cast<PngErrorText *>(png_get_error_ptr(png));
    snprintf(text->message, sizeof text->message, "%s", message);
    png_longjmp(png, 1);
}
void previewPngWarning(png_structp, png_const_charp) {}

// Rows up to this many bytes have a column map (34 bytes per byte of a
// row); wider ones are counted along the preview's column bounds.
constexpr size_t MOST_MAPPED_ROW_BYTES = 16 * 1024;

// The preview as it is made: black counts per preview column for the band
// of source rows under way, written out as each band completes.
struct PreviewState {
    PreviewGrid grid;
    ColumnMap columns;  // for rows of at most MOST_MAPPED_ROW_BYTES; else empty
    size_t rowBytes = 0;
    bool invert;
    std::vector<uint32_t> black;  // per preview column, in the current band
    std::vector<uint8_t> greys;   // one preview row
    int32_t band = 0;             // the preview row being gathered
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorText errors = {""};
    std::string error;
};

// The greys of preview row `band` from its black counts.
void greysOfBand(const PreviewGrid &grid, int32_t band, const uint32_t *black, bool invert, uint8_t *greys) {
    const uint64_t rows = static_cast<uint64_t>(grid.y0[band + 1] - grid.y0[band]);
    for (int32_t x = 0; x < grid.width; ++x) {
        const uint64_t area = rows * static_cast<uint64_t>(grid.x0[x + 1] - grid.x0[x]);
        // The share of black, rounded to the nearest grey: 0 all black.
        const uint64_t white = area - black[x];
        const uint8_t grey = static_cast<uint8_t>((white * 255 + area / 2) / area);
        greys[x] = invert ? static_cast<uint8_t>(255 - grey) : grey;
    }
}

bool writePngRow(PreviewState *state, const uint8_t *greys) {
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_write_row(state->png, const_cast<uint8_t *>(greys));
    return true;
}

bool writePreviewRow(PreviewState *state) {
    greysOfBand(state->grid, state->band, state->black.data(), state->invert, state->greys.data());
    if (!writePngRow(state, state->greys.data())) return false;
    std::fill(state->black.begin(), state->black.end(), 0);
    ++state->band;
    return true;
}

void countRow(const PreviewState &state, const uint8_t *row, uint32_t *black) {
    if (state.rowBytes <= MOST_MAPPED_ROW_BYTES) {
        countBlack(row, state.rowBytes, state.columns, black);
    } else {
        countBlackByBounds(row, state.rowBytes, state.grid.x0, black);
    }
}

// Rows counted as they come, on the caller's thread.
int32_t takeRow(void *user, int32_t y, const uint8_t *row) {
    PreviewState *state = static_cast<PreviewState *>(user);
    const PreviewGrid &grid = state->grid;
    countRow(*state, row, state->black.data());
    if (y + 1 == grid.y0[state->band + 1] && !writePreviewRow(state)) return -1;
    return 1;
}

// Rows counted on the workers: the callback copies whole preview rows' worth
// of source rows into one of two chunks of at most CHUNK_BYTES; a full chunk
// is counted by up to one task per worker, each taking whole preview rows,
// while the other chunk fills; its preview rows are written in order once
// its tasks are done.
constexpr size_t CHUNK_BYTES = 4 << 20;
constexpr int32_t MOST_CHUNK_BANDS = 64;
constexpr int MOST_CHUNK_TASKS = 16;

struct CountChunk;

struct CountTask {
    const PreviewState *state;
    CountChunk *chunk;
    int32_t firstBand = 0, endBand = 0;
    std::vector<uint32_t> black;
    std::vector<uint32_t> before, after;  // per byte column, down one band
    std::vector<uint64_t> packedBefore, packedAfter;  // per word of a row: a count in each byte
    TaskTracker *tracker;
    bool done = false;
};

struct CountChunk {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> greys;  // a preview row for each band held
    int32_t firstBand = 0, endBand = 0, firstRow = 0;
    CountTask tasks[MOST_CHUNK_TASKS];
    int taskCount = 0;
};

bool sumsByColumn(const PreviewState &state) {
    return !state.columns.manySplits && state.rowBytes <= MOST_MAPPED_ROW_BYTES;
}

// The set bits of each byte of a word, in that byte (SWAR: no table and
// no popcount instruction, which baseline x86-64 lacks).
inline uint64_t bitsPerByte(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    return (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
}

// Rows whose byte counts (at most 8 each) one byte of a packed counter holds.
constexpr int32_t ROWS_PER_PACKED_COUNT = 255 / 8;

// Adds the packed counts of each byte column to its 32-bit sums.
void spillPacked(const std::vector<uint64_t> &packed, uint32_t *sums) {
    for (size_t w = 0; w < packed.size(); ++w) {
        if (packed[w] == 0) continue;
        uint8_t counts[8];
        memcpy(counts, &packed[w], sizeof counts);
        for (size_t k = 0; k < 8; ++k) sums[8 * w + k] += counts[k];
    }
}

// A band's black counted down each byte column, the bits before and after
// the byte's split apart: eight byte columns at a time in the bytes of a
// word, spilled into 32-bit sums before a byte can overflow; then each
// column's two sums go to their preview columns.
void countBandByColumns(const uint8_t *rows, int32_t rowCount, const PreviewState &state, CountTask *task) {
    const size_t bytes = state.rowBytes;
    const size_t words = bytes / 8;
    const uint8_t *beforeSplit = state.columns.beforeSplit.data();
    uint32_t *before = task->before.data();
    uint32_t *after = task->after.data();
    std::fill(task->before.begin(), task->before.end(), 0);
    std::fill(task->after.begin(), task->after.end(), 0);
    for (int32_t first = 0; first < rowCount; first += ROWS_PER_PACKED_COUNT) {
        std::fill(task->packedBefore.begin(), task->packedBefore.end(), 0);
        std::fill(task->packedAfter.begin(), task->packedAfter.end(), 0);
        const int32_t end = std::min(rowCount, first + ROWS_PER_PACKED_COUNT);
        for (int32_t y = first; y < end; ++y) {
            const uint8_t *row = rows + static_cast<size_t>(y) * bytes;
            for (size_t w = 0; w < words; ++w) {
                uint64_t word, split;
                memcpy(&word, row + 8 * w, sizeof word);
                if (word == 0) continue;
                memcpy(&split, beforeSplit + 8 * w, sizeof split);
                task->packedBefore[w] += bitsPerByte(word & split);
                task->packedAfter[w] += bitsPerByte(word & ~split);
            }
            for (size_t i = 8 * words; i < bytes; ++i) {
                before[i] += BYTE_BITS.count[row[i] & beforeSplit[i]];
                after[i] += BYTE_BITS.count[row[i] & ~beforeSplit[i] & 0xff];
            }
        }
        spillPacked(task->packedBefore, before);
        spillPacked(task->packedAfter, after);
    }
    uint32_t *black = task->black.data();
    for (size_t i = 0; i < bytes; ++i) {
        const int32_t box = state.columns.boxOfPixel[8 * i];
        black[box] += before[i];
        if (after[i] != 0) black[box + 1] += after[i];
    }
}

void countTask(void *context, int) {
    CountTask *task = static_cast<CountTask *>(context);
    const PreviewState &state = *task->state;
    CountChunk &chunk = *task->chunk;
    for (int32_t band = task->firstBand; band < task->endBand; ++band) {
        std::fill(task->black.begin(), task->black.end(), 0);
        const int32_t first = state.grid.y0[band], end = state.grid.y0[band + 1];
        const uint8_t *rows = chunk.rows.data() + static_cast<size_t>(first - chunk.firstRow) * state.rowBytes;
        if (sumsByColumn(state)) {
            countBandByColumns(rows, end - first, state, task);
        } else {
            for (int32_t y = 0; y < end - first; ++y) {
                countRow(state, rows + static_cast<size_t>(y) * state.rowBytes, task->black.data());
            }
        }
        greysOfBand(state.grid, band, task->black.data(), state.invert,
                    chunk.greys.data() + static_cast<size_t>(band - chunk.firstBand) * state.grid.width);
    }
    taskTrackerMarkDone(task->tracker, &task->done);
}

struct ParallelCount {
    PreviewState *state;
    WorkerPool *pool;
    TaskTracker *tracker;
    CountChunk chunks[2];
    int filling = 0;
};

// The bands from `first` that fit in one chunk (at least one).
int32_t chunkEnd(const PreviewState &state, int32_t first) {
    int32_t end = first + 1;
    const size_t firstRow = static_cast<size_t>(state.grid.y0[first]);
    while (end < state.grid.height && end - first < MOST_CHUNK_BANDS &&
           (static_cast<size_t>(state.grid.y0[end + 1]) - firstRow) * state.rowBytes <= CHUNK_BYTES) {
        ++end;
    }
    return end;
}

void planChunk(ParallelCount *count, CountChunk *chunk, int32_t firstBand) {
    const PreviewState &state = *count->state;
    chunk->firstBand = firstBand;
    chunk->endBand = firstBand < state.grid.height ? chunkEnd(state, firstBand) : firstBand;
    chunk->firstRow = state.grid.y0[firstBand];
    chunk->taskCount = 0;
}

// Waits for the chunk's tasks, then writes its preview rows.
bool finishChunk(ParallelCount *count, CountChunk *chunk) {
    for (int i = 0; i < chunk->taskCount; ++i) taskTrackerWait(count->tracker, &chunk->tasks[i].done);
    const size_t width = static_cast<size_t>(count->state->grid.width);
    for (int32_t band = chunk->firstBand; band < chunk->endBand && chunk->taskCount > 0; ++band) {
        if (!writePngRow(count->state, chunk->greys.data() + static_cast<size_t>(band - chunk->firstBand) * width)) {
            return false;
        }
    }
    chunk->taskCount = 0;
    return true;
}

void startChunk(ParallelCount *count, CountChunk *chunk) {
    const int32_t bands = chunk->endBand - chunk->firstBand;
    const int tasks = std::min({MOST_CHUNK_TASKS, workerPoolSize(count->pool), static_cast<int>(bands)});
    // (readCountingOnWorkers gave that many tasks their counts.)
    for (int i = 0; i < tasks; ++i) {
        CountTask &task = chunk->tasks[i];
        task.state = count->state;
        task.chunk = chunk;
        task.firstBand = chunk->firstBand + static_cast<int32_t>(static_cast<int64_t>(bands) * i / tasks);
        task.endBand = chunk->firstBand + static_cast<int32_t>(static_cast<int64_t>(bands) * (i + 1) / tasks);
        task.tracker = count->tracker;
        task.done = false;
        if (!workerPoolSubmit(count->pool, countTask, &task)) countTask(&task, 0);
    }
    chunk->taskCount = tasks;
}

int32_t takeRowForWorkers(void *user, int32_t y, const uint8_t *row) {
    ParallelCount *count = static_cast<ParallelCount *>(user);
    CountChunk *chunk = &count->chunks[count->filling];
    memcpy(chunk->rows.data() + static_cast<size_t>(y - chunk->firstRow) * count->state->rowBytes, row,
           count->state->rowBytes);
    if (y + 1 < count->state->grid.y0[chunk->endBand]) return 1;
    startChunk(count, chunk);
    count->filling = 1 - count->filling;
    CountChunk *next = &count->chunks[count->filling];
    if (!finishChunk(count, next)) return -1;
    planChunk(count, next, chunk->endBand);
    return 1;
}

// Worth the workers when a chunk holds several preview rows.
bool countOnWorkers(const PreviewState &state, WorkerPool *pool) {
    if (pool == nullptr || workerPoolSize(pool) < 2 || state.grid.height < 2) return false;
    const size_t tallest = static_cast<size_t>(state.grid.y0[1] - state.grid.y0[0]) + 1;
    return tallest * state.rowBytes * 4 <= CHUNK_BYTES;
}

bool readCountingOnWorkers(IhlReader *reader, PreviewState *state, WorkerPool *pool, IhlError *error) {
    ParallelCount count;
    count.state = state;
    count.pool = pool;
    count.tracker = taskTrackerCreate(pool);
    const size_t width = static_cast<size_t>(state->grid.width);
    const int tasks = std::min(MOST_CHUNK_TASKS, workerPoolSize(pool));
    for (CountChunk &chunk : count.chunks) {
        chunk.rows.resize(std::min(CHUNK_BYTES, static_cast<size_t>(state->grid.y0.back()) * state->rowBytes));
        chunk.greys.resize(static_cast<size_t>(MOST_CHUNK_BANDS) * width);
        for (int i = 0; i < tasks; ++i) {
            chunk.tasks[i].black.resize(width);
            if (sumsByColumn(*state)) {
                chunk.tasks[i].before.resize(state->rowBytes);
                chunk.tasks[i].after.resize(state->rowBytes);
                chunk.tasks[i].packedBefore.resize(state->rowBytes / 8);
                chunk.tasks[i].packedAfter.resize(state->rowBytes / 8);
            }
        }
    }
    planChunk(&count, &count.chunks[0], 0);
    count.chunks[1].taskCount = 0;
    bool read = ihlReadAll(reader, takeRowForWorkers, &count, error) == IHL_OK;
    // The last chunk, or the one under way when the read failed: its tasks
    // end before their chunk goes.
    CountChunk *last = &count.chunks[count.filling];
    if (read && last->firstBand < last->endBand) startChunk(&count, last);
    const bool other = finishChunk(&count, &count.chunks[1 - count.filling]);
    const bool written = finishChunk(&count, last);
    taskTrackerDestroy(count.tracker);
    return read && other && written;
}

bool startPng(PreviewState *state, int fd, int colourType = PNG_COLOR_TYPE_GRAY) {
    state->file = streamOnDuplicate(fd);
    if (state->file == nullptr) {
        state->error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->errors, previewPngError, previewPngWarning);
    state->info = state->png != nullptr ? png_create_info_struct(state->png) : nullptr;
    if (state->info == nullptr) {
        state->error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_init_io(state->png, state->file);
    // A preview is small and made by the thousand: quick compression, one
    // filter for every row (libpng's choice among the five, row by row,
    // took longer than the decoding's last bands) and runs of bytes, which
    // the up filter leaves where paper is white.
    png_set_compression_level(state->png, 1);
    png_set_filter(state->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(state->png, Z_RLE);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(state->grid.width),
                 static_cast<png_uint_32>(state->grid.height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);
    return true;
}

bool finishPng(PreviewState *state) {
    if (setjmp(png_jmpbuf(state->png))) {
        state->error = std::string("PNG: ") + state->errors.message;
        return false;
    }
    png_write_end(state->png, nullptr);
    const bool closed = fclose(state->file) == 0;
    state->file = nullptr;
    if (!closed) state->error = std::string("cannot write: ") + strerror(errno);
    return closed;
}

void releasePng(PreviewState *state) {
    if (state->png != nullptr) png_destroy_write_struct(&state->png, &state->info);
    if (state->file != nullptr) fclose(state->file);
    state->file = nullptr;
}

// ---- Previews of samples ----------------------------------------------------

// A preview of grey, colour and grid samples: each preview pixel the mean
// of the source pixels it covers, as 8-bit grey (grey and grids) or RGB
// (palette, RGB and CMYK). 8-bit grey is shown as it is; wider and signed
// integers and floats (elevation grids and the like) stretched from their
// lowest value to their highest, which a first read of the file finds.
struct SamplePreview {
    PixelLayout layout;
    int32_t width = 0;              // the source's
    int32_t channels = 1;           // of the preview: 1 grey, 3 RGB
    bool stretched = false;
    double low = 0, high = 0;       // the range stretched over
    bool seen = false;              // a finite value was found
    std::vector<int32_t> boxOfPixel;
    std::vector<double> sums;       // channels per preview column, in the band under way
    std::vector<uint32_t> counts;   // pixels with a value per preview column
    std::vector<uint8_t> row;       // one preview row
    PreviewState *png;
};

// The value of sample `index` of a row, as a number.
double sampleValue(const PixelLayout &layout, const uint8_t *row, size_t index) {
    const uint8_t *at = row + index * static_cast<size_t>(layout.bitsPerSample / 8);
    switch (layout.bitsPerSample) {
        case 8: return layout.sampleFormat == IHL_SAMPLE_SIGNED ? static_cast<int8_t>(*at) : *at;
        case 16: {
            uint16_t v;
            memcpy(&v, at, 2);
            return layout.sampleFormat == IHL_SAMPLE_SIGNED ? static_cast<int16_t>(v) : v;
        }
        case 32: {
            if (layout.sampleFormat == IHL_SAMPLE_FLOAT) {
                float f;
                memcpy(&f, at, 4);
                return f;
            }
            uint32_t v;
            memcpy(&v, at, 4);
            return layout.sampleFormat == IHL_SAMPLE_SIGNED ? static_cast<int32_t>(v) : v;
        }
        default: {
            double d;
            memcpy(&d, at, 8);
            return d;
        }
    }
}

// The lowest and highest finite values, for the stretch.
int32_t findRange(void *user, int32_t, const uint8_t *row) {
    SamplePreview *preview = static_cast<SamplePreview *>(user);
    for (int32_t x = 0; x < preview->width; ++x) {
        const double v = sampleValue(preview->layout, row, static_cast<size_t>(x));
        if (!std::isfinite(v)) continue;
        if (!preview->seen || v < preview->low) preview->low = v;
        if (!preview->seen || v > preview->high) preview->high = v;
        preview->seen = true;
    }
    return 1;
}

// A pixel as the preview shows it, 0 to 255 each channel; false where it
// has no value (not a number).
bool previewPixel(const SamplePreview &preview, const uint8_t *row, int32_t x, double *rgb) {
    const PixelLayout &layout = preview.layout;
    const size_t first = static_cast<size_t>(x) * static_cast<size_t>(layout.samplesPerPixel);
    if (isPalette(layout)) {
        for (int c = 0; c < 3; ++c) rgb[c] = layout.colourTable[row[x]][c];
    } else if (layout.colour == IHL_COLOUR_CMYK) {
        const double k = 255.0 - row[first + 3];
        for (int c = 0; c < 3; ++c) rgb[c] = (255.0 - row[first + c]) * k / 255.0;
    } else if (isRgb(layout)) {
        for (int c = 0; c < 3; ++c) rgb[c] = row[first + c];
    } else {
        const double v = sampleValue(layout, row, first);
        if (!std::isfinite(v)) return false;
        const double span = preview.high - preview.low;
        rgb[0] = !preview.stretched ? v : span > 0 ? (v - preview.low) * 255.0 / span : 128.0;
    }
    return true;
}

bool writeSampleBand(SamplePreview *preview, bool invert) {
    const int32_t columns = static_cast<int32_t>(preview->counts.size());
    for (int32_t X = 0; X < columns; ++X) {
        for (int32_t c = 0; c < preview->channels; ++c) {
            const uint32_t count = preview->counts[X];
            const double mean = count > 0 ? preview->sums[static_cast<size_t>(X) * preview->channels + c] / count : 0;
            const int grey = static_cast<int>(mean + 0.5);
            const uint8_t value = static_cast<uint8_t>(grey < 0 ? 0 : grey > 255 ? 255 : grey);
            preview->row[static_cast<size_t>(X) * preview->channels + c] = invert ? 255 - value : value;
        }
    }
    std::fill(preview->sums.begin(), preview->sums.end(), 0.0);
    std::fill(preview->counts.begin(), preview->counts.end(), 0);
    return writePngRow(preview->png, preview->row.data());
}

// 8-bit grey and RGB rows added as they are, a whole box of a row at a
// time: the common sheets, several times quicker than through previewPixel.
void addEightBitRow(SamplePreview *preview, const uint8_t *row) {
    const std::vector<int32_t> &x0 = preview->png->grid.x0;
    const int32_t channels = preview->channels;
    const int32_t columns = static_cast<int32_t>(preview->counts.size());
    for (int32_t X = 0; X < columns; ++X) {
        uint32_t sums[3] = {0, 0, 0};
        const uint8_t *p = row + static_cast<size_t>(x0[X]) * channels;
        const int32_t pixels = x0[X + 1] - x0[X];
        for (int32_t x = 0; x < pixels; ++x, p += channels) {
            for (int32_t c = 0; c < channels; ++c) sums[c] += p[c];
        }
        for (int32_t c = 0; c < channels; ++c) preview->sums[static_cast<size_t>(X) * channels + c] += sums[c];
        preview->counts[X] += static_cast<uint32_t>(pixels);
    }
}

int32_t addSampleRow(void *user, int32_t y, const uint8_t *row) {
    SamplePreview *preview = static_cast<SamplePreview *>(user);
    PreviewState *state = preview->png;
    double rgb[3];
    const PixelLayout &layout = preview->layout;
    if (isEightBitPicture(layout) && !isPalette(layout)) {
        addEightBitRow(preview, row);
    } else {
        for (int32_t x = 0; x < preview->width; ++x) {
            if (!previewPixel(*preview, row, x, rgb)) continue;
            const size_t box = static_cast<size_t>(preview->boxOfPixel[x]);
            for (int32_t c = 0; c < preview->channels; ++c) preview->sums[box * preview->channels + c] += rgb[c];
            ++preview->counts[box];
        }
    }
    if (y + 1 == state->grid.y0[state->band + 1]) {
        if (!writeSampleBand(preview, state->invert)) return -1;
        ++state->band;
    }
    return 1;
}

bool stretchesSamples(const PixelLayout &layout) {
    return layout.colour == IHL_COLOUR_GREY && !hasUnsignedSamples(layout, 8);
}

// The preview's PNG from `reader`'s rows (read twice for a stretch).
bool previewSamples(IhlReader *reader, const IhlInfo &info, PreviewState *state, int fd, IhlError *error) {
    SamplePreview preview;
    preview.layout = pixelLayoutOf(info);
    preview.width = info.width;
    preview.channels = preview.layout.colour == IHL_COLOUR_GREY ? 1 : 3;
    preview.stretched = stretchesSamples(preview.layout);
    preview.png = state;
    preview.boxOfPixel.resize(static_cast<size_t>(info.width));
    for (int32_t X = 0; X < state->grid.width; ++X) {
        for (int32_t x = state->grid.x0[X]; x < state->grid.x0[X + 1]; ++x) preview.boxOfPixel[x] = X;
    }
    preview.sums.assign(static_cast<size_t>(state->grid.width) * preview.channels, 0.0);
    preview.counts.assign(static_cast<size_t>(state->grid.width), 0);
    preview.row.resize(static_cast<size_t>(state->grid.width) * preview.channels);
    if (preview.stretched) {
        if (ihlReadAll(reader, findRange, &preview, error) != IHL_OK) return false;
        if (ihlRewind(reader, error) != IHL_OK) return false;
    }
    if (!startPng(state, fd, preview.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB)) return false;
    return ihlReadAll(reader, addSampleRow, &preview, error) == IHL_OK;
}

Outcome failed(const std::string &message, bool fileSystem) {
    Outcome outcome;
    outcome.ok = false;
    outcome.message = message;
    outcome.fileSystem = fileSystem;
    return outcome;
}

}  // namespace

PreviewGrid previewGrid(int32_t width, int32_t height, int32_t side) {
    PreviewGrid grid;
    const int32_t longer = width > height ? width : height;
    if (longer <= side) {
        grid.width = width;
        grid.height = height;
    } else {
        // Rounded, and never below one pixel for a very long thin sheet.
        grid.width = static_cast<int32_t>((static_cast<int64_t>(width) * side + longer / 2) / longer);
        grid.height = static_cast<int32_t>((static_cast<int64_t>(height) * side + longer / 2) / longer);
        if (grid.width < 1) grid.width = 1;
        if (grid.height < 1) grid.height = 1;
    }
    grid.x0 = boxBounds(width, grid.width);
    grid.y0 = boxBounds(height, grid.height);
    return grid;
}

Outcome decodePreview(const std::string &in, const std::string &out, int32_t side, const ConvertSettings &settings,
                      WorkerPool *pool) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(in.c_str(), &reader, &info, &error) != IHL_OK) return failed(error.message, error.systemError != 0);
    // A tiled file's unstored tiles cost it next to nothing: its size is held
    // to the budget, as for any decode.
    if (info.tileSize > 0 && ihlCheckPixels(info.width, info.height, settings.maxPixels, &error) != IHL_OK) {
        ihlClose(reader);
        return failed("tiled file: " + std::string(error.message), false);
    }
    ihlSetThreads(reader, bandThreads(settings, pool));
    PreviewState state;
    state.grid = previewGrid(info.width, info.height, side);
    state.rowBytes = rowBytesFor(info.width);
    if (state.rowBytes <= MOST_MAPPED_ROW_BYTES) state.columns = columnMap(state.grid.x0, info.width);
    state.invert = settings.invert;
    state.black.assign(static_cast<size_t>(state.grid.width), 0);
    state.greys.resize(static_cast<size_t>(state.grid.width));
    IhlOutput output;
    Outcome outcome;
    const bool samples = !isBitonal(pixelLayoutOf(info));
    if (ihlOutputCreate(out.c_str(), &output, &error) != IHL_OK) {
        outcome = failed(out + ": " + error.message, true);
    } else if (samples) {
        error.message[0] = '\0';
        if (!previewSamples(reader, info, &state, output.fd, &error)) {
            outcome = state.error.empty() ? failed(error.message, error.systemError != 0)
                                          : failed(out + ": " + state.error, true);
        } else if (!finishPng(&state)) {
            outcome = failed(out + ": " + state.error, true);
        } else {
            commitWithDigest(&output, out, settings.digest, &outcome);
        }
        releasePng(&state);
        ihlOutputDiscard(&output);
    } else {
        if (!startPng(&state, output.fd)) {
            outcome = failed(out + ": " + state.error, true);
        } else if (countOnWorkers(state, pool) ? !readCountingOnWorkers(reader, &state, pool, &error)
                                               : ihlReadAll(reader, takeRow, &state, &error) != IHL_OK) {
            outcome = state.error.empty() ? failed(error.message, error.systemError != 0)
                                          : failed(out + ": " + state.error, true);
        } else if (!finishPng(&state)) {
            outcome = failed(out + ": " + state.error, true);
        } else {
            commitWithDigest(&output, out, settings.digest, &outcome);
        }
        releasePng(&state);
        ihlOutputDiscard(&output);
    }
    ihlClose(reader);
    outcome.width = state.grid.width;
    outcome.height = state.grid.height;
    return outcome;
}
