// fltSave: set up, write the header, fetch and encode every row, write the
// runs still buffered, tear down. A failed save leaves its file as written.
#include "module/format/raster_format.h"
#include "module/host/kernel.h"
#include "module/interface/ingrrle.h"
#include "module/save/save_state.h"

int32_t writeHeader(SaveState *state) {
    uint8_t header[WRITTEN_HEADER_SIZE];
    // The header states the converted image's size, as the host made it.
    buildHeader(header, static_cast<uint32_t>(state->convertedBitmap->width),
                static_cast<uint32_t>(state->convertedBitmap->height));
    if (hostWrite(state->outputFile, header, WRITTEN_HEADER_SIZE) != WRITTEN_HEADER_SIZE) {
        return FLT_WRITE_ERROR;
    }
    return FLT_OK;
}

int32_t writeRows(SaveState *state) {
    SaveRequest *request = state->request;
    // The height and the slot are read afresh every row: both are the host's.
    for (int32_t rowIndex = 0; rowIndex < request->bitmap->height; ++rowIndex) {
        const int32_t fetched =
            request->getRow(request->bitmap, state->convertedBitmap, state->convertedRow, rowIndex,
                            1, request->conversionSlot, request->conversionArg1,
                            request->conversionArg2, state->colourRecord);
        if (fetched < 1) return fetched;
        const int32_t encoded = encodeRow(state);
        if (encoded < 1) return encoded;
    }
    return flushRunBuffer(&state->runs, state->outputFile);
}

int32_t FLT_CALL fltSave(SaveRequest *request) {
    SaveState state;
    const int32_t setUp = setupSave(&state, request);
    if (setUp < 1) return setUp;

    int32_t result = writeHeader(&state);
    if (result >= 1) result = writeRows(&state);
    teardownSave(&state);
    return result < 1 ? result : FLT_OK;
}
