// The page's host of the module: its state, one record the page holds a
// pointer to and hands to every call.
#ifndef INGRRLE_VIEWER_PAGE_HOST_H
#define INGRRLE_VIEWER_PAGE_HOST_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"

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

typedef struct PageHost {
    uint32_t fileSize;  // of the page's file
    uint8_t header[HEADER_READ_SIZE];  // its first bytes, as the probe read them
    IhlInfo info;
    IhlError error;
    uint8_t *image;   // one bit per pixel, 1 black, rows of stride bytes
    uint32_t stride;  // (width + 7) / 8
    ReducedLevel levels[REDUCED_LEVELS];
    int32_t levelsMade;
    uint32_t *frame;  // frameWidth x frameHeight RGBA pixels
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t *frameColumns;  // two words per frame column
    float *frameShare;      // one per frame column
    uint32_t *frameCounts;  // one per frame column
} PageHost;

#endif
