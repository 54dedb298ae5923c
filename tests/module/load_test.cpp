/*
 * Runs fltLoad from start to end against the test kernel and checks both the delivered rows and
 * the calls made on the way. The fixture places a file in the kernel, prepares a recorder as the
 * host side, loads, and checks that nothing is still held. Faults and callback answers are set
 * before the load, and the log, rows and bitmap are read after it. Tests that load more than once
 * reset the kernel in between and renew the recorder where its rows or answers matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"
#include "tests/support/host_answers.h"

namespace {

using Trace = std::vector<std::string>;
// Blocks are numbered by allocation: 1 is the row record, 2 the row buffer and 3 the read buffer.
const Trace FULL_RELEASE = {"free3", "free2", "free1", "close"};

class Load : public ::testing::Test {
protected:
    void SetUp() override { resetTestKernel(); }
    void TearDown() override { resetTestKernel(); }

    // Does not reset the kernel, because tests set their faults before calling it. For the same
    // reason a second load in one test needs its own reset.
    int32_t load(const Bytes &file, int32_t width, int32_t height, uint32_t bytesPerLine) {
        testKernel().files["in.rle"] = file;
        prepareRecorder(&recorder, width, height, bytesPerLine);
        // Saved after the recorder is prepared, so that later differences come from the load
        // alone.
        originalBitmap = recorder.bitmap;
        LoadRequest request = loadRequestFor(&recorder, "in.rle");
        const int32_t result = fltLoad(&request);
        EXPECT_TRUE(ledgerEmpty()) << "every block freed and the file closed";
        return result;
    }

    bool bitmapUntouched() const { return memcmp(&recorder.bitmap, &originalBitmap, sizeof originalBitmap) == 0; }
    // A changed handle is not enough: it must also name a palette that the test kernel knows.
    bool paletteStored() const {
        return recorder.bitmap.palette != originalBitmap.palette &&
               testKernel().palettes.count(recorder.bitmap.palette) == 1 && recorder.bitmap.auxWord1 == 0 &&
               recorder.bitmap.auxWord2 == 0;
    }

    RowRecorder recorder;
    HostBitmap originalBitmap;
};

// A three-row image of width 16 whose run data spans three chunks: every
// row is ROW_WORDS words, mostly zero runs, and ends in a different chunk.
constexpr size_t ROW_WORDS = 1003;
Bytes multiChunkFile() {
    Words words;
    // Each row is 1 + 2 * 500 + 2 = 1003 words and its runs make 4 + 8 + 4 = 16. The rows end at
    // words 1003, 2006 and 3009, inside the first, second and third chunk of 1024 words.
    for (int row = 0; row < 3; ++row) {
        words.push_back(4);
        for (size_t i = 0; i < (ROW_WORDS - 3) / 2; ++i) words.insert(words.end(), {0, 0});
        words.insert(words.end(), {8, 4});
    }
    return makeFile(words, 16, 3);
}

// The name is checked before any kernel call, so there is nothing to undo.
TEST_F(Load, NullFileNameCallsNothing) {
    prepareRecorder(&recorder, 8, 1, 1);
    LoadRequest request = loadRequestFor(&recorder, nullptr);
    EXPECT_EQ(fltLoad(&request), FLT_NO_FILE_NAME);
    EXPECT_TRUE(testKernel().log.empty());
}

TEST_F(Load, OpensReadOnlyAndReadsTheRunDataAfterTheHeader) {
    ASSERT_EQ(load(makeFile({8, 0, 8, 0}, 8, 2), 8, 2, 1), FLT_OK);
    const KernelCall open = callsNamed("hostOpen").at(0);
    EXPECT_EQ(open.text, "in.rle");
    EXPECT_EQ(open.args, (std::vector<int64_t>{0x8000, 0x100}));
    EXPECT_EQ(callsNamed("hostRead").at(0).args[1], 536);
    // The header read stops at byte 536, short of the 1024-byte header's end, so the load has to
    // seek to the run data.
    EXPECT_EQ(callsNamed("hostSeek").at(0).args, (std::vector<int64_t>{3, 1024, 0}));
    // A full chunk is asked for although just 8 bytes of run data remain; the short answer is
    // enough to finish both rows.
    EXPECT_EQ(callsNamed("hostRead").at(1).args[1], 2048);
    EXPECT_EQ(callsNamed("hostRead").size(), 2u);
    EXPECT_EQ(releases(), FULL_RELEASE);
    // Runs start with background in each row: 8 fills the first row with zero bits, while 0 then 8
    // fills the second with set bits.
    EXPECT_EQ(recorder.rows, (std::vector<Bytes>{{0x00}, {0xFF}}));
    EXPECT_EQ(recorder.flags, (std::vector<int32_t>{7, 11}));
}

TEST_F(Load, GivesTheBitmapAWhiteAndBlackPalette) {
    ASSERT_EQ(load(makeFile({8}, 8, 1), 8, 1, 1), FLT_OK);
    const KernelCall palette = callsNamed("hostCreatePalette").at(0);
    EXPECT_EQ(palette.args, (std::vector<int64_t>{2}));
    // White comes first, so zero bits, the background runs, show as white and set bits as black.
    EXPECT_EQ(palette.bytes, (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(paletteStored());
    // The palette is made after set-up and before the run data is read.
    EXPECT_EQ(callNames({"hostAlloc", "hostCreatePalette", "hostSeek"}),
              (Trace{"hostAlloc", "hostAlloc", "hostCreatePalette", "hostSeek", "hostAlloc"}));
}

TEST_F(Load, HeaderStartsTheRunDataWhereItEnds) {
    // With a 512-byte header the run data starts at 512, although the
    // header read already went 24 bytes further.
    Words words = {4, 0, 4, 0};
    // The twelve words take 24 bytes and bring the file to 536, the size of the header read.
    // Without them that read would be short and the load would fail before the seek under test.
    words.resize(12, 0x7777);
    ASSERT_EQ(load(makeFile(words, 4, 2, 0, 254), 4, 2, 1), FLT_OK);
    EXPECT_EQ(callsNamed("hostSeek").at(0).args[1], 512);
    EXPECT_EQ(recorder.rows, (std::vector<Bytes>{{0x00}, {0xF0}}));

    resetTestKernel();
    // The largest length that makes whole blocks: 2 * (65534 + 2) = 131072.
    ASSERT_EQ(load(makeFile({4}, 4, 1, 0, 65534), 4, 1, 1), FLT_OK);
    EXPECT_EQ(callsNamed("hostSeek").at(0).args[1], 131072);
}

TEST_F(Load, FailuresBeforeTheDecoderLeaveTheBitmapUntouched) {
    Bytes badType = makeFile({8}, 8, 1);
    badType[4] = 24;
    const struct {
        const char *label;
        Bytes file;
        int32_t width, height;
        uint32_t bytesPerLine;
        int failAllocAt;
        int32_t expected;
        Trace released;
    } cases[] = {
        {"535-byte file", Bytes(535, 0), 8, 1, 1, 0, FLT_READ_ERROR, {"close"}},
        {"512-byte valid header alone", makeFile({}, 8, 1, 0, 254), 8, 1, 1, 0, FLT_READ_ERROR, {"close"}},
        {"foreign header", badType, 8, 1, 1, 0, FLT_BAD_FORMAT, {"close"}},
        {"height 0", makeFile({8}, 8, 1), 8, 0, 1, 0, FLT_BAD_FORMAT, {"close"}},
        {"row buffer too small", makeFile({8}, 9, 1), 9, 1, 1, 0, FLT_BAD_FORMAT, {"close"}},
        {"row record not allocated", makeFile({8}, 8, 1), 8, 1, 1, 1, FLT_NO_MEMORY, {"close"}},
        {"row buffer not allocated", makeFile({8}, 8, 1), 8, 1, 1, 2, FLT_NO_MEMORY, {"free1", "close"}},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        // Must follow the reset, which would otherwise clear it.
        testKernel().faults.failAllocAt = c.failAllocAt;
        EXPECT_EQ(load(c.file, c.width, c.height, c.bytesPerLine), c.expected) << c.label;
        // These failures come before the palette is made, and the bitmap is changed no earlier
        // than that.
        EXPECT_TRUE(bitmapUntouched()) << c.label;
        EXPECT_TRUE(callsNamed("hostCreatePalette").empty()) << c.label;
        EXPECT_EQ(releases(), c.released) << c.label;
    }
}

TEST_F(Load, OpenFailureAndHandleZero) {
    testKernel().faults.failOpen = true;
    EXPECT_EQ(load(makeFile({8}, 8, 1), 8, 1, 1), FLT_OPEN_ERROR);
    // A failed open ends the load at once, with no close.
    EXPECT_EQ(callNames(), (Trace{"hostOpen"}));

    resetTestKernel();
    // Zero is a valid handle, so the load must go on and must close it; treating zero as no file
    // would leave it open.
    testKernel().faults.openReturnsZero = true;
    EXPECT_EQ(load(makeFile({8}, 8, 1), 8, 1, 1), FLT_OK);
    EXPECT_EQ(callsNamed("hostClose").at(0).args[0], 0);
}

TEST_F(Load, ReadBufferFailureClosesTheFileBeforeReleasingTheDecoder) {
    testKernel().faults.failAllocAt = 3;
    EXPECT_EQ(load(makeFile({8}, 8, 1), 8, 1, 1), FLT_NO_MEMORY);
    // The read buffer is allocated after the palette is stored, so the palette remains. Here the
    // close comes first, whereas a load that got its read buffer closes last.
    EXPECT_EQ(releases(), (Trace{"close", "free2", "free1"}));
    EXPECT_TRUE(paletteStored());
}

TEST_F(Load, FailuresWhileReadingKeepTheRowsAndThePalette) {
    const struct {
        const char *label;
        // Counts from 1 with the header read included, so 3 is the second chunk; by then row 0,
        // which ends at word 1003, is delivered.
        int failReadAt;
        size_t truncateTo;  // 0: whole file
        std::map<int32_t, int32_t> answers;
        int32_t expected;
        // Includes a refused row, since the callback received it. A file cut 4 bytes into row 1
        // delivers one row, and one missing its very last byte delivers two.
        size_t rowsDelivered;
    } cases[] = {
        {"read failure on the second chunk", 3, 0, {}, FLT_READ_ERROR, 1},
        {"file ends before the last row", 0, 1024 + 2 * ROW_WORDS + 4, {}, FLT_BAD_FORMAT, 1},
        {"file ends with a lone byte", 0, 1024 + 3 * 2 * ROW_WORDS - 1, {}, FLT_BAD_FORMAT, 2},
        {"callback answers 0", 0, 0, {{1, 0}}, FLT_BAD_FORMAT, 2},
        {"callback answers 2", 0, 0, {{0, 2}}, FLT_BAD_FORMAT, 1},
        {"callback answers 105", 0, 0, {{0, FLT_NEED_MORE}}, FLT_BAD_FORMAT, 1},
        {"callback answers -100", 0, 0, {{2, -100}}, -100, 3},
        {"no failure", 0, 0, {}, FLT_OK, 3},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        // A new recorder drops the rows and answers of the case before. The answers have to be set
        // again after this.
        recorder = RowRecorder();
        recorder.answerAt = c.answers;
        testKernel().faults.failReadAt = c.failReadAt;
        Bytes file = multiChunkFile();
        if (c.truncateTo != 0) file.resize(c.truncateTo);
        EXPECT_EQ(load(file, 16, 3, 2), c.expected) << c.label;
        EXPECT_EQ(recorder.rows.size(), c.rowsDelivered) << c.label;
        EXPECT_EQ(releases(), FULL_RELEASE) << c.label;
        EXPECT_TRUE(paletteStored()) << c.label;
    }
}

TEST_F(Load, EveryRowCallbackAnswerGetsItsResult) {
    // The rows of multiChunkFile end in three different chunks, so a refusal
    // stops the load in the middle of the run data.
    static_assert(ANSWER_IMAGE_ROWS == 3, "multiChunkFile has three rows");
    for (const RowAnswerCase &c : ROW_ANSWERS) {
        resetTestKernel();
        recorder = RowRecorder();
        recorder.answerAt = {{ANSWERED_ROW, c.answer}};
        EXPECT_EQ(load(multiChunkFile(), 16, 3, 2), c.loadResult) << "answer " << c.answer;
        EXPECT_EQ(recorder.rows.size(), static_cast<size_t>(c.rowsDelivered)) << "answer " << c.answer;
        EXPECT_EQ(releases(), FULL_RELEASE) << "answer " << c.answer;
        EXPECT_TRUE(paletteStored()) << "answer " << c.answer;
    }
}

TEST_F(Load, StopsReadingOnceTheLastRowIsDelivered) {
    // The last row ends exactly at the end of the first chunk: no second read.
    Words words(1024, 0);
    // The 1 + 1023 words fill the 2048-byte chunk exactly. Row 1 is 8 + 8 = 16 wide once its zero
    // runs are passed, so the load must notice it is complete without asking for more data.
    words[0] = 16;     // row 0
    words[1] = 8;      // row 1: 1023 runs, the last one a background run
    words[1023] = 8;
    ASSERT_EQ(load(makeFile(words, 16, 2), 16, 2, 2), FLT_OK);
    EXPECT_EQ(recorder.rows.size(), 2u);
    EXPECT_EQ(callsNamed("hostRead").size(), 2u) << "header and one chunk";

    // Data after the last row is never read.
    resetTestKernel();
    Words more = {16};
    // A run of 0xFFFF would go past the width and be refused, so FLT_OK also shows that the rest
    // of the chunk is not decoded once the row is complete.
    more.resize(5000, 0xFFFF);
    ASSERT_EQ(load(makeFile(more, 16, 1), 16, 1, 2), FLT_OK);
    EXPECT_EQ(callsNamed("hostRead").size(), 2u);
}

TEST_F(Load, ShortReadsOfAnySizeLoadAsIfReadWhole) {
    Bytes file = multiChunkFile();
    ASSERT_EQ(load(file, 16, 3, 2), FLT_OK);
    const std::vector<Bytes> whole = recorder.rows;
    // Odd sizes such as 1, 3 and 2047 split a two-byte run between reads, so the first half has to
    // be kept until the second arrives.
    for (const std::vector<uint32_t> &pattern :
         std::vector<std::vector<uint32_t>>{{1}, {3}, {2047}, {5, 1, 2048, 3, 700}, {1, 2}}) {
        resetTestKernel();
        recorder = RowRecorder();
        // The header read must stay whole; short reads start with the run data.
        std::vector<uint32_t> reads = {536};
        reads.insert(reads.end(), pattern.begin(), pattern.end());
        testKernel().faults.readPattern = reads;
        EXPECT_EQ(load(file, 16, 3, 2), FLT_OK) << pattern.size();
        EXPECT_EQ(recorder.rows, whole);
        testKernel().faults.readPattern.clear();
    }
}

// A file that cannot be opened gives an empty result, which callers take as a reason to skip the
// test.
Bytes readSample(const std::string &name) {
    std::ifstream in(std::string(INGRRLE_SAMPLES_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Load, RealSampleLoadsToTheExpectedRows) {
    const Bytes sample = readSample("frmt09.cot");
    const Bytes expected = readSample("frmt09.expected.pbm");
    if (sample.empty() || expected.empty()) GTEST_SKIP() << "sample files not found next to the project";
    const std::string pbmHeader = "P4\n189 135\n";
    // The pixel data starts after these 11 bytes, an offset used for each row below.
    ASSERT_EQ(std::string(expected.begin(), expected.begin() + 11), pbmHeader);
    // A width of 189 needs 24 bytes; 28 leaves four padding bytes per row, which must be zero.
    for (uint32_t bytesPerLine : {24u, 28u}) {
        for (uint32_t cap : {0u, 7u, 1000u}) {
            resetTestKernel();
            recorder = RowRecorder();
            // A cap of 0 means reads are not limited. The leading 536 keeps the header read whole,
            // as a short one would fail the load.
            if (cap != 0) testKernel().faults.readPattern = {536, cap};
            ASSERT_EQ(load(sample, 189, 135, bytesPerLine), FLT_OK) << bytesPerLine << " " << cap;
            ASSERT_EQ(recorder.rows.size(), 135u);
            for (size_t y = 0; y < 135; ++y) {
                const Bytes &row = recorder.rows[y];
                // Expected rows are packed at 24 bytes whatever the bitmap's line size, so row 2
                // starts at 11 + 48 = 59.
                const Bytes want(expected.begin() + 11 + static_cast<long>(y * 24),
                                 expected.begin() + 11 + static_cast<long>((y + 1) * 24));
                ASSERT_EQ(Bytes(row.begin(), row.begin() + 24), want) << "row " << y;
                for (size_t i = 24; i < bytesPerLine; ++i) ASSERT_EQ(row[i], 0) << "padding";
            }
        }
    }
}

TEST_F(Load, ForeignSamplesAreRefused) {
    for (const char *name : {"frmt09t.cot", "frmt24.cit"}) {
        const Bytes sample = readSample(name);
        if (sample.empty()) GTEST_SKIP() << "sample files not found next to the project";
        resetTestKernel();
        EXPECT_EQ(load(sample, 189, 135, 24), FLT_BAD_FORMAT) << name;
    }
}

}  // namespace
