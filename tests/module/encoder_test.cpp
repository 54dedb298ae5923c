/*
 * Drives encodeRow on single rows and checks which runs it produces, when it writes them and what
 * it leaves buffered. A rig builds the save state by hand over the test kernel and takes one row
 * of packed pixels. The runs are then read back in order from two places, the output file first
 * and the buffer after it. Runs are 16-bit little-endian words, background and foreground taking
 * turns, and a full buffer of 2048 goes out as one 4096-byte write.
 */
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "module/save/save_state.h"
#include "tests/support/fixtures.h"

namespace {

// An encoder set up as the save setup leaves it, writing to an in-memory file.
struct EncoderRig {
    // The state points to the request and the request to this bitmap, all inside the rig, so a
    // copied or moved rig would still point into the old one.
    HostBitmap source;
    SaveRequest request;
    SaveState state;
    Bytes row;

    // The kernel is reset before the open and the allocation, so both belong to the fresh one.
    // Faults must be set after construction, or this reset comes after them.
    EncoderRig(int32_t width, int32_t backgroundBit, int32_t runsAlready = 0) {
        resetTestKernel();
        memset(&source, 0, sizeof source);
        source.width = width;
        source.height = 1;
        memset(&request, 0, sizeof request);
        request.bitmap = &source;
        memset(&state, 0, sizeof state);
        state.request = &request;
        state.outputFile = hostOpen("out", HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
        state.runs.words = static_cast<uint8_t *>(hostAlloc(RUN_BUFFER_BYTES));
        state.backgroundBit = backgroundBit;
        // Filler runs bring the buffer close to full without encoding thousands of pixels. They
        // come first in the output, so runs(skip) can drop them by count.
        for (int32_t i = 0; i < runsAlready; ++i) storeLe16(state.runs.words + 2 * i, 0xBEEF);
        state.runs.count = runsAlready;
        testKernel().log.clear();
    }
    // Also runs when an ASSERT leaves the test early, so the buffer and the file are still
    // released.
    ~EncoderRig() {
        hostFree(state.runs.words);
        hostClose(state.outputFile);
    }

    int32_t encode(const Bytes &bits) {
        // The rig keeps its own copy because convertedRow is a bare pointer; it is taken after the
        // assignment, which may move the storage.
        row = bits;
        state.convertedRow = row.data();
        return encodeRow(&state);
    }
    // Runs written to the file, then those still buffered, without the preset ones.
    Words runs(int32_t skip = 0) const {
        // A copy, so that appending the buffered runs leaves the kernel's file as it was.
        Bytes bytes = testKernel().files["out"];
        bytes.insert(bytes.end(), state.runs.words, state.runs.words + 2 * state.runs.count);
        Words words;
        for (size_t i = 2 * static_cast<size_t>(skip); i + 1 < bytes.size(); i += 2) words.push_back(loadLe16(&bytes[i]));
        return words;
    }
    std::vector<int64_t> writeSizes() const {
        std::vector<int64_t> sizes;
        for (const KernelCall &call : callsNamed("hostWrite")) sizes.push_back(call.args[1]);
        return sizes;
    }
};

Bytes bits(const std::string &pattern, size_t padTo = 0) {
    Bytes row = rowFromBits(pattern, static_cast<uint32_t>(std::max(padTo, (pattern.size() + 7) / 8)));
    return row;
}

// With background 0, 1100011110 opens on foreground and so gets an empty run first: 0, 2, 3, 4, 1.
// With background 1 it opens with 2 but ends on foreground, so an empty run closes it: 2, 3, 4, 1,
// 0.
TEST(Encoder, RowsBecomeOddRunsStartingAndEndingWithBackground) {
    const std::string alternating25 = "0101010101011110000000001";
    const struct {
        const char *label;
        std::string pixels;
        int32_t backgroundBit;
        Words runs;
    } cases[] = {
        {"worked example, background 0", "1100011110", 0, {0, 2, 3, 4, 1}},
        {"worked example, background 1", "1100011110", 1, {2, 3, 4, 1, 0}},
        {"all background", "0000000", 0, {7}},
        {"all background, background 1", "1111111", 1, {7}},
        {"all foreground", "1111111", 0, {0, 7, 0}},
        {"width 1, background pixel", "0", 0, {1}},
        {"width 1, foreground pixel", "1", 0, {0, 1, 0}},
        {"width 1, background bit 1", "0", 1, {0, 1, 0}},
        {"width 25 pattern", alternating25, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 9, 1, 0}},
        {"across byte boundaries", "0000000011111111100000000", 0, {8, 9, 8}},
    };
    for (const auto &c : cases) {
        EncoderRig rig(static_cast<int32_t>(c.pixels.size()), c.backgroundBit);
        EXPECT_EQ(rig.encode(bits(c.pixels)), FLT_OK) << c.label;
        EXPECT_EQ(rig.runs(), c.runs) << c.label;
        EXPECT_TRUE(rig.writeSizes().empty()) << c.label << ": no write before the buffer is full";
    }
}

TEST(Encoder, BitsBeyondTheWidthChangeNothing) {
    // 0x0F: the first bit past the width matches the last pixel and a later
    // one differs (found by fuzzing: the run ran on past the width).
    for (uint8_t tail : {0x00, 0x01, 0x0F, 0x1F, 0xFF}) {
        EncoderRig rig(11, 0);
        Bytes row = bits("10100000111");
        // Pixels 8 to 10 are the top three bits of this byte; the mask confines the junk to the
        // five bits below.
        row[1] |= tail & 0x1F;
        row.push_back(0xFF);  // a whole byte past the row, never to be read
        EXPECT_EQ(rig.encode(row), FLT_OK);
        EXPECT_EQ(rig.runs(), (Words{0, 1, 1, 1, 5, 3, 0})) << int(tail);
    }
}

TEST(Encoder, BitsBeyondTheWidthInTheLastByteOfAWideRow) {
    // The same past the word-at-a-time part of the scan: width 67, a row of
    // background whose last byte holds pixels 64 to 66 and junk behind them.
    for (uint8_t last : {0x00, 0x0F, 0x10, 0x1F, 0xE0, 0xEF}) {
        EncoderRig rig(67, 0);
        Bytes row(9, 0);
        row[8] = last;
        EXPECT_EQ(rig.encode(row), FLT_OK);
        Words expected;
        // The listed values set either none or all of pixels 64 to 66, so the row is one run of
        // 67, or 64, 3 and the closing 0.
        const int lead = (last & 0xE0) == 0 ? 67 : 64;
        expected.push_back(static_cast<uint16_t>(lead));
        if (lead == 64) expected.insert(expected.end(), {3, 0});
        EXPECT_EQ(rig.runs(), expected) << int(last);
    }
}

TEST(Encoder, WritesEachFullBufferOnceAndGoesOn) {
    {
        SCOPED_TRACE("2047 runs buffered, the next append writes 4096 bytes");
        EncoderRig rig(5, 0, 2047);
        ASSERT_EQ(rig.encode(bits("00111")), FLT_OK);
        EXPECT_EQ(rig.writeSizes(), (std::vector<int64_t>{4096}));
        EXPECT_EQ(rig.state.runs.count, 2);
        // The run of 2 filled slot 2048 and went out with the filler; 3 and 0 are what the buffer
        // still holds.
        EXPECT_EQ(rig.runs(2047), (Words{2, 3, 0}));
    }
    {
        SCOPED_TRACE("the closing zero run is the 2048th");
        EncoderRig rig(5, 0, 2045);
        ASSERT_EQ(rig.encode(bits("00111")), FLT_OK);
        EXPECT_EQ(rig.writeSizes(), (std::vector<int64_t>{4096}));
        EXPECT_EQ(rig.state.runs.count, 0);
        const Bytes &file = testKernel().files["out"];
        EXPECT_EQ(Bytes(file.end() - 6, file.end()), (Bytes{2, 0, 3, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("width 2100, alternating bits: 2101 runs, one write during the row");
        std::string pixels;
        for (int i = 0; i < 2100; ++i) pixels += i % 2 == 0 ? '0' : '1';
        EncoderRig rig(2100, 0);
        ASSERT_EQ(rig.encode(bits(pixels)), FLT_OK);
        EXPECT_EQ(rig.writeSizes(), (std::vector<int64_t>{4096}));
        // 2100 runs of one pixel and the closing empty run make 2101; less the 2048 written, 53
        // remain.
        EXPECT_EQ(rig.state.runs.count, 53);
        Words expected(2100, 1);
        expected.push_back(0);
        EXPECT_EQ(rig.runs(), expected);
    }
}

TEST(Encoder, ShortWriteStopsAtOnceWithTheBufferFull) {
    EncoderRig rig(7, 0, 2046);
    testKernel().faults.shortWriteAt = 1;
    EXPECT_EQ(rig.encode(bits("0101010")), FLT_WRITE_ERROR);
    // Two of the seven runs fill the buffer and the write fails. The count stays at 2048, and the
    // other five runs are not stored.
    EXPECT_EQ(rig.state.runs.count, 2048);
    EXPECT_EQ(rig.writeSizes().size(), 1u);
}

// A word holds at most 65535, so 65536 background pixels become 65535, 0, 1: the empty run keeps
// the colours alternating. An exact multiple gets no extra piece, as 131070 foreground pixels
// show.
TEST(Encoder, LongStretchesAreSplitByEmptyRunsOfTheOtherColour) {
    const struct {
        const char *label;
        int32_t width;
        char first;  // the whole row is this pixel value
        int32_t backgroundBit;
        Words runs;
    } cases[] = {
        {"65535 background pixels fit one run", 65535, '0', 0, {65535}},
        {"65536 background pixels", 65536, '0', 0, {65535, 0, 1}},
        {"three full runs and a rest", 3 * 65535 + 7, '0', 0, {65535, 0, 65535, 0, 65535, 0, 7}},
        {"65536 foreground pixels", 65536, '1', 0, {0, 65535, 0, 1, 0}},
        {"131070 foreground pixels", 131070, '1', 0, {0, 65535, 0, 65535, 0}},
    };
    for (const auto &c : cases) {
        EncoderRig rig(c.width, c.backgroundBit);
        EXPECT_EQ(rig.encode(bits(std::string(static_cast<size_t>(c.width), c.first))), FLT_OK) << c.label;
        EXPECT_EQ(rig.runs(), c.runs) << c.label;
    }
}

TEST(Encoder, RowsWithoutPixelsReadNothing) {
    for (int32_t width : {0, -1, -70000}) {
        EncoderRig rig(width, 0);
        rig.state.convertedRow = nullptr;  // any read would crash
        // Called directly, since rig.encode would replace the null pointer. A width of zero or
        // less still yields one empty background run.
        EXPECT_EQ(encodeRow(&rig.state), FLT_OK) << width;
        EXPECT_EQ(rig.runs(), (Words{0})) << width;
    }
}

}  // namespace
