// Tiled files through the host layer: the same calls as strip files give
// the same rows, a band of rows at a time or all at once, from a path or a
// caller's stream; broken tiled files are refused with a message.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bridge/ingrrle_host.h"
#include "tests/support/broken_tiles.h"
#include "tests/support/host_answers.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tiled_writer.h"

namespace {

struct Read {
    int32_t result = 0;
    IhlError error{};
    IhlInfo info{};
    std::vector<Bytes> rows;
};

// Every row, `band` rows per ihlReadRows call.
Read readRows(const Bytes &file, int32_t band) {
    Read out;
    MemoryView memory{file.data(), static_cast<int64_t>(file.size()), 0};
    const IhlStream stream = streamOverMemory(&memory);
    IhlReader *reader = nullptr;
    out.result = ihlOpenStream(&stream, &reader, &out.info, &out.error);
    if (out.result != IHL_OK) return out;
    const size_t stride = (static_cast<size_t>(out.info.width) + 7) / 8 + 3;  // wider than needed
    Bytes buffer(stride * static_cast<size_t>(band));
    for (int32_t y = 0; y < out.info.height && out.result == IHL_OK; y += band) {
        const int32_t count = std::min(band, out.info.height - y);
        EXPECT_EQ(y, ihlNextRow(reader));
        out.result = ihlReadRows(reader, buffer.data(), count, stride, &out.error);
        for (int32_t i = 0; out.result == IHL_OK && i < count; ++i) {
            const uint8_t *row = buffer.data() + static_cast<size_t>(i) * stride;
            out.rows.emplace_back(row, row + (out.info.width + 7) / 8);
        }
    }
    ihlClose(reader);
    return out;
}

int32_t keepRow(void *user, int32_t rowIndex, const uint8_t *row) {
    Read *out = static_cast<Read *>(user);
    EXPECT_EQ(static_cast<size_t>(rowIndex), out->rows.size());
    out->rows.emplace_back(row, row + (out->info.width + 7) / 8);
    return 1;
}

Read readAll(const Bytes &file) {
    Read out;
    MemoryView memory{file.data(), static_cast<int64_t>(file.size()), 0};
    const IhlStream stream = streamOverMemory(&memory);
    IhlReader *reader = nullptr;
    out.result = ihlOpenStream(&stream, &reader, &out.info, &out.error);
    if (out.result != IHL_OK) return out;
    out.result = ihlReadAll(reader, keepRow, &out, &out.error);
    ihlClose(reader);
    return out;
}

bool readFile(const std::string &path, Bytes *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<Bytes> testImage(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) rows.push_back(randomRow(width, seed * 7919 + y, 40));
    return rows;
}

TiledLayout layout(uint32_t tileSize, bool lineHeaders) {
    TiledLayout l;
    l.tileSize = tileSize;
    l.lineHeaders = lineHeaders;
    return l;
}

struct StopAtRow {
    int32_t row, answer, seen = 0;
};

int32_t answerAtRow(void *user, int32_t rowIndex, const uint8_t *) {
    StopAtRow *stop = static_cast<StopAtRow *>(user);
    ++stop->seen;
    return rowIndex == stop->row ? stop->answer : 1;
}

// The same table of answers as strip files: a tiled file's rows are pushed
// by the layer itself, not by the module, and must say the same.
TEST(HostTiledAnswers, EveryAnswerOfARowSinkComesBackAsTheTableSays) {
    const std::vector<Bytes> rows = testImage(150, 140, 3);
    const TiledFile file = writeTiledFile(rows, 150, layout(64, false));
    for (const LayerAnswerCase &a : LAYER_ANSWERS) {
        MemoryView memory{file.bytes.data(), static_cast<int64_t>(file.bytes.size()), 0};
        const IhlStream stream = streamOverMemory(&memory);
        IhlReader *reader = nullptr;
        IhlInfo info;
        IhlError error;
        ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
        StopAtRow stop{70, a.answer};
        EXPECT_EQ(ihlReadAll(reader, answerAtRow, &stop, &error), a.result) << a.answer;
        EXPECT_EQ(error.code, a.result) << a.answer;
        EXPECT_EQ(stop.seen, a.answer == 1 ? 140 : 71) << a.answer << ": no row after the refused one";
        ihlClose(reader);
    }
}

// ---- The sample ---------------------------------------------------------

const char *const SAMPLE = INGRRLE_SAMPLES_DIR "/frmt09t.cot";
const char *const EXPECTED = INGRRLE_SAMPLES_DIR "/frmt09.expected.pbm";
constexpr size_t PBM_HEADER = 11;  // "P4\n189 135\n"

TEST(HostTiledSample, ProbesAsTiled) {
    Bytes sample;
    if (!readFile(SAMPLE, &sample)) GTEST_SKIP() << "samples not at hand (" INGRRLE_SAMPLES_DIR ")";
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(IHL_OK, ihlProbeFile(SAMPLE, &info, &error)) << error.message;
    EXPECT_EQ(189, info.width);
    EXPECT_EQ(135, info.height);
    EXPECT_EQ(65, info.dataType);
    EXPECT_EQ(128, info.tileSize);
    EXPECT_EQ(2, info.tilesAcross);
    EXPECT_EQ(2, info.tilesDown);
    EXPECT_EQ(0, info.lineHeaders);
    EXPECT_EQ(10752, info.headerLength);
    EXPECT_EQ(IHL_KIND_TILED, ihlIdentify(sample.data(), sample.size()));
}

TEST(HostTiledSample, DecodesToTheExpectedImageFromAPathAndInBands) {
    Bytes sample, pbm;
    if (!readFile(SAMPLE, &sample) || !readFile(EXPECTED, &pbm)) {
        GTEST_SKIP() << "samples not at hand (" INGRRLE_SAMPLES_DIR ")";
    }
    ASSERT_EQ(PBM_HEADER + 135u * 24u, pbm.size());
    Bytes image(135 * 24);
    IhlError error;
    ASSERT_EQ(IHL_OK, ihlReadImageFile(SAMPLE, image.data(), 24, &error)) << error.message;
    EXPECT_EQ(Bytes(pbm.begin() + PBM_HEADER, pbm.end()), image);

    // Bands that straddle the tile row boundary at row 128.
    for (int32_t band : {1, 17, 128, 135}) {
        const Read read = readRows(sample, band);
        ASSERT_EQ(IHL_OK, read.result) << read.error.message;
        Bytes joined;
        for (const Bytes &row : read.rows) joined.insert(joined.end(), row.begin(), row.end());
        EXPECT_EQ(Bytes(pbm.begin() + PBM_HEADER, pbm.end()), joined) << "bands of " << band;
    }
}

TEST(HostTiledSample, RewindsAndReadsTheSameRowsAgain) {
    Bytes sample;
    if (!readFile(SAMPLE, &sample)) GTEST_SKIP() << "samples not at hand (" INGRRLE_SAMPLES_DIR ")";
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(IHL_OK, ihlOpenFile(SAMPLE, &reader, &info, &error)) << error.message;
    Bytes first(130 * 24), again(130 * 24);
    ASSERT_EQ(IHL_OK, ihlReadRows(reader, first.data(), 130, 24, &error)) << error.message;
    ASSERT_EQ(IHL_OK, ihlRewind(reader, &error)) << error.message;
    EXPECT_EQ(0, ihlNextRow(reader));
    ASSERT_EQ(IHL_OK, ihlReadRows(reader, again.data(), 130, 24, &error)) << error.message;
    EXPECT_EQ(first, again);
    Bytes past(24 * 10);
    EXPECT_EQ(IHL_BAD_ARGUMENT, ihlReadRows(reader, past.data(), 10, 24, &error));
    ihlClose(reader);
}

// ---- Files of our own: tiled against strips ------------------------------

struct SizeCase {
    uint32_t tileSize, width, height;
    bool lineHeaders;
};

class HostTiledImages : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HostTiledImages, ReadLikeTheirStripFiles) {
    const SizeCase &c = GetParam();
    const std::vector<Bytes> image = testImage(c.width, c.height, c.width * 31 + c.height);
    const Bytes tiled = writeTiledFile(image, c.width, layout(c.tileSize, c.lineHeaders)).bytes;
    const Bytes strips = writeStripFile(image, c.width, c.lineHeaders);

