#include "bridge/sample_ahead.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "bridge/process_pool.h"

namespace {

// A band's bytes: enough that a band is decoded while the caller writes out
// the one before, whatever its own bands of rows (with 1 MB bands a caller
// writing 64 rows of A0 colour at a time waited on two or three of them);
// rows wider are decoded on the caller's thread alone, so that two bands
// stay 16 MB at most whatever the width.
constexpr int64_t AHEAD_BAND_BYTES = 8 << 20;

// The task: rows of the band being filled, decoded until it is full, the
// image ends or a row fails.
void decodeBand(void *context, int) {
    SampleAhead *ahead = static_cast<SampleAhead *>(context);
    SampleStrips *strips = ahead->strips;
    SampleBand *band = &ahead->bands[ahead->filling];
    RowDecoding *decoding = &strips->decoding;
    const int32_t left = decoding->height - band->first;
    const int32_t rows = ahead->bandRows < left ? ahead->bandRows : left;
    while (band->count < rows) {
        uint8_t *row = band->rows + static_cast<size_t>(band->count) * static_cast<size_t>(decoding->rowBytes);
        band->result = strips->codec->decodeRow(decoding, row, &band->error);
        if (band->result != IHL_OK) break;
        ++band->count;
    }
    taskTrackerMarkDone(ahead->tracker, &band->done);
}

void submitBand(SampleAhead *ahead, int32_t index, int32_t first) {
    SampleBand *band = &ahead->bands[index];
    band->first = first;
    band->count = 0;
    band->result = IHL_OK;
    clearError(&band->error);
    band->done = false;
    ahead->filling = index;
    ahead->inFlight = true;
    if (!workerPoolSubmit(ahead->pool, decodeBand, ahead)) decodeBand(ahead, 0);
}

void waitForBand(SampleAhead *ahead) {
    if (!ahead->inFlight) return;
    taskTrackerWait(ahead->tracker, &ahead->bands[ahead->filling].done);
    ahead->inFlight = false;
}

// Back to the caller's thread: the strips decode from the top at the next row.
void stopAhead(SampleAhead *ahead) {
    waitForBand(ahead);
    ahead->taking = -1;
    SampleStrips *strips = ahead->strips;
    if (strips->started) strips->codec->end(&strips->decoding);
    strips->started = 0;
}

bool allocateBands(SampleAhead *ahead) {
    if (ahead->tracker != nullptr) return true;
    const int64_t rowBytes = ahead->strips->decoding.rowBytes;
    const int64_t rows = AHEAD_BAND_BYTES / rowBytes;
    const int32_t height = ahead->strips->decoding.height;
    ahead->bandRows = static_cast<int32_t>(rows < height ? rows : height);
    for (SampleBand &band : ahead->bands) {
        if (band.rows == nullptr)
            band.rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(ahead->bandRows) * static_cast<size_t>(rowBytes)));
        if (band.rows == nullptr) return false;
    }
    ahead->pool = hostWorkerPool(ahead->threads);
    if (ahead->pool == nullptr) return false;
    ahead->tracker = taskTrackerCreate(ahead->pool);
    return ahead->tracker != nullptr;
}

// A decode from the top with band 0 under way; false where the caller's
// thread decodes instead.
bool startAhead(SampleAhead *ahead) {
    SampleStrips *strips = ahead->strips;
    if (!ahead->allowed || ahead->threads == 1 || strips->decoding.rowBytes > AHEAD_BAND_BYTES) return false;
    if (!allocateBands(ahead)) return false;
    if (strips->started) strips->codec->end(&strips->decoding);
    IhlError ignored;
    strips->started = strips->codec->start(&strips->decoding, &ignored) == IHL_OK;
    if (!strips->started) return false;  // the strips start again and report it
    // An empty band before row 0, so that row 0 asks for band 0.
    ahead->taking = 1;
    ahead->bands[1].first = 0;
    ahead->bands[1].count = 0;
    ahead->bands[1].result = IHL_OK;
    submitBand(ahead, 0, 0);
    return true;
}

}  // namespace

void sampleAheadInit(SampleAhead *ahead, SampleStrips *strips, int32_t allowed) {
    memset(ahead, 0, sizeof *ahead);
    ahead->strips = strips;
    ahead->allowed = allowed;
    ahead->taking = -1;
}

int32_t sampleAheadRow(SampleAhead *ahead, int32_t row, const uint8_t **bits, int32_t *result, IhlError *error) {
    if (ahead->taking < 0 && (row != 0 || !startAhead(ahead))) return 0;
    const size_t rowBytes = static_cast<size_t>(ahead->strips->decoding.rowBytes);
    const int32_t height = ahead->strips->decoding.height;
    for (;;) {
        const SampleBand *band = &ahead->bands[ahead->taking];
        if (row < band->first) break;  // backed up: from the top again
        if (row < band->first + band->count) {
            *bits = band->rows + static_cast<size_t>(row - band->first) * rowBytes;
            *result = IHL_OK;
            return 1;
        }
        if (band->result != IHL_OK) {
            if (row != band->first + band->count) break;
            // Asked again, the strips decode from the top and fail at the same row.
            *error = band->error;
            *result = band->result;
            stopAhead(ahead);
            return 1;
        }
        if (!ahead->inFlight) break;
        waitForBand(ahead);
        ahead->taking = ahead->filling;
        const SampleBand *next = &ahead->bands[ahead->taking];
        if (next->result == IHL_OK && next->first + next->count < height)
            submitBand(ahead, 1 - ahead->taking, next->first + next->count);
    }
    stopAhead(ahead);
    return 0;
}

void sampleAheadClose(SampleAhead *ahead) {
    waitForBand(ahead);
    taskTrackerDestroy(ahead->tracker);
    for (SampleBand &band : ahead->bands) free(band.rows);
    memset(ahead, 0, sizeof *ahead);
    ahead->taking = -1;
}
