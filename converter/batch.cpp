#include "converter/batch.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "platform/platform_files.h"
#include "converter/image_format.h"
#include "converter/shown_text.h"
#include "converter/world_file.h"
#include "platform/worker_pool.h"

namespace {

// Only the last extension goes: "scans/a.b.tif" gives "a.b". A name whose only dot comes first,
// such as ".scan", stays whole, and "scans/" gives "scans".
std::string baseName(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && platformEndsFolder(trimmed.back())) trimmed.pop_back();
    size_t start = trimmed.size();
    while (start > 0 && !platformEndsFolder(trimmed[start - 1])) --start;
    std::string name = trimmed.substr(start);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

using FileIdentity = PlatformFileIdentity;

bool identityOf(const std::string &path, FileIdentity *identity) {
    return platformFileIdentity(path.c_str(), identity);  // follows links
}

// A thread of the batch on the pool: takes files until none is left.
struct BatchJob {
    const std::function<void()> *work = nullptr;
    TaskTracker *tracker = nullptr;
    bool done = false;
};

void runBatchJob(void *context, int) {
    BatchJob *job = static_cast<BatchJob *>(context);
    (*job->work)();
    taskTrackerMarkDone(job->tracker, &job->done);
}

// One job's conversion. The conversions catch what their formats throw;
// this is the last guard, so that a worker thread never ends the process.
Outcome convertOne(const ConvertJob &job, Command command, const ConvertSettings &batchSettings, WorkerPool *pool) {
    ConvertSettings settings = batchSettings;
    // The page belongs to the job, so it is set in a copy; the batch's settings are shared by the
    // threads.
    settings.page = job.page;
    try {
        return command == Command::Decode && job.format != nullptr
                   ? decodeFileAs(job.in, job.out, job.format, settings, pool)
               : command == Command::Decode ? decodeFile(job.in, job.out, settings, pool)
                                            : encodeFile(job.in, job.out, settings, pool);
    } catch (const std::bad_alloc &) {
        Outcome outcome;
        outcome.ok = false;
        outcome.message = "out of memory";
        return outcome;
    }
}

// Like mkdir -p: each missing folder on the way is made (from below the
// root: "/", "C:\", "\\server\share\"); one that exists as something else,
// or cannot be made, is the error. `present` holds the folders known to be
// there already, and gets those found or made: the walk starts below the
// nearest of them, so that a deep tree's folders cost a look each, not one
// for every folder above them.
bool makeFolderWithParents(const std::string &folder, std::set<std::string> *present, std::string *error) {
    const std::vector<std::string> chain = platformFolderChain(folder);
    size_t first = chain.size();
    while (first > 0 && !present->count(chain[first - 1])) --first;
    for (size_t i = first; i < chain.size(); ++i) {
        const std::string &part = chain[i];
        const int kind = platformPathKind(part.c_str());
        if (kind >= 0 && kind != PLATFORM_FOLDER) {
            *error = part + ": cannot create the output folder: " + strerror(ENOTDIR);
            return false;
        }
        if (kind < 0 && platformMakeFolder(part.c_str()) != 0 && errno != EEXIST) {
            *error = part + ": cannot create the output folder: " + strerror(errno);
            return false;
        }
        present->insert(part);
    }
    return true;
}

}  // namespace

// Without a subfolder, "a/x.tif" and "b/x.tif" get the same output path; collidingOutputs finds
// such pairs.
std::string batchOutputPath(const std::string &dir, const std::string &in, const std::string &extension) {
    return treeOutputPath(dir, "", in, extension);
}

// `folder` is put in as it stands, so unless empty it must end in a separator: "out", "a/",
// "scans/x.tif" and "rle" give "out/a/x.rle".
std::string treeOutputPath(const std::string &dir, const std::string &folder, const std::string &in,
                           const std::string &extension) {
    // The separator the folder's name already uses, or the system's own.
    size_t last = dir.size();
    while (last > 0 && !platformEndsFolder(dir[last - 1])) --last;
    // A drive's colon ends a folder but cannot separate two names, so it is not copied.
    const char separatorUsed = last > 0 && dir[last - 1] != ':' ? dir[last - 1] : PLATFORM_SEPARATOR;
    const std::string separator = !dir.empty() && platformEndsFolder(dir.back()) ? "" : std::string(1, separatorUsed);
    return dir + separator + folder + baseName(in) + "." + extension;
}

bool createOutputFolders(const std::vector<ConvertJob> &jobs, std::string *error) {
    std::set<std::string> folders;
    for (const ConvertJob &job : jobs) {
        size_t end = job.out.size();
        while (end > 0 && !platformEndsFolder(job.out[end - 1])) --end;
        if (!job.refused && end > 1) folders.insert(job.out.substr(0, end - 1));
    }
    std::set<std::string> present;
    for (const std::string &folder : folders) {
        if (!makeFolderWithParents(folder, &present, error)) return false;
    }
    return true;
}

void markSkippedJobs(std::vector<ConvertJob> *jobs, SkipRule rule) {
    if (rule == SkipRule::None) return;
    for (ConvertJob &job : *jobs) {
        if (job.refused || platformPathKind(job.out.c_str()) != PLATFORM_REGULAR_FILE) continue;
        int64_t inputTime = 0, outputTime = 0;
        // Equal times count as up to date: input 100 and output 100 is skipped, input 101 is
        // converted. When either time cannot be read, the job is converted.
        job.skipped = rule == SkipRule::Existing || (platformModifiedTime(job.in.c_str(), &inputTime) &&
                                                     platformModifiedTime(job.out.c_str(), &outputTime) &&
                                                     inputTime <= outputTime);
    }
}

