/*
 * Saving: what one fltSave call holds, how it is acquired and released, and
 * the run-length encoder that turns the host's converted rows into runs.
 *
 * Acquisition order is conversion, file, run buffer; release is in the same
 * order.
 */
#ifndef INGRRLE_SAVE_SAVE_STATE_H
#define INGRRLE_SAVE_SAVE_STATE_H

#include <stdint.h>

#include "module/interface/ingrrle.h"
#include "module/save/run_buffer.h"

enum {
    /* Colour records averaging below this are dark: their bit is foreground. */
    BACKGROUND_AVERAGE_MIN = 127
};

struct SaveState {
    int32_t outputFile;
    SaveRequest *request;
    HostBitmap *convertedBitmap; /* filled by BeginConversion; host's */
    uint8_t *colourRecord;       /* filled by BeginConversion; host's */
    uint8_t *convertedRow;       /* filled by BeginConversion; host's */
    RunBuffer runs;              /* the runs on their way to outputFile */
    int32_t runBit;              /* bit value of the run being counted */
    int32_t backgroundBit;       /* bit value that every line's first run counts */
};

/* FLT_OK with everything acquired, or a failure with nothing left acquired. */
int32_t setupSave(SaveState *state, SaveRequest *request);
/* Ends the conversion, closes the file, frees the run buffer. */
void teardownSave(SaveState *state);
/* Appends the runs of the row in convertedRow, writing every full buffer. */
int32_t encodeRow(SaveState *state);
int32_t writeHeader(SaveState *state);
int32_t writeRows(SaveState *state);

#endif /* INGRRLE_SAVE_SAVE_STATE_H */
