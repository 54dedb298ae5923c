// The run decoder. Runs of a line are decoded in one tight loop with the
// cursor held in locals. Background runs only move it; foreground runs set
// whole bytes, and runs close together are gathered in a 64-pixel register
// first (see setPixels). The row is all zeros at the start of a line and
// nothing is ever cleared, so only the bits of foreground runs change, and
// no byte past (width + 7) / 8 is touched.
#include "load/decoder.h"

#include <string.h>

namespace {

constexpr uint32_t WINDOW_PIXELS = 64;

// Foreground pixels waiting in a register: pixel windowStart + i is bit
// 63 - i, so the window's bytes are the word's bytes from the top down.
struct PixelWindow {
    uint8_t *row;
    uint32_t rowBytes;     // (width + 7) / 8: nothing past it is written
    uint32_t windowStart;  // a multiple of 64, at or before every run still to come
    uint64_t bits;
};

// ORs the window into the row, clipped to the row's bytes.
inline void flushWindow(PixelWindow *w) {
    if (w->bits == 0) return;
    uint8_t *at = w->row + w->windowStart / 8;
    const uint32_t room = w->rowBytes - w->windowStart / 8;
    if (room >= 8) {
        uint64_t word;
        memcpy(&word, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word |= __builtin_bswap64(w->bits);
#else
        word |= w->bits;
#endif
        memcpy(at, &word, 8);
    } else {
        for (uint32_t i = 0; i < room; ++i) at[i] |= static_cast<uint8_t>(w->bits >> (56 - 8 * i));
    }
    w->bits = 0;
}

// Sets pixels [start, start + count); count is at least 1. Runs that fall in
// the window of the run before, as in halftones and lettering, are gathered
// in the register. Any other run opens a new window and is written straight
// away: one masked OR on each of two bytes when it lies within them, as the
// thin lines of a drawing do, else its partial end bytes and the whole bytes
// between them. Later runs are OR-ed over it, so nothing written is lost.
inline void setPixels(PixelWindow *w, uint32_t start, uint32_t count) {
    if (start + count - w->windowStart <= WINDOW_PIXELS) {
        w->bits |= (~0ull << (WINDOW_PIXELS - count)) >> (start - w->windowStart);
        return;
    }
    flushWindow(w);
    w->windowStart = start & ~(WINDOW_PIXELS - 1);
    uint8_t *row = w->row;
    const uint32_t first = start / 8;
    const uint32_t offset = start % 8;
    if (offset + count <= 16 && first + 1 < w->rowBytes) {
        const uint32_t mask = ((0xFFFFu << (16 - count)) & 0xFFFFu) >> offset;
        row[first] |= static_cast<uint8_t>(mask >> 8);
        row[first + 1] |= static_cast<uint8_t>(mask);
        return;
    }
    const uint32_t last = start + count - 1;
    const uint32_t lastByte = last / 8;
    const uint32_t head = 0xFFu >> offset;
    const uint32_t tail = (0xFF00u >> (last % 8 + 1)) & 0xFFu;
    if (first == lastByte) {
        row[first] |= static_cast<uint8_t>(head & tail);
        return;
    }
    row[first] |= static_cast<uint8_t>(head);
    memset(row + first + 1, 0xFF, lastByte - first - 1);
    row[lastByte] |= static_cast<uint8_t>(tail);
}

// Decodes runs of the current line from `words` on, until the line is
// complete (and then delivers it), a run passes the width, or the words run
// out. *used tells how many words were taken. Runs come in background and
// foreground pairs, so the loop takes them in that rhythm; a line can end
// only after a background run.
int32_t decodeRuns(DecodeState *state, const uint8_t *words, uint32_t wordCount, uint32_t *used) {
    const int32_t signedWidth = state->request->bitmap->width;
    uint32_t lineBits = static_cast<uint32_t>(state->lineBits);
    uint32_t nextIsBackground = state->nextIsBackground;
    int32_t result = DECODE_GO_ON;
    bool lineComplete = false;
    const uint8_t *word = words;
    const uint8_t *const end = words + 2 * wordCount;

    if (signedWidth < 0) {
        // No run fits a line of negative width, not even an empty one.
        *used = wordCount == 0 ? 0 : 1;
        return wordCount == 0 ? DECODE_GO_ON : FLT_BAD_FORMAT;
    }
    // lineBits never passes the width and a run adds at most 65535, so the
    // sums below stay far from 2^32.
    const uint32_t width = static_cast<uint32_t>(signedWidth);
    PixelWindow window;
    window.row = state->rowBits->row;
    window.rowBytes = width / 8 + (width % 8 != 0 ? 1 : 0);
    window.windowStart = lineBits & ~(WINDOW_PIXELS - 1);
    window.bits = 0;

    if (nextIsBackground == 0) goto foreground;
    for (;;) {
        // Whole background and foreground pairs that leave the line open:
        // one test of the data left and none of the line's end per pair.
        // Any other pair is taken by the steps below, one run at a time.
        while (end - word >= 4) {
            const uint32_t backgroundEnd = lineBits + loadLe16(word);
            if (backgroundEnd >= width) break;
            const uint32_t length = loadLe16(word + 2);
            const uint32_t foregroundEnd = backgroundEnd + length;
            if (foregroundEnd > width) break;
            if (length != 0) setPixels(&window, backgroundEnd, length);
            lineBits = foregroundEnd;
            word += 4;
        }
        {
            if (word == end) break;
            const uint32_t runEnd = lineBits + loadLe16(word);
            word += 2;
            nextIsBackground = 0;
            if (runEnd > width) {
                result = FLT_BAD_FORMAT;  // nothing of this run is written
                break;
            }
            lineBits = runEnd;
            if (runEnd == width) {
                lineComplete = true;
                break;
            }
        }
    foreground:
        {
            if (word == end) break;
            const uint32_t length = loadLe16(word);
            word += 2;
            const uint32_t runEnd = lineBits + length;
            nextIsBackground = 1;
            if (runEnd > width) {
                result = FLT_BAD_FORMAT;
                break;
            }
            if (length != 0) setPixels(&window, lineBits, length);
            lineBits = runEnd;
        }
    }

    flushWindow(&window);
    state->lineBits = static_cast<int32_t>(lineBits);
    state->nextIsBackground = nextIsBackground;
    state->rowBits->byteIndex = lineBits / 8;
    state->rowBits->bitIndex = static_cast<uint8_t>(lineBits % 8);
    *used = static_cast<uint32_t>(word - words) / 2;
    return lineComplete ? deliverRow(state) : result;
}

// Decodes whole words: line-header words are passed over, runs decoded.
int32_t decodeWords(DecodeState *state, const uint8_t *words, uint32_t wordCount) {
    while (wordCount != 0) {
        uint32_t used;
        if (state->state == STATE_RUNS) {
            const int32_t answer = decodeRuns(state, words, wordCount, &used);
            if (answer != DECODE_GO_ON) return answer;
        } else if (state->scannableFlag == 0) {
            // Without line headers a skip state only marks the start of data.
            state->state = STATE_RUNS;
            continue;
        } else {
            // Words still owed to the line header, passed over unread.
            const uint32_t owed = STATE_SKIP_4 + 1 - state->state;
            used = owed < wordCount ? owed : wordCount;
            state->state = used == owed ? static_cast<uint32_t>(STATE_RUNS) : state->state + used;
        }
        words += 2 * used;
        wordCount -= used;
    }
    return DECODE_GO_ON;
}

}  // namespace

int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    uint32_t at = 0;
    if (state->hasPendingByte != 0 && byteCount > 0) {
        // The last byte of the previous chunk and the first of this one.
        const uint8_t joined[2] = {state->pendingByte, chunk[0]};
        state->hasPendingByte = 0;
        at = 1;
        const int32_t answer = decodeWords(state, joined, 1);
        if (answer != DECODE_GO_ON) return answer;
    }
    const uint32_t wordCount = (byteCount - at) / 2;
    const int32_t answer = decodeWords(state, chunk + at, wordCount);
    if (answer != DECODE_GO_ON) return answer;
    at += 2 * wordCount;
    if (at < byteCount) {
        state->pendingByte = chunk[at];
        state->hasPendingByte = 1;
    }
    return FLT_NEED_MORE;
}
