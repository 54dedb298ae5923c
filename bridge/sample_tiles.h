// Tiles of the types the layer decodes itself (row_codecs.h), inside a
// tiled file: each tile decoded on its own into its columns of the band.
// An edge tile may be stored cropped to the image or at the full tile
// size, and writers differ: both are tried, cropped first, and the one
// whose rows use the tile's bytes is taken.
#ifndef INGRRLE_BRIDGE_SAMPLE_TILES_H
#define INGRRLE_BRIDGE_SAMPLE_TILES_H

#include <stdint.h>

#include "bridge/byte_source.h"
#include "bridge/ingrrle_host.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"

// 1 when tiles of dataType are read and are not type 9's (the table says
// which; JPEG ones go through jpeg_tile_rows.h).
int32_t sampleTilesRead(int32_t dataType);
// The fewest bytes a stored tile of rect's size can hold (the smaller of
// the two ways it may be stored).
int64_t sampleTileLeastBytes(const TileDirectory *directory, const TileRect *rect);
// Bytes of one pixel in a band of the directory's tile type, 0 for a 1-bit type.
int32_t tileBandPixelBytes(const TileDirectory *directory);

// Decodes row of tiles `tileRow` (tileBandStart done) into the band from
// the row's stored tiles held in memory as data lays them out.
int32_t sampleTilesDecodeInMemory(TileBand *band, const TileDirectory *directory, int32_t tileRow,
                                  const TileRowBytes *data, IhlError *error);
// The same, each tile read from the file through its stream.
int32_t sampleTilesDecodeFromFile(TileBand *band, const TileDirectory *directory, int32_t tileRow,
                                  const AttachedStream *file, IhlError *error);

#endif
