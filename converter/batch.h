// Runs of several conversions: the checks that must pass before any of
// them starts, and the conversions on worker threads.
#ifndef INGRRLE_CONVERTER_BATCH_H
#define INGRRLE_CONVERTER_BATCH_H

#include <atomic>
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
    bool skipped = false;  // its output is there already (--skip-existing, --update)
    int32_t page = 0;      // encode: the page of a multi-page input, from 1; 0 for none chosen
};

// Which jobs are left out because their output is there already: none, any
// output that exists, or one not older than its input (as make decides).
enum class SkipRule { None, Existing, Older };

// DIR/NAME.EXTENSION for an input in a batch written to DIR.
std::string batchOutputPath(const std::string &dir, const std::string &in, const std::string &extension);
// DIR/FOLDER/NAME.EXTENSION for an input found at FOLDER ("" or "2019/")
// of a tree, so that the outputs mirror the inputs' tree.
std::string treeOutputPath(const std::string &dir, const std::string &folder, const std::string &in,
                           const std::string &extension);

// Creates every folder the jobs' outputs go to, with their parents, before
// anything is converted; false with the one folder that cannot be made.
bool createOutputFolders(const std::vector<ConvertJob> &jobs, std::string *error);

// Marks as skipped the jobs whose outputs the rule leaves as they are; their
// outcome stays ok.
void markSkippedJobs(std::vector<ConvertJob> *jobs, SkipRule rule);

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

// What an interruption needs of a running batch: a way to stop it taking
// new jobs, and how many jobs are between the start of their conversion and
// the end of their `finishedJob`, so that every output already moved into
// place is told (and reported) before the process ends.
struct BatchWatch {
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0};
};

// Converts the jobs not already refused or skipped, up to `threads` files at
// a time, all compressing and decoding on the one `pool` (may be null),
// every one with the same settings. `progress`, when given, is called (from
// any thread, one call at a time) after each, and `finishedJob` too, with
// the job that has just ended. A job that fails in any way, running out of
// memory included, fails alone: the others go on. With a `watch`, no job
// starts once its `stop` is set, and one that fails after it is set (cut
// short) is not given to `finishedJob`.
void runJobs(std::vector<ConvertJob> *jobs, int threads, Command command, const ConvertSettings &settings,
             WorkerPool *pool,
             const std::function<void(size_t finished, size_t total)> &progress,
             const std::function<void(const ConvertJob &job)> &finishedJob = nullptr, BatchWatch *watch = nullptr);

#endif
