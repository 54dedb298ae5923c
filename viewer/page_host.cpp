// The page's host of the module, compiled to WebAssembly: the opened file's
// bytes stay with the page, and the host layer reads them as a stream
// through the page's kernel, as every host of the layer reads a file: it
// probes them and decodes them (strips or tiles) into one bitmap at one bit
// per pixel, or, for grey, palette, colour and grids, into their samples as
// the layer hands them over. The page's frames are drawn from that bitmap
// or those samples and their reduced levels at the scale shown. A refused
// file leaves the drawing shown before.
#include "viewer/page_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/header_fields.h"
#include "bridge/messages.h"
#include "bridge/tiled_reader.h"
#include "bridge/tiles.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

// What the page calls, by name; natively (for the tests) plain C functions.
// clang-format off
#if defined(__wasm__)
#  define PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name)))
#  define PAGE_IMPORT(name) extern "C" __attribute__((import_module("page"), import_name(#name)))
#else
#  define PAGE_EXPORT(name) extern "C"
#  define PAGE_IMPORT(name) extern "C"
#endif
// clang-format on

// The opened file, which the page keeps: count bytes from offset into out.
PAGE_IMPORT(readFile) void pageReadFile(uint32_t offset, uint8_t *out, uint32_t count);

namespace {

// --- the page's file as a stream --------------------------------------------

struct PageFile {
    uint32_t size;
    uint32_t position;
};

int64_t readPageFile(void *user, void *buffer, int64_t count) {
    PageFile *file = static_cast<PageFile *>(user);
    const uint32_t left = file->position < file->size ? file->size - file->position : 0;
    const uint32_t wanted = count < static_cast<int64_t>(left) ? static_cast<uint32_t>(count) : left;
    if (wanted > 0) pageReadFile(file->position, static_cast<uint8_t *>(buffer), wanted);
    file->position += wanted;
    return wanted;
}

int32_t seekPageFile(void *user, int64_t offset) {
    PageFile *file = static_cast<PageFile *>(user);
    if (offset < 0 || offset > static_cast<int64_t>(file->size)) return -1;
    file->position = static_cast<uint32_t>(offset);
    return 0;
}

int64_t pageFileSize(void *user) {
    return static_cast<PageFile *>(user)->size;
}

void releaseDrawing(PageDrawing *drawing) {
    free(drawing->image);
    free(drawing->cells);
    free(drawing->picture.pixels);
    free(drawing->picture.row);
    memset(drawing, 0, sizeof *drawing);
}

// --- the reduced levels' shapes -----------------------------------------------

int32_t largestPowerOfTwoIn(int32_t n) {
    int32_t p = 1;
    while (p <= n / 2) p *= 2;
    return p;
}

// Level `index`'s cells hold as many pixels as a square of
// FIRST_CELL_SIZE << index pixels on a side: that square where the sheet
// is as tall and as wide, else laid along the sheet, as short (or narrow)
// as the sheet is, in whole bytes across. So a sheet of one row costs 2
// bytes per 64 of its pixels at level 0, as a tall one does, not per 8;
// and each level's cells are whole cells of the level before.
void levelCellSize(int32_t width, int32_t height, int32_t index, int32_t *cellWidth, int32_t *cellHeight) {
    const int32_t side = FIRST_CELL_SIZE << index, area = side * side;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (height < side && height <= width) {
        *cellHeight = largestPowerOfTwoIn(height);
        *cellWidth = area / *cellHeight;
    } else if (width < side) {
        const int32_t across = largestPowerOfTwoIn(width);
        *cellWidth = across > FIRST_CELL_SIZE ? across : FIRST_CELL_SIZE;
        *cellHeight = area / *cellWidth;
    } else {
        *cellWidth = *cellHeight = side;
    }
}

int32_t cellsAlong(int32_t pixels, int32_t cell) {
    return static_cast<int32_t>((static_cast<int64_t>(pixels) + cell - 1) / cell);
}

// Lays out the levels of a width x height sheet, their cells not yet
// taken; the cells of all of them.
uint64_t planLevels(int32_t width, int32_t height, ReducedLevel *levels) {
    uint64_t cells = 0;
    for (int32_t i = 0; i < REDUCED_LEVELS; ++i) {
        ReducedLevel *level = &levels[i];
        levelCellSize(width, height, i, &level->cellWidth, &level->cellHeight);
        level->width = cellsAlong(width, level->cellWidth);
        level->height = cellsAlong(height, level->cellHeight);
        level->cells = nullptr;
        cells += static_cast<uint64_t>(level->width) * static_cast<uint64_t>(level->height);
    }
    return cells;
}

bool isBitonal(const IhlInfo *info) {
    return info->bitsPerSample == 1;
}

// --- a picture's levels --------------------------------------------------------

int32_t halved(int32_t pixels) {
    return pixels / 2 + pixels % 2;
}

// Lays out a picture's halvings, down to one pixel each way (or
// PICTURE_LEVELS of them), their pixels not yet taken; the pixels of all.
uint64_t planPictureLevels(int32_t width, int32_t height, PictureLevel *levels, int32_t *made) {
    uint64_t pixels = 0;
    int32_t count = 0;
    while (count < PICTURE_LEVELS && (width > 1 || height > 1)) {
        width = halved(width);
        height = halved(height);
        PictureLevel *level = &levels[count++];
        level->halvings = count;
        level->width = width;
        level->height = height;
        level->pixels = nullptr;
        pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    }
    *made = count;
    return pixels;
}

// --- what a file costs the page ----------------------------------------------

// The bitmap ends with a few spare bytes: the counted drawing reads each
// row through a 32-bit window that may reach past the last row's end.
constexpr size_t WINDOW_SLACK = 4;

// The frame's column tables: four words of places, a share and a count.
constexpr uint64_t COLUMN_TABLE_BYTES = 4 * sizeof(int32_t) + sizeof(float) + sizeof(uint32_t);
constexpr uint64_t FRAME_BYTES =
    static_cast<uint64_t>(PAGE_FRAME_MAX_PIXELS) * sizeof(uint32_t) + PAGE_FRAME_MAX_SIDE * COLUMN_TABLE_BYTES;

// The module's chunks, the layer's records and up to a megabyte of rows
// it reads ahead of a caller pulling them.
constexpr uint64_t READING_SLACK = 4ull << 20;
// A strip file's reader keeps at least two rows for reading ahead, from
// the open on, and the module decodes each into a row of its own.
constexpr uint64_t STRIP_READING_ROWS = 3;
// A tiled file's reader holds bands of a row of tiles, as many as keep the
// one worker of a page busy (two ahead of the one read) within
// TILE_BANDS_HELD_BYTES_MAX, and one at the least; each with its table of
// columns; and rows of tiles' data, read whole, up to twice
// TILE_ROW_DATA_MAX in flight.
constexpr uint64_t TILE_BANDS_AT_MOST = 3;
constexpr uint64_t TILE_COLUMN_BYTES = 64;

uint64_t readingBytes(const IhlInfo *info) {
    const uint64_t rowBytes = static_cast<uint64_t>(info->rowBytes);
    if (info->tileSize <= 0) return STRIP_READING_ROWS * rowBytes + READING_SLACK;
    const uint64_t stride = (rowBytes + TILE_BAND_ALIGN - 1) / TILE_BAND_ALIGN * TILE_BAND_ALIGN;
    const uint64_t rows = static_cast<uint64_t>(info->tileSize < info->height ? info->tileSize : info->height);
    const uint64_t perBand = rows * stride + TILE_COLUMN_BYTES * static_cast<uint64_t>(info->tilesAcross);
    uint64_t bands = TILE_BANDS_HELD_BYTES_MAX / perBand;
    if (bands > TILE_BANDS_AT_MOST) bands = TILE_BANDS_AT_MOST;
    if (bands < 1) bands = 1;
    const uint64_t fileBytes = info->fileSize > 0 ? static_cast<uint64_t>(info->fileSize) : 0;
    const uint64_t data = fileBytes < 2ull * TILE_ROW_DATA_MAX ? fileBytes : 2ull * TILE_ROW_DATA_MAX;
    const uint64_t pixelBits = static_cast<uint64_t>(info->samplesPerPixel) * static_cast<uint64_t>(info->bitsPerSample);
    const uint64_t tileRow = (static_cast<uint64_t>(info->tileSize) * pixelBits + 7) / 8;
    return bands * perBand + data + tileRow + TILE_READ_AHEAD + READING_SLACK;
}

uint64_t spendWithoutKept(const PageSpend *spend) {
    return spend->bitmap + spend->views + spend->reading + spend->frame;
}

// A picture's views: its halvings, and the row of colours a save asks for.
uint64_t pictureViewBytes(const IhlInfo *info) {
    PictureLevel levels[PICTURE_LEVELS];
    int32_t made = 0;
    const uint64_t pixels = planPictureLevels(info->width, info->height, levels, &made);
    return (pixels + static_cast<uint64_t>(info->width)) * sizeof(uint32_t);
}

PageSpend spendFor(const PageHost *host, const IhlInfo *info) {
    PageSpend spend;
    const uint64_t stride = static_cast<uint64_t>(info->rowBytes);
    spend.bitmap = stride * static_cast<uint64_t>(info->height) + WINDOW_SLACK;
    ReducedLevel levels[REDUCED_LEVELS];
    spend.views = isBitonal(info) ? planLevels(info->width, info->height, levels) * sizeof(uint16_t)
                                  : pictureViewBytes(info);
    spend.reading = readingBytes(info);
    spend.frame = FRAME_BYTES;
    spend.kept = host->shown.bytes;
    return spend;
}

// A sheet the page cannot hold at all is refused, nothing spent on it; one
// it cannot hold beside the drawing shown has that drawing let go first.
int32_t judgeSpend(PageHost *host, const IhlInfo *info) {
    host->need = spendFor(host, info);
    const PageSpend *need = &host->need;
    const uint64_t alone = spendWithoutKept(need);
    if (alone > host->spendLimit) {
        return failWith(&host->error, FLT_NO_MEMORY, 0,
                        "a sheet of %d x %d pixels needs %llu bytes (%llu for the %s, %llu for its reduced "
                        "views, %llu to read it, %llu for the frame), more than the %llu the page spends",
                        info->width, info->height, static_cast<unsigned long long>(alone),
                        static_cast<unsigned long long>(need->bitmap), isBitonal(info) ? "bitmap" : "samples",
                        static_cast<unsigned long long>(need->views),
                        static_cast<unsigned long long>(need->reading), static_cast<unsigned long long>(need->frame),
                        static_cast<unsigned long long>(host->spendLimit));
    }
    if (alone + need->kept > host->spendLimit) {
        releaseDrawing(&host->shown);
        host->need.kept = 0;
    }
    return IHL_OK;
}

// A strip file's reader takes rows' worth of memory as it opens, so its
// header's claim is judged first. Any other file, and a claim the layer
// refuses by itself (more rows than the file holds), goes straight to the
// layer, for its own words; a tiled file's open takes no rows.
int32_t judgeHeader(PageHost *host, uint32_t fileSize) {
    uint8_t header[HEADER_READ_SIZE];
    if (fileSize < sizeof header) return IHL_OK;
    pageReadFile(0, header, sizeof header);
    if (ihlIdentify(header, sizeof header) != IHL_KIND_STRIPS) return IHL_OK;
    IhlInfo claimed;
    readHeaderFields(header, fileSize, &claimed);
    if (claimed.width <= 0 || claimed.height <= 0 || claimed.height > mostRowsFileCanHold(&claimed)) return IHL_OK;
    return judgeSpend(host, &claimed);
}

// --- the bitmap ---------------------------------------------------------------

// Every row is written by the decode before it is shown, so the bitmap is
// not cleared: memory the size a header claims is only touched as far as
// its rows decode, and a file that claims a vast sheet and fails early
// costs next to nothing. What is judged is taken: should the page's memory
// still fall short, the drawing shown is let go for the new one.
void *takeMemory(PageHost *host, size_t count, size_t size, bool cleared) {
    void *block = cleared ? calloc(count, size) : malloc(count * size);
    if (block == nullptr && host->shown.image != nullptr) {
        releaseDrawing(&host->shown);
        host->need.kept = 0;
        block = cleared ? calloc(count, size) : malloc(count * size);
    }
    return block;
}

int32_t allocateImage(PageHost *host, PageDrawing *next) {
    // Judged within the page's limit, so within 32 bits.
    next->stride = static_cast<uint32_t>(next->info.rowBytes);
    const size_t bytes = static_cast<size_t>(host->need.bitmap) - WINDOW_SLACK;
    next->image = static_cast<uint8_t *>(takeMemory(host, bytes + WINDOW_SLACK, 1, false));
    if (next->image == nullptr) {
        return failWith(&host->error, FLT_NO_MEMORY, 0, "out of memory for an image of %d x %d pixels (%llu bytes)",
                        next->info.width, next->info.height, static_cast<unsigned long long>(bytes));
    }
    next->bytes = host->need.bitmap;
    memset(next->image + bytes, 0, WINDOW_SLACK);
    return IHL_OK;
}

int32_t keepRow(void *user, int32_t rowIndex, const uint8_t *row) {
    PageDrawing *next = static_cast<PageDrawing *>(user);
    memcpy(next->image + static_cast<size_t>(rowIndex) * next->stride, row, next->stride);
    return 1;
}

// The file through the host layer, strips or tiles alike, judged by its
// header before the layer reads it and by what the layer found before
// anything is taken for it.
int32_t decodeFile(PageHost *host, uint32_t fileSize, PageDrawing *next) {
    int32_t result = judgeHeader(host, fileSize);
    if (result != IHL_OK) return result;
    PageFile file = {fileSize, 0};
    const IhlStream stream = {&file, readPageFile, nullptr, seekPageFile, pageFileSize};
    IhlReader *reader = nullptr;
    result = ihlOpenStream(&stream, &reader, &next->info, &host->error);
    if (result != IHL_OK) return result;
    result = judgeSpend(host, &next->info);
    if (result == IHL_OK) result = allocateImage(host, next);
    if (result == IHL_OK) result = ihlReadAll(reader, keepRow, next, &host->error);
    ihlClose(reader);
    return result;
}

// --- reduced levels ----------------------------------------------------------

// Level 0 counts the black pixels of each cell in the bitmap, a cell being
// cellWidth / 8 bytes of each of cellHeight rows; each further level sums
// whole cells of the one before. Taken after the reader has let go of its
// rows, where they were.
int32_t allocateLevels(PageHost *host, PageDrawing *drawing) {
    const uint64_t cells = planLevels(drawing->info.width, drawing->info.height, drawing->levels);
    drawing->cells = static_cast<uint16_t *>(takeMemory(host, static_cast<size_t>(cells), sizeof(uint16_t), true));
    if (drawing->cells == nullptr) return failWith(&host->error, FLT_NO_MEMORY, 0, "out of memory for the reduced views");
    uint16_t *at = drawing->cells;
    for (ReducedLevel &level : drawing->levels) {
        level.cells = at;
        at += static_cast<size_t>(level.width) * static_cast<size_t>(level.height);
    }
    drawing->bytes += cells * sizeof(uint16_t);
    return IHL_OK;
}

void countFirstLevel(PageDrawing *drawing) {
    ReducedLevel *level = &drawing->levels[0];
    const int32_t byteShift = __builtin_ctz(static_cast<uint32_t>(level->cellWidth / 8));
    for (int32_t y = 0; y < drawing->info.height; ++y) {
        const uint8_t *row = drawing->image + static_cast<size_t>(y) * drawing->stride;
        uint16_t *cells = level->cells + static_cast<size_t>(y / level->cellHeight) * level->width;
        for (uint32_t b = 0; b < drawing->stride; ++b)
            cells[b >> byteShift] = static_cast<uint16_t>(cells[b >> byteShift] + __builtin_popcount(row[b]));
    }
}

void sumLevel(PageDrawing *drawing, int32_t index) {
    const ReducedLevel *below = &drawing->levels[index - 1];
    ReducedLevel *level = &drawing->levels[index];
    const int32_t across = level->cellWidth / below->cellWidth, down = level->cellHeight / below->cellHeight;
    for (int32_t y = 0; y < below->height; ++y) {
        const uint16_t *from = below->cells + static_cast<size_t>(y) * below->width;
        uint16_t *to = level->cells + static_cast<size_t>(y / down) * level->width;
        for (int32_t x = 0; x < below->width; ++x) to[x / across] = static_cast<uint16_t>(to[x / across] + from[x]);
    }
}

int32_t makeLevels(PageHost *host, PageDrawing *drawing) {
    const int32_t result = allocateLevels(host, drawing);
    if (result != IHL_OK) return result;
    countFirstLevel(drawing);
    for (int32_t i = 1; i < REDUCED_LEVELS; ++i) sumLevel(drawing, i);
    drawing->levelsMade = REDUCED_LEVELS;
    return IHL_OK;
}

// --- drawing -----------------------------------------------------------------

constexpr uint32_t BACKDROP = PAGE_BACKDROP;
constexpr int32_t SHADES = 256;

uint32_t grey(int32_t level) {
    const uint32_t g = static_cast<uint32_t>(level);
    return 0xFF000000u | (g << 16) | (g << 8) | g;
}

// Colours by the share of black under a frame pixel, 0 to SHADES - 1. A
// line one pixel wide covers 1 / r of a pixel that shows r x r of them:
// the share is raised by r / 2 so that it stays a visible grey.
void makeShades(uint32_t *shades, double r, int32_t invert) {
    const double boost = r / 2 > 1 ? r / 2 : 1;
    for (int32_t k = 0; k < SHADES; ++k) {
        double dark = k / double(SHADES - 1) * boost;
        if (dark > 1) dark = 1;
        const int32_t ink = static_cast<int32_t>(dark * 255 + 0.5);
        shades[k] = grey(invert ? ink : 255 - ink);
    }
}

int64_t floorOf(double v) {
    const double limit = 1e15;  // far past any sheet, and exact in a double
    if (v < -limit) v = -limit;
    if (v > limit) v = limit;
    const int64_t i = static_cast<int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

int32_t floorIndex(double v) {
    const int64_t i = floorOf(v);
    return i < INT32_MIN ? INT32_MIN : i > INT32_MAX ? INT32_MAX : static_cast<int32_t>(i);
}

// Source span [from, to) of frame pixel i, in cells of `cell` pixels,
// clipped to `limit` cells; empty (from == to) outside the sheet.
void spanOf(double origin, double r, int32_t i, int32_t cell, int32_t limit, int32_t *from, int32_t *to) {
    int64_t f = floorOf((origin + i * r) / cell), t = floorOf((origin + (i + 1) * r) / cell);
    if (t <= f) t = f + 1;
    if (f < 0) f = 0;
    if (t > limit) t = limit;
    if (t < f) t = f;
    *from = static_cast<int32_t>(f);
    *to = static_cast<int32_t>(t);
}

// At 1:1 and closer: the pixel under each frame pixel's centre.
void drawPixels(PageHost *host, const FrameView *view, uint32_t ink, uint32_t paper) {
    int32_t *columns = host->frameColumns;
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        const int32_t x = floorIndex(view->originX + (i + 0.5) / view->scale);
        columns[i] = x >= 0 && x < host->shown.info.width ? x : -1;
    }
    for (int32_t j = 0; j < host->frameHeight; ++j) {
        uint32_t *out = host->frame + static_cast<size_t>(j) * host->frameWidth;
        const int32_t y = floorIndex(view->originY + (j + 0.5) / view->scale);
        if (y < 0 || y >= host->shown.info.height) {
            for (int32_t i = 0; i < host->frameWidth; ++i) out[i] = BACKDROP;
            continue;
        }
        const uint8_t *row = host->shown.image + static_cast<size_t>(y) * host->shown.stride;
        for (int32_t i = 0; i < host->frameWidth; ++i) {
            const int32_t x = columns[i];
            out[i] = x < 0 ? BACKDROP : (row[x >> 3] & BIT_MASKS[x & 7]) ? ink : paper;
        }
    }
}

uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The black pixels of bits [from, to) of a row.
uint32_t countSpan(const uint8_t *row, int32_t from, int32_t to) {
    uint32_t count = 0;
    int32_t x = from;
    for (; x < to && (x & 7) != 0; ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1u;
    for (; x + 32 <= to; x += 32) count += static_cast<uint32_t>(__builtin_popcount(load32(row + (x >> 3))));
    for (; x + 8 <= to; x += 8) count += static_cast<uint32_t>(__builtin_popcount(row[x >> 3]));
    for (; x < to; ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1u;
    return count;
}

// Zoomed out less than the first level's cells: the black pixels of each
// frame pixel's block counted in the bitmap, row after row: through a
// 32-bit window of each row where the block is 24 pixels wide at most (a
// count needs no byte order: the window's mask is kept in the order the
// bytes are loaded in), else bit by bit and word by word (a sheet shorter
// than a cell, whose cells are wider).
void drawCountedPixels(PageHost *host, const FrameView *view, const uint32_t *shades) {
    const double r = 1 / view->scale;
    int32_t *columns = host->frameColumns;  // fours: first byte, mask (0: counted), first and end pixel
    float *columnShare = host->frameShare;
    uint32_t *counts = host->frameCounts;
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        int32_t from = 0, to = 0;
        spanOf(view->originX, r, i, 1, host->shown.info.width, &from, &to);
        const uint32_t bits = static_cast<uint32_t>(to - from);
        const uint32_t mask = bits == 0 || bits > 24 ? 0 : static_cast<uint32_t>((0xFFFFFFFFull << (32 - bits)) & 0xFFFFFFFFu);
        columns[4 * i] = to > from ? from >> 3 : 0;
        columns[4 * i + 1] = static_cast<int32_t>(__builtin_bswap32(mask >> (from & 7)));
        columns[4 * i + 2] = from;
        columns[4 * i + 3] = to;
        columnShare[i] = to > from ? 1.0f / static_cast<float>(to - from) : -1.0f;
    }
    for (int32_t j = 0; j < host->frameHeight; ++j) {
        uint32_t *out = host->frame + static_cast<size_t>(j) * host->frameWidth;
        int32_t top = 0, bottom = 0;
        spanOf(view->originY, r, j, 1, host->shown.info.height, &top, &bottom);
        if (bottom <= top) {
            for (int32_t i = 0; i < host->frameWidth; ++i) out[i] = BACKDROP;
            continue;
        }
        memset(counts, 0, sizeof(uint32_t) * static_cast<size_t>(host->frameWidth));
        for (int32_t y = top; y < bottom; ++y) {
            const uint8_t *row = host->shown.image + static_cast<size_t>(y) * host->shown.stride;
            for (int32_t i = 0; i < host->frameWidth; ++i) {
                const uint32_t mask = static_cast<uint32_t>(columns[4 * i + 1]);
                counts[i] += mask != 0 ? static_cast<uint32_t>(__builtin_popcount(load32(row + columns[4 * i]) & mask))
                                       : countSpan(row, columns[4 * i + 2], columns[4 * i + 3]);
            }
        }
        const float rowShare = (SHADES - 1) / static_cast<float>(bottom - top);
        for (int32_t i = 0; i < host->frameWidth; ++i) {
            out[i] =
                columnShare[i] < 0
                    ? BACKDROP
                    : shades[static_cast<int32_t>(static_cast<float>(counts[i]) * columnShare[i] * rowShare + 0.5f)];
        }
    }
}

// Cells [from, to) of `cell` pixels (`cells` of them over the sheet's
// `extent`) whose centres lie under frame pixel i: each cell is drawn in
// one frame pixel, the last, cut short by the sheet's end, where the part
// it covers is centred.
void cellSpanOf(double origin, double r, int32_t i, int32_t cell, int32_t cells, int32_t extent, int32_t *from,
                int32_t *to) {
    const double a = origin + i * r, b = origin + (i + 1) * r;
    int64_t f = -floorOf(0.5 - a / cell), t = -floorOf(0.5 - b / cell);
    const int64_t lastStart = static_cast<int64_t>(cells - 1) * cell;
    if (lastStart + cell > extent && t >= cells - 1) {
        const double centre = (static_cast<double>(lastStart) + extent) / 2;
        t = centre >= a && centre < b ? cells : cells - 1;
    }
    if (f < 0) f = 0;
    if (f > cells) f = cells;
    if (t > cells) t = cells;
    if (t < f) t = f;
    *from = static_cast<int32_t>(f);
    *to = static_cast<int32_t>(t);
}

// Pixels of the sheet, `extent` long, in cells [from, to) of `cell`.
int64_t pixelsInCells(int32_t from, int32_t to, int32_t cell, int32_t extent) {
    const int64_t end = static_cast<int64_t>(to) * cell;
    return (end < extent ? end : extent) - static_cast<int64_t>(from) * cell;
}

// Further out: the cells of the coarsest level whose cells are no larger
// than a frame pixel, summed under each frame pixel, as a share of the
// sheet's pixels they cover.
void drawCells(PageHost *host, const FrameView *view, const ReducedLevel *level, const uint32_t *shades) {
    const double r = 1 / view->scale;
    const int32_t sheetWidth = host->shown.info.width, sheetHeight = host->shown.info.height;
    int32_t *columns = host->frameColumns;  // pairs: first cell, end cell
    float *columnShare = host->frameShare;
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        cellSpanOf(view->originX, r, i, level->cellWidth, level->width, sheetWidth, &columns[2 * i], &columns[2 * i + 1]);
        const int64_t pixels = pixelsInCells(columns[2 * i], columns[2 * i + 1], level->cellWidth, sheetWidth);
        columnShare[i] = pixels > 0 ? 1.0f / static_cast<float>(pixels) : 0;
    }
    for (int32_t j = 0; j < host->frameHeight; ++j) {
        uint32_t *out = host->frame + static_cast<size_t>(j) * host->frameWidth;
        int32_t top = 0, bottom = 0;
        cellSpanOf(view->originY, r, j, level->cellHeight, level->height, sheetHeight, &top, &bottom);
        if (bottom <= top) {
            for (int32_t i = 0; i < host->frameWidth; ++i) out[i] = BACKDROP;
            continue;
        }
        const float rowShare =
            (SHADES - 1) / static_cast<float>(pixelsInCells(top, bottom, level->cellHeight, sheetHeight));
        for (int32_t i = 0; i < host->frameWidth; ++i) {
            const int32_t from = columns[2 * i], to = columns[2 * i + 1];
            if (to <= from) {
                out[i] = BACKDROP;
                continue;
            }
            uint32_t count = 0;
            for (int32_t y = top; y < bottom; ++y) {
                const uint16_t *cells = level->cells + static_cast<size_t>(y) * level->width;
                for (int32_t x = from; x < to; ++x) count += cells[x];
            }
            float share = static_cast<float>(count) * columnShare[i] * rowShare;
            if (share > SHADES - 1) share = SHADES - 1;
            out[i] = shades[static_cast<int32_t>(share + 0.5f)];
        }
    }
}

// The coarsest level whose cells, where they lie on the sheet, are no
// larger than r pixels either way; -1 when even the first level's are.
int32_t levelWithin(const PageDrawing *drawing, double r) {
    int32_t chosen = -1;
    for (int32_t i = 0; i < drawing->levelsMade; ++i) {
        const ReducedLevel *level = &drawing->levels[i];
        const int32_t across = level->cellWidth < drawing->info.width ? level->cellWidth : drawing->info.width;
        const int32_t down = level->cellHeight < drawing->info.height ? level->cellHeight : drawing->info.height;
        if (across > r || down > r) break;
        chosen = i;
    }
    return chosen;
}

// --- pictures: grey, palette, colour and grids ---------------------------------

uint32_t rgba(uint32_t red, uint32_t green, uint32_t blue) {
    return 0xFF000000u | (blue << 16) | (green << 8) | red;
}

uint32_t channel(uint32_t colour, int32_t index) {
    return (colour >> (8 * index)) & 0xFFu;
}

// One sample of a row as a number, whatever its width and kind.
double sampleValue(const IhlInfo *info, const uint8_t *row, int64_t index) {
    const uint8_t *at = row + index * (info->bitsPerSample / 8);
    switch (info->bitsPerSample * 4 + info->sampleFormat) {
    case 8 * 4 + IHL_SAMPLE_UNSIGNED: return *at;
    case 8 * 4 + IHL_SAMPLE_SIGNED: return static_cast<int8_t>(*at);
#define SAMPLE_CASE(bits, format, type)   \
    case bits * 4 + format: {             \
        type v;                           \
        memcpy(&v, at, sizeof v);         \
        return static_cast<double>(v);    \
    }
        SAMPLE_CASE(16, IHL_SAMPLE_UNSIGNED, uint16_t)
        SAMPLE_CASE(16, IHL_SAMPLE_SIGNED, int16_t)
        SAMPLE_CASE(32, IHL_SAMPLE_UNSIGNED, uint32_t)
        SAMPLE_CASE(32, IHL_SAMPLE_SIGNED, int32_t)
        SAMPLE_CASE(32, IHL_SAMPLE_FLOAT, float)
        SAMPLE_CASE(64, IHL_SAMPLE_FLOAT, double)
#undef SAMPLE_CASE
    default: return 0;
    }
}

bool isFiniteValue(double v) {
    return v == v && v - v == 0;  // neither NaN nor infinite
}

// A grid's value as one of 256 grey levels: its place between the least
// and greatest value; values that are no number show black.
int32_t stretched(const PagePicture *picture, double v) {
    if (!isFiniteValue(v) || !(picture->high > picture->low)) return 0;
    const double level = (v - picture->low) / (picture->high - picture->low) * 255 + 0.5;
    return level < 0 ? 0 : level > 255 ? 255 : static_cast<int32_t>(level);
}

// The colour of pixel x of a full-size row, as shown at 1:1.
// Of one paint, for loops that choose it once.
template <int Paint>
uint32_t paintedColour(const PageDrawing *drawing, const uint8_t *row, int32_t x) {
    const PagePicture *picture = &drawing->picture;
    if (Paint == PAINT_INDEXED) return picture->colours[row[x]];
    if (Paint == PAINT_RGB) return rgba(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    if (Paint == PAINT_CMYK) {
        const uint8_t *p = row + 4 * static_cast<size_t>(x);
        const uint32_t white = 255u - p[3];
        return rgba((255u - p[0]) * white / 255, (255u - p[1]) * white / 255, (255u - p[2]) * white / 255);
    }
    return picture->colours[stretched(picture, sampleValue(&drawing->info, row, x))];
}

uint32_t pictureColour(const PageDrawing *drawing, const uint8_t *row, int32_t x) {
    switch (drawing->picture.paint) {
    case PAINT_INDEXED: return paintedColour<PAINT_INDEXED>(drawing, row, x);
    case PAINT_RGB: return paintedColour<PAINT_RGB>(drawing, row, x);
    case PAINT_CMYK: return paintedColour<PAINT_CMYK>(drawing, row, x);
    default: return paintedColour<PAINT_GRID>(drawing, row, x);
    }
}

const uint8_t *imageRow(const PageDrawing *drawing, int32_t y) {
    return drawing->image + static_cast<size_t>(y) * drawing->stride;
}

// The range a grid is stretched over: its least and greatest finite values.
void findRange(PageDrawing *drawing) {
    PagePicture *picture = &drawing->picture;
    bool any = false;
    for (int32_t y = 0; y < drawing->info.height; ++y) {
        const uint8_t *row = imageRow(drawing, y);
        for (int32_t x = 0; x < drawing->info.width; ++x) {
            const double v = sampleValue(&drawing->info, row, x);
            if (!isFiniteValue(v)) continue;
            if (!any || v < picture->low) picture->low = v;
            if (!any || v > picture->high) picture->high = v;
            any = true;
        }
    }
}

// How the drawing's samples are painted: 8-bit grey and palette as they
// are, through a table of 256 colours; 8-bit colour as it is; anything
// else as a grid.
void choosePaint(PageDrawing *drawing) {
    const IhlInfo *info = &drawing->info;
    PagePicture *picture = &drawing->picture;
    const bool eightBits = info->bitsPerSample == 8 && info->sampleFormat == IHL_SAMPLE_UNSIGNED;
    for (int32_t v = 0; v < 256; ++v) picture->colours[v] = grey(v);
    if (eightBits && info->samplesPerPixel == 1) {
        picture->paint = PAINT_INDEXED;
        if (info->colour == IHL_COLOUR_PALETTE) {
            for (int32_t v = 0; v < 256; ++v) {
                const uint8_t *entry = info->colourTable[v];
                // Values past the table show black.
                picture->colours[v] = v < info->colourCount ? rgba(entry[0], entry[1], entry[2]) : grey(0);
            }
        }
    } else if (eightBits && info->samplesPerPixel == 3) {
        picture->paint = PAINT_RGB;
    } else if (eightBits && info->samplesPerPixel == 4) {
        picture->paint = PAINT_CMYK;
    } else {
        picture->paint = PAINT_GRID;
        findRange(drawing);
    }
}

// The mean of up to four colours, channel by channel, rounded.
uint32_t meanColour(const uint32_t *colours, int32_t count) {
    uint32_t mean = 0;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum += channel(colours[i], c);
        mean |= ((sum + static_cast<uint32_t>(count) / 2) / static_cast<uint32_t>(count)) << (8 * c);
    }
    return mean;
}

// The same for four colours, the usual case, all channels at once: the
// even and the odd channels summed in 16-bit lanes, which four of them
// cannot overflow.
uint32_t meanOfFour(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t even = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu) + 0x00020002u;
    const uint32_t odd = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu) +
                         ((d >> 8) & 0x00FF00FFu) + 0x00020002u;
    return ((even >> 2) & 0x00FF00FFu) | (((odd >> 2) & 0x00FF00FFu) << 8);
}

