/*
 * Runs fltSave against a scripted host and the in-memory test kernel, then checks the file
 * written, the calls made and the result. A test prepares a SaveHost with sizes, a colour, rows
 * and callback answers, may arm a kernel fault, and calls save(), which also checks that nothing
 * stays allocated or open. The file is a 1024-byte header followed by 16-bit run lengths, and the
 * last tests load it again through fltLoad. Log, files and faults are global, so loops over cases
 * reset the kernel before each one.
 */
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"
#include "tests/support/host_answers.h"

namespace {

using Trace = std::vector<std::string>;

// Ten pixels need two bytes, which leaves six padding bits at the end of the row.
Bytes bits10(const std::string &pixels) { return rowFromBits(pixels, 2); }

class Save : public ::testing::Test {
protected:
    void SetUp() override { resetTestKernel(); }
    void TearDown() override { resetTestKernel(); }

    int32_t save(SaveHost *host, int32_t bitsPerPixel = 1) {
        SaveRequest request = saveRequestFor(host, "out.rle");
        request.bitsPerPixel = bitsPerPixel;
        const int32_t result = fltSave(&request);
        // Checked here so that refused and failed saves are held to the same rule as good ones.
        EXPECT_TRUE(ledgerEmpty()) << "run buffer freed and file closed";
        return result;
    }
    bool fileExists() const { return testKernel().files.count("out.rle") != 0; }
    // Indexing the map creates an empty entry when the file is missing, so fileExists() must be
    // asked before this, not after.
    const Bytes &file() { return testKernel().files["out.rle"]; }
    Words runData() {
        Words words;
        // Runs are little-endian 16-bit words from the end of the header on. The i + 1 bound keeps
        // a file cut in the middle of a word from being read past its end.
        for (size_t i = WRITTEN_HEADER_SIZE; i + 1 < file().size(); i += 2) words.push_back(loadLe16(&file()[i]));
        return words;
    }
    // Acquisitions and releases of a save, callbacks included.
    Trace lifecycle() {
        // GetRow and hostWrite are left out, so the trace is the same whatever the number of rows
        // and batches.
        return callNames({"BeginConversion", "EndConversion", "hostOpen", "hostAlloc", "hostClose",
                          "hostFree", "hostPrepareForSave"});
    }
};

// The releases come in the order of the acquisitions, not in reverse: the conversion ends first,
// then the file is closed, then the run buffer is freed.
const Trace FULL_LIFECYCLE = {"BeginConversion", "hostOpen", "hostAlloc", "EndConversion", "hostClose", "hostFree"};

TEST_F(Save, WritesHeaderThenRunsAndReleasesInOrder) {
    SaveHost host;
    prepareSaveHost(&host, 10, 2, 255);
    // Runs alternate from background to foreground and each row starts with a background run, even
    // an empty one. The first row is therefore 0, 2, 3, 4, 1, which adds up to 10, and the second
    // is a single 10.
    host.rows = {bits10("1100011110"), bits10("0000000000")};
    ASSERT_EQ(save(&host), FLT_OK);
    EXPECT_EQ(lifecycle(), FULL_LIFECYCLE);
    EXPECT_EQ(host.endCalls, 1);
    const KernelCall open = callsNamed("hostOpen").at(0);
    EXPECT_EQ(open.text, "out.rle");
    EXPECT_EQ(open.args, (std::vector<int64_t>{0x8302, 0x80}));
    // 4096 bytes hold 2048 runs of two bytes, the size of one batch.
    EXPECT_EQ(callsNamed("hostAlloc").at(0).args[0], 4096);
    EXPECT_EQ(callsNamed("BeginConversion").at(0).args, (std::vector<int64_t>{1, 1, 0xA1, 0xA2}));
    ASSERT_EQ(file().size(), 1024u + 12u);
    Bytes header(WRITTEN_HEADER_SIZE);
    buildHeader(header.data(), 10, 2);
    EXPECT_EQ(Bytes(file().begin(), file().begin() + 1024), header);
    EXPECT_EQ(runData(), (Words{0, 2, 3, 4, 1, 10}));
    // The six runs stay in the buffer until the rows are done, so they go out as one write of 12
    // bytes after the header.
    const auto writes = callsNamed("hostWrite");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].args[1], 1024);
    EXPECT_EQ(writes[1].args[1], 12);
}

