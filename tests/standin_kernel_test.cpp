// The stand-in kernel as the module and hosts rely on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "standin_kernel/standin_kernel.h"
#include "tests/support/scratch_folder.h"

namespace {

// Puts the file in this process's own scratch folder, so parallel runs don't collide.
std::string tempFile(const char *name) { return scratchFolder() + "/" + name; }

// Follows one file through create, read and create again, then tries opens that must be refused.
// The flags and the mode count as a pair: read flags with the create mode give -1 although each
// value is valid in its own pair.
TEST(StandinKernel, OpensOnlyTheTwoWaysTheModuleAsks) {
    const std::string path = tempFile("open");
    const int32_t created = hostOpen(path.c_str(), HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    ASSERT_GE(created, 0);
    EXPECT_EQ(hostWrite(created, "abcdef", 6), 6);
    hostClose(created);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 6);

    const int32_t reading = hostOpen(path.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    ASSERT_GE(reading, 0);
    // Zeroed because hostRead adds no terminator: the 4 bytes read leave buffer[4] at 0, which
    // ends the string compared below.
    char buffer[8] = {0};
    // Skipping 2 of the 6 bytes leaves 4, so the read of 8 that follows must come back short.
    EXPECT_EQ(hostSeek(reading, 2, HOST_SEEK_SET), 2);
    EXPECT_EQ(hostRead(reading, buffer, 8), 4) << "never more than the file holds";
    EXPECT_STREQ(buffer, "cdef");
    EXPECT_EQ(hostRead(reading, buffer, 8), 0) << "0 at the end of the file";
    EXPECT_EQ(hostWrite(reading, "x", 1), -1) << "opened for reading only";
    EXPECT_EQ(hostSeek(reading, 0, 1), -1) << "only origin 0";
    hostClose(reading);

    // Creating again empties the file.
    const int32_t again = hostOpen(path.c_str(), HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    hostClose(again);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);

    EXPECT_EQ(hostOpen(nullptr, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1);
    EXPECT_EQ(hostOpen(path.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_CREATE_MODE), -1);
    EXPECT_EQ(hostOpen(path.c_str(), 0x0002, 0x100), -1);
    EXPECT_EQ(hostOpen((path + ".missing").c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1);
    std::filesystem::remove(path);
}

TEST(StandinKernel, CountsWhatIsAllocated) {
    StandinLedger before, during, after;
    // Later figures are compared with this snapshot, not with zero, so blocks still live from
    // elsewhere in the process don't upset the test.
    standinAllocationLedger(&before);
    // The peak must restart before the first allocation here, or an earlier and higher one would
    // hide the 1000 bytes.
    standinResetAllocationPeak();
    void *a = hostAlloc(1000);
    void *b = hostAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << "an empty block is still a block";
    standinAllocationLedger(&during);
    EXPECT_EQ(during.liveBlocks - before.liveBlocks, 2);
    EXPECT_EQ(during.liveBytes - before.liveBytes, 1000);
    hostFree(a);
    hostFree(b);
    standinAllocationLedger(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    // The peak outlives the frees: both blocks are gone by now, yet it still shows 1000 + 0 bytes
    // above the starting level.
    EXPECT_EQ(after.peakBytes - before.liveBytes, 1000);
}

TEST(StandinKernel, PalettesHoldTheirColoursForTheHost) {
    // Four bytes an entry, so these 8 bytes make the 2 entries passed below.
    const uint8_t colours[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    FltPalette palette = hostCreatePalette(colours, 2);
    ASSERT_NE(palette, nullptr);
    const uint8_t *held = nullptr;
    EXPECT_EQ(standinPaletteEntries(palette, &held), 2);
    EXPECT_EQ(memcmp(held, colours, 8), 0);
    standinFreePalette(palette);
    // Freeing a null palette must do nothing.
    standinFreePalette(nullptr);
}

}  // namespace
