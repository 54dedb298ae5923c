// How one row of pixels is stored in each data type the layer writes
// besides the bitonal ones: uncompressed samples (2 to 6, 28), value and
// count words (10) and byte packets (27, 29). Rows come in the layer's
// layout (samples interleaved, in the machine's byte order) and go out as
// the file holds them, little-endian.
//
//   10: a four-word line header (0x5900, the words that follow it, the
//       line's number from 1, pixel offset 0), then pairs of 16-bit words,
//       a value and the count of pixels that have it.
//   27, 29: packets of a signed head byte: n > 0 is n bytes as they are,
//       n < 0 one byte repeated -n times. A colour row is its red samples,
//       then its green, then its blue, each packed on its own; no packet
//       runs past the end of one.
//   28: red, green, blue of each pixel in turn.
#ifndef INGRRLE_BRIDGE_SAMPLE_ROWS_H
#define INGRRLE_BRIDGE_SAMPLE_ROWS_H

#include <stddef.h>
#include <stdint.h>

// Bytes grown as a coder appends them.
typedef struct ByteBuffer {
    uint8_t *bytes;
    size_t size;
    size_t capacity;
} ByteBuffer;

// Room for `more` bytes past size; false when memory is short.
bool byteBufferReserve(ByteBuffer *buffer, size_t more);
void byteBufferRelease(ByteBuffer *buffer);

enum {
    RUN_LINE_MARK = 0x5900,  // the first word of a type-10 line header
    PACKET_MOST = 127        // bytes one packet of type 27 or 29 covers
};

// The bytes a row of `width` pixels of the type takes at most once coded:
// the buffer to reserve before codeSampleRow.
size_t mostCodedRowBytes(int32_t dataType, int32_t width);
// Appends one coded row (line `lineNumber` of its strip or tile, from 0)
// to out, which must have mostCodedRowBytes free. False for a type it does
// not code.
bool codeSampleRow(int32_t dataType, const uint8_t *row, int32_t width, int32_t lineNumber, ByteBuffer *out);
// 1 when the type's rows are coded here.
int32_t isSampleRowType(int32_t dataType);

#endif
