/*
 * Hands a decoder its bytes piece by piece through one window, bytes[at..count), whether they come
 * from a stream or from memory. A source is opened one way or the other, then drained by
 * byteSourceFill, with the caller advancing at itself, or by byteSourceRead, which does both. For
 * a stream the window is an owned chunk that each refill overwrites; for memory it is the caller's
 * whole buffer and is never refilled.
 */
#include "bridge/byte_source.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"

int32_t byteSourceOpenFile(ByteSource *source, const AttachedStream *file, int64_t start, int64_t end,
                           IhlError *error) {
    memset(source, 0, sizeof *source);
    source->file = file;
    source->start = start;
    source->end = end;
    source->next = start;
    source->chunk = static_cast<uint8_t *>(malloc(BYTE_SOURCE_CHUNK));
    if (source->chunk == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    source->bytes = source->chunk;
    return IHL_OK;
}

void byteSourceOpenMemory(ByteSource *source, const uint8_t *bytes, size_t count) {
    memset(source, 0, sizeof *source);
    source->bytes = bytes;
    source->count = count;
    source->end = static_cast<int64_t>(count);
}

// Memory keeps its count, as the bytes are all still there. For a stream, a count of 0 makes the
// next fill seek back to start.
void byteSourceRestart(ByteSource *source) {
    source->at = 0;
    source->systemError = 0;
    if (source->file == nullptr) return;
    source->next = source->start;
    source->count = 0;
}

void byteSourceClose(ByteSource *source) {
    free(source->chunk);
    memset(source, 0, sizeof *source);
}

int32_t byteSourceFill(ByteSource *source) {
    if (source->at < source->count) return 1;
    if (source->file == nullptr) return 0;
    int64_t want = BYTE_SOURCE_CHUNK;
    // Clips the last chunk so that nothing past end is read; a negative end leaves the stream's
    // own end as the limit.
    if (source->end >= 0 && source->end - source->next < want) want = source->end - source->next;
    if (want <= 0) return 0;
    const AttachedStream *file = source->file;
    // Seeking every chunk costs nothing against the chunk's size, and lets
    // the stream be read by others between chunks.
    if (file->ops.seek(file->user, source->next) != 0) {
        // A stream's functions may fail without setting errno; EIO then keeps systemError from
        // reading as no error.
        source->systemError = errno != 0 ? errno : EIO;
        return IHL_SYSTEM_ERROR;
    }
    const int64_t got = file->ops.read(file->user, source->chunk, want);
    if (got < 0) {
        source->systemError = errno != 0 ? errno : EIO;
        return IHL_SYSTEM_ERROR;
    }
    source->next += got;
    source->count = static_cast<size_t>(got);
    source->at = 0;
    return got > 0 ? 1 : 0;
}

int32_t byteSourceRead(ByteSource *source, uint8_t *out, size_t count, size_t *got) {
    *got = 0;
    while (*got < count) {
        const int32_t filled = byteSourceFill(source);
        if (filled != 1) return filled;
        size_t take = source->count - source->at;
        if (take > count - *got) take = count - *got;
        memcpy(out + *got, source->bytes + source->at, take);
        source->at += take;
        *got += take;
    }
    return 1;
}

int64_t byteSourceOffset(const ByteSource *source) {
    if (source->file == nullptr) return static_cast<int64_t>(source->at);
    // next lies past the whole chunk, so the untaken part is subtracted: start 1024, next 263168,
    // count 262144 and at 100 give 100.
    return source->next - static_cast<int64_t>(source->count) + static_cast<int64_t>(source->at) - source->start;
}