std::string encodeOutputNameRefusal(const std::string &out) {
    const std::string extension = lowerExtension(out);
    if (!isImageExtension(extension)) return "";
    return out + ": encode writes Intergraph files only; name the output NAME." + INTERGRAPH_EXTENSION + ", not ." +
           extension;
}

std::string collidingOutputs(const std::vector<ConvertJob> &jobs) {
    // By the names as the file system tells them apart: on Windows out\low.png
    // and out\LOW.png are one file.
    std::map<std::string, std::vector<const ConvertJob *>> byOutput;
    for (const ConvertJob &job : jobs) {
        if (!job.out.empty()) byOutput[platformNameKey(job.out)].push_back(&job);  // (an unreadable folder has none)
    }
    std::string message;
    for (const auto &entry : byOutput) {
        if (entry.second.size() < 2) continue;
        std::string inputs;
        // A message for people, never a name to open: the names escaped.
        for (const ConvertJob *job : entry.second) inputs += (inputs.empty() ? "" : ", ") + escapedName(job->in);
        message += "inputs " + inputs + " would all be written to " + escapedName(entry.second[0]->out) + "\n";
    }
    return message;
}

namespace {

struct IdentityHash {
    size_t operator()(const FileIdentity &identity) const {
        return std::hash<uint64_t>()(identity.volume * 0x9E3779B97F4A7C15ULL ^ identity.index);
    }
};

struct SameIdentity {
    bool operator()(const FileIdentity &a, const FileIdentity &b) const {
        return a.volume == b.volume && a.index == b.index;
    }
};

// Each input file's first name among the jobs, by what it is: one look-up
// per output, so that a batch of many files is checked in linear time.
using InputsByIdentity = std::unordered_map<FileIdentity, const std::string *, IdentityHash, SameIdentity>;

// The input among `inputs` that `output` is, or null.
const std::string *inputThatIs(const std::string &output, const InputsByIdentity &inputs) {
    FileIdentity identity;
    if (!identityOf(output, &identity)) return nullptr;  // nothing there yet
    const auto found = inputs.find(identity);
    return found != inputs.end() ? found->second : nullptr;
}

}  // namespace

void refuseOutputsThatAreInputs(std::vector<ConvertJob> *jobs, bool worldFiles) {
    InputsByIdentity inputs;
    for (const ConvertJob &job : *jobs) {
        FileIdentity identity;
        if (job.skipped) continue;  // passed over by a walk: no input, as a file beside the tree is none
        if (identityOf(job.in, &identity)) inputs.emplace(identity, &job.in);  // the first name kept
    }
    for (ConvertJob &job : *jobs) {
        if (job.out.empty()) continue;  // an entry of a tree passed over, or that could not be read: no output
        const std::string worldFile = worldFiles ? worldFilePathFor(job.out) : "";
        for (const std::string *output : {static_cast<const std::string *>(&job.out), &worldFile}) {
            if (output->empty()) continue;
            const std::string *input = inputThatIs(*output, inputs);
            if (input == nullptr) continue;
            job.outcome.ok = false;
            job.outcome.message = "the output " + *output + " is the input " + *input +
                                  (*input == *output ? "" : " (the same file under another name)") +
                                  "; nothing was written";
            job.refused = true;
            break;
        }
    }
}

void runJobs(std::vector<ConvertJob> *jobs, int threads, Command command, const ConvertSettings &settings,
             WorkerPool *pool, const std::function<void(size_t, size_t)> &progress,
             const std::function<void(const ConvertJob &)> &finishedJob, BatchWatch *watch) {
    BatchWatch unwatched;
    if (watch == nullptr) watch = &unwatched;
    std::atomic<size_t> next{0};
    size_t done = 0;
    std::mutex progressLock;
    const std::function<void()> work = [&] {
        for (;;) {
            // Counted busy before stop is looked at: an interruption that
            // sets stop and then sees no job busy has none to wait for.
            watch->busy++;
            const size_t i = watch->stop.load() ? jobs->size() : next.fetch_add(1);
            if (i >= jobs->size()) {
                watch->busy--;
                return;
            }
            ConvertJob &job = (*jobs)[i];
            if (!job.refused && !job.skipped) job.outcome = convertOne(job, command, settings, pool);
            // A job that fails once the batch is stopped was cut short by
            // the interruption: not a failure of its file, and not told.
            if (job.outcome.ok || !watch->stop.load()) {
                std::lock_guard<std::mutex> hold(progressLock);
                ++done;
                if (finishedJob) finishedJob(job);
                if (progress) progress(done, jobs->size());
            }
            watch->busy--;
        }
    };
    const size_t count = std::min<size_t>(static_cast<size_t>(threads < 1 ? 1 : threads), jobs->size());
    // The files run as jobs on the pool beside the tasks they make, so that
    // at -j N the process has the pool's N threads and this one, however
    // many files. This thread only waits: a signal's handler runs on it, and
    // waits for the jobs under way to finish their outputs. Without a pool,
    // or on one of its workers (a job may not wait for jobs), it takes the
    // files itself.
    TaskTracker *tracker = pool != nullptr && workerPoolSelf(pool) < 0 ? taskTrackerCreate(pool) : nullptr;
    std::vector<BatchJob> batchJobs(tracker != nullptr ? count : 0);
    size_t submitted = 0;
    for (BatchJob &job : batchJobs) {
        job.work = &work;
        job.tracker = tracker;
        if (!workerPoolSubmitJob(pool, runBatchJob, &job)) break;  // the ones queued take every file
        ++submitted;
    }
    if (submitted == 0) work();
    for (size_t t = 0; t < submitted; ++t) taskTrackerWait(tracker, &batchJobs[t].done);
    taskTrackerDestroy(tracker);
}
