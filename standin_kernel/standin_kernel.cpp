// The host services over the operating system. hostOpen accepts exactly the
// two flag and mode combinations the module passes; anything else is refused
// so that a change in the module cannot silently open files another way.
#include "standin_kernel/standin_kernel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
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

}  // namespace

extern "C" {

int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t mode) {
    if (fileName == nullptr) return -1;
    if (flags == HOST_OPEN_READ_FLAGS && mode == HOST_OPEN_READ_MODE) {
        return openForReading(fileName);
    }
    if (flags == HOST_OPEN_CREATE_FLAGS && mode == HOST_OPEN_CREATE_MODE) {
        return openForCreating(fileName);
    }
    return -1;
}

int32_t FLT_CALL hostClose(int32_t handle) {
#if defined(_WIN32)
    return _close(handle);
#else
    return close(handle);
#endif
}

int32_t FLT_CALL hostRead(int32_t handle, void *buffer, uint32_t count) {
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

}  // extern "C"
