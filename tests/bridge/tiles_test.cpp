// Tiled files: the directory's checks, the tile grid, and whole images
// decoded tile by tile through the module against the images they were
// written from and against their strip files.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bridge/tiles.h"
#include "tests/support/broken_tiles.h"
#include "tests/support/fixtures.h"
#include "tests/support/tile_views.h"
#include "tests/support/tiled_writer.h"

namespace {

// What one decoding run gave: `rows` holds the rows of the tile rows that succeeded before
// `result` turned to an error, so a failing file can still have rows here.
struct Decoded {
    int32_t result = 0;
    IhlError error{};
    // Released before `decodeTiled` returns, so callers must not follow its pointers.
    TileDirectory directory{};
    std::vector<Bytes> rows;
};

// Splits the file held in memory into header and directory for the module's parser. The directory
// part is everything behind the header, tile data included, and a null pointer of length 0 when
// the header reaches the end of the file.
int32_t parse(const Bytes &file, TileDirectory *directory, IhlError *error) {
    // The little-endian word at byte 2 counts the 16-bit words that follow the first two, so a
    // count of 254 gives 254 * 2 + 4 = 512 bytes. A file under 4 bytes has no such word and counts
    // as having no header.
    const int64_t headerLength = file.size() >= 4 ? (file[2] | (file[3] << 8)) * 2 + 4 : 0;
    const size_t behind = file.size() > static_cast<size_t>(headerLength) ? file.size() - headerLength : 0;
    const uint8_t *directoryBytes = behind > 0 ? file.data() + headerLength : nullptr;
    return tileDirectoryParse(file.data(), file.size(), directoryBytes, behind, static_cast<int64_t>(file.size()),
                              directory, error);
}

// How a row of tiles is decoded: a load for each tile, or one load of the
// row's tiles held in memory.
enum class RowWay { TILE_BY_TILE, IN_MEMORY };

// The stored tiles of a row of tiles, one after another, as a reader holds them.
struct RowInMemory {
    Bytes bytes;
    // Where each column's tile starts in `bytes`. A tile that is not stored has the same position
    // as the next one, since it adds no bytes.
    std::vector<int64_t> tileAt;
    // One entry for each column, left as constructed here and handed to the decoder by pointer.
    std::vector<TileColumnRuns> columns;
};

// Gathers the tiles in column order, whatever their order in the file, because `tileAt` and
// `columns` are indexed by column.
RowInMemory rowInMemory(const Bytes &file, const TileDirectory &d, int32_t tileRow) {
    RowInMemory row;
    row.columns.resize(static_cast<size_t>(d.tilesAcross));
    for (int32_t c = 0; c < d.tilesAcross; ++c) {
        const int32_t index = tileRow * d.tilesAcross + c;
        // Noted before the check for stored tiles, so that `tileAt` has an entry for every column
        // and its index stays the column number.
        row.tileAt.push_back(static_cast<int64_t>(row.bytes.size()));
        if (!tileIsStored(&d, index)) continue;
        int64_t offset = 0, length = 0;
        tileByteRange(&d, index, &offset, &length);
        row.bytes.insert(row.bytes.end(), file.begin() + offset, file.begin() + offset + length);
    }
    return row;
}

// Decodes one row of tiles into `band` by either way. Both take the same band, directory and view
// source, so callers can compare their rows and messages directly.
int32_t decodeRow(const Bytes &file, TileBand *band, const TileDirectory &d, int32_t tileRow,
                  const TileViewSource &source, RowWay way, IhlError *error) {
    if (way == RowWay::TILE_BY_TILE) return tileBandDecode(band, &d, tileRow, &source, error);
    RowInMemory row = rowInMemory(file, d, tileRow);
    // These pointers lead into the local `row`, which therefore has to live until the decoding
    // call below has returned.
    const TileRowBytes data = {row.bytes.data(), row.tileAt.data(), row.columns.data()};
    return tileBandDecodeInMemory(band, &d, tileRow, &data, &source, error);
}

// Every row of a tiled file, one row of tiles at a time.
Decoded decodeTiled(const Bytes &file, RowWay way = RowWay::TILE_BY_TILE) {
    // A fresh kernel for each run, so that the ledger checked at the end speaks of this run alone.
    resetTestKernel();
    Decoded out;
    out.result = parse(file, &out.directory, &out.error);
    if (out.result != IHL_OK) return out;
    TileBand band;
    out.result = tileBandInit(&band, &out.directory, &out.error);
    if (out.result != IHL_OK) {
        // The directory was parsed by now and must be given back on this path too; the band was
        // not set up and is not released.
        tileDirectoryRelease(&out.directory);
        return out;
    }
    MemoryTileViews views{file.data(), 0};
    const TileViewSource source = memoryTileViewSource(&views);
    // Stops at the first row of tiles that fails. The rows of earlier ones stay in `out.rows`, and
    // none of the failing one are added, which the tests of broken files count on.
    for (int32_t tileRow = 0; tileRow < out.directory.tilesDown && out.result == IHL_OK; ++tileRow) {
        out.result = decodeRow(file, &band, out.directory, tileRow, source, way, &out.error);
        for (int32_t r = 0; out.result == IHL_OK && r < band.rowCount; ++r) {
            const uint8_t *row = band.rows + static_cast<size_t>(r) * band.stride;
            // Copied, because the band's memory is used again for the next row of tiles. The copy
            // is `rowBytes` long while rows lie `stride` apart, so bytes between the two are left
            // out of comparisons.
            out.rows.emplace_back(row, row + band.rowBytes);
        }
    }
    tileBandRelease(&band);
    tileDirectoryRelease(&out.directory);
    // Checked after both releases; before them the ledger would still list what the band and
    // directory hold.
    EXPECT_TRUE(ledgerEmpty());
    return out;
}

// Decodes a strip file through the module's ordinary load, with the test kernel serving the bytes
// under the name "strips". This gives a second opinion on the picture that does not pass through
// the tile code.
std::vector<Bytes> decodeStrips(const Bytes &file, int32_t width, int32_t height) {
    resetTestKernel();
    testKernel().files["strips"] = file;
    RowRecorder recorder;
    prepareRecorder(&recorder, width, height, static_cast<uint32_t>((width + 7) / 8));
    LoadRequest request = loadRequestFor(&recorder, "strips");
    EXPECT_EQ(FLT_OK, fltLoad(&request));
    return recorder.rows;
}

// Random drawing; rows from blankFrom to blankTo are background throughout.
std::vector<Bytes> testImage(uint32_t width, uint32_t height, uint32_t seed, uint32_t blankFrom = 0,
                             uint32_t blankTo = 0) {
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) {
        // The range is half open: blankFrom 64 and blankTo 128 blank rows 64 to 127. With both
        // left at 0 no row is blank.
        const bool blank = y >= blankFrom && y < blankTo;
        // Each row gets a seed of its own. Seeds of two images lie at least 7919 apart, so images
        // of fewer rows than that share no row seed.
        rows.push_back(blank ? Bytes((width + 7) / 8, 0) : randomRow(width, seed * 7919 + y, 40));
    }
    return rows;
}

