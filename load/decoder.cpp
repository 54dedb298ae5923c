// The run decoder. Runs of a line are decoded in one tight loop with the
// cursor held in locals: background runs only move it, foreground runs set
// whole bytes at once with a mask for the partial byte at either end. The
// row is all zeros at the start of a line, so nothing else is ever written.
#include "load/decoder.h"

#include <string.h>

namespace {

// Sets pixels [start, start + count) of a row; touches no byte outside them.
inline void setPixels(uint8_t *row, uint32_t start, uint32_t count) {
    if (count == 0) return;
    uint8_t *byte = row + start / 8;
    const uint32_t first = start % 8;
    const uint32_t end = first + count;  // bit position after the run, counted from `byte`
    if (end <= 8) {
        *byte |= static_cast<uint8_t>((0xFFu >> first) & ~(0xFFu >> end));
        return;
    }
    *byte++ |= static_cast<uint8_t>(0xFFu >> first);
    uint32_t whole = end / 8 - 1;
    if (whole > 16) {
        memset(byte, 0xFF, whole);
        byte += whole;
    } else {
        for (; whole != 0; --whole) *byte++ = 0xFF;
    }
    const uint32_t tail = end % 8;
    if (tail != 0) *byte |= static_cast<uint8_t>(~(0xFFu >> tail));
}

// Decodes runs of the current line from `words` on, until the line is
// complete (and then delivers it), a run passes the width, or the words run
// out. *used tells how many words were taken. Runs come in background and
// foreground pairs, so the loop takes them in that rhythm; a line can end
// only after a background run.
int32_t decodeRuns(DecodeState *state, const uint8_t *words, uint32_t wordCount, uint32_t *used) {
    const int64_t width = state->request->bitmap->width;
    uint8_t *row = state->rowBits->row;
    int64_t lineBits = state->lineBits;
    uint32_t nextIsBackground = state->nextIsBackground;
    int32_t result = DECODE_GO_ON;
    bool lineComplete = false;
    uint32_t taken = 0;

    if (nextIsBackground == 0) goto foreground;
    for (;;) {
        {
            if (taken == wordCount) break;
            const int64_t end = lineBits + loadLe16(words + 2 * taken++);
            nextIsBackground = 0;
            if (end > width) {
                result = FLT_BAD_FORMAT;  // nothing of this run is written
                break;
            }
            lineBits = end;
            if (end == width) {
                lineComplete = true;
                break;
            }
        }
    foreground:
        {
            if (taken == wordCount) break;
            const uint32_t length = loadLe16(words + 2 * taken++);
            const int64_t end = lineBits + length;
            nextIsBackground = 1;
            if (end > width) {
                result = FLT_BAD_FORMAT;
                break;
            }
            setPixels(row, static_cast<uint32_t>(lineBits), length);
            lineBits = end;
        }
    }

    state->lineBits = static_cast<int32_t>(lineBits);
    state->nextIsBackground = nextIsBackground;
    state->rowBits->byteIndex = static_cast<uint32_t>(lineBits / 8);
    state->rowBits->bitIndex = static_cast<uint8_t>(lineBits % 8);
    *used = taken;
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
