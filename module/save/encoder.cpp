// The encoder finds the changes of bit value a machine word at a time,
// straight from the host's row, instead of pixel by pixel.
#include <string.h>

#include "module/format/raster_format.h"
#include "module/save/save_state.h"

namespace {

// A word of pixels is a register of the machine's own width: on a 32-bit
// processor a 64-bit shift or count is several instructions and a branch.
// INGRRLE_WORDS_32 asks for 32-bit words anywhere, as for the decoder.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(INGRRLE_WORDS_32)
typedef uint64_t PixelWord;
// The pixel of the lowest change left in a word that has one.
inline uint32_t lowestChange(PixelWord change) { return static_cast<uint32_t>(__builtin_ctzll(change)); }
#else
typedef uint32_t PixelWord;
inline uint32_t lowestChange(PixelWord change) { return static_cast<uint32_t>(__builtin_ctz(change)); }
#endif
constexpr uint32_t WORD_BYTES = sizeof(PixelWord);
constexpr uint32_t WORD_PIXELS = 8 * WORD_BYTES;

// The byte b in every byte of a word.
constexpr PixelWord everyByte(uint8_t b) { return ~static_cast<PixelWord>(0) / 0xFF * b; }

// A word of the row as it lies in memory, pixel 0 in the top bit of the
// lowest byte on any machine.
inline PixelWord loadRowWord(const uint8_t *p) {
    PixelWord word;
    memcpy(&word, p, sizeof word);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    word = sizeof word == 8 ? static_cast<PixelWord>(__builtin_bswap64(word))
                            : static_cast<PixelWord>(__builtin_bswap32(static_cast<uint32_t>(word)));
#endif
    return word;
}

// The last, partial word of a row: only bytes that hold pixels are read.
inline PixelWord loadLastRowWord(const uint8_t *p, uint32_t bytes) {
    PixelWord word = 0;
    for (uint32_t i = 0; i < bytes; ++i) word |= static_cast<PixelWord>(p[i]) << (8 * i);
    return word;
}

// Where a word of the row, laid out as in memory, differs from the pixel
// before: within a byte the pixel before is the next bit up, and the first
// pixel of a byte follows the last, bottom, bit of the byte below. `before`
// is the pixel before the word; the result keeps the word's layout.
inline PixelWord changesInMemoryOrder(PixelWord word, PixelWord before) {
    const PixelWord previous = ((word >> 1) & everyByte(0x7F)) | ((word << 15) & everyByte(0x80)) | (before << 7);
    return word ^ previous;
}

// The pixel a word of the row ends with, for the word after it.
inline PixelWord lastPixel(PixelWord word) { return (word >> (WORD_PIXELS - 8)) & 1; }

// Pixel i of the word is bit i, so that trailing zeros count pixels: the
// bits of each byte reversed (the first pixel of a byte is its top bit).
inline PixelWord reverseBitsOfEachByte(PixelWord x) {
    x = ((x >> 1) & everyByte(0x55)) | ((x & everyByte(0x55)) << 1);
    x = ((x >> 2) & everyByte(0x33)) | ((x & everyByte(0x33)) << 2);
    return ((x >> 4) & everyByte(0x0F)) | ((x & everyByte(0x0F)) << 4);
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

// The runs that the changes of one word end, pixel `base` being its bit 0,
// stored from `slot` on, where the buffer has room for a run per pixel and
// no run can be long: no test of either per run. Returns how many.
inline uint32_t storeShortRuns(uint8_t *slot, PixelWord change, uint32_t base, uint32_t *runStart) {
    uint8_t *const first = slot;
    uint32_t from = *runStart;
    do {
        const uint32_t at = base + lowestChange(change);
        storeLe16(slot, static_cast<uint16_t>(at - from));
        slot += 2;
        from = at;
        change &= change - 1;
    } while (change != 0);
    *runStart = from;
    return static_cast<uint32_t>(slot - first) / 2;
}

// The runs that the changes of one word end, one at a time, writing the
// buffer whenever it fills and splitting a long run. *changes counts them.
int32_t appendRuns(RunWriter *writer, PixelWord change, uint32_t base, uint32_t *runStart, uint32_t *changes) {
    int32_t result;
    for (; change != 0; change &= change - 1) {
        const uint32_t at = base + lowestChange(change);
        if ((result = appendStretch(writer, at - *runStart)) != FLT_OK) return result;
        *runStart = at;
        ++*changes;
    }
    return FLT_OK;
}

inline PixelWord loadWord(const uint8_t *p) {
    PixelWord word;
    memcpy(&word, p, sizeof word);
    return word;
}

constexpr uint32_t BLOCK_BYTES = 4 * WORD_BYTES;

// Whether a block of four words of the row only repeats the pixel before
// it: all its bits equal, so byte order does not matter here.
inline bool blockRepeats(const uint8_t *p, PixelWord repeat) {
    return ((loadWord(p) ^ repeat) | (loadWord(p + WORD_BYTES) ^ repeat) | (loadWord(p + 2 * WORD_BYTES) ^ repeat) |
            (loadWord(p + 3 * WORD_BYTES) ^ repeat)) == 0;
}

// Encodes the row's pixels a word at a time. The pixels where the bit value
// changes are found by comparing the word with itself moved on by one
// pixel, and each change ends a run. The pixel before pixel 0 counts as
// background, so a row that starts with the other value starts with an
// empty run; changes at or past the width are masked off. Blocks of four
// words without a change are passed over whole. *runBit is left as the
// encoder's run bit stands after the row: the value after the last run's
// turn.
int32_t encodePixels(RunWriter *writer, const uint8_t *row, uint32_t width, uint32_t backgroundBit,
                     int32_t *runBit) {
    const uint32_t byteCount = (width - 1) / 8 + 1;
    PixelWord previous = backgroundBit;  // the pixel before the word
    uint32_t runStart = 0;
    uint32_t changes = 0;
    int32_t result;
    uint8_t *const buffer = writer->runs.words;
    // Below here the buffer has room for a run per pixel of a word, and one
    // more, so that it cannot fill within the word.
    uint8_t *const roomyUntil = buffer + 2 * (RUN_BUFFER_RUNS - WORD_PIXELS - 1);
    uint8_t *slot = buffer + 2 * writer->runs.count;

    // Whether the word before only repeated the pixel before it: then the
    // row may be in a stretch of one value (a margin, a filled area), passed
    // over a block at a time. Elsewhere a block is not tried, as it seldom
    // repeats where lines cross the row every few words.
    bool repeating = true;
    for (uint32_t byte = 0; byte < byteCount;) {
        const PixelWord repeat = 0 - previous;
        if (repeating && byte + BLOCK_BYTES <= byteCount && blockRepeats(row + byte, repeat)) {
            do {
                byte += BLOCK_BYTES;
            } while (byte + BLOCK_BYTES <= byteCount && blockRepeats(row + byte, repeat));
            continue;
        }
        const uint32_t base = byte * 8;
        const PixelWord pixels = byte + WORD_BYTES <= byteCount ? loadRowWord(row + byte)
                                                               : loadLastRowWord(row + byte, byteCount - byte);
        byte += WORD_BYTES;
        // (A word with no change is every pixel the one before it: the
        // cheapest test comes first.)
        repeating = pixels == repeat;
        if (repeating) continue;
        PixelWord change = reverseBitsOfEachByte(changesInMemoryOrder(pixels, previous));
        previous = lastPixel(pixels);
        if (width - base < WORD_PIXELS) {
            change &= ~(~static_cast<PixelWord>(0) << (width - base));  // nothing past the width
            if (change == 0) continue;
        }
        if (slot <= roomyUntil && base + WORD_PIXELS - runStart <= MAX_RUN_LENGTH) {
            const uint32_t count = storeShortRuns(slot, change, base, &runStart);
            slot += 2 * count;
            changes += count;
        } else {
            writer->runs.count = static_cast<int32_t>(slot - buffer) / 2;
            if ((result = appendRuns(writer, change, base, &runStart, &changes)) != FLT_OK) return result;
            slot = buffer + 2 * writer->runs.count;
        }
    }
    writer->runs.count = static_cast<int32_t>(slot - buffer) / 2;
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