// ---- The sample -------------------------------------------------------

bool readFile(const std::string &path, Bytes *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

TEST(TiledSample, DecodesToTheImageOfItsStripFile) {
    Bytes tiled, pbm;
    if (!readFile(INGRRLE_SAMPLES_DIR "/frmt09t.cot", &tiled) ||
        !readFile(INGRRLE_SAMPLES_DIR "/frmt09.expected.pbm", &pbm)) {
        GTEST_SKIP() << "samples not at hand (" INGRRLE_SAMPLES_DIR ")";
    }
    const std::string magic = "P4\n189 135\n";
    ASSERT_EQ(0, memcmp(pbm.data(), magic.data(), magic.size()));
    TileDirectory directory;
    IhlError error{};
    ASSERT_EQ(IHL_OK, parse(tiled, &directory, &error)) << error.message;
    EXPECT_EQ(128, directory.tileSize);
    EXPECT_EQ(2, directory.tilesAcross);
    EXPECT_EQ(2, directory.tilesDown);
    EXPECT_EQ(10752, directory.headerLength);
    EXPECT_EQ(176, directory.directoryLength);
    // The corner tile is cut to the picture: 189 - 128 = 61 pixels wide and 135 - 128 = 7 high.
    const TileRect corner = tileRect(&directory, 1, 1);
    EXPECT_EQ(61, corner.width);
    EXPECT_EQ(7, corner.height);
    tileDirectoryRelease(&directory);

    const Decoded decoded = decodeTiled(tiled);
    ASSERT_EQ(IHL_OK, decoded.result) << decoded.error.message;
    ASSERT_EQ(135u, decoded.rows.size());
    for (size_t y = 0; y < decoded.rows.size(); ++y) {
        // The raster follows the text header at once, and a row of 189 pixels takes (189 + 7) / 8
        // = 24 bytes.
        const uint8_t *expected = pbm.data() + magic.size() + y * 24;
        ASSERT_EQ(Bytes(expected, expected + 24), decoded.rows[y]) << "row " << y;
    }
}

// Reads a little-endian 32-bit value. The top byte is widened first, since a byte of 0x80 or more
// shifted by 24 would not fit a signed int.
uint32_t get32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// ---- Tiled files of our own --------------------------------------------

struct ImageCase {
    const char *name;
    // Must agree with `layout.tileSize`: this one picks the blank rows, the seed and the test's
    // name, the other one drives the writer.
    uint32_t tileSize;
    uint32_t width, height;
    TiledLayout layout;
};

// Spare items and header length keep the defaults of `TiledLayout`; a case that needs others sets
// them on the result.
TiledLayout layout(uint32_t tileSize, bool lineHeaders = false, bool reverse = false, bool notStored = false) {
    TiledLayout l;
    l.tileSize = tileSize;
    l.lineHeaders = lineHeaders;
    l.reverseTiles = reverse;
    l.blankNotStored = notStored;
    return l;
}

class TiledImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(TiledImages, DecodeToTheImageAndToItsStripFile) {
    const ImageCase &c = GetParam();
    // The second row of tiles blank, for tiles that are not stored.
    const std::vector<Bytes> image = testImage(c.width, c.height, c.tileSize + c.width, c.tileSize, 2 * c.tileSize);
    const TiledFile tiled = writeTiledFile(image, c.width, c.layout);
    if (c.layout.blankNotStored) {
        // Directory items are 12 bytes, so this is the item of the first tile in the second row of
        // tiles, and its leading offset is 0 when the tile is not stored. Without the check the
        // case could pass with every tile written out.
        ASSERT_EQ(0u, get32(tiled.bytes, tiled.itemsAt + 12 * tiled.tilesAcross)) << "no tile left out";
    }
    const std::vector<Bytes> strips =
        decodeStrips(writeStripFile(image, c.width, c.layout.lineHeaders), static_cast<int32_t>(c.width),
                     static_cast<int32_t>(c.height));
    for (RowWay way : {RowWay::TILE_BY_TILE, RowWay::IN_MEMORY}) {
        SCOPED_TRACE(way == RowWay::IN_MEMORY ? "rows of tiles in memory" : "tile by tile");
        const Decoded decoded = decodeTiled(tiled.bytes, way);
        ASSERT_EQ(IHL_OK, decoded.result) << decoded.error.message;
        ASSERT_EQ(image.size(), decoded.rows.size());
        for (size_t y = 0; y < image.size(); ++y) {
            // Compared with the source first and the strip decoding second, so a failure shows
            // whether the tile path or the strip path strayed.
            ASSERT_EQ(image[y], decoded.rows[y]) << "row " << y;
            ASSERT_EQ(strips[y], decoded.rows[y]) << "row " << y;
        }
    }
}

// The sizes put the picture's edges on, just before and just past tile edges. For t = 64 the first
// case is 35 x 22 pixels, inside a single tile, and the last one is 129 x 192, a grid of 3 x 3
// whose middle row is blank.
std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    for (uint32_t t : {64u, 128u, 256u}) {
        cases.push_back({"smaller than a tile", t, t / 2 + 3, t / 3 + 1, layout(t)});
        cases.push_back({"exactly one tile", t, t, t, layout(t)});
        cases.push_back({"one pixel over across", t, t + 1, t, layout(t)});
        cases.push_back({"one pixel over down", t, t, t + 1, layout(t)});
        cases.push_back({"one pixel over both ways", t, t + 1, t + 1, layout(t)});
        cases.push_back({"line headers", t, 2 * t + 5, t + 9, layout(t, true)});
        cases.push_back({"tiles stored last first", t, 3 * t - 1, 2 * t + 1, layout(t, false, true)});
        cases.push_back({"blank tiles not stored", t, 2 * t + 1, 3 * t, layout(t, true, false, true)});
    }
    // Tile edges inside a byte: tiles are put into rows at any bit.
    cases.push_back({"tile size 19", 19, 100, 41, layout(19)});
    // One pixel to a tile: 9 x 3 pixels make 27 tiles, each placed at its own bit.
    cases.push_back({"tile size 1", 1, 9, 3, layout(1)});
    // Runs past 65535 pixels inside one tile line.
    cases.push_back({"wide tile", 70000, 70001, 2, layout(70000)});
    TiledLayout spare = layout(64);
    spare.spareItems = 3;
    // Gives a header of 254 * 2 + 4 = 512 bytes.
    spare.wordsToFollow = 254;
    cases.push_back({"512-byte header, spare items", 64, 130, 70, spare});
    return cases;
}