// The first halving from the full-size picture, each further one from the one before.
template <int Paint>
void halveFirstOf(const PageDrawing *drawing, PictureLevel *level) {
    const int32_t width = drawing->info.width, height = drawing->info.height;
    for (int32_t y = 0; y < level->height; ++y) {
        const uint8_t *top = imageRow(drawing, 2 * y);
        const uint8_t *bottom = 2 * y + 1 < height ? imageRow(drawing, 2 * y + 1) : nullptr;
        uint32_t *out = level->pixels + static_cast<size_t>(y) * level->width;
        int32_t x = 0;
        if (bottom != nullptr) {
            for (; 2 * x + 1 < width; ++x) {
                out[x] = meanOfFour(paintedColour<Paint>(drawing, top, 2 * x), paintedColour<Paint>(drawing, top, 2 * x + 1),
                                    paintedColour<Paint>(drawing, bottom, 2 * x),
                                    paintedColour<Paint>(drawing, bottom, 2 * x + 1));
            }
        }
        for (; x < level->width; ++x) {  // the edges: fewer than four pixels
            uint32_t colours[4];
            int32_t count = 0;
            for (int32_t dx = 0; dx < 2 && 2 * x + dx < width; ++dx) {
                colours[count++] = pictureColour(drawing, top, 2 * x + dx);
                if (bottom != nullptr) colours[count++] = pictureColour(drawing, bottom, 2 * x + dx);
            }
            out[x] = meanColour(colours, count);
        }
    }
}

