/*
 * The run buffer of a save: runs gathered in one block and written to the
 * file RUN_BUFFER_RUNS at a time, so one line's runs may straddle two
 * writes and one write may hold the ends and starts of several lines.
 */
#ifndef INGRRLE_SAVE_RUN_BUFFER_H
#define INGRRLE_SAVE_RUN_BUFFER_H

#include <stdint.h>

#include "module/interface/ingrrle.h"

enum {
    RUN_BUFFER_RUNS = 2048,
    RUN_BUFFER_BYTES = RUN_BUFFER_RUNS * 2
};

struct RunBuffer {
    uint8_t *words; /* RUN_BUFFER_RUNS little-endian runs, the file's bytes; null while none is held */
    int32_t count;  /* runs held: 0 to RUN_BUFFER_RUNS - 1 between rows */
};

/* Allocates the block: FLT_OK, or FLT_NO_MEMORY with words left null. */
int32_t allocRunBuffer(RunBuffer *buffer);
/* Frees the block, when there is one. */
void freeRunBuffer(RunBuffer *buffer);
/* One hostWrite of `count` runs: FLT_OK, or FLT_WRITE_ERROR when short. It
   takes values, not the record, so that an encoder may keep its RunBuffer
   in a local that nothing else can reach and the compiler need not reload
   the count after every byte stored. */
int32_t writeRuns(int32_t outputFile, const uint8_t *words, int32_t count);

/* Appends one run and writes the buffer once it is full. On a short write
   the count stays at RUN_BUFFER_RUNS and the save ends. Inline: it runs
   once per run. */
inline int32_t appendRun(RunBuffer *buffer, int32_t outputFile, uint32_t length) {
    uint8_t *slot = buffer->words + 2 * buffer->count;
    slot[0] = static_cast<uint8_t>(length);
    slot[1] = static_cast<uint8_t>(length >> 8);
    if (++buffer->count < RUN_BUFFER_RUNS) return FLT_OK;
    const int32_t result = writeRuns(outputFile, buffer->words, buffer->count);
    if (result == FLT_OK) buffer->count = 0;
    return result;
}

/* Writes the runs still held after the last row, if any. */
inline int32_t flushRunBuffer(RunBuffer *buffer, int32_t outputFile) {
    if (buffer->count == 0) return FLT_OK;
    const int32_t result = writeRuns(outputFile, buffer->words, buffer->count);
    if (result == FLT_OK) buffer->count = 0;
    return result;
}

#endif /* INGRRLE_SAVE_RUN_BUFFER_H */
