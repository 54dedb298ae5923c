// ingrrle: a converter between Intergraph type-9 raster files and PNG, TIFF
// and PBM, and from them to PDF. The command line only: the formats and
// conversions are the converter library's, which reads and writes
// Intergraph files through the host layer, over the module's entry points
// and the stand-in kernel, as the toolkit would.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "converter/batch.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/json_text.h"
#include "hostlib/ingrrle_host.h"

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
    "  -j N            N worker threads, 1 to 256 (default: one per core), for\n"
    "                  the TIFF and PNG compression of one file and for a batch\n"
    "                  as a whole\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

// The defaults and ranges named in the help texts are set separately in Options and parseOptions,
// so a change to one needs the other.
const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts PNG, TIFF and PBM images (recognised by their content) to\n"
    "Intergraph type-9 files. 1-bit images are taken as\n"
    "they are; grey, colour and palette images by luminance, with pixels\n"
    "darker than the threshold black and transparency laid on white.\n"
    "  -o DIR          write each input to DIR/NAME.rle\n"
    "  --threshold N   0 to 256, default 128 (mid-grey)\n"
    "  -j N            N worker threads, 1 to 256 (default: one per core), for\n"
    "                  decoding TIFF strips and tiles ahead and for a batch\n"
    "                  as a whole\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

struct Options {
    // Doubles as the mode switch: when not empty, every file is an input and the output names are
    // derived.
    std::string outputDir;
    std::string format = "png";
    int threshold = 128;
    int dpi = 0;  // 0: the file's own
    // 0 means not given, and workerPoolDefaultSize decides. The user cannot enter 0, since -j
    // starts at 1.
    int jobs = 0;
    bool json = false;
    bool help = false;
    // In command-line order; without -o these are exactly the input and then the output.
    std::vector<std::string> files;
};

bool parseNumber(const char *text, int low, int high, int *value) {
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    // Refuses text without digits, trailing characters such as "12x", and values out of range.
    // strtol clamps numbers too large for a long to its limits, which lie outside the ranges used
    // here, so errno need not be checked. *value is left alone on failure.
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *value = static_cast<int>(n);
    return true;
}

// Returns false with a message on a bad command line.
bool parseOptions(int argc, char **argv, Options *options, std::string *error) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next
        // argument is taken whatever it looks like: "-o -j" makes "-j" the directory.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad option after --help is still reported as an error.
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
            // The host layer keeps up to 256 outputs under way at once.
            if (!parseNumber(v, 1, 256, &options->jobs)) {
                *error = "-j must be a number from 1 to 256";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" ends up here as a file name, since the option test asks for more than one
            // character. Files and options may be mixed in any order.
            options->files.push_back(arg);
        }
    }
    return true;
}

// What the type-9 data is called, as the module names it.
const char *const COMPRESSION_NAME = "Run Length";

