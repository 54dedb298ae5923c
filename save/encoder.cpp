// The encoder looks for the next change of bit value a machine word at a
// time, straight from the host's row, instead of pixel by pixel.
#include <string.h>

#include "format/raster_format.h"
#include "save/save_state.h"

namespace {

// Loads 8 row bytes as one word with the first byte most significant, so
// that leading zeros count pixels.
inline uint64_t loadPixels64(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The first pixel at or after `from` whose bit differs from `bit`, or
// `width` when there is none. Reads only bytes 0 to (width - 1) / 8; a
// change found in the bits of the last byte beyond the width is no change.
uint32_t findRunEnd(const uint8_t *row, uint32_t from, uint32_t width, uint32_t bit) {
    const uint8_t flip = bit != 0 ? 0xFF : 0x00;  // pixels equal to `bit` become 0
    const uint32_t byteCount = (width - 1) / 8 + 1;
    uint32_t byte = from / 8;
    uint32_t found = width;

    const uint8_t first = static_cast<uint8_t>((row[byte] ^ flip) & (0xFFu >> (from % 8)));
    if (first != 0) {
        found = byte * 8 + static_cast<uint32_t>(__builtin_clz(first)) - 24;
    } else {
        ++byte;
        const uint64_t flipWord = bit != 0 ? ~0ull : 0ull;
        for (; byte + 8 <= byteCount; byte += 8) {
            const uint64_t word = loadPixels64(row + byte) ^ flipWord;
            if (word != 0) {
                found = byte * 8 + static_cast<uint32_t>(__builtin_clzll(word));
                byte = byteCount;  // found: skip the byte loop
                break;
            }
        }
        for (; byte < byteCount; ++byte) {
            const uint8_t diff = static_cast<uint8_t>(row[byte] ^ flip);
            if (diff != 0) {
                found = byte * 8 + static_cast<uint32_t>(__builtin_clz(diff)) - 24;
                break;
            }
        }
    }
    return found < width ? found : width;
}

// A run word holds at most 65535 pixels: a longer stretch carries on across
// empty runs of the other colour.
int32_t appendStretch(SaveState *state, uint32_t length) {
    int32_t result;
    for (; length > MAX_RUN_LENGTH; length -= MAX_RUN_LENGTH) {
        if ((result = appendRun(state, MAX_RUN_LENGTH)) != FLT_OK) return result;
        if ((result = appendRun(state, 0)) != FLT_OK) return result;
    }
    return appendRun(state, length);
}

}  // namespace

int32_t encodeRow(SaveState *state) {
    const int32_t signedWidth = state->request->bitmap->width;
    // A row without pixels is the single, empty background run; nothing of
    // the host's row is read.
    if (signedWidth <= 0) return appendRun(state, 0);

    const uint32_t width = static_cast<uint32_t>(signedWidth);
    const uint8_t *row = state->convertedRow;
    int32_t result;
    state->runBit = state->backgroundBit;
    // The first run counts background pixels and may be empty; every later
    // run starts on the pixel that ended the one before, so it is not.
    for (uint32_t at = 0; at < width;) {
        const uint32_t end = findRunEnd(row, at, width, static_cast<uint32_t>(state->runBit));
        if ((result = appendStretch(state, end - at)) != FLT_OK) return result;
        state->runBit ^= 1;
        at = end;
    }
    // A line ends with a background run: after a foreground run, an empty one.
    if (state->runBit == state->backgroundBit) return appendRun(state, 0);
    return FLT_OK;
}
