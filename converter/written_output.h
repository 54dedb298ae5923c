// What a report tells of an output the conversion wrote: its size and
// SHA-256, taken from the descriptor it was written through just before it
// is put in place, never by opening its name again afterwards (a FIFO or
// standard output would be drained, and the name may meanwhile be another
// file's). Outputs that are not regular files of their own have neither.
#ifndef INGRRLE_CONVERTER_WRITTEN_OUTPUT_H
#define INGRRLE_CONVERTER_WRITTEN_OUTPUT_H

#include <stdint.h>

#include <string>

#include "bridge/ingrrle_host.h"

struct Outcome;

// Hashes what `output` holds (when `digest` is asked for and the layer
// says it becomes a regular file), then commits it; the outcome gets the
// size and digest, or fails with `name`'s reason. A failure to read the
// descriptor back is the output's failure: an output is never told
// without what it holds.
void commitWithDigest(IhlOutput *output, const std::string &name, bool digest, Outcome *outcome);

// The size and SHA-256 (lower-case hexadecimal) of the file at `path`, for
// an output a batch left as it was; a path that is not a regular file (a
// FIFO is not opened to wait for a writer) gives size -1 and no digest.
// False with errno when it cannot be read.
bool existingFileDigest(const std::string &path, int64_t *size, std::string *digest);

// The SHA-256 of the bytes of `fd` from offset 0 to its end, read without
// moving its position; false with errno.
bool descriptorDigest(int fd, int64_t *size, std::string *digest);

#endif
