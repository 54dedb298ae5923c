// Set-up, release and row delivery: what every decoder of the run data shares.
#include <string.h>

#include "host/kernel.h"
#include "load/decoder.h"

namespace {

bool bitmapIsDecodable(const HostBitmap *bitmap) {
    if (bitmap->height < 1) return false;  // rows would be handed out past the bitmap
    if (bitmap->width > 0) {
        // (width + 7) / 8 without overflowing for widths near 2^31.
        const uint32_t width = static_cast<uint32_t>(bitmap->width);
        const uint32_t needed = width / 8u + (width % 8u != 0 ? 1u : 0u);
        if (bitmap->bytesPerLine < needed) return false;  // the row would be written past its end
    }
    return true;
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

void releaseDecodeState(DecodeState *state) {
    freeRowBits(state->rowBits);
    state->rowBits = nullptr;
}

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
    return state->rowsDone == bitmap->height ? FLT_OK : DECODE_GO_ON;
}
