// Files and bitmaps made to hurt: each gets its documented result, the
// module frees and closes everything, and nothing is written past a block
// (the test kernel's guard bytes, and the sanitizer build, would tell).
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"

namespace {

// The sizes here describe the host's bitmap and are given apart from the file, so a good file can
// be loaded into a bad bitmap.
struct Hostile {
    const char *label;
    Bytes file;
    int32_t width, height;
    uint32_t bytesPerLine;
    int32_t expected;
};

// Runs one load on a fresh kernel and checks that nothing is still held, whatever the result. The
// row count is stored on failure too, so callers can tell how far the load got.
int32_t loadHostile(const Hostile &h, size_t *rows) {
    resetTestKernel();
    testKernel().files["in"] = h.file;
    RowRecorder recorder;
    prepareRecorder(&recorder, h.width, h.height, h.bytesPerLine);
    LoadRequest request = loadRequestFor(&recorder, "in");
    const int32_t result = fltLoad(&request);
    EXPECT_TRUE(ledgerEmpty()) << h.label;
    *rows = recorder.rows.size();
    return result;
}

// Works on its own copy, so the file passed in can serve for several cases. The offset must lie
// inside the file.
Bytes withByte(Bytes file, size_t offset, uint8_t value) {
    file[offset] = value;
    return file;
}

// Three lines of width 40 with line headers behind a 512-byte header: the
// run data ends exactly with the last line.
Bytes smallFile() {
    // Each line begins with four header words, which are not runs. The runs after them make 0 + 40
    // + 0, 5 + 10 + 25 and 40. Together that is 19 words, so the file is 512 + 38 = 550 bytes
    // long.
    return makeFile({1, 2, 3, 4, 0, 40, 0, 9, 9, 9, 9, 5, 10, 25, 7, 7, 7, 7, 40},
                    40, 3, 1, 254);
}

TEST(Hostile, InputsGetTheirResults) {
    const Bytes good = makeFile({8, 0, 8, 0}, 8, 2);
    const Hostile cases[] = {
        {"header type", withByte(good, 0, 0x07), 8, 2, 1, FLT_BAD_FORMAT},
        {"data type", withByte(good, 4, 24), 8, 2, 1, FLT_BAD_FORMAT},
        {"word 6", withByte(good, 7, 1), 8, 2, 1, FLT_BAD_FORMAT},
        {"scannable flag 2", withByte(good, 195, 2), 8, 2, 1, FLT_BAD_FORMAT},
        {"word 212", withByte(good, 212, 1), 8, 2, 1, FLT_BAD_FORMAT},
        {"byte 511 zero", withByte(good, 511, 0), 8, 2, 1, FLT_BAD_FORMAT},
        {"words to follow 511", withByte(good, 2, 0xFF), 8, 2, 1, FLT_BAD_FORMAT},
        {"run past the width", makeFile({4, 5}, 8, 1), 8, 1, 1, FLT_BAD_FORMAT},
        {"run of 65535 into a narrow bitmap", makeFile({65535}, 100, 1), 100, 1, 13, FLT_BAD_FORMAT},
        {"largest width, tiny file", makeFile({65535, 0, 65535}, 0x7FFFFFFF, 1), 0x7FFFFFFF, 1, 0x10000000, FLT_BAD_FORMAT},
        {"largest height, tiny file", makeFile({8, 8, 8}, 8, 0x7FFFFFFF), 8, 0x7FFFFFFF, 1, FLT_BAD_FORMAT},
        {"row buffer too small", makeFile({0, 41, 0}, 41, 1), 41, 1, 5, FLT_BAD_FORMAT},
        {"height 0", good, 8, 0, 1, FLT_BAD_FORMAT},
        {"negative width", good, -8, 2, 1, FLT_BAD_FORMAT},
        {"131072-byte header", makeFile({8, 0, 8, 0}, 8, 2, 0, 65534), 8, 2, 1, FLT_OK},
        {"line headers claiming anything", makeFile({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 8, 0, 0, 0x0908, 9, 0, 8, 0}, 8, 2, 1), 8, 2, 1, FLT_OK},
        {"empty file", Bytes(), 8, 2, 1, FLT_READ_ERROR},
        {"header only", Bytes(good.begin(), good.begin() + 1024), 8, 2, 1, FLT_BAD_FORMAT},
    };
    for (const Hostile &h : cases) {
        size_t rows;
        EXPECT_EQ(loadHostile(h, &rows), h.expected) << h.label;
    }
}

TEST(Hostile, TruncatedAtEveryOffset) {
    const Bytes file = smallFile();
    size_t rows;
    // The whole file must load first, or the failures below could come from something other than
    // the cut.
    ASSERT_EQ(loadHostile({"whole", file, 40, 3, 5, FLT_OK}, &rows), FLT_OK);
    ASSERT_EQ(rows, 3u);
    // Below 536 bytes the header read itself comes up short. From 536 to 549 the header is
    // accepted but the run data stops early: at 549 the last run has just one of its two bytes, so
    // the third row must not be delivered.
    for (size_t size = 0; size < file.size(); ++size) {
        const Hostile h = {"truncated", Bytes(file.begin(), file.begin() + static_cast<long>(size)), 40, 3, 5,
                           size < HEADER_READ_SIZE ? FLT_READ_ERROR : FLT_BAD_FORMAT};
        EXPECT_EQ(loadHostile(h, &rows), h.expected) << "at " << size;
        EXPECT_LT(rows, 3u) << "at " << size;
    }
}

TEST(Hostile, ProbeOfTruncatedFilesNeverWritesFileInfo) {
    const Bytes file = smallFile();
    // The uncut file is included here, unlike in the load sweep, to cover success as well.
    for (size_t size = 0; size <= file.size(); ++size) {
        resetTestKernel();
        testKernel().files["in"] = Bytes(file.begin(), file.begin() + static_cast<long>(size));
        FileInfo info;
        // The fill pattern makes a write to formatCode after a failed probe visible.
        memset(&info, 0x99, sizeof info);
        const int32_t result = probeTestFile("in", &info);
        // The probe needs no more than the header, so it succeeds from 536 bytes on, even where
        // loading the same cut file fails.
        EXPECT_EQ(result, size < HEADER_READ_SIZE ? FLT_READ_ERROR : FLT_OK) << size;
        if (result != FLT_OK) EXPECT_EQ(info.formatCode, 0x99999999u) << size;
        EXPECT_TRUE(ledgerEmpty());
    }
}

}  // namespace
