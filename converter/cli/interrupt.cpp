// What an interruption does to a batch under way, for the handlers of
// console_posix.cpp and console_win32.cpp: only calls that a signal handler
// may make, on counts it can reach.
#include "converter/cli/interrupt.h"

#include <time.h>
#include <unistd.h>

namespace {

// The batch under way, where one is; the handler can only reach what is static.
std::atomic<BatchTally *> interruptedTally{nullptr};

// How long an interruption waits for the jobs under way to be told.
constexpr int SETTLE_WAIT_MS = 1000;

// Appends n in decimal; only what a signal handler may call.
size_t appendNumber(char *text, size_t at, size_t n) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) text[at++] = digits[--count];
    return at;
}

size_t appendText(char *text, size_t at, const char *words) {
    while (*words != '\0') text[at++] = *words++;
    return at;
}

}  // namespace

size_t formatSummary(char *text, size_t converted, size_t failed, size_t skipped, bool interrupted) {
    size_t at = appendNumber(text, 0, converted);
    at = appendNumber(text, appendText(text, at, " converted, "), failed);
    at = appendNumber(text, appendText(text, at, " failed, "), skipped);
    at = appendText(text, at, interrupted ? " skipped, interrupted\n" : " skipped\n");
    return at;
}

void stopInterruptedBatch() {
    BatchTally *tally = interruptedTally.load();
    if (tally != nullptr) tally->watch.stop.store(true);
}

void settleInterruptedBatch() {
    BatchTally *tally = interruptedTally.load();
    if (tally == nullptr) return;
    // A job whose output went into place before the sweep is told and
    // reported within moments; one still converting cannot be moved into
    // place any more, and is not waited for long.
    const struct timespec millisecond = {0, 1000000};
    for (int waited = 0; waited < SETTLE_WAIT_MS && tally->watch.busy.load() > 0; ++waited) {
        nanosleep(&millisecond, nullptr);
    }
}

void writeInterruptedSummary() {
    BatchTally *tally = interruptedTally.load();
    if (tally == nullptr || !tally->summary) return;
    char text[128];
    size_t at = tally->progressShown.load() ? appendText(text, 0, "\n") : 0;
    at += formatSummary(text + at, tally->converted.load(), tally->failed.load(), tally->skipped.load(), true);
    ssize_t ignored = write(STDERR_FILENO, text, at);
    (void)ignored;
}

void watchForInterruption(BatchTally *tally) {
    interruptedTally.store(tally);
}
