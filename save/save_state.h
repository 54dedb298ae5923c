/*
 * Saving: what one fltSave call holds, how it is acquired and released, and
 * the run-length encoder that turns the host's converted rows into runs.
 *
 * Acquisition order is conversion, file, run buffer; release is in the same
 * order. Runs are gathered in one buffer and written RUN_BUFFER_RUNS at a
 * time, so one line's runs may straddle two writes.
 */
#ifndef INGRRLE_SAVE_SAVE_STATE_H
#define INGRRLE_SAVE_SAVE_STATE_H

#include <stdint.h>

#include "interface/ingrrle.h"

enum {
    RUN_BUFFER_RUNS = 2048,
    RUN_BUFFER_BYTES = RUN_BUFFER_RUNS * 2,
    /* Colour records averaging below this are dark: their bit is foreground. */
    BACKGROUND_AVERAGE_MIN = 127
};

struct SaveState {
    int32_t outputFile;
    SaveRequest *request;
    HostBitmap *convertedBitmap; /* filled by BeginConversion; host's */
    uint8_t *colourRecord;       /* filled by BeginConversion; host's */
    uint8_t *convertedRow;       /* filled by BeginConversion; host's */
    uint8_t *runBuffer;          /* RUN_BUFFER_RUNS little-endian words; null while none */
    int32_t runCount;            /* runs in runBuffer: 0..2047 between rows */
    int32_t runBit;              /* bit value of the run being counted */
    int32_t backgroundBit;       /* bit value that every line's first run counts */
};

/* FLT_OK with everything acquired, or a failure with nothing left acquired. */
int32_t setupSave(SaveState *state, SaveRequest *request);
/* Ends the conversion, closes the file, frees the run buffer. */
void teardownSave(SaveState *state);
/* Writes the runs buffered so far: FLT_OK, or FLT_WRITE_ERROR if short. */
int32_t flushRuns(SaveState *state);

/* Appends one run; writes the buffer out once it holds RUN_BUFFER_RUNS. On a
   short write runCount stays at RUN_BUFFER_RUNS and the save ends. Inline:
   it runs once per run. */
inline int32_t appendRun(SaveState *state, uint32_t length) {
    uint8_t *slot = state->runBuffer + 2 * state->runCount;  // little-endian: the file's bytes
    slot[0] = static_cast<uint8_t>(length);
    slot[1] = static_cast<uint8_t>(length >> 8);
    ++state->runCount;
    return state->runCount < RUN_BUFFER_RUNS ? FLT_OK : flushRuns(state);
}
/* Appends the runs of the row in convertedRow, writing every full buffer. */
int32_t encodeRow(SaveState *state);
int32_t writeHeader(SaveState *state);
int32_t writeRows(SaveState *state);

#endif /* INGRRLE_SAVE_SAVE_STATE_H */
