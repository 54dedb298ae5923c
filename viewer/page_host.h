// The page's host of the module: its state, one record the page holds a
// pointer to and hands to every call.
#ifndef INGRRLE_VIEWER_PAGE_HOST_H
#define INGRRLE_VIEWER_PAGE_HOST_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"

enum {
    FIRST_CELL_SIZE = 8,  // pixels on a side of a level 0 cell
    REDUCED_LEVELS = 5    // cells of 8 to 128 pixels: 128 x 128 fits 16 bits
};

// Black pixels counted in square cells of cellSize pixels.
typedef struct ReducedLevel {
    int32_t cellSize;
    int32_t width;   // cells across
    int32_t height;  // cells down
    uint16_t *cells;
} ReducedLevel;

// What a frame shows: the bitmap point at its top left corner and the
// frame pixels per bitmap pixel.
typedef struct FrameView {
    double originX;
    double originY;
    double scale;
} FrameView;

// An open drawing: what the reader found, the bitmap and its reduced levels.
typedef struct PageDrawing {
    IhlInfo info;
    uint8_t *image;   // one bit per pixel, 1 black, rows of stride bytes
    uint32_t stride;  // (width + 7) / 8
    ReducedLevel levels[REDUCED_LEVELS];
    int32_t levelsMade;
} PageDrawing;

typedef struct PageHost {
    PageDrawing shown;  // kept when another file is refused
    IhlError error;     // why the last file was refused
    uint32_t *frame;    // frameWidth x frameHeight RGBA pixels
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t *frameColumns;  // two words per frame column
    float *frameShare;      // one per frame column
    uint32_t *frameCounts;  // one per frame column
} PageHost;

// Frame colours, as RGBA bytes in memory (little-endian words).
enum : uint32_t {
    PAGE_BLACK = 0xFF000000u,
    PAGE_WHITE = 0xFFFFFFFFu,
    PAGE_BACKDROP = 0xFF808080u  // around the sheet: mid grey
};

// The calls the page makes (exported by name from the WebAssembly module).
extern "C" {
PageHost *pageCreate(void);
void pageDestroy(PageHost *host);
int32_t pageOpen(PageHost *host, uint32_t fileSize);
uint32_t *pageFrame(PageHost *host, int32_t width, int32_t height);
int32_t pageDraw(PageHost *host, double originX, double originY, double scale, int32_t invert);
const char *pageMessage(const PageHost *host);
const uint8_t *pageImage(const PageHost *host);
uint32_t pageStride(const PageHost *host);
int32_t pageWidth(const PageHost *host);
int32_t pageHeight(const PageHost *host);
double pageDpi(const PageHost *host);
int32_t pageOrientation(const PageHost *host);
const char *pageOrientationName(const PageHost *host);
int32_t pageLineHeaders(const PageHost *host);
int32_t pageTileSize(const PageHost *host);
int32_t pageTilesAcross(const PageHost *host);
int32_t pageTilesDown(const PageHost *host);
// The page's file, which the page supplies: count bytes from offset.
void pageReadFile(uint32_t offset, uint8_t *out, uint32_t count);
}

#endif
