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

// Black pixels counted in cells of cellWidth x cellHeight pixels (powers
// of two, cellWidth at least a byte): square on a sheet taller and wider
// than a cell; on a shorter (narrower) one, as many pixels in a cell, laid
// along the sheet, so that a view costs what it shows whatever the shape.
typedef struct ReducedLevel {
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t width;   // cells across
    int32_t height;  // cells down
    uint16_t *cells;
} ReducedLevel;

// A picture (grey, palette, colour, grids) halved `halvings` times: RGBA
// pixels, each the mean of the pixels it covers.
typedef struct PictureLevel {
    int32_t halvings;
    int32_t width;
    int32_t height;
    uint32_t *pixels;
} PictureLevel;

// Halvings kept of a picture: down to a pixel of the widest sheet.
enum { PICTURE_LEVELS = 31 };

// How a picture's samples become colours.
enum {
    PAINT_INDEXED = 1,  // one 8-bit sample, through PagePicture.colours (grey or palette)
    PAINT_RGB = 2,      // three 8-bit samples
    PAINT_CMYK = 3,     // four 8-bit samples
    PAINT_GRID = 4      // one sample of any other kind, stretched from low (black) to high (white)
};

// What a drawing of samples shows besides its rows (PageDrawing.image).
typedef struct PagePicture {
    int32_t paint;          // PAINT_
    uint32_t colours[256];  // RGBA of each 8-bit value, or of each grey level of a grid
    double low;             // grids: the least and greatest finite value
    double high;
    PictureLevel levels[PICTURE_LEVELS];
    int32_t levelsMade;
    uint32_t *pixels;       // every level's pixels, one block
    uint32_t *row;          // one row of full-size colours, for pagePictureRow
} PagePicture;

// What the page's memory holds at most while a file opens, in bytes: the
// page's limit is on their sum.
typedef struct PageSpend {
    uint64_t bitmap;   // the sheet as decoded: one bit a pixel, or its samples
    uint64_t views;    // its reduced levels (a picture's: and a row of colours)
    uint64_t reading;  // the host layer's and the module's buffers while it decodes
    uint64_t frame;    // the frame and its column tables, at the largest the page draws
    uint64_t kept;     // the drawing shown before, held while the new one decodes
} PageSpend;

// What a frame shows: the bitmap point at its top left corner and the
// frame pixels per bitmap pixel.
typedef struct FrameView {
    double originX;
    double originY;
    double scale;
} FrameView;

// An open drawing: what the reader found, the bitmap and its reduced
// levels; or, for a file of samples, its rows and its picture.
typedef struct PageDrawing {
    IhlInfo info;
    uint8_t *image;   // bitonal: one bit per pixel, 1 black; else the samples as the layer hands them over
    uint32_t stride;  // bytes of one row of image: IhlInfo.rowBytes
    ReducedLevel levels[REDUCED_LEVELS];
    int32_t levelsMade;
    uint16_t *cells;  // every level's cells, one block
    PagePicture picture;  // files of samples only (picture.paint 0 for bitonal ones)
    uint64_t bytes;   // the image's and its reduced levels' together
} PageDrawing;

typedef struct PageHost {
    PageDrawing shown;  // kept when another file is refused
    IhlError error;     // why the last file was refused
    PageSpend need;     // what the last file opened needed, or would have
    uint64_t spendLimit;  // PAGE_SPEND_LIMIT; the most PageSpend may come to
    uint32_t *frame;    // frameWidth x frameHeight RGBA pixels
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t *frameColumns;  // two words per frame column
    float *frameShare;      // one per frame column
    uint32_t *frameCounts;  // one per frame column
    char value[192];        // what pageValueAt found last
} PageHost;

// Frame colours, as RGBA bytes in memory (little-endian words).
enum : uint32_t {
    PAGE_BLACK = 0xFF000000u,
    PAGE_WHITE = 0xFFFFFFFFu,
    PAGE_BACKDROP = 0xFF808080u  // around the sheet: mid grey
};

// The most the page spends at once (PageSpend's sum), and the largest
// frame it draws: the page scales a larger canvas down to it.
#define PAGE_SPEND_LIMIT (3ull << 29) /* 1.5 GiB of the 2 GiB the module's memory may grow to */
enum { PAGE_FRAME_MAX_PIXELS = 1 << 24, PAGE_FRAME_MAX_SIDE = 16384 };

// The calls the page makes (exported by name from the WebAssembly module).
extern "C" {
PageHost *pageCreate(void);
void pageDestroy(PageHost *host);
int32_t pageOpen(PageHost *host, uint32_t fileSize);
uint32_t *pageFrame(PageHost *host, int32_t width, int32_t height);
int32_t pageDraw(PageHost *host, double originX, double originY, double scale, int32_t invert);
const char *pageMessage(const PageHost *host);
// PageSpend's sum for the last file opened, or refused by it (0 for a file
// refused before its size was known), and the page's limit on it (the
// host's spendLimit).
double pageNeed(const PageHost *host);
double pageSpendLimit(const PageHost *host);
int32_t pageFrameMaxPixels(void);
int32_t pageFrameMaxSide(void);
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
// What the drawing's pixels are: 1 for one bit a pixel; the pixels' data
// type and the table's name of it; for a grid, the range stretched from
// black to white (else both 0).
int32_t pageBitonal(const PageHost *host);
int32_t pageDataType(const PageHost *host);
const char *pageTypeName(const PageHost *host);
int32_t pageSamplesPerPixel(const PageHost *host);
int32_t pageBitsPerSample(const PageHost *host);
int32_t pageIsGrid(const PageHost *host);
double pageLow(const PageHost *host);
double pageHigh(const PageHost *host);
// The value(s) of sheet pixel (x, y) for a person ("128", "red 10, green
// 20, blue 30", "index 3: red 0, green 0, blue 255", "-12.5", "black"),
// empty off the sheet or with no drawing.
const char *pageValueAt(PageHost *host, int32_t x, int32_t y);
// Row y of a picture at full size, RGBA, as the page shows it at 1:1
// (uninverted); null for a bitonal drawing or a row off the sheet.
const uint32_t *pagePictureRow(PageHost *host, int32_t y);
// The page's file, which the page supplies: count bytes from offset.
void pageReadFile(uint32_t offset, uint8_t *out, uint32_t count);
}

#endif
