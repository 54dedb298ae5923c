// ingrrle: a converter between Intergraph type-9 raster files and PNG, TIFF
// and PBM. It is a host of the filter module: all its image work goes
// through the module's entry points and the stand-in kernel, as the
// toolkit's would.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/convert.h"
#include "tool/formats.h"

namespace {

const char *const USAGE =
    "usage: ingrrle info [--json] FILE...\n"
    "       ingrrle decode [options] IN.rle OUT.(png|tif|pbm)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Run 'ingrrle COMMAND --help' for a command's options.\n";

const char *const INFO_HELP =
    "usage: ingrrle info [--json] FILE...\n"
    "Probes each file and prints its width, height, bits per pixel, image size\n"
    "and compression, one line per file (--json: one JSON array).\n"
    "Exit status 1 if any file is refused.\n";

const char *const DECODE_HELP =
    "usage: ingrrle decode [options] IN.rle OUT.(png|tif|pbm)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "Converts Intergraph type-9 files to 1-bit images: foreground black,\n"
    "background white. The output format comes from the file name.\n"
    "  -o DIR          write each input to DIR/NAME.FORMAT\n"
    "  --format F      png (default), tif or pbm, with -o\n"
    "  -j N            convert N files at once (default: the number of cores)\n"
    "Exit status 1 if any file failed; the others are still converted.\n";

const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts images to Intergraph type-9 files. 1-bit images are taken as\n"
    "they are; grey, colour and palette images by luminance, with pixels\n"
    "darker than the threshold black and transparency laid on white.\n"
    "  -o DIR          write each input to DIR/NAME.rle\n"
    "  --threshold N   0 to 256, default 128 (mid-grey)\n"
    "  -j N            convert N files at once (default: the number of cores)\n"
    "Exit status 1 if any file failed; the others are still converted.\n";

struct Options {
    std::string outputDir;
    std::string format = "png";
    int threshold = 128;
    int jobs = 0;
    bool json = false;
    bool help = false;
    std::vector<std::string> files;
};

bool parseNumber(const char *text, int low, int high, int *value) {
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *value = static_cast<int>(n);
    return true;
}

// Returns false with a message on a bad command line.
bool parseOptions(int argc, char **argv, Options *options, std::string *error) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "-o") {
            const char *v = value("-o");
            if (v == nullptr) return false;
            options->outputDir = v;
        } else if (arg == "--format") {
            const char *v = value("--format");
            if (v == nullptr) return false;
            options->format = v;
            if (options->format != "png" && options->format != "tif" && options->format != "pbm") {
                *error = "--format must be png, tif or pbm";
                return false;
            }
        } else if (arg == "--threshold") {
            const char *v = value("--threshold");
            if (v == nullptr) return false;
            if (!parseNumber(v, 0, 256, &options->threshold)) {
                *error = "--threshold must be a number from 0 to 256";
                return false;
            }
        } else if (arg == "-j") {
            const char *v = value("-j");
            if (v == nullptr) return false;
            if (!parseNumber(v, 1, 1024, &options->jobs)) {
                *error = "-j must be a number from 1 to 1024";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            options->files.push_back(arg);
        }
    }
    return true;
}

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int commandInfo(const Options &options) {
    if (options.files.empty()) {
        fputs(INFO_HELP, stderr);
        return 2;
    }
    int status = 0;
    if (options.json) printf("[");
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string &file = options.files[i];
        FileInfo info;
        memset(&info, 0, sizeof info);
        const Outcome outcome = probeFile(file, &info);
        if (!outcome.ok) status = 1;
        if (options.json) {
            printf("%s\n  {\"file\": %s, ", i == 0 ? "" : ",", jsonString(file).c_str());
            if (outcome.ok) {
                printf("\"ok\": true, \"width\": %u, \"height\": %u, \"bitsPerPixel\": %u, \"imageSize\": %u, "
                       "\"compression\": %s}",
                       info.width, info.height, info.bitsPerPixel, info.imageSize, jsonString(info.compressionName).c_str());
            } else {
                printf("\"ok\": false, \"error\": %s}", jsonString(outcome.message).c_str());
            }
        } else if (outcome.ok) {
            printf("%s: %u x %u, %u bit, image size %u, %s\n", file.c_str(), info.width, info.height,
                   info.bitsPerPixel, info.imageSize, info.compressionName);
        } else {
            fprintf(stderr, "%s: %s\n", file.c_str(), outcome.message.c_str());
        }
    }
    if (options.json) printf("\n]\n");
    return status;
}