TEST_F(Save, GetRowGetsTheConversionValuesAndTheSlotAfresh) {
    SaveHost host;
    prepareSaveHost(&host, 4, 3, 255);
    host.changeSlotEachRow = true;
    ASSERT_EQ(save(&host), FLT_OK);
    // The host changes the slot's value with each row, so a value read once before the loop would
    // show here as 700 three times.
    EXPECT_EQ(host.slotValuesSeen, (std::vector<uint32_t>{700, 701, 702}));
    for (const KernelCall &call : callsNamed("GetRow")) {
        EXPECT_EQ(call.args[1], 1) << "source, converted bitmap, row buffer, colour record, count 1";
        // These are the two values BeginConversion was given, handed on unchanged to each GetRow.
        EXPECT_EQ(call.args[2], 0xA1);
        EXPECT_EQ(call.args[3], 0xA2);
    }
    EXPECT_EQ(callsNamed("EndConversion").at(0).args[0], 1) << "the same slot address";
}

TEST_F(Save, HeaderHoldsTheConvertedSizeAndRowsFollowTheSource) {
    SaveHost host;
    prepareSaveHost(&host, 3, 2, 255);
    // Only the converted size is changed; the source stays 3 by 2, which tells apart the two
    // places a size can come from.
    host.converted.width = 77;
    host.converted.height = 99;
    ASSERT_EQ(save(&host), FLT_OK);
    EXPECT_EQ(loadLe32(&file()[184]), 77u);
    EXPECT_EQ(loadLe32(&file()[188]), 99u);
    // Two runs of 3: the number of rows and their width come from the source, although the header
    // says 77 by 99.
    EXPECT_EQ(runData(), (Words{3, 3}));
}

// Of the depths tried, only 2 is refused, before the conversion begins and before a file exists; 0
// and -1 pass and reach BeginConversion as they are. A nonzero auxWord1 brings a call of
// hostPrepareForSave even when the depth is then refused, so that call comes before the depth
// check.
TEST_F(Save, BitsPerPixel) {
    const struct {
        int32_t bitsPerPixel;
        uint32_t auxWord1;
        int32_t expected;
        Trace lifecycle;
    } cases[] = {
        {2, 0, FLT_BAD_BITS_PER_PIXEL, {}},
        {2, 5, FLT_BAD_BITS_PER_PIXEL, {"hostPrepareForSave"}},
        {1, 5, FLT_OK, {"hostPrepareForSave", "BeginConversion", "hostOpen", "hostAlloc", "EndConversion", "hostClose", "hostFree"}},
        {0, 0, FLT_OK, FULL_LIFECYCLE},
        {-1, 0, FLT_OK, FULL_LIFECYCLE},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 4, 1, 255);
        host.source.auxWord1 = c.auxWord1;
        EXPECT_EQ(save(&host, c.bitsPerPixel), c.expected) << c.bitsPerPixel;
        EXPECT_EQ(lifecycle(), c.lifecycle) << c.bitsPerPixel;
        if (c.expected == FLT_OK) {
            EXPECT_EQ(callsNamed("BeginConversion").at(0).args[0], c.bitsPerPixel);
        } else {
            EXPECT_FALSE(fileExists());
        }
        for (const KernelCall &call : callsNamed("hostPrepareForSave")) {
            EXPECT_EQ(call.args, (std::vector<int64_t>{0, 0})) << "null and 0";
        }
    }
}

