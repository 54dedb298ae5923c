#include <stddef.h>

#include "module/host/kernel.h"
#include "module/save/save_state.h"

namespace {

// The host hands its slot's address to the conversion callbacks. The record
// is packed, so the address is formed from the byte offset rather than by
// taking the address of a packed member.
uint32_t *conversionSlotAddress(SaveRequest *request) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(request) +
                                        offsetof(SaveRequest, conversionSlot));
}

// Hands the host's conversion back: the slots are not used after this.
void releaseConversion(SaveState *state) {
    SaveRequest *request = state->request;
    request->endConversion(request->bitmap, &state->convertedBitmap,
                           conversionSlotAddress(request), &state->convertedRow,
                           &state->colourRecord);
}

// Every line starts with a background run, and the reader shows background
// as white: so the lighter colour is stored as background.
int32_t chooseBackgroundBit(const uint8_t *colourRecord) {
    const uint32_t sum = static_cast<uint32_t>(colourRecord[8]) + colourRecord[9] + colourRecord[10];
    return sum / 3u < BACKGROUND_AVERAGE_MIN ? 1 : 0;
}

}  // namespace

int32_t setupSave(SaveState *state, SaveRequest *request) {
    state->runs.words = nullptr;
    state->runs.count = 0;
    state->runBit = 0;
    state->request = request;
    // The slots are the host's to fill; null until it does.
    state->convertedBitmap = nullptr;
    state->colourRecord = nullptr;
    state->convertedRow = nullptr;

    HostBitmap *source = request->bitmap;
    if (source->auxWord1 != 0) hostPrepareForSave(nullptr, source, 0);
    if (request->bitsPerPixel > 1) return FLT_BAD_BITS_PER_PIXEL;

    const int32_t begun = request->beginConversion(
        source, &state->convertedBitmap, request->bitsPerPixel, conversionSlotAddress(request),
        &state->convertedRow, 1, request->conversionArg1, request->conversionArg2,
        &state->colourRecord);
    if (begun < 1) {
        releaseConversion(state);
        return begun;
    }

    state->outputFile = hostOpen(request->fileName, HOST_OPEN_CREATE_FLAGS, HOST_OPEN_CREATE_MODE);
    if (state->outputFile < 0) {
        releaseConversion(state);
        return FLT_CREATE_ERROR;
    }

    if (allocRunBuffer(&state->runs) != FLT_OK) {
        releaseConversion(state);
        hostClose(state->outputFile);
        return FLT_NO_MEMORY;
    }

    state->backgroundBit = chooseBackgroundBit(state->colourRecord);
    return FLT_OK;
}

void teardownSave(SaveState *state) {
    releaseConversion(state);
    hostClose(state->outputFile);
    freeRunBuffer(&state->runs);
}