void halveFirst(const PageDrawing *drawing, PictureLevel *level) {
    switch (drawing->picture.paint) {
    case PAINT_INDEXED: halveFirstOf<PAINT_INDEXED>(drawing, level); break;
    case PAINT_RGB: halveFirstOf<PAINT_RGB>(drawing, level); break;
    case PAINT_CMYK: halveFirstOf<PAINT_CMYK>(drawing, level); break;
    default: halveFirstOf<PAINT_GRID>(drawing, level); break;
    }
}

void halveLevel(const PictureLevel *below, PictureLevel *level) {
    for (int32_t y = 0; y < level->height; ++y) {
        uint32_t *out = level->pixels + static_cast<size_t>(y) * level->width;
        int32_t x = 0;
        if (2 * y + 1 < below->height) {
            const uint32_t *top = below->pixels + static_cast<size_t>(2 * y) * below->width;
            const uint32_t *bottom = top + below->width;
            for (; 2 * x + 1 < below->width; ++x)
                out[x] = meanOfFour(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
        }
        for (; x < level->width; ++x) {  // the edges: fewer than four pixels
            uint32_t colours[4];
            int32_t count = 0;
            for (int32_t dy = 0; dy < 2 && 2 * y + dy < below->height; ++dy)
                for (int32_t dx = 0; dx < 2 && 2 * x + dx < below->width; ++dx)
                    colours[count++] = below->pixels[static_cast<size_t>(2 * y + dy) * below->width + 2 * x + dx];
            out[x] = meanColour(colours, count);
        }
    }
}

int32_t makePicture(PageHost *host, PageDrawing *drawing) {
    PagePicture *picture = &drawing->picture;
    choosePaint(drawing);
    const uint64_t pixels = planPictureLevels(drawing->info.width, drawing->info.height, picture->levels,
                                              &picture->levelsMade);
    picture->pixels = static_cast<uint32_t *>(takeMemory(host, static_cast<size_t>(pixels) + 1, sizeof(uint32_t), false));
    picture->row = static_cast<uint32_t *>(takeMemory(host, static_cast<size_t>(drawing->info.width), sizeof(uint32_t), false));
    if (picture->pixels == nullptr || picture->row == nullptr)
        return failWith(&host->error, FLT_NO_MEMORY, 0, "out of memory for the reduced views");
    uint32_t *at = picture->pixels;
    for (int32_t i = 0; i < picture->levelsMade; ++i) {
        picture->levels[i].pixels = at;
        at += static_cast<size_t>(picture->levels[i].width) * static_cast<size_t>(picture->levels[i].height);
    }
    if (picture->levelsMade > 0) halveFirst(drawing, &picture->levels[0]);
    for (int32_t i = 1; i < picture->levelsMade; ++i) halveLevel(&picture->levels[i - 1], &picture->levels[i]);
    drawing->bytes += pictureViewBytes(&drawing->info);
    return IHL_OK;
}

// The halving to draw from at r sheet pixels a frame pixel: the most
// whose pixels are no larger than r; -1 for the full-size picture.
int32_t pictureLevelWithin(const PagePicture *picture, double r) {
    int32_t chosen = -1;
    for (int32_t i = 0; i < picture->levelsMade && static_cast<double>(int64_t{1} << picture->levels[i].halvings) <= r; ++i)
        chosen = i;
    return chosen;
}

// Each frame pixel shows the picture's pixel under its centre, from the
// full-size rows up close, from the halving that fits further out.
void drawPicture(PageHost *host, const FrameView *view, int32_t invert) {
    const PageDrawing *drawing = &host->shown;
    const PagePicture *picture = &drawing->picture;
    const int32_t index = view->scale >= 1 ? -1 : pictureLevelWithin(picture, 1 / view->scale);
    const PictureLevel *level = index >= 0 ? &picture->levels[index] : nullptr;
    const int32_t shift = level != nullptr ? level->halvings : 0;
    const uint32_t flip = invert ? 0x00FFFFFFu : 0;
    // A halving's last pixel, cut short by the sheet's edge, is shown whole.
    const int32_t width = level != nullptr ? level->width : drawing->info.width;
    const int32_t height = level != nullptr ? level->height : drawing->info.height;
    int32_t *columns = host->frameColumns;
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        const int32_t x = floorIndex(view->originX + (i + 0.5) / view->scale);
        columns[i] = x >= 0 && (x >> shift) < width ? x >> shift : -1;
    }
    for (int32_t j = 0; j < host->frameHeight; ++j) {
        uint32_t *out = host->frame + static_cast<size_t>(j) * host->frameWidth;
        const int32_t y = floorIndex(view->originY + (j + 0.5) / view->scale);
        if (y < 0 || (y >> shift) >= height) {
            for (int32_t i = 0; i < host->frameWidth; ++i) out[i] = BACKDROP;
            continue;
        }
        const uint8_t *row = level == nullptr ? imageRow(drawing, y) : nullptr;
        const uint32_t *reduced = level != nullptr ? level->pixels + static_cast<size_t>(y >> shift) * level->width : nullptr;
        for (int32_t i = 0; i < host->frameWidth; ++i) {
            const int32_t x = columns[i];
            if (x < 0) {
                out[i] = BACKDROP;
                continue;
            }
            out[i] = (reduced != nullptr ? reduced[x] : pictureColour(drawing, row, x)) ^ flip;
        }
    }
}

