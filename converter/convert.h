// The conversions of one file each, as the command line and other hosts
// call them. Intergraph files are read and written through the host layer,
// every output through one of its safe outputs: a failed conversion leaves
// what was at the output path as it was, and nothing new.
#ifndef INGRRLE_CONVERTER_CONVERT_H
#define INGRRLE_CONVERTER_CONVERT_H

#include <string>

#include "hostlib/ingrrle_host.h"

struct ImageFormat;
struct WorkerPool;

struct Outcome {
    bool ok = true;
    std::string message;  // why it failed, for the user
    // The failure was the file system's (a file that cannot be opened,
    // created, written or renamed), not the content's; with errno when known.
    bool fileSystem = false;
    int systemError = 0;
};

// Probes an Intergraph file, refusing other files with what they are.
Outcome probeFile(const std::string &path, IhlInfo *info);
// Loads an Intergraph type-9 file (recognised by content) into the PNG,
// TIFF, PBM or PDF file that `out`'s extension names. `dpi` > 0 stands for
// the header's resolution. With a pool, TIFF, PNG and PDF are compressed on
// its workers.
Outcome decodeFile(const std::string &in, const std::string &out, double dpi = 0, WorkerPool *pool = nullptr);
// The same into `format`, whatever the output's name.
Outcome decodeFileAs(const std::string &in, const std::string &out, const ImageFormat *format, double dpi = 0,
                     WorkerPool *pool = nullptr);
// Saves a PNG, TIFF or PBM (recognised by content) as an Intergraph file;
// pixels darker than `threshold` (0-256) become black unless the input is
// bilevel already.
// With a pool, TIFF strips and tiles are decoded ahead on its workers.
Outcome encodeFile(const std::string &in, const std::string &out, int threshold, WorkerPool *pool = nullptr);

#endif
