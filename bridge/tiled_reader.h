// Reading a tiled file through the layer: the directory read and checked at
// the open, then one row of tiles decoded at a time into a band, each by the
// module on a view of the file that the stand-in kernel serves. A row of
// tiles whose data fit in memory is read in on the caller's thread and
// decoded by one fltLoad on a view of the whole row (tileBandDecodeInMemory);
// one with more data is decoded tile by tile straight from the file. Read
// in order, the rows of tiles ahead are decoded on a worker pool meanwhile,
// each in a band of its own, as the bands of a strip file are: the caller's
// stream is only ever read on the caller's thread, and a row asked for out
// of order is decoded alone.
#ifndef INGRRLE_BRIDGE_TILED_READER_H
#define INGRRLE_BRIDGE_TILED_READER_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/jpeg_tiles.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"

enum {
    // Tiles are small (a few hundred bytes to a few kilobytes) and mostly
    // stored one after another: file bytes are read this many at a time,
    // so that one read serves many tiles instead of one read per tile.
    TILE_READ_AHEAD = 64 * 1024,
    // A row of tiles with more data than this is decoded on the caller's
    // thread alone, straight from the file, so memory stays bounded; and
    // rows of tiles are read ahead only while the data of those in flight
    // come to no more than twice this.
    TILE_ROW_DATA_MAX = 16 * 1024 * 1024,
    // Rows of tiles decoded ahead at most, and the decoded rows they may
    // hold together: bounded on a machine of any size.
    TILE_ROWS_AHEAD_MAX = 24,
    TILE_BANDS_HELD_BYTES_MAX = 8 << 20
};

// A tile's view: the synthetic header, then `length` bytes of the file
// from `offset`, through the file's own stream and the read-ahead.
typedef struct TileView {
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    const AttachedStream *file;
    int64_t offset;
    int64_t length;
    int64_t position;
    uint8_t *ahead;         // TILE_READ_AHEAD bytes
    int64_t aheadOffset;    // file offset of ahead[0]
    int64_t aheadLength;    // valid bytes in ahead
} TileView;

struct TiledReader;
typedef struct TilePipeline TilePipeline;

// One row of tiles in the making: its data, read in on the caller's thread,
// and its band; `done`, `result` and `error` are the decoder's until done.
typedef struct TileRowSlot {
    struct TiledReader *reader;
    int32_t tileRow;  // -1 for none
    uint8_t *bytes;   // the row's stored tiles, freed once decoded
    int64_t dataBytes;
    int64_t *tileAt;           // tilesAcross items
    TileColumnRuns *columns;  // tilesAcross items
    TileBand band;
    AttachedStream rowStream;  // the view of the row the module reads
    bool readByWorker;  // the data are read by the decoding task itself
    int32_t result;
    IhlError error;
    bool done;
} TileRowSlot;

typedef struct TiledReader {
    int32_t active;  // 1 once tiledOpen succeeded
    int32_t threads;  // 0 one per core, 1 everything on the caller's thread
    // The file's descriptor when the layer opened it, else -1: then the rows
    // of tiles read ahead are read by their decoding tasks, by position.
    int32_t fd;
    TileDirectory directory;
    JpegTileFormat jpeg;  // for tiles of types 30 and 31
    TileBand plan;    // the band's sizes; each slot has rows of its own
    TileView view;    // tile by tile from the file, on the caller's thread
    AttachedStream viewStream;
    // The rows of tiles held: slots[(first + k) % slotCount] holds row of
    // tiles firstTileRow + k, for k below heldCount.
    TileRowSlot *slots;
    int32_t slotCount;
    int32_t first;
    int32_t heldCount;
    int32_t firstTileRow;
    int32_t lastTileRow;  // the row of tiles rows were last handed from, -1 before
    TilePipeline *pipeline;  // the pool and what it shares, from the first row read in order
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
// Waits for the rows of tiles in flight and gives back everything; safe on
// a reader that never opened.
void tiledClose(TiledReader *tiled);

#endif
