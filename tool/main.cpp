// ingrrle: a converter between Intergraph type-9 raster files and PNG, TIFF
// and PBM, and from them to PDF. It is a host of the filter module: all its image work goes
// through the module's entry points and the stand-in kernel, as the
// toolkit's would.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "converter/batch.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/json_text.h"
#include "converter/output_file.h"

namespace {

const char *const USAGE =
    "usage: ingrrle info [--json] FILE...\n"
    "       ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Run 'ingrrle COMMAND --help' for a command's options.\n";

const char *const INFO_HELP =
    "usage: ingrrle info [--json] FILE...\n"
    "Probes each file and prints its width, height, bits per pixel, image size\n"
    "and compression, one line per file (--json: one JSON array). decode\n"
    "converts such files to PNG, TIFF, PBM or PDF.\n"
    "Exit status 1 if any file is refused.\n";

const char *const DECODE_HELP =
    "usage: ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "Converts Intergraph type-9 files to 1-bit images: foreground black,\n"
    "background white. Inputs are recognised by their content; the output\n"
    "format comes from the output's name. A PDF has one page, the image's\n"
    "size at its resolution (300 dpi when the file has none).\n"
    "  -o DIR          write each input to DIR/NAME.FORMAT\n"
    "  --format F      png (default), tif, pbm or pdf, with -o\n"
    "  --dpi N         take the image as N dots per inch, whatever the file says\n"
    "  -j N            convert N files at once (default: the number of cores)\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts PNG, TIFF and PBM images (recognised by their content) to\n"
    "Intergraph type-9 files. 1-bit images are taken as\n"
    "they are; grey, colour and palette images by luminance, with pixels\n"
    "darker than the threshold black and transparency laid on white.\n"
    "  -o DIR          write each input to DIR/NAME.rle\n"
    "  --threshold N   0 to 256, default 128 (mid-grey)\n"
    "  -j N            convert N files at once (default: the number of cores)\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

struct Options {
    std::string outputDir;
    std::string format = "png";
    int threshold = 128;
    int dpi = 0;  // 0: the file's own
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
            if (options->format != "png" && options->format != "tif" && options->format != "pbm" &&
                options->format != "pdf") {
                *error = "--format must be png, tif, pbm or pdf";
                return false;
            }
        } else if (arg == "--threshold") {
            const char *v = value("--threshold");
            if (v == nullptr) return false;
            if (!parseNumber(v, 0, 256, &options->threshold)) {
                *error = "--threshold must be a number from 0 to 256";
                return false;
            }
        } else if (arg == "--dpi") {
            const char *v = value("--dpi");
            if (v == nullptr) return false;
            if (!parseNumber(v, 1, 100000, &options->dpi)) {
                *error = "--dpi must be a number from 1 to 100000";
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
            printf("%s\n  {%s, ", i == 0 ? "" : ",", jsonFileMember(file).c_str());
            if (outcome.ok) {
                printf("\"ok\": true, \"width\": %u, \"height\": %u, \"bitsPerPixel\": %u, \"imageSize\": %u, "
                       "\"compression\": %s}",
                       info.width, info.height, info.bitsPerPixel, info.imageSize,
                       jsonString(info.compressionName).c_str());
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

// The jobs of a command line; false with a usage message (status 2) when
// the outputs asked for cannot be written as asked.
bool planJobs(const Options &options, Command command, std::vector<ConvertJob> *jobs, std::string *error) {
    const char *verb = command == Command::Decode ? "decode" : "encode";
    if (!options.outputDir.empty()) {
        const std::string extension = command == Command::Decode ? options.format : "rle";
        for (const std::string &in : options.files) {
            ConvertJob job;
            job.in = in;
            job.out = batchOutputPath(options.outputDir, in, extension);
            jobs->push_back(job);
        }
        const std::string collisions = collidingOutputs(*jobs);
        if (!collisions.empty()) {
            *error = std::string("ingrrle ") + verb + ": nothing was converted:\n" + collisions;
            return false;
        }
        return true;
    }
    ConvertJob job;
    job.in = options.files[0];
    job.out = options.files[1];
    if (command == Command::Decode && formatForOutputName(job.out) == nullptr) {
        *error = "ingrrle decode: " + job.out + ": the output must end in .png, .tif, .tiff, .pbm or .pdf\n";
        return false;
    }
    if (command == Command::Encode) {
        const std::string refusal = encodeOutputNameRefusal(job.out);
        if (!refusal.empty()) {
            *error = "ingrrle encode: " + refusal + "\n";
            return false;
        }
    }
    jobs->push_back(job);
    return true;
}

// Ctrl-C, a batch system's SIGTERM or a closed terminal: the temporary
// files go, outputs already in place stay, and the signal ends the process
// as it would have (SA_RESETHAND has put back its default action).
void onTerminatingSignal(int signalNumber) {
    removeTemporaryFiles();
    raise(signalNumber);
}

void installSignalHandlers() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup, a background job): left so
        }
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onTerminatingSignal;
        action.sa_flags = SA_RESETHAND;
        sigfillset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

int commandConvert(const Options &options, Command command) {
    const char *help = command == Command::Decode ? DECODE_HELP : ENCODE_HELP;
    const bool batch = !options.outputDir.empty();
    if (batch ? options.files.empty() : options.files.size() != 2) {
        fputs(help, stderr);
        return 2;
    }
    std::vector<ConvertJob> jobs;
    std::string error;
    if (!planJobs(options, command, &jobs, &error)) {
        fputs(error.c_str(), stderr);
        return 2;
    }
    refuseOutputsThatAreInputs(&jobs);

    const bool showProgress = jobs.size() > 1 && isatty(STDERR_FILENO);
    const unsigned cores = std::thread::hardware_concurrency();
    const int threads = options.jobs > 0 ? options.jobs : (cores == 0 ? 1 : static_cast<int>(cores));
    runJobs(&jobs, threads, command, options.threshold, options.dpi, [&](size_t finished, size_t total) {
        if (!showProgress) return;
        fprintf(stderr, "\r%zu of %zu done", finished, total);
        fflush(stderr);
    });
    if (showProgress) fputc('\n', stderr);

    size_t failed = 0;
    for (const ConvertJob &job : jobs) {
        if (job.outcome.ok) continue;
        ++failed;
        fprintf(stderr, "%s: %s\n", job.in.c_str(), job.outcome.message.c_str());
    }
    if (jobs.size() > 1) fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed, failed);
    return failed == 0 ? 0 : 1;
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
    if (options.dpi != 0 && command != "decode") {
        fprintf(stderr, "ingrrle %s: --dpi is an option of decode\n", command.c_str());
        return 2;
    }
    if (command == "info") return commandInfo(options);
    installSignalHandlers();
    return commandConvert(options, command == "decode" ? Command::Decode : Command::Encode);
}
