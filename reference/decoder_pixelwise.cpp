// The plain decoder, kept as the measure for the fast one and as the model in
// the differential tests: foreground pixels are set one at a time through
// BIT_MASKS; background runs shorter than FAST_RUN_MIN step the cursor pixel
// by pixel, longer ones move it arithmetically.
#include "load/decoder.h"

#include "format/raster_format.h"

namespace {

void setForegroundPixels(RowBits *bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bits->row[bits->byteIndex] |= BIT_MASKS[bits->bitIndex];
        if (++bits->bitIndex == 8) {
            bits->bitIndex = 0;
            ++bits->byteIndex;
        }
    }
}

void stepBackgroundPixels(RowBits *bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (++bits->bitIndex == 8) {
            bits->bitIndex = 0;
            ++bits->byteIndex;
        }
    }
}

// The row is all zeros at the start of a line, so background never needs
// writing; a long background run only moves the cursor. oldLineBits is the
// pixel the cursor stands on.
void skipBackgroundPixels(RowBits *bits, int32_t oldLineBits, uint32_t count) {
    const uint32_t toBoundary = (8u - static_cast<uint32_t>(oldLineBits) % 8u) % 8u;
    bits->bitIndex = static_cast<uint8_t>((count - toBoundary) % 8u);
    bits->byteIndex += (toBoundary != 0 ? 1u : 0u) + (count - toBoundary) / 8u;
}

int32_t decodeRun(DecodeState *state, uint32_t length) {
    RowBits *bits = state->rowBits;
    const int32_t width = state->request->bitmap->width;

    state->nextIsBackground ^= 1u;
    const bool background = state->nextIsBackground == 0;
    const int32_t oldLineBits = state->lineBits;
    // Both terms are at most 2^31 - 1 + 65535, so the sum is taken in 64 bits.
    const int64_t newLineBits = static_cast<int64_t>(oldLineBits) + length;
    if (newLineBits > width) return FLT_BAD_FORMAT;
    state->lineBits = static_cast<int32_t>(newLineBits);

    if (background && length >= FAST_RUN_MIN) {
        skipBackgroundPixels(bits, oldLineBits, length);
    } else if (background) {
        stepBackgroundPixels(bits, length);
    } else {
        setForegroundPixels(bits, length);
    }

    if (state->lineBits == width && background) return deliverRow(state);
    return DECODE_GO_ON;
}

int32_t decodeWord(DecodeState *state, uint16_t word) {
    switch (state->state) {
    case STATE_RUNS:
        return decodeRun(state, word);
    case STATE_SKIP_1:
    case STATE_SKIP_2:
    case STATE_SKIP_3:
    case STATE_SKIP_4:
        if (state->scannableFlag == 0) {
            // Without line headers a skip state only marks the start of data.
            state->state = STATE_RUNS;
            return decodeRun(state, word);
        }
        // A line-header word: passed over unread.
        state->state = state->state == STATE_SKIP_4 ? static_cast<uint32_t>(STATE_RUNS) : state->state + 1;
        return DECODE_GO_ON;
    default:
        return FLT_BAD_FORMAT;
    }
}

}  // namespace

int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    uint32_t at = 0;
    if (state->hasPendingByte != 0 && byteCount > 0) {
        state->hasPendingByte = 0;
        const uint16_t joined = static_cast<uint16_t>(state->pendingByte | (chunk[0] << 8));
        at = 1;
        const int32_t answer = decodeWord(state, joined);
        if (answer != DECODE_GO_ON) return answer;
    }
    for (; at + 2 <= byteCount; at += 2) {
        const int32_t answer = decodeWord(state, loadLe16(chunk + at));
        if (answer != DECODE_GO_ON) return answer;
    }
    if (at < byteCount) {
        state->pendingByte = chunk[at];
        state->hasPendingByte = 1;
    }
    return FLT_NEED_MORE;
}
