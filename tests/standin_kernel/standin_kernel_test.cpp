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

// Gives a path in the scratch folder and creates nothing there, so each test needs a name of its
// own.
std::string tempFile(const char *name) { return scratchFolder() + "/" + name; }

TEST(StandinKernel, OpensOnlyTheTwoWaysTheModuleAsks) {
    const std::string path = tempFile("open");
    // Flags and mode are checked as a pair: the read pair and the create pair are accepted, and
    // the mixed or different ones at the end of the test are refused.
    const int32_t created = hostOpen(path.c_str(), HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    ASSERT_GE(created, 0);
    EXPECT_EQ(hostWrite(created, "abcdef", 6), 6);
    hostClose(created);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 6);

    const int32_t reading = hostOpen(path.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    ASSERT_GE(reading, 0);
    // Eight zeros, of which the read replaces four, so the text is terminated for the comparison.
    char buffer[8] = {0};
    // From offset 2 of six bytes, four are left, though eight are asked for.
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
    // The size is looked at after the close, with nothing written on this handle.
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
    // Blocks may be live before the test starts, so the checks compare differences with this first
    // reading, not absolute counts.
    standinAllocationLedger(&before);
    // Brings the peak down to what is live now; without it, an earlier and larger peak could hide
    // the 1000 bytes.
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
    // The peak stays at its height after both blocks are freed. The empty block counted as a block
    // but added no bytes.
    EXPECT_EQ(after.peakBytes - before.liveBytes, 1000);
}

TEST(StandinKernel, PalettesHoldTheirColoursForTheHost) {
    // Each colour takes four bytes, so the two entries fill the eight.
    const uint8_t colours[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    FltPalette palette = hostCreatePalette(colours, 2);
    ASSERT_NE(palette, nullptr);
    const uint8_t *held = nullptr;
    EXPECT_EQ(standinPaletteEntries(palette, &held), 2);
    // The entries are compared while the palette still exists, since the pointer comes from the
    // palette and not from the test.
    EXPECT_EQ(memcmp(held, colours, 8), 0);
    standinFreePalette(palette);
    // Freeing a null palette is allowed.
    standinFreePalette(nullptr);
}

// A stream over a string, recording what the kernel asked of it; reads
// fail at failReadsAt and writes past acceptBytes in all are refused.
struct StringStream {
    std::string bytes;
    // One position serves both reads and writes, as with a disk file.
    int64_t position = 0;
    int seeks = 0;
    int reads = 0;
    int writes = 0;
    // An offset in the stream, not a count of calls. The default lies beyond anything a test
    // reads, so nothing fails.
    int64_t failReadsAt = INT64_MAX;
    // Limits the sum of all bytes written, wherever they land; a seek back does not win any room.
    int64_t acceptBytes = INT64_MAX;
    int64_t written = 0;
};

int64_t stringRead(void *user, void *buffer, int64_t count) {
    StringStream *s = static_cast<StringStream *>(user);
    ++s->reads;
    // Only a read that starts at or after the failing offset returns -1, so the failure is seen on
    // the call after the last good bytes.
    if (s->position >= s->failReadsAt) return -1;
    // A read that reaches the failing part gives the bytes before it, as a
    // disk does before a bad sector.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(s->bytes.size()), s->failReadsAt);
    // The lower bound of 0 turns a position past the end into an end of file instead of a negative
    // count.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, end - s->position));
    memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return n;
}
int64_t stringWrite(void *user, const void *buffer, int64_t count) {
    StringStream *s = static_cast<StringStream *>(user);
    ++s->writes;
    // A block that would pass the limit is refused whole: with a limit of 1000, a first block of
    // 4096 leaves the string empty.
    if (s->written + count > s->acceptBytes) return -1;
    s->written += count;
    // Overwrites what is there and grows the string at its end, so XY at offset 0 turns abcdef
    // into XYcdef. The position must not lie past the end, or replace throws.
    s->bytes.replace(static_cast<size_t>(s->position), static_cast<size_t>(count), static_cast<const char *>(buffer),
                     static_cast<size_t>(count));
    s->position += count;
    return count;
}
int32_t stringSeek(void *user, int64_t offset) {
    StringStream *s = static_cast<StringStream *>(user);
    ++s->seeks;
    // The offset is taken as it is, without a check against the size.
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
    // The same stream is attached twice on purpose: names belong to the attachment, not to the
    // stream.
    ASSERT_EQ(standinAttachStream(&ops, &stream, other), 1);
    EXPECT_STRNE(name, other) << "every attach gets a name of its own";
    standinDetachStream(other);

    // Moved away from the start, so that the read below gets abc only if the open goes back to
    // offset 0.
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
    // Creating on a stream does not empty it as it does a file on disk: cdef is still there. It is
    // looked at after the close, because writes may be gathered until then.
    EXPECT_EQ(stream.bytes, "XYcdef");

    EXPECT_EQ(hostOpen(name, 0x0002, 0x100), -1) << "other flags are refused for streams too";
    std::string forged = name;
    // Picks a digit that differs from the last character whatever that is, so the forged name
    // keeps its length and is never equal to the real one.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(hostOpen(forged.c_str(), HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "the token must match";
    EXPECT_EQ(hostOpen(other, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "detached";
    standinDetachStream(name);
    EXPECT_EQ(hostOpen(name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE), -1) << "detached";
    EXPECT_EQ(hostRead(reading, buffer, 1), -1) << "a handle of a detached stream reads nothing";
}

// Bytes that tell their own offset: byte i is a function of i.
std::string countingBytes(size_t size) {
    std::string bytes(size, '\0');
    // Multiplying by 7 alone repeats every 256 bytes, so a block read from the wrong place could
    // look right. The i / 251 part breaks that: byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Attaches a string for the length of a scope. The kernel is given the address of the stream
// member, so the object must stay where it was built until the destructor detaches it.
struct AttachedString {
    StringStream stream;
    char name[STANDIN_STREAM_NAME_SIZE];
    explicit AttachedString(std::string bytes) {
        // Static, so the table outlives the attachment.
        static const StandinStreamOps ops = {stringRead, stringWrite, stringSeek};
        stream.bytes = std::move(bytes);
        // A constructor cannot use ASSERT, so a failed attach is shown by an empty name, which a
        // test can check.
        if (standinAttachStream(&ops, &stream, name) != 1) name[0] = '\0';
    }
    ~AttachedString() { standinDetachStream(name); }
};

TEST(StandinKernel, AStreamIsReadInLargeBlocksWithTheSameBytesAndPositionsAsChunks) {
    const std::string file = countingBytes(3 * 1024 * 1024 + 777);
    AttachedString attached(file);
    ASSERT_NE(attached.name[0], '\0');
    const int32_t handle = hostOpen(attached.name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    ASSERT_GE(handle, 0);
    // The module's pattern: the header, a seek past it, then 2 KB chunks,
    // with a seek back into the middle now and then.
    std::string buffer(4096, '\0');
    ASSERT_EQ(hostRead(handle, &buffer[0], 536), 536);
    EXPECT_EQ(buffer.compare(0, 536, file, 0, 536), 0);
    struct Step {
        // A negative value means no seek: the read goes on where the last one ended.
        int32_t seekTo;
        uint32_t count;
    };
    // The steps read on, go back to offset 5, cross the 2 MB mark from three bytes before it and
    // end near the end of the file. From 3 MB + 700 only 77 bytes are left, and the step after
    // that expects 0.
    const Step steps[] = {{1024, 2048}, {-1, 2048},
                          {-1, 3000},   {-1, 1},
                          {-1, 4096},   {5, 10},
                          {-1, 2048},   {2 * 1024 * 1024 - 3, 2048},
                          {-1, 2048},   {3 * 1024 * 1024 + 700, 2048},
                          {-1, 2048}};
    // The test keeps its own position, starting after the 536 header bytes, and works out each
    // expected count from it.
    int64_t position = 536;
    for (const Step &step : steps) {
        if (step.seekTo >= 0) {
            ASSERT_EQ(hostSeek(handle, step.seekTo, HOST_SEEK_SET), step.seekTo);
            position = step.seekTo;
        }
        const int64_t expected = std::min<int64_t>(step.count, static_cast<int64_t>(file.size()) - position);
        ASSERT_EQ(hostRead(handle, &buffer[0], step.count), expected) << "at " << position;
        EXPECT_EQ(buffer.compare(0, static_cast<size_t>(expected), file, static_cast<size_t>(position),
                                 static_cast<size_t>(expected)),
                  0)
            << "at " << position;
        position += expected;
    }
    EXPECT_EQ(hostRead(handle, &buffer[0], 2048), 0) << "0 at the end, as a file";

    // Read through to the end in chunks: far fewer calls of the stream than chunks.
    ASSERT_EQ(hostSeek(handle, 0, HOST_SEEK_SET), 0);
    // Counts only the calls of the straight read below, not those caused by the seeks above.
    attached.stream.reads = 0;
    std::string again;
    // Ends on 0 and on -1 alike; a failure would leave the text short and the comparison below
    // would catch it.
    for (int32_t got; (got = hostRead(handle, &buffer[0], 2048)) > 0;)
        again.append(buffer, 0, static_cast<size_t>(got));
    EXPECT_EQ(again, file);
    // The file makes 1536 whole chunks, so the stream may be called at most 95 times.
    EXPECT_LT(attached.stream.reads, static_cast<int>(file.size() / 2048 / 16)) << "read ahead in blocks";
    EXPECT_EQ(hostClose(handle), 0);
}

TEST(StandinKernel, AFailedStreamReadIsSeenByTheChunkThatNeedsIt) {
    const std::string file = countingBytes(1024 * 1024);
    AttachedString attached(file);
    // 600 KB is exactly 300 chunks, so the last good chunk is a full one and the next has nothing
    // to give.
    attached.stream.failReadsAt = 600 * 1024;
    const int32_t handle = hostOpen(attached.name, HOST_OPEN_READ_FLAGS, HOST_OPEN_READ_MODE);
    ASSERT_GE(handle, 0);
    std::string buffer(2048, '\0');
    int64_t position = 0;
    int32_t got;
    while ((got = hostRead(handle, &buffer[0], 2048)) > 0) {
        EXPECT_EQ(
            buffer.compare(0, static_cast<size_t>(got), file, static_cast<size_t>(position), static_cast<size_t>(got)),
            0);
        position += got;
    }
    // Reading ahead may meet the failure well before the chunk that needs those bytes, yet the
    // loop must first be given everything that came before it.
    EXPECT_EQ(got, -1) << "a failure, not the end of the file";
    EXPECT_EQ(position, 600 * 1024) << "every byte before the failure, none after";
    EXPECT_EQ(hostRead(handle, &buffer[0], 2048), -1) << "and again on the next call";
    hostClose(handle);
}

TEST(StandinKernel, WritesToAStreamAreGatheredAndLandWhereTheyWereWritten) {
    AttachedString attached("");
    const int32_t handle = hostOpen(attached.name, HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    ASSERT_GE(handle, 0);
    const std::string file = countingBytes(2 * 1024 * 1024 + 123);
    // The save's pattern: a 1024-byte header, then 4 KB of runs at a time.
    ASSERT_EQ(hostWrite(handle, file.data(), 1024), 1024);
    for (size_t at = 1024; at < file.size(); at += 4096) {
        // After the header come 511 full pieces and a last one of 3195 bytes.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(4096, file.size() - at));
        ASSERT_EQ(hostWrite(handle, file.data() + at, count), static_cast<int32_t>(count));
    }
    // The file is 512 times 4096 bytes and a little more, so fewer than 32 writes may reach the
    // stream.
    EXPECT_LT(attached.stream.writes, static_cast<int>(file.size() / 4096 / 16)) << "passed on in blocks";
    // A seek passes the gathered bytes on first; the write after it lands there.
    ASSERT_EQ(hostSeek(handle, 10, HOST_SEEK_SET), 10);
    // Had the gathered bytes been kept over the seek, they could land at offset 10 instead of at
    // the end.
    EXPECT_EQ(attached.stream.bytes.size(), file.size()) << "nothing held back over a seek";
    ASSERT_EQ(hostWrite(handle, "WXYZ", 4), 4);
    // Reading on the same handle sees what was written, from where it stands.
    char after[4];
    // The write ended at 14, so this reads bytes 14 to 17 of the original text.
    ASSERT_EQ(hostRead(handle, after, 4), 4);
    EXPECT_EQ(std::string(after, 4), file.substr(14, 4));
    // Must land at 18, where the caller stands, and not where reading ahead may have left the
    // stream.
    ASSERT_EQ(hostWrite(handle, "!", 1), 1) << "written after the bytes just read";
    EXPECT_EQ(hostClose(handle), 0);
    std::string expected = file;
    expected.replace(10, 4, "WXYZ");
    expected[18] = '!';
    // Compared after the close, which passes on the last gathered byte.
    EXPECT_EQ(attached.stream.bytes, expected);
    EXPECT_EQ(standinStreamWriteFailed(attached.name), 0);
}

// Wherever the stream stops taking bytes, a call reports it: the hostWrite
// that passes the block on, or else the close, and the kernel remembers it.
TEST(StandinKernel, AStreamThatStopsTakingBytesFailsAWriteOrTheClose) {
    const std::string file = countingBytes(1024 * 1024);
    // The limits stop the stream at once, inside the first piece, in the middle of the file and
    // one byte before its end.
    for (const int64_t accept : {int64_t{0}, int64_t{1000}, int64_t{300 * 1024}, int64_t{1024 * 1024 - 1}}) {
        AttachedString attached("");
        attached.stream.acceptBytes = accept;
        const int32_t handle = hostOpen(attached.name, HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
        ASSERT_GE(handle, 0);
        bool writeFailed = false;
        for (size_t at = 0; at < file.size() && !writeFailed; at += 4096) {
            // 4096 divides the file evenly, so each piece is full and any other answer is a
            // failure.
            writeFailed = hostWrite(handle, file.data() + at, 4096) != 4096;
        }
        // Closed in every case, since with gathered writes the refusal may come only when the last
        // block is passed on.
        const bool closeFailed = hostClose(handle) != 0;
        EXPECT_TRUE(writeFailed || closeFailed) << accept << " bytes taken";
        // Asked after the close, so the failure is still known for the name once the handle is
        // gone.
        EXPECT_EQ(standinStreamWriteFailed(attached.name), 1) << accept << " bytes taken";
        EXPECT_LE(static_cast<int64_t>(attached.stream.bytes.size()), accept);
    }
}

}  // namespace