    const Read fromStrips = readAll(strips);
    ASSERT_EQ(IHL_OK, fromStrips.result) << fromStrips.error.message;
    const Read all = readAll(tiled);
    ASSERT_EQ(IHL_OK, all.result) << all.error.message;
    EXPECT_EQ(65, all.info.dataType);
    EXPECT_EQ(static_cast<int32_t>(c.tileSize), all.info.tileSize);
    EXPECT_EQ(static_cast<int32_t>((c.width + c.tileSize - 1) / c.tileSize), all.info.tilesAcross);
    EXPECT_EQ(static_cast<int32_t>((c.height + c.tileSize - 1) / c.tileSize), all.info.tilesDown);
    EXPECT_EQ(c.lineHeaders ? 1 : 0, all.info.lineHeaders);
    EXPECT_EQ(fromStrips.rows, all.rows);
    EXPECT_EQ(image, all.rows);

    const Read banded = readRows(tiled, 7);
    ASSERT_EQ(IHL_OK, banded.result) << banded.error.message;
    EXPECT_EQ(image, banded.rows);
}

std::vector<SizeCase> sizeCases() {
    std::vector<SizeCase> cases;
    for (uint32_t t : {64u, 128u, 256u}) {
        cases.push_back({t, t / 2 + 1, t / 4 + 3, false});  // smaller than one tile
        cases.push_back({t, t, t, false});                  // exactly one tile
        cases.push_back({t, t + 1, t, false});              // one pixel over across
        cases.push_back({t, t, t + 1, false});              // one pixel over down
        cases.push_back({t, 2 * t + 1, t + 1, true});       // line headers, edges both ways
    }
    // Tiles of more than 100 KB: each is read in several pieces.
    cases.push_back({4096, 4100, 400, false});
    // Tile edges inside a byte: the columns of a row of tiles are shared out
    // between threads only where a tile starts on a whole byte.
    cases.push_back({19, 19 * 20 + 5, 41, false});
    cases.push_back({12, 100, 30, true});
    cases.push_back({1, 70, 3, false});
    // Many columns: every thread takes a share, split where tiles start on
    // a cache line of the band, for odd tile sizes too.
    cases.push_back({64, 64 * 40 + 3, 130, false});
    cases.push_back({19, 19 * 520 + 5, 41, false});
    return cases;
}

