// The host services over the operating system. hostOpen accepts exactly the
// two flag and mode combinations the module passes; anything else is refused
// so that a change in the module cannot silently open files another way.
#include "standin_kernel/standin_kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "platform/platform_files.h"

namespace {

// Blocks from hostAlloc are counted, so that a host can see what the module
// holds; the counts are shared by every thread of the process.
constexpr size_t BLOCK_HEADER = 16;
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> peakBytes{0};

struct Palette {
    int32_t entryCount;
    uint8_t colours[1];  // entryCount * 4 bytes follow
};

// Attached streams. Their handles lie far above any file descriptor the
// process can have, one per slot; the table is shared by every thread, and
// a stream's name carries its slot's number, so an open finds it at once.
constexpr int32_t STREAM_HANDLE_BASE = 0x40000000;
constexpr int32_t STREAM_SLOTS = 1024;
constexpr char STREAM_NAME_PREFIX[] = "quillon-stream:";

// Each slot has a lock of its own and a cache line to itself: the lanes of
// a tiled reader look up their own streams on every read, seek and open, and
// a lock shared by all slots would pass its line from core to core on every
// call. Attaching and detaching also take tableLock, which alone guards the
// search for a free slot: `attached` changes only under both locks.
//
// The module reads in chunks of 2 KB and writes 4 KB at a time; a system
// call for each would cost more than the decoding. So every stream handle
// reads ahead and gathers writes in a block of its own, passed on in whole
// blocks: the caller of hostRead, hostWrite and hostSeek sees the same bytes
// and results, at the same positions, as without it. `io` lets one call at
// a time touch the block; it is taken before `lock`.
constexpr uint32_t STREAM_BLOCK_BYTES = 256 * 1024;  // stays in the second-level cache
// After an open or a seek the first read ahead is small and each next one
// twice the last, so that a probe of the header reads little more than it.
constexpr uint32_t STREAM_FIRST_FILL = 4096;

struct StreamBlock {
    uint8_t *bytes;   // STREAM_BLOCK_BYTES, from the first read or write to the close
    uint32_t readAt;  // read ahead: bytes[readAt, readEnd) are the next bytes of the stream
    uint32_t readEnd;
    uint32_t pending;   // bytes[0, pending) are written but not yet passed on
    int64_t position;   // where the caller stands, whatever the stream's own position
    uint32_t nextFill;  // bytes the next read ahead asks for: STREAM_FIRST_FILL up to the block
    bool writeFailed;   // a gathered write that failed when it was passed on
};

struct alignas(64) StreamSlot {
    std::mutex io;
    std::mutex lock;
    bool attached;
    StandinStreamOps ops;
    void *user;
    char name[STANDIN_STREAM_NAME_SIZE];
    StreamBlock block;
};

std::mutex tableLock;
StreamSlot streamSlots[STREAM_SLOTS];

bool isStreamHandle(int32_t handle) {
    return handle >= STREAM_HANDLE_BASE && handle < STREAM_HANDLE_BASE + STREAM_SLOTS;
}

// The functions behind a handle, taken under the slot's lock and called
// outside it.
bool streamOf(int32_t handle, StandinStreamOps *ops, void **user) {
    StreamSlot &slot = streamSlots[handle - STREAM_HANDLE_BASE];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.attached) return false;
    *ops = slot.ops;
    *user = slot.user;
    return true;
}

// The slot a stream name claims: the number behind the prefix, or -1.
int32_t slotOfName(const char *fileName) {
    const char *digits = fileName + sizeof STREAM_NAME_PREFIX - 1;
    int32_t slot = 0;
    const char *p = digits;
    for (; *p >= '0' && *p <= '9' && p - digits < 5; ++p) slot = slot * 10 + (*p - '0');
    if (p == digits || *p != ':' || slot >= STREAM_SLOTS) return -1;
    return slot;
}

// Passes the gathered bytes on; false when the stream took fewer.
bool passOnWrites(StreamBlock *block, const StandinStreamOps &ops, void *user) {
    uint32_t done = 0;
    while (done < block->pending) {
        const int64_t put = ops.write != nullptr ? ops.write(user, block->bytes + done, block->pending - done) : -1;
        if (put <= 0 || put > block->pending - done) break;
        done += static_cast<uint32_t>(put);
    }
    const bool whole = done == block->pending;
    block->pending = 0;
    if (!whole) block->writeFailed = true;
    return whole;
}

