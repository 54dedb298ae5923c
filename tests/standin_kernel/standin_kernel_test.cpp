// The stand-in kernel as the module and hosts rely on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "standin_kernel/standin_kernel.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string tempFile(const char *name) { return scratchFolder() + "/" + name; }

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
    char buffer[8] = {0};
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
    standinAllocationLedger(&before);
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
    EXPECT_EQ(after.peakBytes - before.liveBytes, 1000);
}

TEST(StandinKernel, PalettesHoldTheirColoursForTheHost) {
    const uint8_t colours[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    FltPalette palette = hostCreatePalette(colours, 2);
    ASSERT_NE(palette, nullptr);
    const uint8_t *held = nullptr;
    EXPECT_EQ(standinPaletteEntries(palette, &held), 2);
    EXPECT_EQ(memcmp(held, colours, 8), 0);
    standinFreePalette(palette);
    standinFreePalette(nullptr);
}

// A stream over a string, recording what the kernel asked of it.
struct StringStream {
    std::string bytes;
    int64_t position = 0;
    int seeks = 0;
};

int64_t stringRead(void *user, void *buffer, int64_t count) {
    StringStream *s = static_cast<StringStream *>(user);
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(s->bytes.size()) - s->position));
    memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return n;
}
int64_t stringWrite(void *user, const void *buffer, int64_t count) {
    StringStream *s = static_cast<StringStream *>(user);
    s->bytes.replace(static_cast<size_t>(s->position), static_cast<size_t>(count), static_cast<const char *>(buffer),
                     static_cast<size_t>(count));
    s->position += count;
    return count;
}
int32_t stringSeek(void *user, int64_t offset) {
    StringStream *s = static_cast<StringStream *>(user);
    ++s->seeks;
    s->position = offset;
    return 0;
}

TEST(StandinKernel, AttachedStreamsOpenByTheirNameOnlyAndOnlyTheModulesTwoWays) {
    const StandinStreamOps ops = {stringRead, stringWrite, stringSeek};
    StringStream stream;
    stream.bytes = "abcdef";
    char name[STANDIN_STREAM_NAME_SIZE];
    ASSERT_EQ(standinAttachStream(&ops, &stream, name), 1);
    char other[STANDIN_STREAM_NAME_SIZE];
    ASSERT_EQ(standinAttachStream(&ops, &stream, other), 1);
    EXPECT_STRNE(name, other) << "every attach gets a name of its own";
    standinDetachStream(other);

    stream.position = 4;
    const int32_t reading = hostOpen(name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    ASSERT_GE(reading, 0);
    char buffer[8] = {0};
    EXPECT_EQ(hostRead(reading, buffer, 3), 3) << "an open starts at offset 0";
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(hostSeek(reading, 5, HOST_SEEK_SET), 5);
    EXPECT_EQ(hostRead(reading, buffer, 8), 1);
    EXPECT_EQ(hostRead(reading, buffer, 8), 0);
    hostClose(reading);

    const int32_t writing = hostOpen(name, HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    ASSERT_GE(writing, 0);
    EXPECT_EQ(hostWrite(writing, "XY", 2), 2);
    hostClose(writing);
    EXPECT_EQ(stream.bytes, "XYcdef");

    EXPECT_EQ(hostOpen(name, 0x0002, 0x100), -1) << "other flags are refused for streams too";
    std::string forged = name;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(hostOpen(forged.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "the token must match";
    EXPECT_EQ(hostOpen(other, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "detached";
    standinDetachStream(name);
    EXPECT_EQ(hostOpen(name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "detached";
    EXPECT_EQ(hostRead(reading, buffer, 1), -1) << "a handle of a detached stream reads nothing";
}

}  // namespace