TEST_F(Save, SetupFailuresReleaseWhatWasAcquired) {
    // A BeginConversion answer of 0 or less becomes the result of the save, and a positive one
    // lets it go on. EndConversion is called once in each case, even when BeginConversion refused.
    // When the allocation fails the file has been created already but the header has not been
    // written, so an empty file stays behind.
    const struct {
        const char *label;
        int32_t beginAnswer;
        bool failOpen;
        int failAllocAt;
        int32_t expected;
        Trace lifecycle;
        bool fileLeft;
    } cases[] = {
        {"BeginConversion answers 0", 0, false, 0, 0, {"BeginConversion", "EndConversion"}, false},
        {"BeginConversion answers -3", -3, false, 0, -3, {"BeginConversion", "EndConversion"}, false},
        {"BeginConversion answers 2", 2, false, 0, FLT_OK, FULL_LIFECYCLE, true},
        {"file not created", 1, true, 0, FLT_CREATE_ERROR, {"BeginConversion", "hostOpen", "EndConversion"}, false},
        {"run buffer not allocated", 1, false, 1, FLT_NO_MEMORY,
         {"BeginConversion", "hostOpen", "hostAlloc", "EndConversion", "hostClose"}, true},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 4, 1, 255);
        host.beginAnswer = c.beginAnswer;
        testKernel().faults.failOpen = c.failOpen;
        testKernel().faults.failAllocAt = c.failAllocAt;
        EXPECT_EQ(save(&host), c.expected) << c.label;
        EXPECT_EQ(lifecycle(), c.lifecycle) << c.label;
        EXPECT_EQ(host.endCalls, 1) << c.label;
        EXPECT_EQ(fileExists(), c.fileLeft) << c.label;
        // A good save of one 4-pixel row is the header and a single 2-byte run, 1026 bytes.
        if (c.fileLeft) EXPECT_EQ(file().size(), c.expected == FLT_OK ? 1026u : 0u) << c.label;
    }
}

// Two rows of 2047 make exactly 2048 runs; a third all-foreground row adds 3.
SaveHost batchHost(int32_t height) {
    SaveHost host;
    prepareSaveHost(&host, 2047, height, 255);
    std::string alternating;
    // Starting and ending with background, the alternating row gives 2047 runs of one pixel. The
    // plain second row adds the one run that fills the batch exactly.
    for (int i = 0; i < 2047; ++i) alternating += i % 2 == 0 ? '0' : '1';
    host.rows = {rowFromBits(alternating, 256), rowFromBits(std::string(2047, '0'), 256),
                 rowFromBits(std::string(2047, '1'), 256)};
    return host;
}

TEST_F(Save, RunsGoOutInBatchesOf2048AndTheRestAtTheEnd) {
    {
        SaveHost host = batchHost(2);
        ASSERT_EQ(save(&host), FLT_OK);
        EXPECT_EQ(file().size(), 5120u);
        std::vector<int64_t> sizes;
        for (const KernelCall &call : callsNamed("hostWrite")) sizes.push_back(call.args[1]);
        // The batch goes out when it is full, and with nothing left over no empty write follows.
        EXPECT_EQ(sizes, (std::vector<int64_t>{1024, 4096}));
    }
    resetTestKernel();
    {
        SaveHost host = batchHost(3);
        ASSERT_EQ(save(&host), FLT_OK);
        EXPECT_EQ(file().size(), 5126u);
        // The all-foreground row is 0, 2047, 0: an empty background run on either side. 2047 is
        // 0x07FF, stored as FF 07.
        EXPECT_EQ(Bytes(file().end() - 6, file().end()), (Bytes{0, 0, 0xFF, 0x07, 0, 0}));
    }
}

TEST_F(Save, FailuresAfterSetupTearDownAndLeaveTheFileAsWritten) {
    // The write faults count from 1, with 0 for none, and drop one byte of that write: 1023 of
    // 1024, 4095 of 4096, 5 of 6. A refusal at row 1 leaves only the header, because the 2047 runs
    // of row 0 do not fill a batch. At row 2 the full batch is already in the file. Runs still in
    // the buffer are dropped when a row is refused.
    const struct {
        const char *label;
        int shortWriteAt;
        std::map<int32_t, int32_t> getRowAnswers;
        int32_t expected;
        size_t fileSize;
        size_t getRowCalls;
    } cases[] = {
        {"short header write", 1, {}, FLT_WRITE_ERROR, 1023, 0},
        {"short write of a full batch", 2, {}, FLT_WRITE_ERROR, 1024 + 4095, 2},
        {"short last write", 3, {}, FLT_WRITE_ERROR, 1024 + 4096 + 5, 3},
        {"GetRow answers 0 for row 1", 0, {{1, 0}}, 0, 1024, 2},
        {"GetRow answers -4 for row 2", 0, {{2, -4}}, -4, 1024 + 4096, 3},
        {"GetRow answers 5", 0, {{0, 5}, {1, 5}, {2, 5}}, FLT_OK, 5126, 3},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        SaveHost host = batchHost(3);
        host.getRowAnswerAt = c.getRowAnswers;
        testKernel().faults.shortWriteAt = c.shortWriteAt;
        EXPECT_EQ(save(&host), c.expected) << c.label;
        EXPECT_EQ(file().size(), c.fileSize) << c.label;
        EXPECT_EQ(callsNamed("GetRow").size(), c.getRowCalls) << c.label;
        EXPECT_EQ(lifecycle(), FULL_LIFECYCLE) << c.label;
        EXPECT_EQ(host.endCalls, 1) << c.label;
    }
}

