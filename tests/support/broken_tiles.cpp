/*
 * Builds one sound tiled file and a table of small byte patches that each spoil it in a known way.
 * An entry pairs its patch with what a reader must answer: a part of the message, the result code
 * and the number of rows delivered first. Patches find their targets through the offsets kept in
 * TiledFile, which stay as they are while the bytes change, so one patch can read a directory item
 * and write another from it.
 */
#include "tests/support/broken_tiles.h"

#include <ctype.h>

#include "bridge/ingrrle_host.h"

namespace {

// Least significant byte first, over bytes that are already there: at + 3 must lie inside the
// file, since nothing grows.
void set32(Bytes *b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened before its shift because a value of 128 or more would otherwise land in
// the sign bit of an int.
uint32_t get32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Tiles are numbered row by row, so in the 2 x 2 grid tile 2 is column 0, row 1, and its item lies
// 24 bytes in. The patches below use the item's start at +0 and its used byte count at +8.
size_t item(const TiledFile &f, int tile) {
    return f.itemsAt + 12 * static_cast<size_t>(tile);
}
// The first run word of a stored tile.
size_t firstRun(const TiledFile &f, int tile) {
    // A start counts from the directory's first byte, not from the start of the file.
    return f.directoryAt + get32(f.bytes, item(f, tile));
}

// A fault in tile 2 or 3 therefore shows after 64 of the 90 rows.
constexpr int32_t FIRST_TILE_ROW = 64;  // lines of the top row of tiles

}  // namespace

TiledFile soundTiledFile() {
    std::vector<Bytes> rows;
    // The second argument depends on y alone, so each call asks for the same 90 rows.
    for (uint32_t y = 0; y < 90; ++y) rows.push_back(randomRow(100, 5 * 7919 + y, 40));
    TiledLayout layout;
    layout.tileSize = 64;
    return writeTiledFile(rows, 100, layout);
}

// The length at directory + 4 counts 16-bit words after the first 8 bytes: 60 words end at byte 8
// + 120 = 128, where the items would begin, and (128 + 36 - 8) / 2 = 78 words leave room for three
// items of 12 bytes, one fewer than the grid needs.
const BrokenTiles BROKEN_TILES[] = {
    {"file ends inside the directory's length", [](TiledFile *f) { f->bytes.resize(f->directoryAt + 5); },
     "ends before the tile directory", IHL_BAD_TILES, 0},
    {"directory longer than the file",
     [](TiledFile *f) { set32(&f->bytes, f->directoryAt + 4, static_cast<uint32_t>(f->bytes.size())); },
     "past the end of the file", IHL_BAD_TILES, 0},
    {"directory cut short by the end of the file", [](TiledFile *f) { f->bytes.resize(f->itemsAt + 20); },
     "past the end of the file", IHL_BAD_TILES, 0},
    {"directory too short for one item", [](TiledFile *f) { set32(&f->bytes, f->directoryAt + 4, 60); },
     "too short", IHL_BAD_TILES, 0},
    {"fewer items than tiles", [](TiledFile *f) { set32(&f->bytes, f->directoryAt + 4, (128 + 36 - 8) / 2); },
     "items for 3", IHL_BAD_TILES, 0},
    {"tile size 0", [](TiledFile *f) { set32(&f->bytes, f->directoryAt + 120, 0); }, "tile size 0", IHL_BAD_TILES,
     0},
    {"tile count overflows", [](TiledFile *f) {
         set32(&f->bytes, 184, 0x7FFFFFFF);
         set32(&f->bytes, 188, 0x7FFFFFFF);
         // Tiles of one pixel make the tile count equal the pixel count, far past 32 bits.
         set32(&f->bytes, f->directoryAt + 120, 1);
     }, "2147483647 x 2147483647", IHL_BAD_TILES, 0},
    // The layer refuses the case above for its width; this one reaches the tile count.
    {"tile count past 31 bits", [](TiledFile *f) {
         // 0x7FFFFFF0 is 15 below the largest int32_t, so rounding this width up to whole bytes
         // still fits in 31 bits.
         set32(&f->bytes, 184, 0x7FFFFFF0);
         set32(&f->bytes, 188, 0x7FFFFFF0);
         set32(&f->bytes, f->directoryAt + 120, 1);
     }, "tiles of 1 pixels needed", IHL_BAD_TILES, 0},
    {"tile size past 31 bits", [](TiledFile *f) { set32(&f->bytes, f->directoryAt + 120, 0x80000000u); },
     "tile size 2147483648", IHL_BAD_TILES, 0},
    {"tiles of a data type not read", [](TiledFile *f) { f->bytes[f->directoryAt + 18] = 7; }, "data type 7",
     IHL_BAD_TILES, 0},
    {"start past the end of the file",
     [](TiledFile *f) { set32(&f->bytes, item(*f, 2), static_cast<uint32_t>(f->bytes.size())); },
     "tile 2 (column 0, row 1)", IHL_BAD_TILES, 0},
    {"start + used past the end of the file",
     [](TiledFile *f) { set32(&f->bytes, item(*f, 3) + 8, get32(f->bytes, item(*f, 3) + 8) + 1); }, "tile 3",
     IHL_BAD_TILES, 0},
    {"used wraps past 32 bits", [](TiledFile *f) { set32(&f->bytes, item(*f, 1) + 8, 0xFFFFFFF0u); }, "tile 1",
     IHL_BAD_TILES, 0},
    {"start inside the directory", [](TiledFile *f) { set32(&f->bytes, item(*f, 0), 100); }, "tile 0",
     IHL_BAD_TILES, 0},
    {"tiles overlap",
     [](TiledFile *f) { set32(&f->bytes, item(*f, 2), get32(f->bytes, item(*f, 1)) + 2); }, "overlap",
     IHL_BAD_TILES, 0},
    {"tiles out of order overlap",  // the directory's starts no longer ascend
     [](TiledFile *f) { set32(&f->bytes, item(*f, 3), get32(f->bytes, item(*f, 0)) + 2); }, "overlap",
     IHL_BAD_TILES, 0},
    {"tile data ends before its lines",
     [](TiledFile *f) { set32(&f->bytes, item(*f, 1) + 8, get32(f->bytes, item(*f, 1) + 8) - 2); },
     "tile 1 (column 1, row 0, 36 x 64 pixels", IHL_BAD_TILES, 0},
    {"tile data too short for its lines", [](TiledFile *f) { set32(&f->bytes, item(*f, 3) + 8, 2 * 26 - 1); },
     "tile 3 (column 1, row 1): 51 bytes cannot hold its 26 lines", IHL_BAD_TILES, 0},
    {"a line past the tile width", [](TiledFile *f) {
         // The first line of tile 1 (36 pixels wide) made 37 long.
         f->bytes[firstRun(*f, 1)] = static_cast<uint8_t>(f->bytes[firstRun(*f, 1)] + 1);
     }, "past its width", IHL_BAD_TILES, 0},
    // Faults found only when the second row of tiles is decoded: the rows of
    // the first are out by then, and a converter must still leave no output.
    {"a line past the tile width in the second row of tiles", [](TiledFile *f) {
         // One more pixel in the first run leaves every size in the directory true, so the fault
         // appears only when the line is decoded.
         f->bytes[firstRun(*f, 3)] = static_cast<uint8_t>(f->bytes[firstRun(*f, 3)] + 1);
     }, "tile 3 (column 1, row 1, 36 x 26 pixels", IHL_BAD_TILES, FIRST_TILE_ROW},
    {"tile data of the second row of tiles ends early",
     [](TiledFile *f) { set32(&f->bytes, item(*f, 2) + 8, get32(f->bytes, item(*f, 2) + 8) - 2); },
     "tile 2 (column 0, row 1, 64 x 26 pixels", IHL_BAD_TILES, FIRST_TILE_ROW},
    {"scannable flag 2", [](TiledFile *f) { f->bytes[195] = 2; }, "scannable flag 2", IHL_BAD_TILES, 0},
    {"zero width", [](TiledFile *f) { set32(&f->bytes, 184, 0); }, "0 x 90", IHL_BAD_TILES, 0},
    {"a vast row of tiles not stored", [](TiledFile *f) {
         // Four items of 12 bytes claim 131072 x 32768 pixels: 512 MiB a row of tiles.
         set32(&f->bytes, 184, 131072);
         // 131072 / 32768 gives four columns and one row, so the four items still match the grid
         // and only the memory needed is out of bounds: 131072 x 32768 / 8 = 536870912 bytes.
         set32(&f->bytes, 188, 32768);
         set32(&f->bytes, f->directoryAt + 120, 32768);
         // Start 0 marks a tile as not stored, unlike the start of 100 above, which is refused as
         // lying inside the directory.
         for (int t = 0; t < 4; ++t) set32(&f->bytes, item(*f, t), 0);
     }, "would need 536870912 bytes", IHL_IMPLAUSIBLE, 0},
};

// Counted here because the header declares the array without a size, which sizeof cannot measure.
const size_t BROKEN_TILES_COUNT = sizeof BROKEN_TILES / sizeof BROKEN_TILES[0];

std::string brokenTilesName(const BrokenTiles &broken) {
    std::string name = broken.name;
    for (char &ch : name) {
        // The cast matters because isalnum is undefined for negative char values. "start + used"
        // becomes "start___used".
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}