// --- the values under the pointer -----------------------------------------------

void describeValue(const PageDrawing *drawing, int32_t x, int32_t y, char *text, size_t size) {
    const IhlInfo *info = &drawing->info;
    const uint8_t *row = imageRow(drawing, y);
    if (isBitonal(info)) {
        snprintf(text, size, "%s", (row[x >> 3] & BIT_MASKS[x & 7]) ? "black" : "white");
        return;
    }
    const int64_t first = static_cast<int64_t>(x) * info->samplesPerPixel;
    const PagePicture *picture = &drawing->picture;
    if (picture->paint == PAINT_INDEXED && info->colour == IHL_COLOUR_PALETTE) {
        const uint32_t colour = picture->colours[row[x]];
        snprintf(text, size, "index %u: red %u, green %u, blue %u", row[x], channel(colour, 0), channel(colour, 1),
                 channel(colour, 2));
        return;
    }
    static const char *const RGB_NAMES[] = {"red", "green", "blue"};
    static const char *const CMYK_NAMES[] = {"cyan", "magenta", "yellow", "black"};
    const char *const *names = info->samplesPerPixel == 3 ? RGB_NAMES : info->samplesPerPixel == 4 ? CMYK_NAMES : nullptr;
    // Whole numbers as they are; floats with the digits that tell them apart.
    const char *format = info->sampleFormat != IHL_SAMPLE_FLOAT ? "%s%s%s%.0f"
                         : info->bitsPerSample == 32            ? "%s%s%s%.9g"
                                                                : "%s%s%s%.17g";
    size_t used = 0;
    text[0] = '\0';
    for (int32_t s = 0; s < info->samplesPerPixel && s < 4 && used < size; ++s) {
        const double v = sampleValue(info, row, first + s);
        const int written = snprintf(text + used, size - used, format, s > 0 ? ", " : "", names ? names[s] : "",
                                     names ? " " : "", v);
        if (written < 0) break;
        used += static_cast<size_t>(written);
    }
}

