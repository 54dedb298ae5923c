// Every kernel call of a multi-chunk load and a multi-batch save failed in
// turn, and every class of host callback answer, with the checks that must
// hold after each: the documented result, nothing still held, the release
// order, the rows already delivered, the file as far as it was written.
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"

namespace {

// Whether the fault asked for was met: a sweep whose faults land past the
// last call of their kind would pass without testing anything.
bool faultReached(const KernelFaults &faults) {
    // Looks at the first fault set in a fixed order, so a run should ask for one fault at a time;
    // with none set the answer is false. The counters and log belong to the run just made, so this
    // must be called before the kernel is reset again.
    const TestKernel &k = testKernel();
    if (faults.failOpen) return !callsNamed("hostOpen").empty();
    if (faults.failAllocAt != 0) return k.allocCount >= faults.failAllocAt;
    if (faults.failReadAt != 0) return k.readCount >= faults.failReadAt;
    if (faults.shortReadAt != 0) return k.readCount >= faults.shortReadAt;
    if (faults.shortWriteAt != 0) return k.writeCount >= faults.shortWriteAt;
    return false;
}

using Trace = std::vector<std::string>;

// Six lines of width 100 with line headers, padded with empty runs so that
// the run data takes four chunks and lines end in different ones.
Bytes sweepFile() {
    Words words;
    for (int line = 0; line < 6; ++line) {
        words.insert(words.end(), {0xAAAA, static_cast<uint16_t>(line), 0xFFFF, 0});
        words.push_back(static_cast<uint16_t>(10 + line));
        for (int i = 0; i < 150 * line; ++i) words.insert(words.end(), {0, 0});
        words.insert(words.end(), {30, static_cast<uint16_t>(60 - line), 0});
    }
    return makeFile(words, 100, 6, 1);
}

// What one load left behind, copied out because the next run resets the kernel and its log.
struct LoadRun {
    int32_t result;
    std::vector<Bytes> rows;
    Trace released;
    bool bitmapUntouched;
    bool paletteStored;
    bool faultReached;
};

// Resets the kernel before setting the faults, so counts and faults of an earlier run cannot leak
// in. The log is left in place on return, which lets the caller read the order of calls of the
// latest run.
LoadRun loadSweepFile(const KernelFaults &faults, std::map<int32_t, int32_t> answers = {}) {
    resetTestKernel();
    testKernel().files["in"] = sweepFile();
    testKernel().faults = faults;
    RowRecorder recorder;
    prepareRecorder(&recorder, 100, 6, 13);
    recorder.answerAt = answers;
    // Taken after the recorder is prepared and before the load, so that a change to any field of
    // the bitmap shows in the byte comparison.
    const HostBitmap before = recorder.bitmap;
    LoadRequest request = loadRequestFor(&recorder, "in");
    LoadRun run;
    run.result = fltLoad(&request);
    run.rows = recorder.rows;
    run.released = releases();
    run.bitmapUntouched = memcmp(&before, &recorder.bitmap, sizeof before) == 0;
    run.paletteStored = recorder.bitmap.palette != before.palette && recorder.bitmap.auxWord1 == 0 &&
                        recorder.bitmap.auxWord2 == 0;
    run.faultReached = faultReached(faults);
    EXPECT_TRUE(ledgerEmpty()) << "no block or handle left";
    return run;
}

// The blocks are numbered in the order they were allocated: the last one goes first, and the file
// is closed after all three.
const Trace FULL_RELEASE = {"free3", "free2", "free1", "close"};

TEST(FaultSweep, Load) {
    // The clean run gives the reference rows and the number of reads to sweep. Its log has to be
    // used before the next loadSweepFile call wipes it.
    const LoadRun clean = loadSweepFile({});
    ASSERT_EQ(clean.result, FLT_OK);
    ASSERT_EQ(clean.rows.size(), 6u);
    const int reads = static_cast<int>(callsNamed("hostRead").size());
    ASSERT_GE(reads, 5) << "a header and at least four chunks";
    int injected = 0, reached = 0;
    // Rows delivered before each read, from the clean run's log.
    std::vector<size_t> rowsBeforeRead;
    // Entry k - 1 holds the rows delivered before read k. The first three lines end by word 924,
    // within the first 1024-word chunk, so a failure of read 3 (the header is read 1) must still
    // leave three rows.
    size_t rowsSoFar = 0;
    for (const KernelCall &call : testKernel().log) {
        if (call.name == "RowCallback") ++rowsSoFar;
        if (call.name == "hostRead") rowsBeforeRead.push_back(rowsSoFar);
    }

    {
        KernelFaults f;
        f.failOpen = true;
        const LoadRun run = loadSweepFile(f);
        ++injected;
        reached += run.faultReached ? 1 : 0;
        EXPECT_EQ(run.result, FLT_OPEN_ERROR);
        EXPECT_TRUE(run.released.empty());
        EXPECT_TRUE(run.bitmapUntouched);
    }
    // Allocations 1 and 2 come before the palette is stored and allocation 3 after it, which is
    // why the bitmap stays untouched for k below 3. When the third fails, the file is closed
    // before the two earlier blocks are freed, unlike the order at the end of a full load.
    for (int k = 1; k <= 3; ++k) {
        KernelFaults f;
        f.failAllocAt = k;
        const LoadRun run = loadSweepFile(f);
        ++injected;
        reached += run.faultReached ? 1 : 0;
        EXPECT_EQ(run.result, FLT_NO_MEMORY) << "alloc " << k;
        const Trace expected[] = {{"close"}, {"free1", "close"}, {"close", "free2", "free1"}};
        EXPECT_EQ(run.released, expected[k - 1]) << "alloc " << k;
        EXPECT_EQ(run.bitmapUntouched, k < 3) << "alloc " << k;
        EXPECT_TRUE(run.rows.empty());
    }
    for (int k = 1; k <= reads; ++k) {
        KernelFaults f;
        f.failReadAt = k;
        const LoadRun failed = loadSweepFile(f);
        ++injected;
        reached += failed.faultReached ? 1 : 0;
        EXPECT_EQ(failed.result, FLT_READ_ERROR) << "read " << k;
        // Read 1 is the header, made before anything is allocated, so closing the file is the
        // whole cleanup. From read 2 on, all three blocks exist.
        EXPECT_EQ(failed.released, k == 1 ? Trace{"close"} : FULL_RELEASE) << "read " << k;
        EXPECT_EQ(failed.rows, std::vector<Bytes>(clean.rows.begin(), clean.rows.begin() + static_cast<long>(rowsBeforeRead[static_cast<size_t>(k - 1)])))
            << "rows before read " << k << " stay delivered";

        // Cleared so that the failing read set above does not stay active beside the short one;
        // faultReached would also look at it first.
        f = KernelFaults();
        f.shortReadAt = k;
        const LoadRun shortened = loadSweepFile(f);
        ++injected;
        reached += shortened.faultReached ? 1 : 0;
        // The header must arrive whole in one read, while a short read of run data is followed by
        // further reads until the rows are complete.
        if (k == 1) {
            EXPECT_EQ(shortened.result, FLT_READ_ERROR) << "short header read";
            EXPECT_TRUE(shortened.bitmapUntouched);
        } else {
            EXPECT_EQ(shortened.result, FLT_OK) << "short read " << k << " is read on";
            EXPECT_EQ(shortened.rows, clean.rows);
        }
    }
    // A negative answer is handed back as the load's result, and a non-negative one other than
    // FLT_OK becomes FLT_BAD_FORMAT. These runs inject no kernel fault and so stay out of the
    // injected count.
    for (int32_t row = 0; row < 6; ++row) {
        const struct {
            int32_t answer, expected;
        } classes[] = {{FLT_OK, FLT_OK}, {2, FLT_BAD_FORMAT}, {0, FLT_BAD_FORMAT}, {-5, -5}, {FLT_NEED_MORE, FLT_BAD_FORMAT}};
        for (const auto &c : classes) {
            const LoadRun run = loadSweepFile({}, {{row, c.answer}});
            EXPECT_EQ(run.result, c.expected) << "row " << row << " answer " << c.answer;
            // The refused row was already recorded when its answer was given, so refusing row 2
            // leaves three rows.
            const size_t delivered = c.answer == FLT_OK ? 6u : static_cast<size_t>(row) + 1;
            EXPECT_EQ(run.rows, std::vector<Bytes>(clean.rows.begin(), clean.rows.begin() + static_cast<long>(delivered)));
            EXPECT_EQ(run.released, FULL_RELEASE);
            EXPECT_TRUE(run.paletteStored);
        }
    }
    // The open, the three allocations, and a failed and a short read of each read.
    EXPECT_EQ(injected, 1 + 3 + 2 * reads);
    EXPECT_EQ(reached, injected) << "every injected fault was met";
}

// The outcome of one save, copied out before the next reset. The file is kept even after a
// failure, since a partly written file is left in place.
struct SaveRun {
    int32_t result;
    Bytes file;
    bool fileExists;
    Trace lifecycle;
    int endCalls;
    size_t getRows;
    bool faultReached;
};

SaveRun saveSweepImage(const KernelFaults &faults, int32_t beginAnswer = 1, std::map<int32_t, int32_t> getRowAnswers = {}) {
    resetTestKernel();
    testKernel().faults = faults;
    SaveHost host;
    prepareSaveHost(&host, 3001, 4, 255);
    // The rows must come out the same on each call, because the files of later runs are compared
    // byte by byte with that of the clean run.
    for (uint32_t y = 0; y < 4; ++y) host.rows.push_back(randomRow(3001, y + 1, 600));
    host.beginAnswer = beginAnswer;
    host.getRowAnswerAt = getRowAnswers;
    SaveRequest request = saveRequestFor(&host, "out");
    SaveRun run;
    run.result = fltSave(&request);
    // Has to come before the line below: indexing the map creates a missing entry, after which the
    // file would seem to exist.
    run.fileExists = testKernel().files.count("out") != 0;
    run.file = testKernel().files["out"];
    // GetRow and hostWrite are left out, so the expected order does not depend on how many rows or
    // batches the save went through.
    run.lifecycle = callNames({"BeginConversion", "EndConversion", "hostOpen", "hostAlloc", "hostClose", "hostFree"});
    run.endCalls = host.endCalls;
    run.getRows = callsNamed("GetRow").size();
    run.faultReached = faultReached(faults);
    EXPECT_TRUE(ledgerEmpty()) << "no block or handle left";
    return run;
}

// The host is told of the end before the file is closed and the buffer freed, and the same order
// holds when a write fails or a row is refused.
const Trace SAVE_LIFECYCLE = {"BeginConversion", "hostOpen", "hostAlloc", "EndConversion", "hostClose", "hostFree"};

TEST(FaultSweep, Save) {
    const SaveRun clean = saveSweepImage({});
    ASSERT_EQ(clean.result, FLT_OK);
    // Copied from the log, because the sweep below needs these sizes after later runs have reset
    // it.
    const std::vector<KernelCall> writes = callsNamed("hostWrite");
    ASSERT_GE(writes.size(), 4u) << "a header and several batches";
    // GetRow calls made before each write, from the clean run's log.
    std::vector<size_t> bytesBeforeGetRow;
    // Each entry is the number of bytes already written when that row was asked for, which is the
    // file size expected if the row is refused.
    size_t written = 0;
    for (const KernelCall &call : testKernel().log) {
        if (call.name == "hostWrite") written += static_cast<size_t>(call.args[1]);
        if (call.name == "GetRow") bytesBeforeGetRow.push_back(written);
    }

    int injected = 0, reached = 0;
    {
        KernelFaults f;
        f.failOpen = true;
        const SaveRun run = saveSweepImage(f);
        ++injected;
        reached += run.faultReached ? 1 : 0;
        EXPECT_EQ(run.result, FLT_CREATE_ERROR);
        // The file is created after BeginConversion, so a failed create still owes the host its
        // EndConversion, but there is nothing to close or free.
        EXPECT_EQ(run.lifecycle, (Trace{"BeginConversion", "hostOpen", "EndConversion"}));
        EXPECT_FALSE(run.fileExists);
    }
    {
        KernelFaults f;
        f.failAllocAt = 1;
        const SaveRun run = saveSweepImage(f);
        ++injected;
        reached += run.faultReached ? 1 : 0;
        EXPECT_EQ(run.result, FLT_NO_MEMORY);
        EXPECT_EQ(run.lifecycle, (Trace{"BeginConversion", "hostOpen", "hostAlloc", "EndConversion", "hostClose"}));
        // The file is created before the run buffer is allocated, so this failure leaves an empty
        // file behind.
        EXPECT_TRUE(run.fileExists);
        EXPECT_TRUE(run.file.empty());
    }
    // Sum of the clean run's write sizes ahead of write k. A short write stores one byte less than
    // asked, so a first write of 1024 bytes would leave a file of 1023.
    size_t before = 0;
    for (size_t k = 1; k <= writes.size(); ++k) {
        KernelFaults f;
        f.shortWriteAt = static_cast<int>(k);
        const SaveRun run = saveSweepImage(f);
        ++injected;
        reached += run.faultReached ? 1 : 0;
        EXPECT_EQ(run.result, FLT_WRITE_ERROR) << "write " << k;
        const size_t size = static_cast<size_t>(writes[k - 1].args[1]);
        EXPECT_EQ(run.file.size(), before + size - 1) << "write " << k;
        EXPECT_EQ(run.file, Bytes(clean.file.begin(), clean.file.begin() + static_cast<long>(before + size - 1)));
        EXPECT_EQ(run.lifecycle, SAVE_LIFECYCLE);
        EXPECT_EQ(run.endCalls, 1);
        before += size;
    }
    // Answers of 1 and above let the save go on; 0 and negative ones become the result unchanged,
    // so 0 is not turned into an error code as it is on loading. A refusal opens no file, yet
    // EndConversion is still called once.
    for (int32_t answer : {2, 0, -3}) {
        const SaveRun run = saveSweepImage({}, answer);
        EXPECT_EQ(run.result, answer >= 1 ? FLT_OK : answer);
        EXPECT_EQ(run.lifecycle, answer >= 1 ? SAVE_LIFECYCLE : Trace({"BeginConversion", "EndConversion"}));
        EXPECT_EQ(run.endCalls, 1);
    }
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t answer : {5, 0, -4}) {
            const SaveRun run = saveSweepImage({}, 1, {{row, answer}});
            EXPECT_EQ(run.result, answer >= 1 ? FLT_OK : answer) << "row " << row;
            EXPECT_EQ(run.lifecycle, SAVE_LIFECYCLE);
            EXPECT_EQ(run.endCalls, 1);
            if (answer >= 1) {
                EXPECT_EQ(run.file, clean.file);
            } else {
                // The refused row is the last one asked for: refusing row 2 means three GetRow
                // calls.
                EXPECT_EQ(run.getRows, static_cast<size_t>(row) + 1);
                // The header and the batches written before the refused row.
                EXPECT_EQ(run.file, Bytes(clean.file.begin(), clean.file.begin() + static_cast<long>(bytesBeforeGetRow[static_cast<size_t>(row)])));
            }
        }
    }
    // The create, the run buffer, and a short write of each write.
    EXPECT_EQ(injected, 2 + static_cast<int>(writes.size()));
    EXPECT_EQ(reached, injected) << "every injected fault was met";
}

}  // namespace