// Brings the stream to where the caller stands, with nothing read ahead or
// waiting: before a seek, a close, or a change between reading and writing.
bool settleBlock(StreamBlock *block, const StandinStreamOps &ops, void *user) {
    if (block->pending != 0) return passOnWrites(block, ops, user);
    if (block->readAt == block->readEnd) return true;
    block->readAt = block->readEnd = 0;
    return ops.seek(user, block->position) == 0;
}

bool haveBlock(StreamBlock *block) {
    if (block->bytes == nullptr) block->bytes = static_cast<uint8_t *>(malloc(STREAM_BLOCK_BYTES));
    return block->bytes != nullptr;
}

void freeBlock(StreamBlock *block) {
    free(block->bytes);
    memset(block, 0, sizeof *block);
}

// Fills the caller's buffer from the block, reading the next block when it
// runs dry, until `count` bytes or the end of the stream. A failure after
// some bytes gives those; the next call meets it again.
int64_t readThroughBlock(StreamBlock *block, const StandinStreamOps &ops, void *user, uint8_t *buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (block->readAt == block->readEnd) {
            if (count - done >= STREAM_BLOCK_BYTES || !haveBlock(block)) {
                const int64_t got = ops.read(user, buffer + done, count - done);
                if (got < 0 || got > count - done) return done != 0 ? done : -1;
                done += static_cast<uint32_t>(got);
                break;
            }
            const uint32_t fill = block->nextFill < STREAM_FIRST_FILL ? STREAM_FIRST_FILL : block->nextFill;
            const int64_t got = ops.read(user, block->bytes, fill);
            if (got < 0 || got > fill) return done != 0 ? done : -1;
            if (got == 0) break;
            block->nextFill = fill < STREAM_BLOCK_BYTES ? 2 * fill : STREAM_BLOCK_BYTES;
            block->readAt = 0;
            block->readEnd = static_cast<uint32_t>(got);
        }
        const uint32_t ahead = block->readEnd - block->readAt;
        const uint32_t take = ahead < count - done ? ahead : count - done;
        memcpy(buffer + done, block->bytes + block->readAt, take);
        block->readAt += take;
        done += take;
    }
    return done;
}

// Gathers the bytes in the block; a block's worth or more goes straight on.
int64_t writeThroughBlock(StreamBlock *block, const StandinStreamOps &ops, void *user, const uint8_t *buffer,
                          uint32_t count) {
    if (block->pending + static_cast<uint64_t>(count) > STREAM_BLOCK_BYTES && !passOnWrites(block, ops, user))
        return -1;
    if (count >= STREAM_BLOCK_BYTES || !haveBlock(block)) {
        const int64_t put = ops.write(user, buffer, count);
        return put < 0 || put > count ? -1 : put;
    }
    memcpy(block->bytes + block->pending, buffer, count);
    block->pending += count;
    return count;
}

int32_t openStream(const char *fileName, int32_t flags, int32_t mode) {
    const bool reading = flags == HOST_OPEN_READ_FLAGS && mode == HOST_OPEN_READ_MODE;
    const bool creating = flags == HOST_OPEN_CREATE_FLAGS && mode == HOST_OPEN_CREATE_MODE;
    if (!reading && !creating) return -1;
    const int32_t index = slotOfName(fileName);
    if (index < 0) return -1;
    StandinStreamOps ops;
    void *user;
    {
        // The whole name, token included, must match the slot's stream.
        StreamSlot &slot = streamSlots[index];
        std::lock_guard<std::mutex> guard(slot.lock);
        if (!slot.attached || strcmp(slot.name, fileName) != 0) return -1;
        ops = slot.ops;
        user = slot.user;
    }
    // A new handle reads or writes from the start, as a freshly opened file.
    StreamSlot &slot = streamSlots[index];
    std::lock_guard<std::mutex> io(slot.io);
    if (!settleBlock(&slot.block, ops, user) || ops.seek(user, 0) != 0) return -1;
    slot.block.position = 0;
    slot.block.nextFill = STREAM_FIRST_FILL;
    return STREAM_HANDLE_BASE + index;
}

// The four calls on a stream handle, each with the slot's block to itself.
int32_t readStream(int32_t handle, uint8_t *buffer, uint32_t count) {
    StreamSlot &slot = streamSlots[handle - STREAM_HANDLE_BASE];
    std::lock_guard<std::mutex> io(slot.io);
    StandinStreamOps ops;
    void *user;
    if (!streamOf(handle, &ops, &user) || ops.read == nullptr) return -1;
    StreamBlock *block = &slot.block;
    if (block->pending != 0 && !settleBlock(block, ops, user)) return -1;
    // A single call never moves more than 2^31 - 1 bytes, as a file's read.
    if (count > INT32_MAX) count = INT32_MAX;
    const int64_t got = readThroughBlock(block, ops, user, buffer, count);
    if (got > 0) block->position += got;
    return static_cast<int32_t>(got);
}

