// The host services over the operating system. hostOpen accepts exactly the
// two flag and mode combinations the module passes; anything else is refused
// so that a change in the module cannot silently open files another way.
#include "standin_kernel/standin_kernel.h"

#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's random source, through the C library
#endif
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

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

int32_t openForReading(const char *fileName) {
#if defined(_WIN32)
    return _open(fileName, _O_BINARY | _O_RDONLY, _S_IREAD);
#else
    int fd;
    do {
        fd = open(fileName, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

int32_t openForCreating(const char *fileName) {
#if defined(_WIN32)
    return _open(fileName, _O_BINARY | _O_TRUNC | _O_CREAT | _O_RDWR, _S_IWRITE);
#else
    int fd;
    do {
        fd = open(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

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
struct alignas(64) StreamSlot {
    std::mutex lock;
    bool attached;
    StandinStreamOps ops;
    void *user;
    char name[STANDIN_STREAM_NAME_SIZE];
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
    if (ops.seek(user, 0) != 0) return -1;
    return STREAM_HANDLE_BASE + index;
}

bool randomBytes(uint8_t *raw, size_t bytes) {
#if defined(_WIN32)
    for (size_t i = 0; i < bytes; ++i) {
        unsigned int value;
        if (rand_s(&value) != 0) return false;
        raw[i] = static_cast<uint8_t>(value);
    }
#else
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
#endif
    return true;
}

bool randomToken(char *hex, size_t bytes) {
    uint8_t raw[16];
    if (bytes > sizeof raw || !randomBytes(raw, bytes)) return false;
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
        return openForReading(fileName);
    }
    if (flags == HOST_OPEN_CREATE_FLAGS && mode == HOST_OPEN_CREATE_MODE) {
        return openForCreating(fileName);
    }
    return -1;
}

int32_t FLT_CALL hostClose(int32_t handle) {
    if (isStreamHandle(handle)) return 0;  // the stream stays with its owner
#if defined(_WIN32)
    return _close(handle);
#else
    return close(handle);
#endif
}

int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
    if (isStreamHandle(handle)) {
        StandinStreamOps ops;
        void *user;
        if (!streamOf(handle, &ops, &user) || ops.read == nullptr) return -1;
        const int64_t got = ops.read(user, buffer, count);
        return got < 0 || got > count ? -1 : static_cast<int32_t>(got);
    }
#if defined(_WIN32)
    return _read(handle, buffer, count);
#else
    ssize_t got;
    do {
        got = read(handle, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
#endif
}

int32_t FLT_CALL hostWrite(int32_t handle, const void *buffer, uint32_t count) {
    if (isStreamHandle(handle)) {
        StandinStreamOps ops;
        void *user;
        if (!streamOf(handle, &ops, &user) || ops.write == nullptr) return -1;
        const int64_t put = ops.write(user, buffer, count);
        return put < 0 || put > count ? -1 : static_cast<int32_t>(put);
    }
#if defined(_WIN32)
    return _write(handle, buffer, count);
#else
    ssize_t put;
    do {
        put = write(handle, buffer, count);
    } while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : static_cast<int32_t>(put);
#endif
}

int32_t FLT_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (origin != HOST_SEEK_SET) return -1;
    if (isStreamHandle(handle)) {
        StandinStreamOps ops;
        void *user;
        if (offset < 0 || !streamOf(handle, &ops, &user)) return -1;
        return ops.seek(user, offset) == 0 ? offset : -1;
    }
#if defined(_WIN32)
    return _lseek(handle, offset, SEEK_SET);
#else
    return lseek(handle, offset, SEEK_SET) < 0 ? -1 : offset;
#endif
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

int32_t FLT_CALL standinRandomToken(char *hex) {
    return hex != nullptr && randomToken(hex, 16) ? 1 : 0;
}

void FLT_CALL standinDetachStream(const char *name) {
    if (name == nullptr || strncmp(name, STREAM_NAME_PREFIX, sizeof STREAM_NAME_PREFIX - 1) != 0) return;
    const int32_t index = slotOfName(name);
    if (index < 0) return;
    std::lock_guard<std::mutex> table(tableLock);
    StreamSlot &slot = streamSlots[index];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.attached || strcmp(slot.name, name) != 0) return;
    slot.attached = false;
    memset(&slot.ops, 0, sizeof slot.ops);
    slot.user = nullptr;
    memset(slot.name, 0, sizeof slot.name);
}

}  // extern "C"
