// The "N of M done" line a batch keeps on standard error where that is a
// terminal: drawn again as each job finishes, cleared for a message and
// drawn again under it, ended with its own line when the batch is done.
// Whether it is shown is the tally's, which an interruption reads too.
#ifndef INGRRLE_CLI_PROGRESS_H
#define INGRRLE_CLI_PROGRESS_H

#include <stddef.h>

#include "converter/cli/interrupt.h"

void drawProgress(BatchTally *tally, size_t finished, size_t total);

// Clears the line, where one is shown, so that a message takes its place;
// whether it was shown (then to be drawn again after the message).
bool clearProgress(const BatchTally *tally);

// Ends the line, where one is shown: what follows starts a line of its own.
void endProgress(BatchTally *tally);

#endif