void releaseFrame(PageHost *host) {
    free(host->frame);
    free(host->frameColumns);
    free(host->frameShare);
    free(host->frameCounts);
    host->frame = nullptr;
    host->frameColumns = nullptr;
    host->frameShare = nullptr;
    host->frameCounts = nullptr;
    host->frameWidth = host->frameHeight = 0;
}

}  // namespace

// --- what the page calls ------------------------------------------------------

PAGE_EXPORT(pageCreate) PageHost *pageCreate(void) {
    PageHost *host = static_cast<PageHost *>(calloc(1, sizeof(PageHost)));
    if (host != nullptr) host->spendLimit = PAGE_SPEND_LIMIT;
    return host;
}

// Gives back everything the host holds, and the host.
PAGE_EXPORT(pageDestroy) void pageDestroy(PageHost *host) {
    if (host == nullptr) return;
    releaseDrawing(&host->shown);
    releaseFrame(host);
    free(host);
}

// Opens the page's file of fileSize bytes, which pageReadFile reads until
// this returns: IHL_OK with the drawing decoded and shown, or a failure
// whose message pageMessage gives. The drawing shown before is kept unless
// the page cannot hold both within its limit: then it is let go before the
// new file is read.
PAGE_EXPORT(pageOpen) int32_t pageOpen(PageHost *host, uint32_t fileSize) {
    clearError(&host->error);
    memset(&host->need, 0, sizeof host->need);
    PageDrawing next;
    memset(&next, 0, sizeof next);
    int32_t result = decodeFile(host, fileSize, &next);
    if (result == IHL_OK) result = isBitonal(&next.info) ? makeLevels(host, &next) : makePicture(host, &next);
    if (result != IHL_OK) {
        releaseDrawing(&next);
        return result;
    }
    releaseDrawing(&host->shown);
    host->shown = next;
    return IHL_OK;
}

