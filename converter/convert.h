// The conversions of one file each, as the command line and other hosts
// call them. Every output goes through an OutputFile: a failed conversion
// leaves what was at the output path as it was, and nothing new.
#ifndef INGRRLE_CONVERTER_CONVERT_H
#define INGRRLE_CONVERTER_CONVERT_H

#include <string>

#include "interface/ingrrle.h"

struct Outcome {
    bool ok = true;
    std::string message;  // why it failed, for the user
};

// A plain reason for a result code of the module, for the step it came from.
enum class Step { Probe, Load, Save };
std::string describeResult(int32_t code, Step step);

// Probes an Intergraph file, refusing other files with what they are.
Outcome probeFile(const std::string &path, FileInfo *info);
// Loads an Intergraph type-9 file (recognised by content) into the PNG,
// TIFF, PBM or PDF file that `out`'s extension names. `dpi` > 0 stands for
// the header's resolution.
Outcome decodeFile(const std::string &in, const std::string &out, double dpi = 0);
// Saves a PNG, TIFF or PBM (recognised by content) as an Intergraph file;
// pixels darker than `threshold` (0-256) become black unless the input is
// bilevel already.
Outcome encodeFile(const std::string &in, const std::string &out, int threshold);

#endif
