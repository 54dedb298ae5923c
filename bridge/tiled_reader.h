// Reading a tiled file through the layer: the directory read and checked at
// the open, then one row of tiles decoded at a time into the band, each
// tile by the module on a view of the file that the stand-in kernel serves.
// Rows are pulled on the caller's thread as the band runs out. Tiles are
// independent, so the columns of a row of tiles are shared out between a
// few decoding lanes, the caller's thread and threads of the reader's own,
// each taking the next chunk of columns as it is free, once the caller's
// thread has read the row's tile data into memory: the caller's stream is
// only ever read on the caller's thread.
#ifndef INGRRLE_BRIDGE_TILED_READER_H
#define INGRRLE_BRIDGE_TILED_READER_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"

enum {
    // Tiles are small (a few hundred bytes to a few kilobytes) and mostly
    // stored one after another: file bytes are read this many at a time,
    // so that one read serves many tiles instead of one read per tile.
    TILE_READ_AHEAD = 64 * 1024,
    // Decoding lanes at most, the caller's thread included; fewer on a
    // machine with fewer cores. Every tile line costs the module a row
    // handed over, so a row of tiles takes a lane several times what the
    // same rows of a strip file take: with eight lanes an A0 drawing in
    // 128-pixel tiles decodes in about the strip file's time, with four
    // in about one and a half times it. A0 at 128 pixels gives 26 chunks
    // a row, so more lanes would mostly wait.
    TILE_LANES_MAX = 8,
    // A row of tiles with more data than this is decoded on the caller's
    // thread alone, straight from the file, so memory stays bounded.
    TILE_ROW_DATA_MAX = 16 * 1024 * 1024
};

// A tile's view: the synthetic header, then `length` bytes of the file
// from `offset`: from `memory` when the row's data were read in, else
// through the file's own stream and the read-ahead (lane 0 only).
typedef struct TileView {
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    const AttachedStream *file;
    int64_t offset;
    int64_t length;
    int64_t position;
    const uint8_t *memory;  // the tile's bytes, or null
    uint8_t *ahead;         // TILE_READ_AHEAD bytes, lane 0 only
    int64_t aheadOffset;    // file offset of ahead[0]
    int64_t aheadLength;    // valid bytes in ahead
} TileView;

struct TiledReader;

// One decoder: its view, the columns it decodes alone (a row of tiles read
// straight from the file) and how it fared; with several lanes, the chunk
// it failed on.
typedef struct TileLane {
    struct TiledReader *reader;
    TileView view;
    AttachedStream viewStream;
    int32_t firstColumn;
    int32_t endColumn;
    int32_t result;
    int32_t failedChunk;  // INT32_MAX while none failed
    IhlError error;
} TileLane;

typedef struct TileLanePool TileLanePool;

// The stored tiles of one row of tiles, one after another in memory.
typedef struct TileRowData {
    uint8_t *bytes;
    int64_t capacity;
    int64_t *tileAt;  // where each column's data start in bytes, tilesAcross items
    int32_t tileRow;  // the row of tiles held, -1 for none
} TileRowData;

typedef struct TiledReader {
    int32_t active;  // 1 once tiledOpen succeeded
    TileDirectory directory;
    TileBand band;
    TileLane lanes[TILE_LANES_MAX];
    int32_t laneCount;       // lanes with an attached view; lane 0 always
    int32_t laneStep;        // columns in a chunk that one lane takes at a time
    // Two rows of tile data: the lanes decode from one while the caller's
    // thread reads the next row of tiles into the other.
    TileRowData rowData[2];
    const TileRowData *inMemory;  // what the lanes read, or null: straight from the file
    TileLanePool *pool;      // the lanes' threads, started by the first row that needs them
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
// Stops the lanes and gives back everything; safe on a reader that never opened.
void tiledClose(TiledReader *tiled);

#endif
