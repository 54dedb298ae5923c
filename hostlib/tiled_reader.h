// Reading a tiled file through the layer: the directory read and checked at
// the open, then one row of tiles decoded at a time into the band, each
// tile by the module on a view of the file that the stand-in kernel serves
// under one name for the whole reader. No thread and no copy of the file:
// rows are pulled on the caller's thread as the band runs out.
#ifndef INGRRLE_HOSTLIB_TILED_READER_H
#define INGRRLE_HOSTLIB_TILED_READER_H

#include <stddef.h>
#include <stdint.h>

#include "hostlib/ingrrle_host.h"
#include "hostlib/streams.h"
#include "hostlib/tiles.h"

// Tiles are small (a few hundred bytes to a few kilobytes) and mostly stored
// one after another: file bytes are read this many at a time, so that one
// read serves many tiles instead of one read per tile.
enum { TILE_READ_AHEAD = 64 * 1024 };

// A tile's view: the synthetic header, then `length` bytes of the file
// from `offset`, read through the file's own stream and the read-ahead.
typedef struct TileView {
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    const AttachedStream *file;
    int64_t offset;
    int64_t length;
    int64_t position;
    uint8_t *ahead;        // TILE_READ_AHEAD bytes
    int64_t aheadOffset;   // file offset of ahead[0]
    int64_t aheadLength;   // valid bytes in ahead
} TileView;

typedef struct TiledReader {
    int32_t active;  // 1 once tiledOpen succeeded
    TileDirectory directory;
    TileBand band;
    TileView view;
    AttachedStream viewStream;
} TiledReader;

// Reads the directory behind the header (HEADER_READ_SIZE bytes of a file
// whose header is tiled) and fills the tile fields of info, which already
// holds the header's. Probing and opening alike: a broken directory is
// refused before any row.
int32_t tiledOpen(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                  int64_t fileSize, IhlInfo *info, IhlError *error);
// Row `row` of the image, decoding its row of tiles when the band holds
// another; *bits stays valid until the next call.
int32_t tiledRow(TiledReader *tiled, int32_t row, const uint8_t **bits, IhlError *error);
// Gives back everything; safe on a reader that never opened.
void tiledClose(TiledReader *tiled);

#endif
