#include "converter/batch.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "converter/image_format.h"
#include "converter/world_file.h"

namespace {

std::string baseName(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

bool identityOf(const std::string &path, FileIdentity *identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;  // follows links
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    return true;
}

// One job's conversion. The conversions catch what their formats throw;
// this is the last guard, so that a worker thread never ends the process.
Outcome convertOne(const ConvertJob &job, Command command, const ConvertSettings &settings, WorkerPool *pool) {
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

}  // namespace

std::string batchOutputPath(const std::string &dir, const std::string &in, const std::string &extension) {
    const std::string separator = !dir.empty() && dir.back() == '/' ? "" : "/";
    return dir + separator + baseName(in) + "." + extension;
}

std::string encodeOutputNameRefusal(const std::string &out) {
    static const char *const IMAGE_EXTENSIONS[] = {"png", "tif", "tiff", "pbm", "pgm", "ppm", "pnm",
                                                   "gif", "jpg", "jpeg", "bmp", "webp", "pdf"};
    const std::string extension = lowerExtension(out);
    for (const char *image : IMAGE_EXTENSIONS) {
        if (extension == image) {
            return out + ": encode writes Intergraph files only; name the output NAME.rle, not ." + extension;
        }
    }
    return "";
}

std::string collidingOutputs(const std::vector<ConvertJob> &jobs) {
    std::map<std::string, std::vector<const ConvertJob *>> byOutput;
    for (const ConvertJob &job : jobs) byOutput[job.out].push_back(&job);
    std::string message;
    for (const auto &entry : byOutput) {
        if (entry.second.size() < 2) continue;
        std::string inputs;
        for (const ConvertJob *job : entry.second) inputs += (inputs.empty() ? "" : ", ") + job->in;
        message += "inputs " + inputs + " would all be written to " + entry.first + "\n";
    }
    return message;
}

namespace {

// The input among `inputs` that `output` is, or null.
const std::string *inputThatIs(const std::string &output,
                               const std::vector<std::pair<FileIdentity, const std::string *>> &inputs) {
    FileIdentity identity;
    if (!identityOf(output, &identity)) return nullptr;  // nothing there yet
    for (const auto &input : inputs) {
        if (input.first.device == identity.device && input.first.inode == identity.inode) return input.second;
    }
    return nullptr;
}

}  // namespace

void refuseOutputsThatAreInputs(std::vector<ConvertJob> *jobs, bool worldFiles) {
    std::vector<std::pair<FileIdentity, const std::string *>> inputs;
    for (const ConvertJob &job : *jobs) {
        FileIdentity identity;
        if (identityOf(job.in, &identity)) inputs.push_back({identity, &job.in});
    }
    for (ConvertJob &job : *jobs) {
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
             WorkerPool *pool,
             const std::function<void(size_t, size_t)> &progress,
             const std::function<void(const ConvertJob &)> &finishedJob) {
    std::atomic<size_t> next{0};
    size_t done = 0;
    std::mutex progressLock;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs->size();) {
            ConvertJob &job = (*jobs)[i];
            if (!job.refused) job.outcome = convertOne(job, command, settings, pool);
            std::lock_guard<std::mutex> hold(progressLock);
            ++done;
            if (finishedJob) finishedJob(job);
            if (progress) progress(done, jobs->size());
        }
    };
    const size_t count = std::min<size_t>(static_cast<size_t>(threads < 1 ? 1 : threads), jobs->size());
    std::vector<std::thread> workers;
    try {
        workers.reserve(count);
        for (size_t t = 0; t < count; ++t) workers.emplace_back(work);
    } catch (const std::exception &) {
        // Fewer threads than asked for (the system has no more to give)
        // still take every job; with none, this thread takes them.
    }
    if (workers.empty()) work();
    for (std::thread &worker : workers) worker.join();
}
