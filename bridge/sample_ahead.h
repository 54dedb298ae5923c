// Strip files of samples read in order from a file the layer opened: the
// rows decoded a band ahead on the process's pool while the caller takes
// the band before, so that the decode and the caller's work on the rows
// (writing them out) overlap instead of adding up. Two bands of at most
// 8 MB; anything else (a caller's stream, rows asked out of order, rows
// wider than a band, no pool) is left to the strips on the caller's thread.
#ifndef INGRRLE_BRIDGE_SAMPLE_AHEAD_H
#define INGRRLE_BRIDGE_SAMPLE_AHEAD_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/sample_strips.h"
#include "platform/worker_pool.h"

// Rows first to first + count - 1 of a band, and why the row after them
// failed (result), if it did.
typedef struct SampleBand {
    uint8_t *rows;
    int32_t first;
    int32_t count;
    int32_t result;
    IhlError error;
    bool done;  // set through the tracker once the band's task is over
} SampleBand;

typedef struct SampleAhead {
    SampleStrips *strips;
    int32_t allowed;  // the source may be read on any thread: the layer's own file
    int32_t threads;  // as ihlSetThreads says; 1 keeps the decode on the caller's thread
    int32_t bandRows;
    SampleBand bands[2];
    int32_t taking;   // the band rows are taken from, -1 when not decoding ahead
    int32_t filling;  // the band a task decodes into while inFlight
    bool inFlight;    // while set, only that task touches the strips' decoding
    WorkerPool *pool;
    TaskTracker *tracker;
} SampleAhead;

// Ready to decode strips ahead (allowed: 1 for a file the layer opened).
void sampleAheadInit(SampleAhead *ahead, SampleStrips *strips, int32_t allowed);
// Row `row`, in order from 0, from the bands: 1 with *result (IHL_OK and
// *bits, or the row's failure in error) where they serve it, 0 where
// sampleStripsRow must, starting again from the top.
int32_t sampleAheadRow(SampleAhead *ahead, int32_t row, const uint8_t **bits, int32_t *result, IhlError *error);
// Waits for the band under way and gives back everything; safe on one
// never used, and before sampleStripsClose.
void sampleAheadClose(SampleAhead *ahead);

#endif
