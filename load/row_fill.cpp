// Whole bytes at a time: a mask for the partial byte at either end of the
// run and a plain fill in between.
#include "load/row_fill.h"

#include <string.h>

namespace {

// Bits from position `from` (0 = most significant) to the end of a byte.
inline uint8_t maskFrom(uint32_t from) { return static_cast<uint8_t>(0xFFu >> from); }

}  // namespace

void fillForegroundRun(RowBits *bits, uint32_t count) {
    if (count == 0) return;
    uint8_t *row = bits->row;
    uint32_t byte = bits->byteIndex;
    const uint32_t start = bits->bitIndex;
    const uint32_t end = start + count;  // bit position after the run, from the current byte

    if (end <= 8) {
        // The whole run lies in one byte.
        row[byte] |= static_cast<uint8_t>(maskFrom(start) & ~maskFrom(end));
    } else {
        row[byte] |= maskFrom(start);
        const uint32_t wholeBytes = end / 8 - 1;
        memset(row + byte + 1, 0xFF, wholeBytes);
        const uint32_t tail = end % 8;
        if (tail != 0) row[byte + 1 + wholeBytes] |= static_cast<uint8_t>(~maskFrom(tail));
    }
    bits->byteIndex = byte + end / 8;
    bits->bitIndex = static_cast<uint8_t>(end % 8);
}

void skipBackgroundRun(RowBits *bits, uint32_t count) {
    const uint32_t end = bits->bitIndex + count;
    bits->byteIndex += end / 8;
    bits->bitIndex = static_cast<uint8_t>(end % 8);
}
