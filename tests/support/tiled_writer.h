// A writer of tiled files for tests, written from the layout alone and
// sharing nothing with the reader: an image cut into tiles, each tile's
// lines as runs, a directory in front. Also the same image in strips.
#ifndef INGRRLE_TESTS_TILED_WRITER_H
#define INGRRLE_TESTS_TILED_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "tests/support/random_rows.h"

struct TiledLayout {
    uint32_t tileSize = 128;
    bool lineHeaders = false;    // four-word line headers before every tile line
    uint16_t wordsToFollow = 510; // header of wordsToFollow * 2 + 4 bytes
    bool splitRuns = true;       // cut runs with zero-length pairs, as files may
    bool reverseTiles = false;   // tile data stored last tile first
    bool blankNotStored = false; // all-background tiles left out (start 0)
    uint32_t spareItems = 0;     // unused items at the end of the directory
    bool fullEdgeTiles = false;  // edge tiles stored at the full tile size (writeTiledSamples)
};

struct TiledFile {
    Bytes bytes;
    size_t directoryAt = 0;  // first byte of the directory
    size_t itemsAt = 0;      // first tile item
    uint32_t tilesAcross = 0, tilesDown = 0;
};

// rows: height rows of (width + 7) / 8 bytes, pixel 0 in the top bit.
TiledFile writeTiledFile(const std::vector<Bytes> &rows, uint32_t width, const TiledLayout &layout);
// Tiles of another data type: rows of width pixels of pixelBytes bytes
// each; each tile's rows (cropped to the image, or padded with zero bytes
// to the full tile size when layout.fullEdgeTiles) handed to encode, whose
// bytes are the tile's data. blankNotStored leaves out tiles of zero bytes
// only (their item's `used` then 0: colour 0).
TiledFile writeTiledSamples(const std::vector<Bytes> &rows, uint32_t width, uint32_t pixelBytes, uint16_t tileType,
                            const TiledLayout &layout, const std::function<Bytes(const std::vector<Bytes> &)> &encode);
// A tiled file of width x height in tiles of tileSize, none of them stored
// (all background): 12 bytes a tile, whatever the image's size.
TiledFile writeUnstoredTiledFile(uint32_t width, uint32_t height, uint32_t tileSize);
// A strip file of width x height background pixels, runs of at most 65535.
Bytes writeBlankStripFile(uint32_t width, uint32_t height);
// The same image as a strip file (data type 9, 1024-byte header).
Bytes writeStripFile(const std::vector<Bytes> &rows, uint32_t width, bool lineHeaders);

#endif