// GoogleTest wants unique names of letters, digits and underscores. The tile size keeps the looped
// cases apart: "exactly one tile" becomes "exactly_one_tile_64", then "exactly_one_tile_128".
std::string caseName(const ::testing::TestParamInfo<ImageCase> &info) {
    std::string name = std::string(info.param.name) + " " + std::to_string(info.param.tileSize);
    for (char &ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, TiledImages, ::testing::ValuesIn(imageCases()), caseName);

// ---- Broken files ---------------------------------------------------------

// A 2 x 2 grid of 64-pixel tiles (100 x 90 pixels).
TiledFile sound() {
    return soundTiledFile();
}

class BrokenTiledFiles : public ::testing::TestWithParam<BrokenTiles> {};

TEST_P(BrokenTiledFiles, AreRefusedWithAMessageAndNoRowsOfTheBrokenTileRow) {
    TiledFile file = sound();
    // The file must decode before it is broken, otherwise a refusal would prove nothing about the
    // fault put in.
    ASSERT_EQ(IHL_OK, decodeTiled(file.bytes).result);
    GetParam().breakIt(&file);
    const Decoded decoded = decodeTiled(file.bytes);
    EXPECT_EQ(GetParam().code, decoded.result);
    EXPECT_EQ(GetParam().code, decoded.error.code);
    EXPECT_EQ(static_cast<size_t>(GetParam().rowsBefore), decoded.rows.size());
    EXPECT_NE(nullptr, strstr(decoded.error.message, GetParam().messagePart)) << decoded.error.message;
    // A row of tiles in memory fails with the very same message.
    const Decoded inMemory = decodeTiled(file.bytes, RowWay::IN_MEMORY);
    EXPECT_EQ(decoded.result, inMemory.result);
    EXPECT_EQ(decoded.rows.size(), inMemory.rows.size());
    EXPECT_STREQ(decoded.error.message, inMemory.error.message);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenTiledFiles, ::testing::ValuesIn(BROKEN_TILES, BROKEN_TILES + BROKEN_TILES_COUNT),
                         [](const ::testing::TestParamInfo<BrokenTiles> &param) { return brokenTilesName(param.param); });

// Faults in several tiles of a row of tiles, at different lines: a row in
// memory is followed line by line across its tiles, yet names the tile a
// load of each tile from the left stops at, as every way of reading does.
struct RowFaults {
    const char *name;
    std::vector<std::pair<int32_t, int32_t>> runsPastWidth;  // (column, line) of the rows of tiles' first row
    std::vector<int32_t> cutShort;                            // columns whose data lose their last word
    // Holds both the tile number and the column up to the comma. The picture has one row of tiles,
    // so the two numbers are equal.
    const char *tileNamed;
};

class RowsWithFaults : public ::testing::TestWithParam<RowFaults> {};

TEST_P(RowsWithFaults, NameTheFirstFailingTileFromTheLeft) {
    const RowFaults &c = GetParam();
    // Five tiles across, the last 10 pixels wide; every tile line is its line
    // header and the three runs of one foreground pixel at 5: 14 bytes.
    const uint32_t width = 4 * 64 + 10, height = 64;
    std::vector<Bytes> image(height, Bytes((width + 7) / 8, 0));
    for (Bytes &row : image) {
        // Sets x = 5, 69, 133, 197 and 261, which is pixel 5 of each of the five tiles.
        for (uint32_t x = 5; x < width; x += 64) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    TiledFile file = writeTiledFile(image, width, layout(64, true));
    const auto item = [&](int32_t column) { return file.itemsAt + 12 * static_cast<size_t>(column); };
    // A tile's offset in its item counts from the start of the directory, not of the file.
    const auto tileData = [&](int32_t column) { return file.directoryAt + get32(file.bytes, item(column)); };
    for (const auto &fault : c.runsPastWidth) {
        // A line is 8 bytes of header and three 16-bit runs, 14 bytes in all. The fault (3, 2)
        // therefore lands 2 * 14 + 8 = 36 bytes into the data of column 3.
        const size_t firstRun = tileData(fault.first) + static_cast<size_t>(fault.second) * 14 + 8;
        ASSERT_EQ(5, file.bytes[firstRun]);
        // The runs 5, 1, 58 add up to the tile's 64 pixels; with 6 in front they make 65 and pass
        // the width. In the last tile 5, 1, 4 fill 10 pixels and become 11.
        file.bytes[firstRun] = 6;
    }
    for (int32_t column : c.cutShort) {
        const size_t used = item(column) + 8;
        // This length is in bytes, so 2 less takes away one 16-bit word, the last run of the last
        // line.
        const uint32_t shorter = get32(file.bytes, used) - 2;
        for (int k = 0; k < 4; ++k) file.bytes[used + k] = static_cast<uint8_t>(shorter >> (8 * k));
    }
    const Decoded tileByTile = decodeTiled(file.bytes);
    const Decoded inMemory = decodeTiled(file.bytes, RowWay::IN_MEMORY);
    EXPECT_EQ(IHL_BAD_TILES, tileByTile.result);
    EXPECT_NE(nullptr, strstr(tileByTile.error.message, c.tileNamed)) << tileByTile.error.message;
    EXPECT_STREQ(tileByTile.error.message, inMemory.error.message);
    // All 64 lines belong to the one row of tiles, so a fault in its last line still leaves no
    // row.
    EXPECT_EQ(0u, inMemory.rows.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowsWithFaults,
    ::testing::Values(RowFaults{"right tile early, left tile late", {{3, 2}, {1, 60}}, {}, "tile 1 (column 1,"},
                      RowFaults{"left tile early, right tile late", {{1, 2}, {3, 60}}, {}, "tile 1 (column 1,"},
                      RowFaults{"same line, both", {{2, 5}, {4, 5}}, {}, "tile 2 (column 2,"},
                      RowFaults{"cut short left of a run past the width", {{3, 0}}, {2}, "tile 2 (column 2,"},
                      RowFaults{"run past the width left of one cut short", {{0, 63}}, {4}, "tile 0 (column 0,"},
                      RowFaults{"the last tile's last line", {{4, 63}}, {}, "tile 4 (column 4,"}),
    [](const ::testing::TestParamInfo<RowFaults> &param) {
        std::string name = param.param.name;
        for (char &ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// ---- Pieces -----------------------------------------------------------------

TEST(TileViewHeader, IsAType9HeaderOfTheTileThatTheModuleAccepts) {
    TiledFile file = sound();
    // These two header bytes are changed so that the end of the test can see them carried over
    // into the view's header.
    file.bytes[195] = 1;
    file.bytes[194] = 6;
    TileDirectory directory;
    IhlError error{};
    ASSERT_EQ(IHL_OK, parse(file.bytes, &directory, &error)) << error.message;
    // The lower right tile of the 100 x 90 picture starts at 64, 64 and is cut to 36 x 26.
    const TileRect rect = tileRect(&directory, 1, 1);
    EXPECT_EQ((TileRect{64, 64, 36, 26}).x, rect.x);
    EXPECT_EQ(36, rect.width);
    EXPECT_EQ(26, rect.height);
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    tileViewHeader(&directory, &rect, header);
    tileDirectoryRelease(&directory);

    resetTestKernel();
    // The view file is the header alone, with no picture data behind it; the probe has to manage
    // with that.
    testKernel().files["view"] = Bytes(header, header + sizeof header);
    FileInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(FLT_OK, probeTestFile("view", &info));
    EXPECT_EQ(36u, info.width);
    EXPECT_EQ(26u, info.height);
    EXPECT_EQ(1, header[195]);
    EXPECT_EQ(6, header[194]);
}

TEST(TileBand, PlacesTilesAtAnyBitWithoutTouchingTheirNeighbours) {
    // Filled in by hand with the fields this test gives the band; nothing was parsed, so there is
    // no directory to release.
    TileDirectory directory{};
    directory.imageWidth = 30;
    directory.imageHeight = 1;
    directory.tileSize = 11;
    TileBand band;
    ASSERT_EQ(IHL_OK, tileBandInit(&band, &directory, nullptr));
    memset(band.rows, 0, band.stride);
    // Bits past each tile's width set on purpose: they must not reach the row.
    const uint8_t ones[2] = {0xFF, 0xFF};
    // The first 11 bits are 10101010 101 and the five behind them are all ones, so bits leaking
    // past the width would show in the row.
    const uint8_t alternate[2] = {0xAA, 0xBF};
    tileBandPlace(&band, 0, 0, ones, 11);
    // The joins fall at bits 11 and 22, neither on a byte edge, so each placement has to keep the
    // bits already in a shared byte.
    tileBandPlace(&band, 11, 0, alternate, 11);
    tileBandPlace(&band, 22, 0, ones, 3);
    // 11 ones, then 10101010 101, then 111, then 5 clear: FF F5 57 80.
    EXPECT_EQ(Bytes({0xFF, 0xF5, 0x57, 0x80}), Bytes(band.rows, band.rows + 4));
    tileBandRelease(&band);
}

}  // namespace
