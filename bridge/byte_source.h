// The bytes behind a header (or one tile's bytes), read in large chunks
// from a reader's stream or handed over whole from memory, for the
// decoders of the types the layer decodes itself. Memory is the chunk,
// whatever the image's size.
#ifndef INGRRLE_BRIDGE_BYTE_SOURCE_H
#define INGRRLE_BRIDGE_BYTE_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/streams.h"

enum { BYTE_SOURCE_CHUNK = 256 * 1024 };

typedef struct ByteSource {
    const AttachedStream *file;  // null: the bytes are in memory
    int64_t start;               // absolute offset of the first byte
    int64_t end;                 // absolute offset past the last, -1: the file's end
    int64_t next;                // absolute offset of the next chunk to read
    uint8_t *chunk;              // owned when reading a file
    const uint8_t *bytes;        // the current chunk's bytes
    size_t count;                // in the current chunk
    size_t at;                   // taken of the current chunk
    int32_t systemError;         // errno of a failed read, 0 if none
} ByteSource;

// From the file: bytes start to end (-1: to the file's end).
int32_t byteSourceOpenFile(ByteSource *source, const AttachedStream *file, int64_t start, int64_t end,
                           IhlError *error);
// From memory the caller keeps while the source is used.
void byteSourceOpenMemory(ByteSource *source, const uint8_t *bytes, size_t count);
// Back to the first byte.
void byteSourceRestart(ByteSource *source);
void byteSourceClose(ByteSource *source);
// Makes bytes available: 1 with at least one in source->bytes[at..count),
// 0 at the end, IHL_SYSTEM_ERROR when the stream fails.
int32_t byteSourceFill(ByteSource *source);
// Copies count bytes to out; the bytes copied in *got (fewer only at the
// end or on failure). Result as byteSourceFill's for the last byte wanted.
int32_t byteSourceRead(ByteSource *source, uint8_t *out, size_t count, size_t *got);
// Bytes taken so far, from start.
int64_t byteSourceOffset(const ByteSource *source);

#endif