int32_t writeStream(int32_t handle, const uint8_t *buffer, uint32_t count) {
    StreamSlot &slot = streamSlots[handle - STREAM_HANDLE_BASE];
    std::lock_guard<std::mutex> io(slot.io);
    StandinStreamOps ops;
    void *user;
    if (!streamOf(handle, &ops, &user) || ops.write == nullptr) return -1;
    StreamBlock *block = &slot.block;
    if (block->readAt != block->readEnd && !settleBlock(block, ops, user)) return -1;
    if (count > INT32_MAX) count = INT32_MAX;
    const int64_t put = writeThroughBlock(block, ops, user, buffer, count);
    if (put > 0) block->position += put;
    return static_cast<int32_t>(put);
}

int32_t seekStream(int32_t handle, int32_t offset) {
    StreamSlot &slot = streamSlots[handle - STREAM_HANDLE_BASE];
    std::lock_guard<std::mutex> io(slot.io);
    StandinStreamOps ops;
    void *user;
    if (offset < 0 || !streamOf(handle, &ops, &user)) return -1;
    StreamBlock *block = &slot.block;
    // Gathered writes go on first, so that a failed one is seen here.
    const bool passed = block->pending == 0 || passOnWrites(block, ops, user);
    block->readAt = block->readEnd = 0;
    block->nextFill = STREAM_FIRST_FILL;
    if (!passed || ops.seek(user, offset) != 0) return -1;
    block->position = offset;
    return offset;
}

// Passes on what is gathered and lets the block go; the stream stays with
// its owner. -1 when the gathered bytes could not be passed on.
int32_t closeStream(int32_t handle) {
    StreamSlot &slot = streamSlots[handle - STREAM_HANDLE_BASE];
    std::lock_guard<std::mutex> io(slot.io);
    StandinStreamOps ops;
    void *user;
    if (!streamOf(handle, &ops, &user)) return 0;
    StreamBlock *block = &slot.block;
    const bool passed = block->pending == 0 || passOnWrites(block, ops, user);
    const bool failedBefore = block->writeFailed;
    free(block->bytes);
    block->bytes = nullptr;
    block->readAt = block->readEnd = 0;
    block->writeFailed = failedBefore;
    return passed ? 0 : -1;
}

bool randomToken(char *hex, size_t bytes) {
    uint8_t raw[16];
    if (bytes > sizeof raw || !platformRandomBytes(raw, bytes)) return false;
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        hex[2 * i] = DIGITS[raw[i] >> 4];
        hex[2 * i + 1] = DIGITS[raw[i] & 15];
    }
    hex[2 * bytes] = '\0';
    return true;
}

}  // namespace

extern "C" {

int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t mode) {
    if (fileName == nullptr) return -1;
    if (strncmp(fileName, STREAM_NAME_PREFIX, sizeof STREAM_NAME_PREFIX - 1) == 0) {
        return openStream(fileName, flags, mode);
    }
    if (flags == HOST_OPEN_READ_FLAGS && mode == HOST_OPEN_READ_MODE) {
        return platformOpenFile(fileName);
    }
    if (flags == HOST_OPEN_CREATE_FLAGS && mode == HOST_OPEN_CREATE_MODE) {
        return platformCreateFile(fileName);
    }
    return -1;
}

int32_t FLT_CALL hostClose(int32_t handle) {
    if (isStreamHandle(handle)) return closeStream(handle);
    return platformClose(handle);
}

int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
    if (isStreamHandle(handle)) return readStream(handle, static_cast<uint8_t *>(buffer), count);
    return static_cast<int32_t>(platformRead(handle, buffer, count));
}

int32_t FLT_CALL hostWrite(int32_t handle, const void *buffer, uint32_t count) {
    if (isStreamHandle(handle)) return writeStream(handle, static_cast<const uint8_t *>(buffer), count);
    return static_cast<int32_t>(platformWrite(handle, buffer, count));
}

int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (origin != HOST_SEEK_SET) return -1;
    if (isStreamHandle(handle)) return seekStream(handle, offset);
    return platformSeek(handle, offset) < 0 ? -1 : offset;
}

