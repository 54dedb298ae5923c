// The page's host of the module, compiled to WebAssembly: the opened file's
// bytes stay with the page, and the host layer reads them as a stream
// through the page's kernel, as every host of the layer reads a file: it
// probes them and decodes them (strips or tiles) into one bitmap at one bit
// per pixel. The page's frames are drawn from that bitmap and its reduced
// levels at the scale shown. A refused file leaves the drawing shown before.
#include "viewer/page_host.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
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
    for (int32_t i = 0; i < REDUCED_LEVELS; ++i) free(drawing->levels[i].cells);
    memset(drawing, 0, sizeof *drawing);
}

// --- the bitmap ---------------------------------------------------------------

// The most bitmap the page takes: A0 at 1600 dots per inch needs half of
// it. The page's memory stops at 2 GiB, and a larger sheet is refused
// before any of it is taken.
constexpr uint64_t MAX_IMAGE_BYTES = 1ull << 30;

// The bitmap ends with a few spare bytes: the counted drawing reads each
// row through a 32-bit window that may reach past the last row's end.
constexpr size_t WINDOW_SLACK = 4;

// Every row is written by the decode before it is shown, so the bitmap is
// not cleared: memory the size a header claims is only touched as far as
// its rows decode, and a file that claims a vast sheet and fails early
// costs next to nothing. The drawing shown is kept meanwhile; when both do
// not fit, it is let go for the new one.
int32_t allocateImage(PageHost *host, PageDrawing *next) {
    next->stride = (static_cast<uint32_t>(next->info.width) + 7) / 8;
    const uint64_t bytes = static_cast<uint64_t>(next->stride) * static_cast<uint32_t>(next->info.height);
    if (bytes > MAX_IMAGE_BYTES) {
        return failWith(&host->error, FLT_NO_MEMORY, 0,
                        "a sheet of %d x %d pixels needs %llu bytes, more than the %llu the page holds",
                        next->info.width, next->info.height, static_cast<unsigned long long>(bytes),
                        static_cast<unsigned long long>(MAX_IMAGE_BYTES));
    }
    const size_t size = static_cast<size_t>(bytes) + WINDOW_SLACK;
    next->image = static_cast<uint8_t *>(malloc(size));
    if (next->image == nullptr && host->shown.image != nullptr) {
        releaseDrawing(&host->shown);
        next->image = static_cast<uint8_t *>(malloc(size));
    }
    if (next->image == nullptr) {
        return failWith(&host->error, FLT_NO_MEMORY, 0, "out of memory for an image of %d x %d pixels (%llu bytes)",
                        next->info.width, next->info.height, static_cast<unsigned long long>(bytes));
    }
    memset(next->image + bytes, 0, WINDOW_SLACK);
    return IHL_OK;
}

int32_t keepRow(void *user, int32_t rowIndex, const uint8_t *row) {
    PageDrawing *next = static_cast<PageDrawing *>(user);
    memcpy(next->image + static_cast<size_t>(rowIndex) * next->stride, row, next->stride);
    return 1;
}

// The file through the host layer, strips or tiles alike.
int32_t decodeFile(PageHost *host, uint32_t fileSize, PageDrawing *next) {
    PageFile file = {fileSize, 0};
    const IhlStream stream = {&file, readPageFile, nullptr, seekPageFile, pageFileSize};
    IhlReader *reader = nullptr;
    int32_t result = ihlOpenStream(&stream, &reader, &next->info, &host->error);
    if (result != IHL_OK) return result;
    result = allocateImage(host, next);
    if (result == IHL_OK) result = ihlReadAll(reader, keepRow, next, &host->error);
    ihlClose(reader);
    return result;
}

// --- reduced levels ----------------------------------------------------------

// Level 0 counts the black pixels of each 8 x 8 block of the bitmap (a
// byte of 8 rows); each further level sums 2 x 2 cells of the one before.
int32_t allocateLevel(PageDrawing *drawing, int32_t index, IhlError *error) {
    ReducedLevel *level = &drawing->levels[index];
    level->cellSize = FIRST_CELL_SIZE << index;
    level->width = (drawing->info.width + level->cellSize - 1) / level->cellSize;
    level->height = (drawing->info.height + level->cellSize - 1) / level->cellSize;
    const size_t count = static_cast<size_t>(level->width) * static_cast<size_t>(level->height);
    level->cells = static_cast<uint16_t *>(calloc(count, sizeof(uint16_t)));
    if (level->cells == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "out of memory for the reduced views");
    return IHL_OK;
}

