#include "load/decoder.h"

#include <string.h>

#include "format/raster_format.h"
#include "host/kernel.h"
#include "load/row_fill.h"

namespace {

// Answer of decodeWord meaning "go on with the next word".
constexpr int32_t WORD_DONE = 0x7fffffff;

bool bitmapIsDecodable(const HostBitmap *bitmap) {
    if (bitmap->height < 1) return false;  // rows would be handed out past the bitmap
    if (bitmap->width > 0) {
        // (width + 7) / 8 without overflowing for widths near 2^31.
        const uint32_t width = static_cast<uint32_t>(bitmap->width);
        const uint32_t needed = width / 8u + (width % 8u != 0 ? 1u : 0u);
        if (bitmap->bytesPerLine < needed) return false;
    }
    return true;
}

// Hands the finished row to the host and prepares the next line.
int32_t deliverRow(DecodeState *state) {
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

    const int32_t answer = request->rowCallback(request->callbackData, bitmap, bits->row, flags,
                                                rowIndex, 1, request->callbackParam);
    if (answer != FLT_OK) {
        // FLT_NEED_MORE is the decoder's own request for input; a host that
        // happens to return that value must stop the load, not skip data.
        return answer == FLT_NEED_MORE ? FLT_BAD_FORMAT : answer;
    }
    memset(bits->row, 0, state->rowBufferSize);
    return state->rowsDone == bitmap->height ? FLT_OK : WORD_DONE;
}

int32_t decodeRun(DecodeState *state, uint32_t length) {
    RowBits *bits = state->rowBits;
    const int32_t width = state->request->bitmap->width;

    state->nextIsBackground ^= 1u;
    const bool background = state->nextIsBackground == 0;
    // The sum can pass 2^31 - 1 by up to 65535, so it is taken in 64 bits.
    const int64_t newLineBits = static_cast<int64_t>(state->lineBits) + length;
    if (newLineBits > width) return FLT_BAD_FORMAT;
    state->lineBits = static_cast<int32_t>(newLineBits);

    if (background) {
        skipBackgroundRun(bits, length);
    } else {
        fillForegroundRun(bits, length);
    }

    if (state->lineBits == width && background) return deliverRow(state);
    return WORD_DONE;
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
        return WORD_DONE;
    default:
        return FLT_BAD_FORMAT;
    }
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
    if (bits->row != nullptr) {
        hostFree(bits->row);
        bits->row = nullptr;
    }
    hostFree(bits);
}

int32_t initDecodeState(DecodeState *state, LoadRequest *request, const uint8_t *header) {
    if (!bitmapIsDecodable(request->bitmap)) return FLT_BAD_FORMAT;
    state->lineBits = 0;
    state->rowsDone = 0;
    state->request = request;
    state->rowBufferSize = request->bitmap->bytesPerLine;
    state->rowBits = allocRowBits(state->rowBufferSize);
    if (state->rowBits == nullptr) return FLT_NO_MEMORY;
    state->scannableFlag = headerScannableFlag(header);
    state->state = STATE_SKIP_1;
    state->nextIsBackground = 1;
    state->hasPendingByte = 0;
    state->pendingByte = 0;
    return FLT_OK;
}

int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    uint32_t at = 0;
    if (state->hasPendingByte != 0 && byteCount > 0) {
        state->hasPendingByte = 0;
        const uint16_t joined = static_cast<uint16_t>(state->pendingByte | (chunk[0] << 8));
        at = 1;
        const int32_t answer = decodeWord(state, joined);
        if (answer != WORD_DONE) return answer;
    }
    for (; at + 2 <= byteCount; at += 2) {
        const int32_t answer = decodeWord(state, loadLe16(chunk + at));
        if (answer != WORD_DONE) return answer;
    }
    if (at < byteCount) {
        state->pendingByte = chunk[at];
        state->hasPendingByte = 1;
    }
    return FLT_NEED_MORE;
}

void releaseDecodeState(DecodeState *state) {
    freeRowBits(state->rowBits);
    state->rowBits = nullptr;
}
