// The encoder finds the changes of bit value a machine word at a time,
// straight from the host's row, instead of pixel by pixel.
#include <string.h>

#include "module/format/raster_format.h"
#include "module/save/save_state.h"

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

// The last, partial word of a row: only bytes that hold pixels are read.
inline uint64_t loadLastPixels(const uint8_t *p, uint32_t bytes) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < bytes; ++i) word |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    return word;
}

// The encoder appends to a copy of the run buffer in a local of its own for
// the span of a row: the runs are bytes, and the compiler must otherwise
// assume that every run stored may change the SaveState's fields.
struct RunWriter {
    RunBuffer runs;
    int32_t outputFile;
};

inline int32_t appendRunTo(RunWriter *writer, uint32_t length) {
    return appendRun(&writer->runs, writer->outputFile, length);
}

// A run word holds at most 65535 pixels: a longer stretch carries on across
// empty runs of the other colour.
inline int32_t appendStretch(RunWriter *writer, uint32_t length) {
    int32_t result;
    for (; length > MAX_RUN_LENGTH; length -= MAX_RUN_LENGTH) {
        if ((result = appendRunTo(writer, MAX_RUN_LENGTH)) != FLT_OK) return result;
        if ((result = appendRunTo(writer, 0)) != FLT_OK) return result;
    }
    return appendRunTo(writer, length);
}

// Encodes the row's pixels 64 at a time. The pixels where the bit value
// changes are found by comparing the word with itself moved on by one
// pixel, and each change ends a run. The pixel before pixel 0 counts as
// background, so a row that starts with the other value starts with an
// empty run; changes at or past the width are masked off. *runBit is left
// as the encoder's run bit stands after the row: the value after the last
// run's turn.
int32_t encodePixels(RunWriter *writer, const uint8_t *row, uint32_t width, uint32_t backgroundBit,
                     int32_t *runBit) {
    const uint32_t byteCount = (width - 1) / 8 + 1;
    uint64_t previous = backgroundBit;  // the pixel before the word, in bit 0
    uint32_t runStart = 0;
    uint32_t changes = 0;
    int32_t result;

    for (uint32_t byte = 0; byte < byteCount; byte += 8) {
        // Words that only repeat the pixel before them hold no change. All
        // their bits are equal, so byte order does not matter here.
        const uint64_t repeat = 0 - previous;
        for (uint64_t words[4]; byte + 32 <= byteCount; byte += 32) {
            memcpy(words, row + byte, sizeof words);
            if (((words[0] ^ repeat) | (words[1] ^ repeat) | (words[2] ^ repeat) | (words[3] ^ repeat)) != 0) break;
        }
        for (uint64_t word; byte + 8 <= byteCount; byte += 8) {
            memcpy(&word, row + byte, sizeof word);
            if (word != repeat) break;
        }
        if (byte >= byteCount) break;
        const uint32_t base = byte * 8;
        const uint64_t pixels = byte + 8 <= byteCount ? loadPixels64(row + byte) : loadLastPixels(row + byte, byteCount - byte);
        uint64_t change = pixels ^ ((pixels >> 1) | (previous << 63));
        if (width - base < 64) change &= ~(~0ull >> (width - base));  // nothing past the width
        previous = pixels & 1;
        while (change != 0) {
            const uint32_t lead = static_cast<uint32_t>(__builtin_clzll(change));
            change ^= (1ull << 63) >> lead;
            if ((result = appendStretch(writer, base + lead - runStart)) != FLT_OK) return result;
            runStart = base + lead;
            ++changes;
        }
    }
    if ((result = appendStretch(writer, width - runStart)) != FLT_OK) return result;
    // An even number of runs ends on a foreground run: close the line with an
    // empty background run.
    const uint32_t bit = backgroundBit ^ ((changes + 1) & 1);
    *runBit = static_cast<int32_t>(bit);
    return bit == backgroundBit ? appendRunTo(writer, 0) : FLT_OK;
}

}  // namespace

int32_t encodeRow(SaveState *state) {
    const int32_t signedWidth = state->request->bitmap->width;
    // A row without pixels is the single, empty background run; nothing of
    // the host's row is read.
    if (signedWidth <= 0) return appendRun(&state->runs, state->outputFile, 0);

    RunWriter writer = {state->runs, state->outputFile};
    state->runBit = state->backgroundBit;
    const int32_t result = encodePixels(&writer, state->convertedRow, static_cast<uint32_t>(signedWidth),
                                        static_cast<uint32_t>(state->backgroundBit), &state->runBit);
    state->runs = writer.runs;
    return result;
}