// Returns 0 when every file was probed, 1 when at least one was refused and 2 when none was named.
int commandInfo(const Options &options) {
    if (options.files.empty()) {
        fputs(INFO_HELP, stderr);
        return 2;
    }
    int status = 0;
    if (options.json) printf("[");
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string &file = options.files[i];
        IhlInfo info;
        // Zeroed because the image size is worked out from it before the outcome decides what is
        // printed.
        memset(&info, 0, sizeof info);
        const Outcome outcome = probeFile(file, &info);
        // A refused file settles the exit status but does not end the loop.
        if (!outcome.ok) status = 1;
        // As the toolkit's probe reports it: rows padded to 4 bytes.
        const int64_t imageSize = (static_cast<int64_t>(info.width) + 31) / 32 * 4 * info.height;
        // As an example of the size above, 100 x 50 pixels take (100 + 31) / 32 * 4 = 16 bytes a
        // row, 800 in all.
        if (options.json) {
            // The comma is printed before every entry but the first, which avoids one after the
            // last.
            printf("%s\n  {%s, ", i == 0 ? "" : ",", jsonFileMember(file).c_str());
            if (outcome.ok) {
                printf("\"ok\": true, \"width\": %d, \"height\": %d, \"bitsPerPixel\": 1, \"imageSize\": %lld, "
                       "\"compression\": \"%s\", \"dpi\": %g",
                       info.width, info.height, static_cast<long long>(imageSize), COMPRESSION_NAME, info.dpi);
                if (info.tileSize > 0) {
                    printf(", \"tileSize\": %d, \"tilesAcross\": %d, \"tilesDown\": %d", info.tileSize,
                           info.tilesAcross, info.tilesDown);
                }
                printf("}");
            } else {
                // With --json a refusal becomes an entry of the array, so the output remains one
                // valid document with an entry for each file.
                printf("\"ok\": false, \"error\": %s}", jsonString(outcome.message).c_str());
            }
        } else if (outcome.ok) {
            printf("%s: %d x %d, 1 bit, image size %lld, %s", file.c_str(), info.width, info.height,
                   static_cast<long long>(imageSize), COMPRESSION_NAME);
            if (info.dpi > 0) printf(", %g dpi", info.dpi);
            if (info.tileSize > 0) {
                printf(", tiled, %d x %d tiles of %d pixels", info.tilesAcross, info.tilesDown, info.tileSize);
            }
            printf("\n");
        } else {
            // In text mode refusals go to stderr and leave stdout to the results.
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
        // --format has a say in decoding only; encoding has one output format.
        const std::string extension = command == Command::Decode ? options.format : "rle";
        for (const std::string &in : options.files) {
            ConvertJob job;
            job.in = in;
            job.out = batchOutputPath(options.outputDir, in, extension);
            jobs->push_back(job);
        }
        // Checked over the complete list before anything runs. Inputs from different directories
        // can share a name: a/x.png and b/x.png would both become DIR/x.rle.
        const std::string collisions = collidingOutputs(*jobs);
        if (!collisions.empty()) {
            *error = std::string("ingrrle ") + verb + ": nothing was converted:\n" + collisions;
            return false;
        }
        return true;
    }
    ConvertJob job;
    // commandConvert has already made sure that there are exactly two names.
    job.in = options.files[0];
    job.out = options.files[1];
    // Without -o the output's name is the sole source of the format, so an unknown ending is
    // refused before any work is done.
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
    ihlRemoveTemporaryFiles();
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // when the handler returns. The removal has to come first, as nothing runs afterwards.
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
        // Holds back other signals during the cleanup, so a SIGTERM right after Ctrl-C does not
        // interrupt the removal in this thread.
        sigfillset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

// Checks the number of files, plans the jobs, runs them on a shared pool and reports at the end.
// Returns 2 when the command line is at fault, 1 when a conversion failed and 0 otherwise.
int commandConvert(const Options &options, Command command) {
    const char *help = command == Command::Decode ? DECODE_HELP : ENCODE_HELP;
    const bool batch = !options.outputDir.empty();
    // A batch needs at least one input; without -o there must be exactly one input and one output.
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

    // Kept to terminals, because the carriage returns would clutter a log file.
    const bool showProgress = jobs.size() > 1 && isatty(STDERR_FILENO);
    const int threads = options.jobs > 0 ? options.jobs : workerPoolDefaultSize();
    // One pool for the whole batch: its workers compress and decode for
    // every file, so the thread count stays the knob's however many files.
    WorkerPool *pool = workerPoolCreate(threads);
    // The callback captures locals by reference and the pool is destroyed right after, so runJobs
    // must be done with both when it returns.
    runJobs(&jobs, threads, command, options.threshold, options.dpi, pool, [&](size_t finished, size_t total) {
        if (!showProgress) return;
        // The carriage return makes each count overwrite the last; the newline after the run ends
        // that line before failures are listed.
        fprintf(stderr, "\r%zu of %zu done", finished, total);
        fflush(stderr);
    });
    workerPoolDestroy(pool);
    if (showProgress) fputc('\n', stderr);

    size_t failed = 0;
    // Reported after the run and in the order of the job list, so messages neither depend on which
    // thread finished first nor break into the progress line.
    for (const ConvertJob &job : jobs) {
        if (job.outcome.ok) continue;
        ++failed;
        fprintf(stderr, "%s: %s\n", job.in.c_str(), job.outcome.message.c_str());
    }
    // With 5 jobs of which 2 failed this prints "3 converted, 2 failed", and the exit status is 1.
    if (jobs.size() > 1) fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

// Sorts out the command line in steps, with status 2 for each kind of misuse, then hands over to
// the command, whose result becomes the exit status.
int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        // Help that was asked for goes to stdout with status 0; the same text for a missing
        // command goes to stderr with status 2.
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
    // Skips the program's name and the command, so parseOptions sees the options and files alone.
    if (!parseOptions(argc - 2, argv + 2, &options, &error)) {
        fprintf(stderr, "ingrrle %s: %s\n", command.c_str(), error.c_str());
        return 2;
    }
    // Comes before the commands check their files, so "decode --help" works without any.
    if (options.help) {
        fputs(command == "info" ? INFO_HELP : command == "decode" ? DECODE_HELP : ENCODE_HELP, stdout);
        return 0;
    }
    // Nonzero means the option was given, since parseOptions accepts no value below 1.
    if (options.dpi != 0 && command != "decode") {
        fprintf(stderr, "ingrrle %s: --dpi is an option of decode\n", command.c_str());
        return 2;
    }
    if (command == "info") return commandInfo(options);
    // Done before any conversion starts, so the handlers are in place before there are temporary
    // files to remove. info converts nothing and keeps the default handling.
    installSignalHandlers();
    return commandConvert(options, command == "decode" ? Command::Decode : Command::Encode);
}
