// Runs of several conversions: the checks that must pass before any of
// them starts, and the conversions on worker threads.
#ifndef INGRRLE_CONVERTER_BATCH_H
#define INGRRLE_CONVERTER_BATCH_H

#include <functional>
#include <string>
#include <vector>

#include "converter/convert.h"

enum class Command { Decode, Encode };

struct ImageFormat;

struct ConvertJob {
    std::string in, out;
    const ImageFormat *format = nullptr;  // decode's; null: the output's name says it
    Outcome outcome;
    bool refused = false;  // failed before it started; not converted
};

// DIR/NAME.EXTENSION for an input in a batch written to DIR.
std::string batchOutputPath(const std::string &dir, const std::string &in, const std::string &extension);

// A usage error for an encode output named as another image format would
// be ("out.png"); empty when the name is fine.
std::string encodeOutputNameRefusal(const std::string &out);

// A message naming every group of inputs that would write the same output;
// empty when no two do.
std::string collidingOutputs(const std::vector<ConvertJob> &jobs);

// Marks as failed, before anything is created, every job whose output is
// one of the batch's inputs (the same file after following links: device
// and inode, not names); with worldFiles, also every job whose world file
// (NAME.wld beside the output) would be.
void refuseOutputsThatAreInputs(std::vector<ConvertJob> *jobs, bool worldFiles = false);

// Converts the jobs not already refused, up to `threads` files at a time,
// all compressing and decoding on the one `pool` (may be null), every one
// with the same settings. `progress`, when
// given, is called (from any thread, one call at a time) after each, and
// `finishedJob` too, with the job that has just ended. A job that fails in
// any way, running out of memory included, fails alone: the others go on.
void runJobs(std::vector<ConvertJob> *jobs, int threads, Command command, const ConvertSettings &settings,
             WorkerPool *pool,
             const std::function<void(size_t finished, size_t total)> &progress,
             const std::function<void(const ConvertJob &job)> &finishedJob = nullptr);

#endif