void *FLT_CALL hostAlloc(uint32_t size) {
    // Every block carries its size in front, for the ledger. A zero-byte
    // request still yields a block the caller can free.
    uint8_t *block = static_cast<uint8_t *>(malloc(BLOCK_HEADER + (size == 0 ? 1 : size)));
    if (block == nullptr) return nullptr;
    memcpy(block, &size, sizeof size);
    const int64_t live = liveBytes.fetch_add(size) + size;
    liveBlocks.fetch_add(1);
    int64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + BLOCK_HEADER;
}

int32_t FLT_CALL hostFree(void *block) {
    if (block == nullptr) return 1;
    uint8_t *start = static_cast<uint8_t *>(block) - BLOCK_HEADER;
    uint32_t size;
    memcpy(&size, start, sizeof size);
    liveBytes.fetch_sub(size);
    liveBlocks.fetch_sub(1);
    free(start);
    return 1;
}

FltPalette FLT_CALL hostCreatePalette(const uint8_t *colours, int32_t entryCount) {
    if (colours == nullptr || entryCount < 0) return nullptr;
    const size_t bytes = static_cast<size_t>(entryCount) * 4u;
    Palette *palette = static_cast<Palette *>(malloc(sizeof(Palette) + bytes));
    if (palette == nullptr) return nullptr;
    palette->entryCount = entryCount;
    memcpy(palette->colours, colours, bytes);
    return palette;
}

int32_t FLT_CALL hostPrepareForSave(void *unused, HostBitmap *bitmap, int32_t zero) {
    (void)unused;
    (void)bitmap;
    (void)zero;
    return 1;
}

void FLT_CALL standinAllocationLedger(StandinLedger *ledger) {
    ledger->liveBytes = liveBytes.load();
    ledger->liveBlocks = liveBlocks.load();
    ledger->peakBytes = peakBytes.load();
}

void FLT_CALL standinResetAllocationPeak(void) {
    peakBytes.store(liveBytes.load());
}

void FLT_CALL standinFreePalette(FltPalette palette) {
    free(palette);
}

int32_t FLT_CALL standinPaletteEntries(FltPalette palette, const uint8_t **colours) {
    if (palette == nullptr) return 0;
    const Palette *p = static_cast<const Palette *>(palette);
    if (colours != nullptr) *colours = p->colours;
    return p->entryCount;
}

int32_t FLT_CALL standinAttachStream(const StandinStreamOps *ops, void *user, char *name) {
    if (ops == nullptr || ops->seek == nullptr || name == nullptr) return 0;
    char token[33];
    if (!randomToken(token, 16)) return 0;
    std::lock_guard<std::mutex> table(tableLock);
    for (int32_t i = 0; i < STREAM_SLOTS; ++i) {
        StreamSlot &slot = streamSlots[i];
        if (slot.attached) continue;
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.attached = true;
        slot.ops = *ops;
        slot.user = user;
        snprintf(slot.name, sizeof slot.name, "%s%d:%s", STREAM_NAME_PREFIX, i, token);
        memcpy(name, slot.name, sizeof slot.name);
        return 1;
    }
    return 0;
}

int32_t FLT_CALL standinStreamWriteFailed(const char *name) {
    if (name == nullptr || strncmp(name, STREAM_NAME_PREFIX, sizeof STREAM_NAME_PREFIX - 1) != 0) return 0;
    const int32_t index = slotOfName(name);
    if (index < 0) return 0;
    StreamSlot &slot = streamSlots[index];
    std::lock_guard<std::mutex> io(slot.io);
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.attached && strcmp(slot.name, name) == 0 && slot.block.writeFailed ? 1 : 0;
}

int32_t FLT_CALL standinRandomToken(char *hex) {
    return hex != nullptr && randomToken(hex, 16) ? 1 : 0;
}

void FLT_CALL standinDetachStream(const char *name) {
    if (name == nullptr || strncmp(name, STREAM_NAME_PREFIX, sizeof STREAM_NAME_PREFIX - 1) != 0) return;
    const int32_t index = slotOfName(name);
    if (index < 0) return;
    StreamSlot &slot = streamSlots[index];
    std::lock_guard<std::mutex> io(slot.io);
    std::lock_guard<std::mutex> table(tableLock);
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.attached || strcmp(slot.name, name) != 0) return;
    freeBlock(&slot.block);
    slot.attached = false;
    memset(&slot.ops, 0, sizeof slot.ops);
    slot.user = nullptr;
    memset(slot.name, 0, sizeof slot.name);
}

}  // extern "C"
