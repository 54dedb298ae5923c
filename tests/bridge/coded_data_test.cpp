// Where the layer says a Group 4 file's coded data lie: the stream of a
// strip file, each tile's in a tiled one, checked against the file's size,
// and every other kind of file refused with what it is.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/ingrrle_host.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tiled_writer.h"

namespace {

const int32_t GROUP4_TYPE = 24;

// A strip file of data type `type` holding `data` behind a 1024-byte header
// of width x height: the layout of our own type-9 files, retyped.
Bytes stripFileOfType(uint16_t type, uint32_t width, uint32_t height, const Bytes &data) {
    std::vector<Bytes> rows(height, Bytes((width + 7) / 8, 0));
    Bytes file = writeStripFile(rows, width, false);
    file.resize(1024);
    file[4] = static_cast<uint8_t>(type);
    file[5] = static_cast<uint8_t>(type >> 8);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

int32_t locate(const Bytes &file, IhlCodedData *data, IhlError *error) {
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    const IhlStream stream = streamOverMemory(&view);
    return ihlCodedDataStream(&stream, data, error);
}

TEST(CodedData, AStripFilesStreamRunsFromTheHeaderToTheEnd) {
    const Bytes coded = {0x26, 0xa0, 0x01, 0x00, 0x10, 0x00};
    const Bytes file = stripFileOfType(GROUP4_TYPE, 300, 7, coded);
    IhlCodedData data;
    IhlError error;
    ASSERT_EQ(locate(file, &data, &error), IHL_OK) << error.message;
    EXPECT_EQ(data.pixelType, GROUP4_TYPE);
    EXPECT_EQ(data.lsbFirst, 1);
    EXPECT_EQ(data.width, 300);
    EXPECT_EQ(data.height, 7);
    EXPECT_EQ(data.tileSize, 0);
    ASSERT_EQ(data.streamCount, 1);
    EXPECT_EQ(data.streams[0].offset, 1024);
    EXPECT_EQ(data.streams[0].length, static_cast<int64_t>(coded.size()));
    EXPECT_EQ(data.streams[0].x, 0);
    EXPECT_EQ(data.streams[0].y, 0);
    EXPECT_EQ(data.streams[0].width, 300);
    EXPECT_EQ(data.streams[0].height, 7);
    ihlCodedDataRelease(&data);
    EXPECT_EQ(data.streams, nullptr);
    ihlCodedDataRelease(&data);  // twice is harmless
}

struct Refusal {
    const char *what;
    Bytes file;
    int32_t code;
    const char *says;
};

TEST(CodedData, FilesWithoutGroup4DataAreRefusedWithWhatTheyHold) {
    std::vector<Bytes> rows(20, Bytes(4, 0x0f));
    const Bytes runLength = writeStripFile(rows, 32, false);
    Bytes tiledRuns = writeTiledFile(rows, 32, TiledLayout()).bytes;
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    const Refusal cases[] = {
        {"run-length strips", runLength, IHL_UNSUPPORTED, "data type 9 (run-length bitonal)"},
        {"run-length tiles", tiledRuns, IHL_UNSUPPORTED, "tiles of data type 9"},
        {"8-bit strips", stripFileOfType(2, 32, 20, Bytes(640, 0)), IHL_UNSUPPORTED, "data type 2"},
        {"a PNG", png, IHL_UNSUPPORTED, "a PNG image"},
        {"no data behind the header", stripFileOfType(GROUP4_TYPE, 32, 20, Bytes()), IHL_IMPLAUSIBLE,
         "no coded data"},
        {"a header cut short", Bytes(runLength.begin(), runLength.begin() + 300), IHL_UNSUPPORTED,
         "ends inside its header"},
        {"an empty file", Bytes(), IHL_UNSUPPORTED, "not an Intergraph"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        IhlCodedData data;
        IhlError error;
        EXPECT_EQ(locate(c.file, &data, &error), c.code);
        EXPECT_NE(strstr(error.message, c.says), nullptr) << error.message;
        EXPECT_EQ(data.streams, nullptr);
        EXPECT_EQ(data.streamCount, 0);
    }
}

TEST(CodedData, AFileThatCannotBeOpenedSaysWhy) {
    IhlCodedData data;
    IhlError error;
    EXPECT_EQ(ihlCodedDataFile("no such folder/no such file.cit", &data, &error), IHL_SYSTEM_ERROR);
    EXPECT_NE(error.systemError, 0);
    EXPECT_EQ(ihlCodedDataFile(nullptr, &data, &error), IHL_BAD_ARGUMENT);
    EXPECT_EQ(ihlCodedDataStream(nullptr, &data, &error), IHL_BAD_ARGUMENT);
}

// A tile's stream as our tiled writer is handed it: any bytes do for where
// they lie, but the edge tiles are judged by decoding them, so each is a
// real Group 4 stream of an all-white tile of the size it is stored at,
// least significant bit first: a pass of vertical 0 codes, one a row
// (bit 1, each byte's first bit its lowest), then the end of block.
Bytes whiteTileStream(size_t rows) {
    Bytes bytes((rows + 7) / 8, 0);
    for (size_t r = 0; r < rows; ++r) bytes[r / 8] |= static_cast<uint8_t>(1 << (r % 8));
    return bytes;
}

TEST(CodedData, EachTilesStreamIsWhereItsItemSaysWithItsRectangle) {
    const uint32_t width = 150, height = 100, tileSize = 64;
    const std::vector<Bytes> pixels(height, Bytes(width, 0));
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "edge tiles full size" : "edge tiles cropped");
        TiledLayout layout;
        layout.tileSize = tileSize;
        layout.fullEdgeTiles = full;
        std::vector<size_t> lengths;
        const TiledFile file = writeTiledSamples(pixels, width, 1, GROUP4_TYPE, layout, [&](const std::vector<Bytes> &rows) {
            lengths.push_back(whiteTileStream(rows.size()).size());
            return whiteTileStream(rows.size());
        });
        IhlCodedData data;
        IhlError error;
        ASSERT_EQ(locate(file.bytes, &data, &error), IHL_OK) << error.message;
        EXPECT_EQ(data.tileSize, 64);
        EXPECT_EQ(data.tilesAcross, 3);
        EXPECT_EQ(data.tilesDown, 2);
        ASSERT_EQ(data.streamCount, 6);
        // An all-white tile decodes whole at either size (its rows are one
        // code each, whatever the width): taken as cropped, as the tiled
        // reader takes it, so that it is decoded, never copied as a tile of
        // a size it may not have. (Tiles whose rows tell the sizes apart are
        // the converter's tests'.)
        EXPECT_EQ(data.edgeTilesFull, 0);
        const size_t headerLength = file.directoryAt;
        for (int32_t i = 0; i < data.streamCount; ++i) {
            SCOPED_TRACE(i);
            const IhlCodedStream &tile = data.streams[i];
            const uint8_t *item = file.bytes.data() + file.itemsAt + 12 * static_cast<size_t>(i);
            const uint32_t start = item[0] | item[1] << 8 | item[2] << 16 | static_cast<uint32_t>(item[3]) << 24;
            EXPECT_EQ(tile.offset, static_cast<int64_t>(headerLength + start));
            EXPECT_EQ(tile.length, static_cast<int64_t>(lengths[static_cast<size_t>(i)]));
            EXPECT_EQ(tile.x, 64 * (i % 3));
            EXPECT_EQ(tile.y, 64 * (i / 3));
            const int32_t cropWidth = i % 3 == 2 ? 22 : 64, cropHeight = i / 3 == 1 ? 36 : 64;
            EXPECT_EQ(tile.width, cropWidth);
            EXPECT_EQ(tile.height, cropHeight);
        }
        ihlCodedDataRelease(&data);
    }
}

TEST(CodedDataSample, Frmt24HoldsOneLeastBitFirstStreamBehindItsHeader) {
    const std::string path = std::string(INGRRLE_SAMPLES_DIR) + "/frmt24.cit";
    FILE *probe = fopen(path.c_str(), "rb");
    if (probe == nullptr) GTEST_SKIP() << "sample " << path << " not found: the samples folder is absent";
    fclose(probe);
    IhlCodedData data;
    IhlError error;
    ASSERT_EQ(ihlCodedDataFile(path.c_str(), &data, &error), IHL_OK) << error.message;
    EXPECT_EQ(data.width, 189);
    EXPECT_EQ(data.height, 135);
    EXPECT_EQ(data.lsbFirst, 1);
    ASSERT_EQ(data.streamCount, 1);
    EXPECT_EQ(data.streams[0].offset, 10752);
    EXPECT_EQ(data.streams[0].length, 1672);
    ihlCodedDataRelease(&data);
}

}  // namespace
