/*
 * Writes all held runs in one call, clearing the count only after a full write.
 */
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
