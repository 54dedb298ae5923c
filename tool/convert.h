// The host side of the module's three entry points, as the converter uses
// them: probe, load into an image file, save from an image file.
#ifndef INGRRLE_TOOL_CONVERT_H
#define INGRRLE_TOOL_CONVERT_H

#include <string>

#include "interface/ingrrle.h"

struct Outcome {
    bool ok = true;
    std::string message;  // why it failed, for the user
};

// A plain reason for a result code of the module, for the step it came from.
enum class Step { Probe, Load, Save };
std::string describeResult(int32_t code, Step step);

Outcome probeFile(const std::string &path, FileInfo *info);
// Loads an Intergraph file into a PNG, TIFF or PBM named by `out`. A failed
// conversion leaves no output behind.
Outcome decodeFile(const std::string &in, const std::string &out);
// Saves a PNG, TIFF or PBM as an Intergraph file; pixels darker than
// `threshold` (0-255) become black unless the input is bilevel already.
Outcome encodeFile(const std::string &in, const std::string &out, int threshold);

#endif
