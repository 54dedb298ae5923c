// JPEG tiles (types 30 and 31) of a tiled file into the reader's band: the
// format read once from the whole header, then each tile decoded by
// jpeg_tiles.h into its columns of the band, cropped to the image.
#ifndef INGRRLE_BRIDGE_JPEG_TILE_ROWS_H
#define INGRRLE_BRIDGE_JPEG_TILE_ROWS_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/jpeg_tiles.h"
#include "bridge/streams.h"
#include "bridge/tiles.h"

// 1 for the tile types decoded as JPEG.
int32_t jpegTileType(int32_t dataType);
// Reads the header (the directory's headerLength bytes) and the
// directory's first bytes from file and fills format.
int32_t jpegTilesOpen(const TileDirectory *directory, const AttachedStream *file, JpegTileFormat *format,
                      IhlError *error);
// Row of tiles `tileRow` (tileBandStart done) into the band, its stored
// tiles in memory as data lays them out.
int32_t jpegTilesDecodeInMemory(TileBand *band, const TileDirectory *directory, const JpegTileFormat *format,
                                int32_t tileRow, const TileRowBytes *data, IhlError *error);
// The same, each tile read from the file.
int32_t jpegTilesDecodeFromFile(TileBand *band, const TileDirectory *directory, const JpegTileFormat *format,
                                int32_t tileRow, const AttachedStream *file, IhlError *error);

#endif