TEST_F(Save, EveryGetRowAnswerGetsItsResult) {
    for (const GetRowAnswerCase &c : GET_ROW_ANSWERS) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 10, ANSWER_IMAGE_ROWS, 255);
        host.rows = {bits10("1100011110"), bits10("0000000000"), bits10("1111111111")};
        host.getRowAnswerAt = {{ANSWERED_ROW, c.answer}};
        // The row at ANSWERED_ROW gets the answer under test, and the shared table says what the
        // save returns for it and how many rows are asked for.
        EXPECT_EQ(save(&host), c.saveResult) << "answer " << c.answer;
        EXPECT_EQ(callsNamed("GetRow").size(), static_cast<size_t>(c.getRowCalls)) << "answer " << c.answer;
        EXPECT_EQ(lifecycle(), FULL_LIFECYCLE) << "answer " << c.answer;
        EXPECT_EQ(host.endCalls, 1) << "answer " << c.answer;
        // A refused row leaves the header alone: row 0's runs were still buffered.
        const Words all = {0, 2, 3, 4, 1, 10, 0, 10, 0};
        // A save that succeeds has all three rows: 0, 2, 3, 4, 1, then 10, then 0, 10, 0.
        EXPECT_EQ(runData(), c.saveResult == FLT_OK ? all : Words{}) << "answer " << c.answer;
    }
}

TEST_F(Save, EveryBeginConversionAnswerGetsItsResult) {
    for (const BeginAnswerCase &c : BEGIN_ANSWERS) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 4, ANSWER_IMAGE_ROWS, 255);
        host.beginAnswer = c.answer;
        EXPECT_EQ(save(&host), c.saveResult) << "answer " << c.answer;
        // Asked before anything calls file(), which would itself create the entry.
        EXPECT_EQ(fileExists(), c.fileCreated) << "answer " << c.answer;
        EXPECT_EQ(host.endCalls, 1) << "answer " << c.answer;
        // A refused conversion asks for no rows at all.
        EXPECT_EQ(callsNamed("GetRow").size(), c.fileCreated ? size_t{ANSWER_IMAGE_ROWS} : 0u) << "answer " << c.answer;
        EXPECT_EQ(lifecycle(), c.fileCreated ? FULL_LIFECYCLE : Trace({"BeginConversion", "EndConversion"}))
            << "answer " << c.answer;
    }
}

TEST_F(Save, NoRowsMeansAHeaderAlone) {
    // A height of zero and a negative one both mean no rows, and neither is an error.
    for (int32_t height : {0, -1}) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 8, height, 255);
        host.converted.height = 5;
        EXPECT_EQ(save(&host), FLT_OK);
        EXPECT_TRUE(callsNamed("GetRow").empty());
        EXPECT_EQ(file().size(), 1024u);
        // The header takes the converted height even though the source has no rows.
        EXPECT_EQ(loadLe32(&file()[188]), 5u);
        EXPECT_EQ(lifecycle(), FULL_LIFECYCLE);
    }
}

