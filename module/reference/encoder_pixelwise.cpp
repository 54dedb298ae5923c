// The plain method, kept as the measure for the fast encoder and as the
// model in the differential tests: every pixel is read through BIT_MASKS
// with a byte and a bit cursor.
#include "module/format/raster_format.h"
#include "module/save/save_state.h"

namespace {

// Appends a run and passes the turn to the other bit value.
int32_t closeRun(SaveState *state, uint32_t length) {
    const int32_t result = appendRun(&state->runs, state->outputFile, length);
    state->runBit ^= 1;
    return result;
}

}  // namespace

int32_t encodeRow(SaveState *state) {
    const int32_t width = state->request->bitmap->width;
    const uint8_t *row = state->convertedRow;
    int32_t result;

    // A row without pixels is the single, empty background run; reading a
    // first pixel here would read past what the host gave.
    if (width <= 0) return appendRun(&state->runs, state->outputFile, 0);

    state->runBit = state->backgroundBit;
    int32_t remaining = width;
    uint32_t run = 0;
    uint32_t byteIndex = 0;
    uint32_t bitIndex = 1;
    int32_t pixel = (row[0] & 0x80) != 0 ? 1 : 0;

    for (;;) {
        if (pixel != state->runBit) {
            // The pixel that ends a run is the first of the next one.
            if ((result = closeRun(state, run)) != FLT_OK) return result;
            run = 0;
            continue;
        }
        if (run == MAX_RUN_LENGTH) {
            // A run word holds at most 65535 pixels: carry on across an
            // empty run of the other colour.
            if ((result = appendRun(&state->runs, state->outputFile, run)) != FLT_OK) return result;
            if ((result = appendRun(&state->runs, state->outputFile, 0)) != FLT_OK) return result;
            run = 0;
        }
        ++run;
        if (--remaining == 0) break;
        pixel = (row[byteIndex] & BIT_MASKS[bitIndex]) != 0 ? 1 : 0;
        if (++bitIndex == 8) {
            bitIndex = 0;
            ++byteIndex;
        }
    }
    if ((result = closeRun(state, run)) != FLT_OK) return result;

    // A line ends with a background run: after a foreground run, an empty one.
    if (state->runBit == state->backgroundBit) {
        if ((result = appendRun(&state->runs, state->outputFile, 0)) != FLT_OK) return result;
    }
    return FLT_OK;
}