void countFirstLevel(PageDrawing *drawing) {
    static_assert(FIRST_CELL_SIZE == 8, "a cell is a byte of each of its rows");
    ReducedLevel *level = &drawing->levels[0];
    for (int32_t y = 0; y < drawing->info.height; ++y) {
        const uint8_t *row = drawing->image + static_cast<size_t>(y) * drawing->stride;
        uint16_t *cells = level->cells + static_cast<size_t>(y / FIRST_CELL_SIZE) * level->width;
        for (uint32_t b = 0; b < drawing->stride; ++b)
            cells[b] = static_cast<uint16_t>(cells[b] + __builtin_popcount(row[b]));
    }
}

void sumLevel(PageDrawing *drawing, int32_t index) {
    const ReducedLevel *below = &drawing->levels[index - 1];
    ReducedLevel *level = &drawing->levels[index];
    for (int32_t y = 0; y < below->height; ++y) {
        const uint16_t *from = below->cells + static_cast<size_t>(y) * below->width;
        uint16_t *to = level->cells + static_cast<size_t>(y / 2) * level->width;
        for (int32_t x = 0; x < below->width; ++x) to[x / 2] = static_cast<uint16_t>(to[x / 2] + from[x]);
    }
}

int32_t makeLevels(PageDrawing *drawing, IhlError *error) {
    for (int32_t i = 0; i < REDUCED_LEVELS; ++i) {
        const int32_t result = allocateLevel(drawing, i, error);
        if (result != IHL_OK) return result;
        if (i == 0) {
            countFirstLevel(drawing);
        } else {
            sumLevel(drawing, i);
        }
        drawing->levelsMade = i + 1;
    }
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

// Zoomed out less than a level's cell: the black pixels of each frame
// pixel's block counted in the bitmap through a 32-bit window of each of
// its rows, row after row. A count needs no byte order: the window's mask
// is kept in the order the bytes are loaded in.
void drawCountedPixels(PageHost *host, const FrameView *view, const uint32_t *shades) {
    const double r = 1 / view->scale;
    int32_t *columns = host->frameColumns;  // pairs: first byte, or -1; mask
    float *columnShare = host->frameShare;
    uint32_t *counts = host->frameCounts;
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        int32_t from = 0, to = 0;
        spanOf(view->originX, r, i, 1, host->shown.info.width, &from, &to);
        if (to - from > 24) to = from + 24;  // r < FIRST_CELL_SIZE: never
        const uint32_t bits = static_cast<uint32_t>(to - from);
        const uint32_t mask = bits == 0 ? 0 : static_cast<uint32_t>((0xFFFFFFFFull << (32 - bits)) & 0xFFFFFFFFu);
        columns[2 * i] = to > from ? from >> 3 : 0;
        columns[2 * i + 1] = static_cast<int32_t>(__builtin_bswap32(mask >> (from & 7)));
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
                counts[i] += static_cast<uint32_t>(
                    __builtin_popcount(load32(row + columns[2 * i]) & static_cast<uint32_t>(columns[2 * i + 1])));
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

// Further out: the cells of the finest level whose cells are no larger
// than a frame pixel, summed under each frame pixel.
void drawCells(PageHost *host, const FrameView *view, const ReducedLevel *level, const uint32_t *shades) {
    const double r = 1 / view->scale;
    int32_t *columns = host->frameColumns;  // pairs: first cell, end cell
    float *columnShare = host->frameShare;
    const float cellArea = static_cast<float>(level->cellSize) * static_cast<float>(level->cellSize);
    for (int32_t i = 0; i < host->frameWidth; ++i) {
        spanOf(view->originX, r, i, level->cellSize, level->width, &columns[2 * i], &columns[2 * i + 1]);
        const int32_t cells = columns[2 * i + 1] - columns[2 * i];
        columnShare[i] = cells > 0 ? 1.0f / (static_cast<float>(cells) * cellArea) : 0;
    }
    for (int32_t j = 0; j < host->frameHeight; ++j) {
        uint32_t *out = host->frame + static_cast<size_t>(j) * host->frameWidth;
        int32_t top = 0, bottom = 0;
        spanOf(view->originY, r, j, level->cellSize, level->height, &top, &bottom);
        if (bottom <= top) {
            for (int32_t i = 0; i < host->frameWidth; ++i) out[i] = BACKDROP;
            continue;
        }
        const float rowShare = (SHADES - 1) / static_cast<float>(bottom - top);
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

}  // namespace

// --- what the page calls ------------------------------------------------------

PAGE_EXPORT(pageCreate) PageHost *pageCreate(void) {
    return static_cast<PageHost *>(calloc(1, sizeof(PageHost)));
}

// Gives back everything the host holds, and the host.
PAGE_EXPORT(pageDestroy) void pageDestroy(PageHost *host) {
    if (host == nullptr) return;
    releaseDrawing(&host->shown);
    free(host->frame);
    free(host->frameColumns);
    free(host->frameShare);
    free(host->frameCounts);
    free(host);
}

// Opens the page's file of fileSize bytes, which pageReadFile reads until
// this returns: IHL_OK with the drawing decoded and shown, or a failure
// whose message pageMessage gives, the drawing shown before kept (unless
// both could not be held).
PAGE_EXPORT(pageOpen) int32_t pageOpen(PageHost *host, uint32_t fileSize) {
    clearError(&host->error);
    PageDrawing next;
    memset(&next, 0, sizeof next);
    int32_t result = decodeFile(host, fileSize, &next);
    if (result == IHL_OK) result = makeLevels(&next, &host->error);
    if (result != IHL_OK) {
        releaseDrawing(&next);
        return result;
    }
    releaseDrawing(&host->shown);
    host->shown = next;
    return IHL_OK;
}

PAGE_EXPORT(pageFrame) uint32_t *pageFrame(PageHost *host, int32_t width, int32_t height) {
    free(host->frame);
    free(host->frameColumns);
    free(host->frameShare);
    free(host->frameCounts);
    host->frameWidth = width > 0 ? width : 1;
    host->frameHeight = height > 0 ? height : 1;
    const size_t pixels = static_cast<size_t>(host->frameWidth) * static_cast<size_t>(host->frameHeight);
    host->frame = static_cast<uint32_t *>(malloc(pixels * sizeof(uint32_t)));
    host->frameColumns = static_cast<int32_t *>(malloc(2 * sizeof(int32_t) * static_cast<size_t>(host->frameWidth)));
    host->frameShare = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(host->frameWidth)));
    host->frameCounts = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * static_cast<size_t>(host->frameWidth)));
    if (host->frame == nullptr || host->frameColumns == nullptr || host->frameShare == nullptr ||
        host->frameCounts == nullptr) {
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
    return host->frame;
}

// Draws the frame: originX, originY is the bitmap point at the frame's
// top left corner, scale the frame pixels per bitmap pixel. 1 when drawn.
PAGE_EXPORT(pageDraw) int32_t pageDraw(PageHost *host, double originX, double originY, double scale, int32_t invert) {
    if (host->frame == nullptr || host->shown.image == nullptr || !(scale > 0)) return 0;
    const FrameView view = {originX, originY, scale};
    const uint32_t ink = grey(invert ? 255 : 0), paper = grey(invert ? 0 : 255);
    if (scale >= 1) {
        drawPixels(host, &view, ink, paper);
        return 1;
    }
    const double r = 1 / scale;
    uint32_t shades[SHADES];
    makeShades(shades, r, invert);
    if (r < static_cast<double>(FIRST_CELL_SIZE) || host->shown.levelsMade == 0) {
        drawCountedPixels(host, &view, shades);
        return 1;
    }
    int32_t index = 0;
    while (index + 1 < host->shown.levelsMade && host->shown.levels[index + 1].cellSize <= r) ++index;
    drawCells(host, &view, &host->shown.levels[index], shades);
    return 1;
}

PAGE_EXPORT(pageMessage) const char *pageMessage(const PageHost *host) {
    return host->error.message;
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