struct Job {
    std::string in, out;
    Outcome outcome;
};

std::string baseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Runs the jobs on worker threads: the module keeps no state between calls,
// so conversions of different files run side by side.
void runJobs(std::vector<Job> &jobs, int threads, bool decode, int threshold) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progressLock;
    const bool progress = jobs.size() > 1 && isatty(STDERR_FILENO);
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Job &job = jobs[i];
            job.outcome = decode ? decodeFile(job.in, job.out) : encodeFile(job.in, job.out, threshold);
            const size_t finished = done.fetch_add(1) + 1;
            if (progress) {
                std::lock_guard<std::mutex> hold(progressLock);
                fprintf(stderr, "\r%zu of %zu converted", finished, jobs.size());
                fflush(stderr);
            }
        }
    };
    const size_t count = std::min<size_t>(static_cast<size_t>(threads), jobs.size());
    std::vector<std::thread> workers;
    for (size_t t = 1; t < count; ++t) workers.emplace_back(work);
    work();
    for (std::thread &worker : workers) worker.join();
    if (progress) fputc('\n', stderr);
}

int commandConvert(const Options &options, bool decode) {
    const char *help = decode ? DECODE_HELP : ENCODE_HELP;
    std::vector<Job> jobs;
    if (!options.outputDir.empty()) {
        if (options.files.empty()) {
            fputs(help, stderr);
            return 2;
        }
        const std::string extension = decode ? options.format : "rle";
        for (const std::string &in : options.files) jobs.push_back({in, options.outputDir + "/" + baseName(in) + "." + extension, {}});
    } else {
        if (options.files.size() != 2) {
            fputs(help, stderr);
            return 2;
        }
        jobs.push_back({options.files[0], options.files[1], {}});
        if (decode && formatOf(jobs[0].out) == ImageFormat::Unknown) {
            fprintf(stderr, "ingrrle decode: %s: the output must end in .png, .tif, .tiff or .pbm\n", jobs[0].out.c_str());
            return 2;
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    const int threads = options.jobs > 0 ? options.jobs : (cores == 0 ? 1 : static_cast<int>(cores));
    runJobs(jobs, threads, decode, options.threshold);

    std::vector<const Job *> failed;
    for (const Job &job : jobs) {
        if (!job.outcome.ok) failed.push_back(&job);
    }
    for (const Job *job : failed) fprintf(stderr, "%s: %s\n", job->in.c_str(), job->outcome.message.c_str());
    if (jobs.size() > 1) {
        fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed.size(), failed.size());
    }
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    std::string error;
    const bool known = command == "info" || command == "decode" || command == "encode";
    if (!known) {
        fprintf(stderr, "ingrrle: unknown command '%s'\n%s", command.c_str(), USAGE);
        return 2;
    }
    if (!parseOptions(argc - 2, argv + 2, &options, &error)) {
        fprintf(stderr, "ingrrle %s: %s\n", command.c_str(), error.c_str());
        return 2;
    }
    if (options.help) {
        fputs(command == "info" ? INFO_HELP : command == "decode" ? DECODE_HELP : ENCODE_HELP, stdout);
        return 0;
    }
    if (command == "info") return commandInfo(options);
    return commandConvert(options, command == "decode");
}
