// The progress line of a batch, on standard error.
#include "converter/cli/progress.h"

#include <stdio.h>

void drawProgress(BatchTally *tally, size_t finished, size_t total) {
    fprintf(stderr, "\r%zu of %zu done", finished, total);
    fflush(stderr);
    tally->progressShown = true;
}

bool clearProgress(const BatchTally *tally) {
    if (!tally->progressShown) return false;
    // The return alone erases nothing; ESC [K blanks the rest, so a shorter message leaves no tail
    // of the count.
    fputs("\r\033[K", stderr);
    return true;
}

void endProgress(BatchTally *tally) {
    if (tally->progressShown) fputc('\n', stderr);
    // With the flag down, a second call adds no empty line.
    tally->progressShown = false;
}
