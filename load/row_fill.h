/*
 * Writing one run into the row under construction. The row is all zeros at
 * the start of a line, so a background run only moves the cursor and a
 * foreground run only sets bits; no bit past the run is touched, and no byte
 * that holds none of the run's pixels is written.
 */
#ifndef INGRRLE_LOAD_ROW_FILL_H
#define INGRRLE_LOAD_ROW_FILL_H

#include <stdint.h>

#include "load/decoder.h"

/* Sets `count` pixels from the cursor on and moves the cursor past them. */
void fillForegroundRun(RowBits *bits, uint32_t count);
/* Moves the cursor `count` pixels on without writing. */
void skipBackgroundRun(RowBits *bits, uint32_t count);

#endif /* INGRRLE_LOAD_ROW_FILL_H */
