// A batch made into jobs before anything is converted: the options
// checked, the outputs named (mirroring walked trees), the requests that
// cannot be written as asked refused; then the output folders made, and the
// jobs whose outputs are inputs, or are there already, marked. The program
// and the C interface (the Python batch) both plan through these, so that
// the rules and their messages exist once.
#ifndef INGRRLE_CONVERTER_BATCH_PLAN_H
#define INGRRLE_CONVERTER_BATCH_PLAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "converter/batch.h"
#include "converter/convert.h"

// The name that stands for standard input and output among the files.
constexpr const char *STANDARD_STREAM = "-";

// What a command line (or a host's batch) asks for.
struct BatchRequest {
    Command command = Command::Decode;
    // The inputs, and without an output folder the output last.
    std::vector<std::string> files;
    std::string outputDir;  // -o DIR; empty: IN OUT, or IN... SET
    std::string format;     // --format; empty: the output's name says it (png with -o or -)
    bool recursive = false;  // -r: folders among the inputs walked
    bool allPages = false;   // encode: one job per page of each input
    SkipRule skip = SkipRule::None;
    // Every conversion's settings; the plan reads the world file, the
    // georeferencing, the preview, the page and the pixel budget.
    ConvertSettings settings;
    // False: no file is looked at (a host that checks the request where
    // the files are not): without -r the outputs are named and their
    // collisions found; with it nothing is named, the walk being for
    // where the files are.
    bool lookAtFiles = true;
    // Standard output is a terminal: an output of - is refused.
    bool standardOutputIsTerminal = false;
};

struct BatchPlan {
    std::vector<ConvertJob> jobs;
    // What the walks passed over, told before anything is converted:
    // "ROOT/link: a symbolic link to a folder; not followed". Each is a
    // skipped job too, so that it is counted and reported.
    std::vector<std::string> notes;
    // The plan was refused because two or more inputs would write one
    // output.
    bool collided = false;
};

// The command and --format of a batch whose outputs are of the format
// `name` names: "png", "tif", "pbm" or "pdf" decode, "rle" encodes; empty
// decodes to PNG. False with the usage message for a name no batch writes.
bool takeBatchFormat(const std::string &name, BatchRequest *request, std::string *error);

// Several inputs and one output named: a set of sheets.
bool requestIsSet(const BatchRequest &request);

// The program's usage message for `value` of `option` ("--threshold",
// "--dpi", "--preview") given to `command`; empty when it is in range.
std::string optionValueRefusal(Command command, const std::string &option, double value);

// Names every job of the request; false with a usage message (without the
// program's name, lines joined by "\n", no final newline) when the outputs
// asked for cannot be written as asked, or two inputs would write one
// output. The notes are filled either way. Every entry of a walked tree is
// a job: one that could not be examined or read is refused with its reason
// (told and counted as failed), one that is no input skipped with it (its
// outcome ok, the reason its message).
bool planBatch(const BatchRequest &request, BatchPlan *plan, std::string *error);

// With an output folder: makes it and the folders of its mirrored trees,
// once, before anything is converted, so that a folder that cannot be made
// is one error ("DIR: cannot create the output folder: why"), not one per
// input. (A named output's folder must be there, as for cp.)
bool makeBatchFolders(const BatchRequest &request, const BatchPlan &plan, std::string *error);

// Where the files are, just before converting: refuses every job whose
// output (or world file) is one of the inputs, then marks as skipped those
// whose outputs the skip rule leaves as they are.
void checkBatchOutputs(const BatchRequest &request, BatchPlan *plan);

// OUT with "-N" before its extension: scan.rle -> scan-2.rle.
std::string pageOutputPath(const std::string &out, int32_t page);

#endif
