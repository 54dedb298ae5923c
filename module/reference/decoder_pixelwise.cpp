// The plain decoder, kept as the measure for the fast one and as the model in
// the differential tests: foreground pixels are set one at a time through
// BIT_MASKS; background runs shorter than FAST_RUN_MIN step the cursor pixel
// by pixel, longer ones move it arithmetically. It is whole in itself, set-up
// and row delivery included, so that the tests compare two decoders and not
// one decoder's shared half with itself.
#include "module/load/decoder.h"

#include <string.h>

#include "module/format/raster_format.h"
#include "module/host/kernel.h"

namespace {

bool bitmapIsDecodable(const HostBitmap *bitmap) {
    if (bitmap->height < 1) return false;
    if (bitmap->width > 0) {
        const uint32_t needed = static_cast<uint32_t>((static_cast<int64_t>(bitmap->width) + 7) / 8);
        if (bitmap->bytesPerLine < needed) return false;
    }
    return true;
}

// The row goes to the host; on FLT_OK it is cleared and the next line begins.
DecodeStatus deliverRow(DecodeState *state) {
    LoadRequest *request = state->request;
    HostBitmap *bitmap = request->bitmap;
    RowBits *bits = state->rowBits;

    state->state = state->scannableFlag != 0 ? STATE_SKIP_1 : STATE_RUNS;
    state->nextIsBackground = 1;
    bits->byteIndex = 0;
    state->lineBits = 0;
    bits->bitIndex = 0;

    ++state->rowsDone;
    const int32_t rowIndex = state->rowsDone - 1;
    int32_t flags = ROW_FLAGS_BASE;
    if (rowIndex == 0) flags += ROW_FIRST;
    if (state->rowsDone == bitmap->height) flags += ROW_LAST;

    state->hostAnswer = request->rowCallback(request->callbackData, bitmap, bits->row, flags, rowIndex, 1,
                                             request->callbackParam);
    if (state->hostAnswer != FLT_OK) return DecodeStatus::HOST_STOPPED;
    memset(bits->row, 0, state->rowBufferSize);
    if (state->rowsDone == bitmap->height) return DecodeStatus::IMAGE_DONE;
    return DecodeStatus::GO_ON;
}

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

DecodeStatus decodeRun(DecodeState *state, uint32_t length) {
    RowBits *bits = state->rowBits;
    const int32_t width = state->request->bitmap->width;

    state->nextIsBackground ^= 1u;
    const bool background = state->nextIsBackground == 0;
    const int32_t oldLineBits = state->lineBits;
    // Both terms are at most 2^31 - 1 + 65535, so the sum is taken in 64 bits.
    const int64_t newLineBits = static_cast<int64_t>(oldLineBits) + length;
    if (newLineBits > width) return DecodeStatus::RUN_PAST_WIDTH;
    state->lineBits = static_cast<int32_t>(newLineBits);

    if (background && length >= FAST_RUN_MIN) {
        skipBackgroundPixels(bits, oldLineBits, length);
    } else if (background) {
        stepBackgroundPixels(bits, length);
    } else {
        setForegroundPixels(bits, length);
    }

    if (state->lineBits == width && background) return deliverRow(state);
    return DecodeStatus::GO_ON;
}

DecodeStatus decodeWord(DecodeState *state, uint16_t word) {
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
        state->state = state->state == STATE_SKIP_4 ? STATE_RUNS : static_cast<NextWord>(state->state + 1);
        return DecodeStatus::GO_ON;
    }
    return DecodeStatus::RUN_PAST_WIDTH;
}

}  // namespace

RowBits *allocRowBits(uint32_t rowBufferSize) {
    RowBits *bits = static_cast<RowBits *>(hostAlloc(sizeof(RowBits)));
    if (bits == nullptr) return nullptr;
    bits->row = static_cast<uint8_t *>(hostAlloc(rowBufferSize));
    if (bits->row == nullptr) {
        hostFree(bits);
        return nullptr;
    }
    memset(bits->row, 0, rowBufferSize);
    bits->bitIndex = 0;
    bits->byteIndex = 0;
    return bits;
}

void freeRowBits(RowBits *bits) {
    if (bits->row != nullptr) hostFree(bits->row);
    bits->row = nullptr;
    hostFree(bits);
}

int32_t initDecodeState(DecodeState *state, LoadRequest *request, const uint8_t *header) {
    if (!bitmapIsDecodable(request->bitmap)) return FLT_BAD_FORMAT;
    state->request = request;
    state->rowBufferSize = request->bitmap->bytesPerLine;
    state->lineBits = 0;
    state->rowsDone = 0;
    state->rowBits = allocRowBits(state->rowBufferSize);
    if (state->rowBits == nullptr) return FLT_NO_MEMORY;
    state->scannableFlag = headerScannableFlag(header);
    state->state = STATE_SKIP_1;
    state->nextIsBackground = 1;
    state->hasPendingByte = 0;
    state->pendingByte = 0;
    state->hostAnswer = FLT_OK;
    return FLT_OK;
}

void releaseDecodeState(DecodeState *state) {
    freeRowBits(state->rowBits);
    state->rowBits = nullptr;
}

int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    const DecodeStatus status = decodeRunData(state, chunk, byteCount);
    if (status == DecodeStatus::NEED_MORE) return FLT_NEED_MORE;
    if (status == DecodeStatus::IMAGE_DONE) return FLT_OK;
    if (status == DecodeStatus::HOST_STOPPED && state->hostAnswer != FLT_NEED_MORE) return state->hostAnswer;
    return FLT_BAD_FORMAT;
}

DecodeStatus decodeRunData(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    uint32_t at = 0;
    if (state->hasPendingByte != 0 && byteCount > 0) {
        state->hasPendingByte = 0;
        const uint16_t joined = static_cast<uint16_t>(state->pendingByte | (chunk[0] << 8));
        at = 1;
        const DecodeStatus status = decodeWord(state, joined);
        if (status != DecodeStatus::GO_ON) return status;
    }
    for (; at + 2 <= byteCount; at += 2) {
        const DecodeStatus status = decodeWord(state, loadLe16(chunk + at));
        if (status != DecodeStatus::GO_ON) return status;
    }
    if (at < byteCount) {
        state->pendingByte = chunk[at];
        state->hasPendingByte = 1;
    }
    return DecodeStatus::NEED_MORE;
}
