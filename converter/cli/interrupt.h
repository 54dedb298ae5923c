// A batch's counts as an interruption finds them: the jobs under way are
// stopped and waited for a moment, and the summary so far is told.
#ifndef INGRRLE_CLI_INTERRUPT_H
#define INGRRLE_CLI_INTERRUPT_H

#include <stddef.h>

#include <atomic>

#include "converter/batch.h"

// A batch's counts so far, for the summary printed when a signal ends it.
// The counts are lock-free atomics, which a signal handler may read.
struct BatchTally {
    std::atomic<size_t> converted{0}, failed{0}, skipped{0};
    std::atomic<bool> progressShown{false};  // a progress line to end first
    bool summary = false;
    BatchWatch watch;
};

// The batch an interruption stops and sums up from now on; null when the
// batch is over.
void watchForInterruption(BatchTally *tally);

// "N converted, M failed, K skipped", and ", interrupted" after a signal,
// into text (128 bytes are enough); its length. Only what a signal handler
// may call.
size_t formatSummary(char *text, size_t converted, size_t failed, size_t skipped, bool interrupted);

// After an interruption, from its handler: first, before the temporary
// files go, no new job starts and a job that fails from now on was cut
// short (not told); then, once they are gone, the jobs under way are
// waited for (a moment) so that every output in place is told and
// reported.
void stopInterruptedBatch();
void settleInterruptedBatch();

// After an interruption, from its handler: the summary of a batch so far
// ("..., interrupted"), where the batch shows one.
void writeInterruptedSummary();

#endif
