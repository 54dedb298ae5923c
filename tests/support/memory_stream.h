// Bytes in memory as a caller's stream, the way the GDAL driver and the
// Python package hand the host layer a file: read, seek and size. Header
// only, for the tests and for fuzz targets that link no test support.
#ifndef INGRRLE_TESTS_MEMORY_STREAM_H
#define INGRRLE_TESTS_MEMORY_STREAM_H

#include <stdint.h>
#include <string.h>

#include "bridge/ingrrle_host.h"

struct MemoryView {
    const uint8_t *bytes;
    int64_t size;
    int64_t position;
};

inline int64_t memoryViewRead(void *user, void *buffer, int64_t count) {
    MemoryView *file = static_cast<MemoryView *>(user);
    int64_t n = file->size - file->position;
    if (n > count) n = count;
    if (n < 0) n = 0;
    if (n > 0) memcpy(buffer, file->bytes + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}

inline int32_t memoryViewSeek(void *user, int64_t offset) {
    static_cast<MemoryView *>(user)->position = offset;
    return 0;
}

inline int64_t memoryViewSize(void *user) { return static_cast<MemoryView *>(user)->size; }

// A read-only stream over `file`, which must outlive it.
inline IhlStream streamOverMemory(MemoryView *file) { return IhlStream{file, memoryViewRead, nullptr, memoryViewSeek, memoryViewSize}; }

#endif
