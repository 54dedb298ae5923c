#include "format/raster_format.h"
#include "host/kernel.h"
#include "save/save_state.h"

int32_t flushRuns(SaveState *state) {
    const int32_t bytes = state->runCount * 2;
    if (hostWrite(state->outputFile, state->runBuffer, static_cast<uint32_t>(bytes)) != bytes) {
        return FLT_WRITE_ERROR;
    }
    state->runCount = 0;
    return FLT_OK;
}

int32_t appendRun(SaveState *state, uint32_t length) {
    // Stored little-endian, so the buffer's bytes are the file's bytes.
    storeLe16(state->runBuffer + 2 * state->runCount, static_cast<uint16_t>(length));
    ++state->runCount;
    return state->runCount < RUN_BUFFER_RUNS ? FLT_OK : flushRuns(state);
}