TEST_F(Save, TheLighterColourIsStoredAsBackground) {
    // The cases put the switch between channel sums of 380 and 381: 126, 127, 127 counts as dark,
    // while 128, 127, 126 and three times 127 count as light.
    const struct {
        uint8_t r, g, b;
        int32_t backgroundBit;
    } cases[] = {{255, 255, 255, 0}, {0, 0, 0, 1}, {127, 127, 127, 0}, {126, 127, 127, 1}, {0, 0, 255, 1}, {128, 127, 126, 0}};
    for (const auto &c : cases) {
        resetTestKernel();
        SaveHost host;
        prepareSaveHost(&host, 1, 1, 0);
        host.colourRecord[8] = c.r;
        host.colourRecord[9] = c.g;
        host.colourRecord[10] = c.b;
        host.rows = {Bytes{0x00}};
        ASSERT_EQ(save(&host), FLT_OK);
        // The one pixel has bit 0. When its colour is light it is background, a single run of 1;
        // when dark it is foreground, 0, 1, 0.
        EXPECT_EQ(runData(), c.backgroundBit == 0 ? Words({1}) : Words({0, 1, 0})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// Saves random rows and loads them back through the public entry points.
TEST_F(Save, RoundTripsThroughTheLoader) {
    // Widths above 65535 can need a run longer than a 16-bit word can hold. A uniform row of
    // 140000 pixels takes at least three words for its pixels, since two reach only 131070.
    const struct {
        int32_t width, height;
        int density;
    } sizes[] = {{1, 1, 500}, {7, 3, 300}, {37, 5, 200}, {64, 4, 50}, {2047, 3, 900}, {65535, 2, 1},
                 {65536, 2, 0}, {70001, 3, 2}, {140000, 2, 0}, {513, 9, 999}};
    for (const auto &size : sizes) {
        for (uint8_t colour : {uint8_t{255}, uint8_t{0}}) {
            resetTestKernel();
            SaveHost host;
            prepareSaveHost(&host, size.width, size.height, colour);
            for (int32_t y = 0; y < size.height; ++y) {
                // The number mixed from row and width is the same on each pass, so both colours
                // are tried with the same arguments.
                host.rows.push_back(randomRow(static_cast<uint32_t>(size.width), static_cast<uint32_t>(y * 31 + size.width), size.density));
            }
            ASSERT_EQ(save(&host), FLT_OK);

            RowRecorder recorder;
            // Rows come back packed to whole bytes: 37 pixels take 5.
            const uint32_t rowBytes = (static_cast<uint32_t>(size.width) + 7) / 8;
            prepareRecorder(&recorder, size.width, size.height, rowBytes);
            LoadRequest request = loadRequestFor(&recorder, "out.rle");
            ASSERT_EQ(fltLoad(&request), FLT_OK) << size.width << " x " << size.height;
            ASSERT_EQ(recorder.rows.size(), static_cast<size_t>(size.height));
            for (int32_t y = 0; y < size.height; ++y) {
                Bytes want = host.rows[static_cast<size_t>(y)];
                if (colour == 0) {
                    // A dark colour for bit 0 stores the bits inverted.
                    for (uint8_t &b : want) b = static_cast<uint8_t>(~b);
                    // Inverting also turned the padding bits to ones, but the loader gives them
                    // back as zeros. For width 37 the mask is 0xF8, which keeps the five pixels of
                    // the last byte.
                    if (size.width % 8 != 0) want.back() &= static_cast<uint8_t>(0xFF << (8 - size.width % 8));
                }
                ASSERT_EQ(recorder.rows[static_cast<size_t>(y)], want) << size.width << " row " << y << " colour " << int(colour);
            }
        }
    }
}

// More rows than a 16-bit count holds: the header keeps the whole height,
// and every row comes back with its index and the last one with ROW_LAST.
TEST_F(Save, MoreThan65535RowsRoundTrip) {
    constexpr int32_t HEIGHT = 65537;
    SaveHost host;
    prepareSaveHost(&host, 3, HEIGHT, 255);
    // Three pixels sit in the top bits, so the rows go through all eight patterns in turn: row 5
    // is 0xA0. The low five bits stay zero, which lets the loaded rows be compared whole.
    for (int32_t y = 0; y < HEIGHT; ++y) host.rows.push_back(Bytes{static_cast<uint8_t>((y % 8) << 5)});
    ASSERT_EQ(save(&host), FLT_OK);
    EXPECT_EQ(loadLe32(&file()[188]), static_cast<uint32_t>(HEIGHT));

    RowRecorder recorder;
    prepareRecorder(&recorder, 3, HEIGHT, 1);
    LoadRequest request = loadRequestFor(&recorder, "out.rle");
    ASSERT_EQ(fltLoad(&request), FLT_OK);
    ASSERT_EQ(recorder.rows.size(), static_cast<size_t>(HEIGHT));
    EXPECT_EQ(recorder.rows, host.rows);
    EXPECT_EQ(recorder.indices.back(), HEIGHT - 1);
    // The first row has 4 added to the 3 that an inner row carries, and the last row has 8 added.
    // Row 65535 must still be an inner row; a count cut to 16 bits would get this wrong.
    EXPECT_EQ(recorder.flags.front(), 7);
    EXPECT_EQ(recorder.flags[65535], 3);
    EXPECT_EQ(recorder.flags.back(), 11);
}

}  // namespace
