// A fuzz input as a caller's stream, the way the GDAL driver and the Python
// package hand the host layer a file: read, seek and size over memory.
#ifndef INGRRLE_FUZZ_MEMORY_STREAM_H
#define INGRRLE_FUZZ_MEMORY_STREAM_H

#include <stdint.h>
#include <string.h>

#include "hostlib/ingrrle_host.h"

struct MemoryFile {
    const uint8_t *bytes;
    int64_t size;
    int64_t position;
};

inline int64_t memoryRead(void *user, void *buffer, int64_t count) {
    MemoryFile *file = static_cast<MemoryFile *>(user);
    int64_t n = file->size - file->position;
    if (n > count) n = count;
    if (n < 0) n = 0;
    if (n > 0) memcpy(buffer, file->bytes + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}

inline int32_t memorySeek(void *user, int64_t offset) {
    static_cast<MemoryFile *>(user)->position = offset;
    return 0;
}

inline int64_t memorySize(void *user) { return static_cast<MemoryFile *>(user)->size; }

// A read-only stream over `file`, which must outlive it.
inline IhlStream memoryStream(MemoryFile *file) { return IhlStream{file, memoryRead, nullptr, memorySeek, memorySize}; }

#endif