std::string sizeName(const ::testing::TestParamInfo<SizeCase> &info) {
    const SizeCase &c = info.param;
    return "tiles" + std::to_string(c.tileSize) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.lineHeaders ? "_lineHeaders" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, HostTiledImages, ::testing::ValuesIn(sizeCases()), sizeName);

// ---- Broken files --------------------------------------------------------

class HostBrokenTiles : public ::testing::TestWithParam<BrokenTiles> {};

TEST_P(HostBrokenTiles, AreRefusedWithAMessageAndNoRowsOfTheBrokenTileRow) {
    TiledFile file = soundTiledFile();
    ASSERT_EQ(IHL_OK, readAll(file.bytes).result);
    GetParam().breakIt(&file);
    // Directory faults at the open, tile faults at the read of their row of tiles.
    const Read read = readAll(file.bytes);
    EXPECT_EQ(GetParam().code, read.result);
    EXPECT_EQ(GetParam().code, read.error.code);
    EXPECT_EQ(static_cast<size_t>(GetParam().rowsBefore), read.rows.size());
    EXPECT_NE(nullptr, strstr(read.error.message, GetParam().messagePart)) << read.error.message;

    // In bands that straddle the rows of tiles, no row of the broken one comes out.
    const Read banded = readRows(file.bytes, 48);
    EXPECT_EQ(GetParam().code, banded.result);
    EXPECT_LE(banded.rows.size(), static_cast<size_t>(GetParam().rowsBefore));
}

INSTANTIATE_TEST_SUITE_P(Table, HostBrokenTiles, ::testing::ValuesIn(BROKEN_TILES, BROKEN_TILES + BROKEN_TILES_COUNT),
                         [](const ::testing::TestParamInfo<BrokenTiles> &param) { return brokenTilesName(param.param); });

// ---- Threads ----------------------------------------------------------------

// Readers of different tiled files on threads of their own share nothing.
TEST(HostTiledThreads, ReadersOnThreadsGiveWhatTheyGiveAlone) {
    std::vector<Bytes> files;
    std::vector<std::vector<Bytes>> images;
    for (uint32_t i = 0; i < 6; ++i) {
        images.push_back(testImage(150 + i * 13, 140 + i * 7, i));
        files.push_back(writeTiledFile(images.back(), 150 + i * 13, layout(64, i % 2 == 1)).bytes);
    }
    std::vector<Read> results(files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = readRows(files[i], 5); });
    }
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(IHL_OK, results[i].result) << results[i].error.message;
        EXPECT_EQ(images[i], results[i].rows) << "file " << i;
    }
}

}  // namespace
