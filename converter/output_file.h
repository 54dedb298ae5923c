// Outputs that never cost the user a file: each is written to a temporary
// file created exclusively in the target's own folder and renamed onto the
// target only when it is whole. A failed or interrupted conversion leaves
// what was at the target as it was, and nothing new.
#ifndef INGRRLE_CONVERTER_OUTPUT_FILE_H
#define INGRRLE_CONVERTER_OUTPUT_FILE_H

#include <stdint.h>

#include <string>

struct OutputFile {
    int32_t fd;    // open for writing; -1 once committed or discarded
    int32_t slot;  // entry in the process's list of temporary files, -1 if none
    char targetPath[4096];
    char tempPath[4096];
};

// Creates the temporary file (named so that it cannot collide, with the
// permissions a new file gets under the umask) and lists it for removal.
bool outputFileCreate(const char *targetPath, OutputFile *output, std::string *error);
// Flushes the file to disk, closes it and renames it onto the target. On
// failure the temporary file is removed and the target is as it was.
bool outputFileCommit(OutputFile *output, std::string *error);
// Closes and removes the temporary file; harmless after a commit.
void outputFileDiscard(OutputFile *output);
// Removes every temporary file of the process not yet committed or
// discarded. Async-signal-safe: for the signal handler, which then lets
// the signal end the process.
void removeTemporaryFiles(void);

#endif
