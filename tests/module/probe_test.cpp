/*
 * Runs fltInfo on files held in the test kernel's memory and checks the record it fills, the
 * kernel calls it makes and its result codes. Each test goes through probe(), which opens the file
 * as a host would, fills the output with a known byte pattern, makes the call and keeps what the
 * checks need in the fixture. The kernel is global state, so it is reset before and after each
 * test.
 */
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"

namespace {

// The size must not exceed the file's own, since the end iterator is formed without a check.
Bytes truncated(const Bytes &file, size_t size) { return Bytes(file.begin(), file.begin() + static_cast<long>(size)); }

class Probe : public ::testing::Test {
protected:
    void SetUp() override { resetTestKernel(); }
    void TearDown() override { resetTestKernel(); }

    // Probes `file` through a handle the "host" opened, with FileInfo
    // pre-filled with a sentinel.
    int32_t probe(const Bytes &file) {
        testKernel().files["in"] = file;
        const int32_t handle = hostOpen("in", HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
        // Cleared after the open so that probeLog holds the calls of fltInfo alone.
        testKernel().log.clear();
        memset(&info, 0xCD, sizeof info);
        InfoRequest request;
        // Request fields not set below hold 0xAB, so a result that depended on one of them would
        // show.
        memset(&request, 0xAB, sizeof request);
        request.fileHandle = handle;
        request.fileInfo = &info;
        const int32_t result = fltInfo(&request);
        // Taken before hostClose, or it would be false whatever fltInfo did.
        stillOpen = testKernel().open.count(handle) != 0;
        probeLog = testKernel().log;
        hostClose(handle);
        return result;
    }

    FileInfo info;
    bool stillOpen = false;
    std::vector<KernelCall> probeLog;
};

TEST_F(Probe, ReportsTheImageAndWritesOnlyItsFields) {
    ASSERT_EQ(probe(makeFile({}, 33, 2)), FLT_OK);
    EXPECT_EQ(info.formatCode, 122u);
    EXPECT_EQ(info.width, 33u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.bitsPerPixel, 1u);
    // 33 pixels take two 32-bit words, 8 bytes a row, so two rows make 16.
    EXPECT_EQ(info.imageSize, 16u);
    EXPECT_EQ(info.auxInfo1, 0u);
    EXPECT_EQ(info.auxInfo2, 0u);
    // Eleven bytes cover the ten letters and the terminating zero.
    EXPECT_EQ(memcmp(info.compressionName, "Run Length", 11), 0);

    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&info);
    for (size_t i = 4; i < 20; ++i) EXPECT_EQ(raw[i], 0xCD) << "byte " << i;
    for (size_t i = 32; i < 36; ++i) EXPECT_EQ(raw[i], 0xCD) << "byte " << i;
    for (size_t i = 51; i < 60; ++i) EXPECT_EQ(raw[i], 0xCD) << "byte " << i;
    EXPECT_TRUE(stillOpen);
}

TEST_F(Probe, MakesOneSeekAndOneReadAndNothingElse) {
    ASSERT_EQ(probe(makeFile({5}, 5, 1)), FLT_OK);
    const auto &log = probeLog;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "hostSeek");
    // The handle is 3, the first one a reset kernel gives out here, and the seek goes to offset 0.
    EXPECT_EQ(log[0].args, (std::vector<int64_t>{3, 0, 0}));
    EXPECT_EQ(log[1].name, "hostRead");
    EXPECT_EQ(log[1].args, (std::vector<int64_t>{3, 536}));
}

TEST_F(Probe, ImageSizeRowsArePaddedToFourBytesAndWrap) {
    // Sizes are 32-bit: 33 + 31 = 64 gives 2 words, while 0xFFFFFFE1 + 31 wraps to 0 and gives
    // none.
    const struct {
        uint32_t width, height, expected;
    } cases[] = {
        {33, 2, 16},        {32, 1, 4},          {1, 1, 4},           {0, 5, 0},
        {0x7FFFFFFFu, 1, 268435456u}, {64, 0, 0}, {0xFFFFFFFFu, 1, 0},  // wraps: sum is 30
        {0xFFFFFFE1u, 1, 0}, {100, 0xFFFFFFFFu, static_cast<uint32_t>(16u * 0xFFFFFFFFu)},
        {0x80000000u, 3, 0x30000000u},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(probe(makeFile({}, c.width, c.height)), FLT_OK);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.imageSize, c.expected) << c.width << " x " << c.height;
    }
}

TEST_F(Probe, ShortFilesAreReadErrorsAndLeaveFileInfoUntouched) {
    Bytes sentinel(sizeof(FileInfo), 0xCD);
    Bytes file512 = makeFile({}, 8, 8, 0, 254);
    ASSERT_EQ(file512.size(), 512u);
    // The last case has its full 536 bytes, so the length passes and only the cleared first byte
    // is refused.
    const struct {
        const char *label;
        Bytes file;
        int32_t expected;
    } cases[] = {
        {"512-byte valid header alone", file512, FLT_READ_ERROR},
        {"535 bytes", truncated(makeFile({}, 8, 8), 535), FLT_READ_ERROR},
        {"empty", Bytes(), FLT_READ_ERROR},
        {"536 bytes, bad type", [] { Bytes f = truncated(makeFile({}, 8, 8), 536); f[0] = 0; return f; }(), FLT_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(probe(c.file), c.expected) << c.label;
        EXPECT_EQ(memcmp(&info, sentinel.data(), sizeof info), 0) << c.label;
    }
}

TEST_F(Probe, AcceptsAFileOfExactly536Bytes) {
    // Twelve 2-byte runs, one for each 8-pixel row, add 24 bytes to the 512.
    Bytes file = makeFile(Words(12, 8), 8, 12, 0, 254);
    ASSERT_EQ(file.size(), 536u);
    EXPECT_EQ(probe(file), FLT_OK);
}

TEST_F(Probe, ReadFailureIsReadError) {
    testKernel().faults.failReadAt = 1;
    EXPECT_EQ(probe(makeFile({}, 8, 8)), FLT_READ_ERROR);
}

TEST(DllMain, ReturnsOneForEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
}

}  // namespace