// A frame of width x height pixels (at least one each way), or null for one
// larger than the page draws (PAGE_FRAME_MAX_PIXELS, PAGE_FRAME_MAX_SIDE),
// whose memory each file's budget holds ready.
PAGE_EXPORT(pageFrame) uint32_t *pageFrame(PageHost *host, int32_t width, int32_t height) {
    releaseFrame(host);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (width > PAGE_FRAME_MAX_SIDE || height > PAGE_FRAME_MAX_SIDE ||
        static_cast<int64_t>(width) * height > PAGE_FRAME_MAX_PIXELS) {
        return nullptr;
    }
    host->frameWidth = width;
    host->frameHeight = height;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    host->frame = static_cast<uint32_t *>(malloc(pixels * sizeof(uint32_t)));
    host->frameColumns = static_cast<int32_t *>(malloc(4 * sizeof(int32_t) * static_cast<size_t>(width)));
    host->frameShare = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(width)));
    host->frameCounts = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * static_cast<size_t>(width)));
    if (host->frame == nullptr || host->frameColumns == nullptr || host->frameShare == nullptr ||
        host->frameCounts == nullptr) {
        releaseFrame(host);
    }
    return host->frame;
}

// Draws the frame: originX, originY is the bitmap point at the frame's
// top left corner, scale the frame pixels per bitmap pixel. 1 when drawn.
PAGE_EXPORT(pageDraw) int32_t pageDraw(PageHost *host, double originX, double originY, double scale, int32_t invert) {
    if (host->frame == nullptr || host->shown.image == nullptr || !(scale > 0)) return 0;
    const FrameView view = {originX, originY, scale};
    if (!isBitonal(&host->shown.info)) {
        drawPicture(host, &view, invert);
        return 1;
    }
    const uint32_t ink = grey(invert ? 255 : 0), paper = grey(invert ? 0 : 255);
    if (scale >= 1) {
        drawPixels(host, &view, ink, paper);
        return 1;
    }
    const double r = 1 / scale;
    uint32_t shades[SHADES];
    makeShades(shades, r, invert);
    const int32_t level = levelWithin(&host->shown, r);
    if (level < 0) {
        drawCountedPixels(host, &view, shades);
    } else {
        drawCells(host, &view, &host->shown.levels[level], shades);
    }
    return 1;
}

