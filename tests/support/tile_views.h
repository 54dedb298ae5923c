// Tile views as test-kernel files: the view's header, then the tile's bytes
// copied out of a tiled file held in memory. For driving the tile code on
// its own, without the host layer's streams.
#ifndef INGRRLE_TESTS_TILE_VIEWS_H
#define INGRRLE_TESTS_TILE_VIEWS_H

#include <stdint.h>

#include "bridge/tiles.h"

struct MemoryTileViews {
    const uint8_t *file;  // the whole tiled file
    int attached;
};

// A source whose views are named and kept in the test kernel, and whose
// palettes the test kernel's ledger gives back.
TileViewSource memoryTileViewSource(MemoryTileViews *views);

#endif