PAGE_EXPORT(pageMessage) const char *pageMessage(const PageHost *host) {
    return host->error.message;
}
PAGE_EXPORT(pageNeed) double pageNeed(const PageHost *host) {
    return static_cast<double>(spendWithoutKept(&host->need) + host->need.kept);
}
PAGE_EXPORT(pageSpendLimit) double pageSpendLimit(const PageHost *host) {
    return static_cast<double>(host->spendLimit);
}
PAGE_EXPORT(pageFrameMaxPixels) int32_t pageFrameMaxPixels(void) {
    return PAGE_FRAME_MAX_PIXELS;
}
PAGE_EXPORT(pageFrameMaxSide) int32_t pageFrameMaxSide(void) {
    return PAGE_FRAME_MAX_SIDE;
}
PAGE_EXPORT(pageImage) const uint8_t *pageImage(const PageHost *host) {
    return host->shown.image;
}
PAGE_EXPORT(pageStride) uint32_t pageStride(const PageHost *host) {
    return host->shown.stride;
}
PAGE_EXPORT(pageWidth) int32_t pageWidth(const PageHost *host) {
    return host->shown.info.width;
}
PAGE_EXPORT(pageHeight) int32_t pageHeight(const PageHost *host) {
    return host->shown.info.height;
}
PAGE_EXPORT(pageDpi) double pageDpi(const PageHost *host) {
    return host->shown.info.dpi;
}
PAGE_EXPORT(pageOrientation) int32_t pageOrientation(const PageHost *host) {
    return host->shown.info.orientation;
}
// The orientation's name as the converter's info gives it, or null.
PAGE_EXPORT(pageOrientationName) const char *pageOrientationName(const PageHost *host) {
    return ihlOrientationName(host->shown.info.orientation);
}
PAGE_EXPORT(pageLineHeaders) int32_t pageLineHeaders(const PageHost *host) {
    return host->shown.info.lineHeaders;
}
PAGE_EXPORT(pageTileSize) int32_t pageTileSize(const PageHost *host) {
    return host->shown.info.tileSize;
}
PAGE_EXPORT(pageTilesAcross) int32_t pageTilesAcross(const PageHost *host) {
    return host->shown.info.tilesAcross;
}
PAGE_EXPORT(pageTilesDown) int32_t pageTilesDown(const PageHost *host) {
    return host->shown.info.tilesDown;
}
PAGE_EXPORT(pageBitonal) int32_t pageBitonal(const PageHost *host) {
    return host->shown.image != nullptr && isBitonal(&host->shown.info) ? 1 : 0;
}
PAGE_EXPORT(pageDataType) int32_t pageDataType(const PageHost *host) {
    return host->shown.info.pixelType;
}
PAGE_EXPORT(pageTypeName) const char *pageTypeName(const PageHost *host) {
    const IhlDataType *type = ihlFindDataType(host->shown.info.pixelType);
    return type != nullptr ? type->name : "";
}
PAGE_EXPORT(pageSamplesPerPixel) int32_t pageSamplesPerPixel(const PageHost *host) {
    return host->shown.info.samplesPerPixel;
}
PAGE_EXPORT(pageBitsPerSample) int32_t pageBitsPerSample(const PageHost *host) {
    return host->shown.info.bitsPerSample;
}
PAGE_EXPORT(pageIsGrid) int32_t pageIsGrid(const PageHost *host) {
    return host->shown.picture.paint == PAINT_GRID ? 1 : 0;
}
PAGE_EXPORT(pageLow) double pageLow(const PageHost *host) {
    return host->shown.picture.low;
}
PAGE_EXPORT(pageHigh) double pageHigh(const PageHost *host) {
    return host->shown.picture.high;
}
PAGE_EXPORT(pageValueAt) const char *pageValueAt(PageHost *host, int32_t x, int32_t y) {
    host->value[0] = '\0';
    const PageDrawing *drawing = &host->shown;
    if (drawing->image == nullptr || x < 0 || y < 0 || x >= drawing->info.width || y >= drawing->info.height)
        return host->value;
    describeValue(drawing, x, y, host->value, sizeof host->value);
    return host->value;
}
PAGE_EXPORT(pagePictureRow) const uint32_t *pagePictureRow(PageHost *host, int32_t y) {
    const PageDrawing *drawing = &host->shown;
    if (drawing->picture.row == nullptr || y < 0 || y >= drawing->info.height) return nullptr;
    const uint8_t *row = imageRow(drawing, y);
    for (int32_t x = 0; x < drawing->info.width; ++x) drawing->picture.row[x] = pictureColour(drawing, row, x);
    return drawing->picture.row;
}
