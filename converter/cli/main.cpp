// ingrrle: a converter between Intergraph type-9 raster files and PNG, TIFF
// and PBM, and from them to PDF. The command line only: the formats and
// conversions are the converter library's, which reads and writes
// Intergraph files through the host layer, over the module's entry points
// and the stand-in kernel, as the toolkit would.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "converter/cli/console.h"
#include "converter/codecs/codecs.h"
#include "converter/batch.h"
#include "converter/batch_report.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/json_text.h"
#include "converter/tree_inputs.h"
#include "bridge/ingrrle_host.h"
#include "platform/platform_files.h"

namespace {

const char *const USAGE =
    "usage: ingrrle info [--json] FILE...\n"
    "       ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle encode [options] IN.(png|tif|pbm|pgm|ppm|pam) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "       ingrrle --version\n"
    "A FILE or IN of - is standard input, an OUT of - standard output.\n"
    "Run 'ingrrle COMMAND --help' for a command's options.\n";

const char *const INFO_HELP =
    "usage: ingrrle info [--json] FILE...\n"
    "Probes each file and prints its width, height, bits per pixel, image size,\n"
    "compression, resolution (where it has one), scanline orientation (as\n"
    "stored; never applied), tiles and, where the matrix places the image, its\n"
    "origin and pixel size, one line per file. decode converts such files to\n"
    "PNG, TIFF, PBM or PDF. A FILE of - is standard input.\n"
    "  --json          one JSON array, one object per file\n"
    "Exit status 1 if any file is refused.\n";

// The options decode and encode share for batches and their outputs.
#define BATCH_OPTIONS_HELP                                                        \
    "  -r              walk folders among the inputs, mirroring their trees\n"   \
    "                  under -o DIR; symbolic links to folders are not followed\n" \
    "  --skip-existing leave out an input whose output exists already\n"         \
    "  --update        leave out an input whose output is not older than it\n"  \
    "  --report FILE   append one JSON line per input to FILE: status, reason,\n" \
    "                  size, resolution, the output's size and SHA-256\n"       \
    "  --invert        swap foreground and background\n"

const char *const DECODE_HELP =
    "usage: ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle decode [options] IN.rle... SET.(pdf|tif)\n"
    "Converts Intergraph type-9 files to 1-bit images: foreground black,\n"
    "background white. Inputs are recognised by their content; the output\n"
    "format comes from the output's name. The file's resolution goes into PNG\n"
    "(pHYs) and TIFF (XResolution, YResolution); PBM has no place for it. Each\n"
    "sheet is a PDF page the image's size at its resolution (300 dpi when the\n"
    "file has none); several inputs into one PDF or TIFF make a set of sheets,\n"
    "one page per input in the order given. A file whose matrix places the\n"
    "image gives a GeoTIFF. IN of - reads standard input, OUT of - writes\n"
    "standard output.\n"
    "  -o DIR          write each input to DIR/NAME.FORMAT\n"
    "  --format F      png (default), tif, pbm or pdf, with -o or an OUT of -\n"
    "  --preview N     a greyscale PNG preview instead, its longer side N\n"
    "                  pixels, reduced by area averaging (never enlarged)\n"
    "  --world-file    beside a PNG or PBM output, NAME.wld placing it as the\n"
    "                  file's matrix does\n"
    "  --no-georef     leave the georeferencing out: no GeoTIFF tags\n"
    "  --dpi N         take the image as N dots per inch, 1 to 100000, whatever\n"
    "                  the file says: the resolution written to PNG and TIFF,\n"
    "                  the page size of a PDF\n"
    "  -j N            N files at a time, 1 to 256 (default: the cores the\n"
    "                  process may use), on one pool of N + 1 worker threads\n"
    "                  that also decodes them in bands and codes TIFF, PNG, PDF\n"
    "  --max-pixels N  refuse tiled files of more than N pixels (default\n"
    "                  " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at 600 dpi; 0: no limit)\n"
    BATCH_OPTIONS_HELP
    "  -q, --quiet     errors only: no progress line, no summary\n"
    "  -v, --verbose   name each file as it is converted\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.(png|tif|pbm|pgm|ppm|pam) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts PNG, TIFF, PBM, PGM, PPM and PAM images (recognised by their\n"
    "content) to Intergraph type-9 files. 1-bit images are taken as\n"
    "they are; grey, colour and palette images by luminance, with pixels\n"
    "darker than the threshold black and transparency laid on white. The\n"
    "resolution of a PNG (pHYs) or TIFF (XResolution) is kept; an input without\n"
    "one gives a file without one. The georeferencing of a GeoTIFF, or of a\n"
    "world file beside the input (NAME.pgw, NAME.tfw, NAME.wld, ...), goes into\n"
    "the header's matrix. IN of - reads standard input, OUT of - writes\n"
    "standard output.\n"
    "  -o DIR          write each input to DIR/NAME.rle\n"
    "  --no-georef     leave the georeferencing out: an identity matrix\n"
    "  --threshold N   0 to 256, default 128 (mid-grey)\n"
    "  --page N        the page of a multi-page TIFF to encode (one of several\n"
    "                  is refused without it, or --all-pages)\n"
    "  --all-pages     encode each page of a multi-page TIFF, OUT-1.rle, OUT-2.rle...\n"
    "  --dpi N         store N dots per inch, 1 to " IHL_TEXT(IHL_MAX_STORED_DPI) ", whatever the input says\n"
    "  -j N            N files at a time, 1 to 256 (default: the cores the\n"
    "                  process may use), on one pool of N + 1 worker threads\n"
    "                  that also decodes TIFF ahead and saves them in bands\n"
    "  --max-pixels N  refuse images that must be decoded whole (interlaced PNG;\n"
    "                  TIFF in tiles or planes, or of other than 1 or 8 bits) of\n"
    "                  more than N pixels (default " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at\n"
    "                  600 dpi; 0: no limit)\n"
    BATCH_OPTIONS_HELP
    "  -q, --quiet     errors only: no progress line, no summary\n"
    "  -v, --verbose   name each file as it is converted\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

// The host layer keeps up to this many outputs under way at once: the most
// files converted at once (-j), each with its output.
const int MOST_OUTPUTS_UNDER_WAY = 256;

// The name that stands for standard input and output on the command line,
// and how messages name them.
const char *const STANDARD_STREAM = "-";
const char *const STANDARD_INPUT_NAME = "standard input";
const char *const STANDARD_OUTPUT_NAME = "standard output";

enum class CommandName { None, Info, Decode, Encode };

struct Options {
    CommandName command = CommandName::None;
    std::string outputDir;
    std::string format;  // empty: the output's name says it (png with -o or -)
    int threshold = 128;
    int dpi = 0;  // 0: the file's own
    int jobs = 0;
    int64_t maxPixels = IHL_DEFAULT_MAX_PIXELS;
    bool json = false;
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    bool recursive = false;     // -r: folders among the inputs walked
    bool skipExisting = false;  // outputs already there left as they are
    bool update = false;        // outputs not older than their inputs left as they are
    bool invert = false;
    std::string report;  // --report FILE: JSON Lines, one per input
    int page = 0;        // encode --page N: the page of a multi-page TIFF
    int preview = 0;     // decode --preview N: a greyscale PNG, longer side N
    bool allPages = false;
    bool worldFile = false;
    bool noGeoreferencing = false;
    std::vector<std::string> files;
};

const char *commandVerb(CommandName command) {
    return command == CommandName::Info ? "info" : command == CommandName::Decode ? "decode" : "encode";
}

const char *commandHelp(CommandName command) {
    return command == CommandName::Info ? INFO_HELP : command == CommandName::Decode ? DECODE_HELP : ENCODE_HELP;
}

// ---- The command line -------------------------------------------------------

// A whole number from low to high, with the message today's users know.
CLI::Validator numberFrom(const std::string &name, int low, int high) {
    const std::string message = name + " must be a number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            char *end = nullptr;
            errno = 0;
            const long n = strtol(text.c_str(), &end, 10);
            const bool whole = !text.empty() && *end == '\0' && errno == 0;
            return whole && n >= low && n <= high ? std::string() : message;
        },
        "N");
}

// A count of pixels: 0 (no limit) to 10^18, so that any product of two
// image sides can be compared with it.
CLI::Validator pixelCount(const std::string &name) {
    const std::string message = name + " must be a whole number from 0 (no limit) to 10^18";
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            char *end = nullptr;
            errno = 0;
            const long long n = strtoll(text.c_str(), &end, 10);
            const bool whole = !text.empty() && *end == '\0' && errno == 0;
            return whole && n >= 0 && n <= 1000000000000000000LL ? std::string() : message;
        },
        "N");
}

CLI::Validator oneOf(const std::string &name, const std::vector<std::string> &choices, const std::string &listed) {
    const std::string message = name + " must be " + listed;
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            return std::find(choices.begin(), choices.end(), text) != choices.end() ? std::string() : message;
        },
        "F");
}

// CLI11's help is replaced by the texts above, so that each command's help
// reads as written; -h and --help are plain flags.
CLI::App *addCommand(CLI::App *app, const char *name, Options *options) {
    CLI::App *command = app->add_subcommand(name);
    command->set_help_flag();
    command->add_flag("-h,--help", options->help);
    command->add_option("files", options->files);
    command->allow_extras();  // unknown options, reported below as today
    return command;
}

void addConversionOptions(CLI::App *command, Options *options, int maxDpi) {
    command->add_option("-o", options->outputDir);
    command->add_option("--dpi", options->dpi)->check(numberFrom("--dpi", 1, maxDpi));
    command->add_option("-j", options->jobs)->check(numberFrom("-j", 1, MOST_OUTPUTS_UNDER_WAY));
    command->add_option("--max-pixels", options->maxPixels)->check(pixelCount("--max-pixels"));
    CLI::Option *quiet = command->add_flag("-q,--quiet", options->quiet);
    command->add_flag("-v,--verbose", options->verbose)->excludes(quiet);
    command->add_flag("-r", options->recursive);
    command->add_flag("--skip-existing", options->skipExisting);
    command->add_flag("--update", options->update);
    command->add_option("--report", options->report);
    command->add_flag("--invert", options->invert);
    command->add_flag("--no-georef", options->noGeoreferencing);
}

// CLI11's message, in the words the converter has always used where they
// are better: validators say the whole sentence themselves.
std::string describeParseError(const CLI::ParseError &error) {
    std::string text = error.what();
    const size_t colon = text.find(": ");
    if (error.get_name() == "ValidationError" && colon != std::string::npos) return text.substr(colon + 2);
    if (error.get_name() == "ArgumentMismatch" && colon != std::string::npos) {
        return text.substr(0, colon) + " needs a value";
    }
    return text;
}

// The first argument CLI11 left over that looks like an option; empty if none.
std::string unknownOption(const std::vector<std::string> &extras) {
    for (const std::string &extra : extras) {
        if (extra != "--" && extra.size() > 1 && extra[0] == '-') return extra;
    }
    return "";
}

// Parses the command line into *options; -1 to go on, else the exit status
// (after printing the usage, help, version or error).
int parseCommandLine(int argc, char **argv, Options *options) {
    CLI::App app("", "ingrrle");
    // Options are -x and --xx on Windows too: /x there is a path (CLI11's
    // default on Windows takes it for an option), and the commands take
    // the options Linux takes.
    app.allow_windows_style_options(false);
    app.set_help_flag();
    app.add_flag("-h,--help", options->help);
    app.add_flag("--version", options->version);
    app.allow_extras();
    // An option given twice: the last one counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::App *info = addCommand(&app, "info", options);
    info->add_flag("--json", options->json);
    CLI::App *decode = addCommand(&app, "decode", options);
    addConversionOptions(decode, options, 100000);
    decode->add_option("--preview", options->preview)->check(numberFrom("--preview", 1, 65535));
    decode->add_option("--format", options->format)
        ->check(oneOf("--format", {"png", "tif", "pbm", "pdf"}, "png, tif, pbm or pdf"));
    decode->add_flag("--world-file", options->worldFile);
    CLI::App *encode = addCommand(&app, "encode", options);
    addConversionOptions(encode, options, IHL_MAX_STORED_DPI);
    encode->add_option("--threshold", options->threshold)->check(numberFrom("--threshold", 0, 256));
    CLI::Option *page = encode->add_option("--page", options->page)->check(numberFrom("--page", 1, 65535));
    encode->add_flag("--all-pages", options->allPages)->excludes(page);

    const std::string verb = argc > 1 ? argv[1] : "";
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const bool known = verb == "info" || verb == "decode" || verb == "encode";
        fprintf(stderr, "ingrrle%s%s: %s\n", known ? " " : "", known ? verb.c_str() : "",
                describeParseError(error).c_str());
        return 2;
    }
    options->command = info->parsed() ? CommandName::Info
                       : decode->parsed() ? CommandName::Decode
                       : encode->parsed() ? CommandName::Encode
                                          : CommandName::None;
    if (options->command == CommandName::None) {
        if (options->version) {
            printf("ingrrle %s\n", INGRRLE_VERSION);
            return 0;
        }
        if (options->help) {
            fputs(USAGE, stdout);
            return 0;
        }
        const std::vector<std::string> extras = app.remaining();
        if (extras.empty()) {
            fprintf(stderr, "ingrrle: no command given (info, decode or encode)\n%s", USAGE);
        } else if (!unknownOption(extras).empty()) {
            fprintf(stderr, "ingrrle: unknown option %s\n%s", unknownOption(extras).c_str(), USAGE);
        } else {
            fprintf(stderr, "ingrrle: unknown command '%s'\n%s", extras[0].c_str(), USAGE);
        }
        return 2;
    }
    CLI::App *command = options->command == CommandName::Info     ? info
                        : options->command == CommandName::Decode ? decode
                                                                  : encode;
    const std::string unknown = unknownOption(command->remaining());
    if (!unknown.empty()) {
        fprintf(stderr, "ingrrle %s: unknown option %s\n", commandVerb(options->command), unknown.c_str());
        return 2;
    }
    if (options->help) {
        fputs(commandHelp(options->command), stdout);
        return 0;
    }
    return -1;
}

// ---- Standard input and output ------------------------------------------

// A scratch file through the host layer, mode 0600 in $TMPDIR (or /tmp),
// gone with the process however it ends.
bool createScratchFile(IhlOutput *scratch, std::string *error) {
    IhlError failure;
    if (ihlScratchCreate(scratch, &failure) == IHL_OK) return true;
    *error = failure.message;
    return false;
}

bool copyAll(int from, int to, std::string *error, const char *readName, const char *writeName) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::string(readName) + ": cannot read: " + strerror(errno);
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                *error = std::string(writeName) + ": cannot write: " + strerror(put < 0 ? errno : ENOSPC);
                return false;
            }
            done += put;
        }
    }
}

// Standard input as a file the module and the image readers can open and
// seek in: a scratch copy, removed by releaseStandardInput.
struct StandardInput {
    IhlOutput spool;
    bool spooled = false;
};

bool spoolStandardInput(StandardInput *input, std::string *error) {
    if (input->spooled) return true;  // named twice: the one copy serves both
    if (!createScratchFile(&input->spool, error)) return false;
    input->spooled = true;
    return copyAll(STDIN_FILENO, input->spool.fd, error, STANDARD_INPUT_NAME, "the spool file");
}

void releaseStandardInput(StandardInput *input) {
    if (input->spooled) ihlOutputDiscard(&input->spool);
    input->spooled = false;
}

// The path a named input is read from: the spool for standard input.
bool inputPath(const std::string &name, StandardInput *input, std::string *path, std::string *error) {
    if (name != STANDARD_STREAM) {
        *path = name;
        return true;
    }
    if (!spoolStandardInput(input, error)) return false;
    *path = input->spool.tempPath;
    return true;
}

// How a path appears in messages: standard input by that name.
std::string shownName(const std::string &path, const StandardInput &input) {
    return input.spooled && path == input.spool.tempPath ? STANDARD_INPUT_NAME : path;
}

// ---- info ----------------------------------------------------------------

// Standard input as info reads it: only as far as the probe asks, kept in
// memory (up to a bound) so that the probe may go back, never spooled whole.
struct StandardInputHead {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool ended = false;
    int readErrno = 0;
};

// Far more than any header and tile directory the probe reads.
const size_t STANDARD_INPUT_HEAD_LIMIT = 16 * 1024 * 1024;

int64_t readStandardInputHead(void *user, void *buffer, int64_t count) {
    StandardInputHead *head = static_cast<StandardInputHead *>(user);
    const uint64_t wanted = static_cast<uint64_t>(head->position) + static_cast<uint64_t>(count);
    if (wanted > STANDARD_INPUT_HEAD_LIMIT) return -1;
    uint8_t chunk[64 * 1024];
    while (!head->ended && head->bytes.size() < wanted) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            head->readErrno = errno;
            return -1;
        }
        if (got == 0) head->ended = true;
        head->bytes.insert(head->bytes.end(), chunk, chunk + got);
    }
    const int64_t available = static_cast<int64_t>(head->bytes.size()) - head->position;
    const int64_t n = available < count ? (available > 0 ? available : 0) : count;
    if (n > 0) memcpy(buffer, head->bytes.data() + head->position, static_cast<size_t>(n));
    head->position += n;
    return n;
}

int32_t seekStandardInputHead(void *user, int64_t offset) {
    static_cast<StandardInputHead *>(user)->position = offset;
    return offset < 0 ? -1 : 0;
}

// A regular file as standard input is probed as the file it is; a pipe
// through the bounded buffer, without a size (so without the check of the
// height against it, which decode still makes).
Outcome probeStandardInput(StandardInputHead *head, IhlInfo *info) {
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        return probeFile("/dev/stdin", info);
    }
    head->position = 0;
    const IhlStream stream = {head, readStandardInputHead, nullptr, seekStandardInputHead, nullptr};
    IhlError error;
    Outcome outcome;
    if (ihlProbeStream(&stream, info, &error) == IHL_OK) return outcome;
    outcome.ok = false;
    outcome.message = head->readErrno != 0 ? std::string("cannot read: ") + strerror(head->readErrno) : error.message;
    if (head->ended && head->bytes.empty()) outcome.message = "is empty";
    return outcome;
}

// What the type-9 data is called, as the module names it.
const char *const COMPRESSION_NAME = "Run Length";

// As the toolkit's probe reports it: rows padded to 4 bytes.
int64_t imageSize(const IhlInfo &info) { return (static_cast<int64_t>(info.width) + 31) / 32 * 4 * info.height; }

JsonValue infoEntry(const std::string &file, const Outcome &outcome, const IhlInfo &info) {
    JsonValue entry = JsonValue::object();
    addFileMember(&entry, file);
    entry["ok"] = outcome.ok;
    if (!outcome.ok) {
        entry["error"] = outcome.message;
        return entry;
    }
    entry["width"] = info.width;
    entry["height"] = info.height;
    entry["bitsPerPixel"] = 1;
    entry["imageSize"] = imageSize(info);
    entry["compression"] = COMPRESSION_NAME;
    // The header stores whole dots per inch: shown as the whole number it is.
    if (info.dpi > 0 && info.dpi == static_cast<int32_t>(info.dpi)) {
        entry["dpi"] = static_cast<int32_t>(info.dpi);
    } else {
        entry["dpi"] = info.dpi > 0 ? JsonValue(info.dpi) : JsonValue(nullptr);
    }
    entry["orientation"] = info.orientation;
    const char *name = ihlOrientationName(info.orientation);
    entry["orientationName"] = name != nullptr ? JsonValue(name) : JsonValue(nullptr);
    if (info.tileSize > 0) {
        entry["tileSize"] = info.tileSize;
        entry["tilesAcross"] = info.tilesAcross;
        entry["tilesDown"] = info.tilesDown;
    }
    if (info.hasGeoTransform) {
        JsonValue geoTransform = JsonValue::array();
        for (double value : info.geoTransform) geoTransform.push_back(value);
        entry["geotransform"] = geoTransform;
    } else {
        entry["geotransform"] = nullptr;
    }
    return entry;
}

void printInfoLine(const std::string &file, const IhlInfo &info) {
    printf("%s: %d x %d, 1 bit, image size %lld, %s", file.c_str(), info.width, info.height,
           static_cast<long long>(imageSize(info)), COMPRESSION_NAME);
    if (info.dpi > 0) printf(", %g dpi", info.dpi);
    const char *name = ihlOrientationName(info.orientation);
    printf(", orientation %d (%s)", info.orientation, name != nullptr ? name : "not one the format defines");
    if (info.tileSize > 0) printf(", tiled, %d x %d tiles of %d pixels", info.tilesAcross, info.tilesDown, info.tileSize);
    if (info.hasGeoTransform) {
        // As gdalinfo says it: the outer corner of the first pixel, and the
        // steps along a row and down a column.
        const double *gt = info.geoTransform;
        printf(", origin (%.15g, %.15g), pixel size (%.15g, %.15g)", gt[0], gt[3], gt[1], gt[5]);
        if (gt[2] != 0 || gt[4] != 0) printf(", rotation (%.15g, %.15g)", gt[2], gt[4]);
    }
    printf("\n");
}

// A usage error: what is wrong, in one line, then the help that shows how.
int usageError(const char *verb, const std::string &what, const char *help) {
    fprintf(stderr, "ingrrle%s%s: %s\n%s", verb[0] != '\0' ? " " : "", verb, what.c_str(), help);
    return 2;
}

int commandInfo(const Options &options) {
    if (options.files.empty()) return usageError("info", "no file given", INFO_HELP);
    int status = 0;
    StandardInputHead standardInput;
    // The array's entries are printed as each file is probed, one line
    // each, so that memory does not grow with the number of files.
    if (options.json) printf("[");
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string &file = options.files[i];
        IhlInfo info;
        memset(&info, 0, sizeof info);
        const bool standard = file == STANDARD_STREAM;
        const Outcome outcome = standard ? probeStandardInput(&standardInput, &info) : probeFile(file, &info);
        const std::string shown = standard ? STANDARD_INPUT_NAME : file;
        if (!outcome.ok) status = 1;
        if (options.json) {
            printf("%s\n  %s", i == 0 ? "" : ",", jsonText(infoEntry(shown, outcome, info)).c_str());
        } else if (outcome.ok) {
            printInfoLine(shown, info);
        } else {
            fprintf(stderr, "%s: %s\n", shown.c_str(), outcome.message.c_str());
        }
    }
    if (options.json) printf("\n]\n");
    return status;
}

// ---- decode and encode ------------------------------------------------------

const ImageFormat *formatNamed(const std::string &name) {
    const std::string probe = "x." + name;
    return formatForOutputName(probe);
}

// The format a decode writes: the output's name says it; --format says it
// for -o and standard output, and must not contradict a name.
bool decodeFormat(const Options &options, const std::string &out, const ImageFormat **format, std::string *error) {
    const ImageFormat *asked = options.format.empty() ? nullptr : formatNamed(options.format);
    if (!options.outputDir.empty() || out == STANDARD_STREAM) {
        *format = asked != nullptr ? asked : &PNG_FORMAT;
        return true;
    }
    *format = formatForOutputName(out);
    // A name with no image extension (a device, a FIFO, /dev/stdout) takes
    // the format --format names.
    if (*format == nullptr && asked != nullptr && lowerExtension(out).empty()) *format = asked;
    if (*format == nullptr) {
        *error = "ingrrle decode: " + out + ": the output must end in .png, .tif, .tiff, .pbm or .pdf\n";
        return false;
    }
    if (asked != nullptr && asked != *format) {
        *error = "ingrrle decode: " + out + ": the name says " + (*format)->extension + ", --format says " +
                 options.format + "\n";
        return false;
    }
    return true;
}

bool isFolder(const std::string &path) { return platformPathKind(path.c_str()) == PLATFORM_FOLDER; }

// The jobs of one folder's tree (-r), mirrored under -o DIR. A file or
// folder that could not be read is a job refused with its reason, so that
// it is told and counted as failed.
void planTreeJobs(const Options &options, Command command, const std::string &root, const std::string &extension,
                  std::vector<ConvertJob> *jobs) {
    TreeWalk walk;
    walkInputTree(root, command == Command::Decode ? decodeTakes : encodeTakes, &walk);
    for (const std::string &note : walk.notes) {
        if (!options.quiet) fprintf(stderr, "%s\n", note.c_str());
    }
    for (const TreeInput &input : walk.inputs) {
        ConvertJob job;
        job.in = input.path;
        if (input.problem.empty()) {
            job.out = treeOutputPath(options.outputDir, input.folder, input.path, extension);
        } else {
            job.refused = true;
            job.outcome.ok = false;
            job.outcome.message = input.problem;
        }
        jobs->push_back(job);
    }
}

// A set of sheets, IN... OUT: one job per input, all to the one output,
// which must be of a format with pages.
bool planSet(const Options &options, std::vector<ConvertJob> *jobs, std::string *error) {
    const std::string &out = options.files.back();
    const ImageFormat *format = nullptr;
    if (!decodeFormat(options, out, &format, error)) return false;
    if (format->nextPage == nullptr || out == STANDARD_STREAM) {
        *error = "ingrrle decode: several inputs go to -o DIR, or as a set of sheets to one output named .pdf or "
                 ".tif, not " + out + "\n";
        return false;
    }
    for (size_t i = 0; i + 1 < options.files.size(); ++i) {
        if (options.files[i] == STANDARD_STREAM) {
            *error = "ingrrle decode: standard input (-) cannot be a sheet of a set; name the files\n";
            return false;
        }
        ConvertJob job;
        job.in = options.files[i];
        job.out = out;
        jobs->push_back(job);
    }
    return true;
}

// A world file is asked for where it can go: beside a PNG or PBM file.
bool worldFileFits(const Options &options, const std::string &out, const ImageFormat *format, std::string *error) {
    if (!options.worldFile) return true;
    if (options.noGeoreferencing) {
        *error = "ingrrle decode: --world-file and --no-georef ask for opposite things\n";
    } else if (out == STANDARD_STREAM) {
        *error = "ingrrle decode: --world-file needs an output file to put NAME.wld beside, not standard output\n";
    } else if (!formatTakesWorldFile(format)) {
        *error = std::string("ingrrle decode: --world-file is for PNG and PBM outputs; ") + format->name +
                 (format == &TIFF_FORMAT ? " carries the georeferencing in its GeoTIFF tags\n" : " has no use for one\n");
    }
    return error->empty();
}

// The settings every conversion of a command line shares.
ConvertSettings settingsFor(const Options &options) {
    ConvertSettings settings;
    settings.threshold = options.threshold;
    settings.dpi = options.dpi;
    settings.georeferencing = !options.noGeoreferencing;
    settings.worldFile = options.worldFile;
    settings.maxPixels = options.maxPixels;
    settings.invert = options.invert;
    settings.previewSide = options.preview;
    return settings;
}

// The jobs of a command line; false with a usage message (status 2) when
// the outputs asked for cannot be written as asked.
bool planJobs(const Options &options, Command command, std::vector<ConvertJob> *jobs, std::string *error) {
    const char *verb = command == Command::Decode ? "decode" : "encode";
    if (options.recursive && options.outputDir.empty()) {
        *error = std::string("ingrrle ") + verb + ": -r needs -o DIR, where the trees are mirrored\n";
        return false;
    }
    if (!options.outputDir.empty()) {
        const ImageFormat *format = &PNG_FORMAT;
        if (command == Command::Decode && !decodeFormat(options, "", &format, error)) return false;
        if (command == Command::Decode && !worldFileFits(options, "", format, error)) return false;
        const std::string extension = command == Command::Decode ? format->extension : "rle";
        for (const std::string &in : options.files) {
            if (in == STANDARD_STREAM) {
                *error = std::string("ingrrle ") + verb + ": standard input (-) has no name to write to " +
                         options.outputDir + " under; give an output file or - instead of -o\n";
                return false;
            }
            if (options.recursive && isFolder(in)) {
                planTreeJobs(options, command, in, extension, jobs);
                continue;
            }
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
    if (options.files.size() > 2) return planSet(options, jobs, error);
    ConvertJob job;
    job.in = options.files[0];
    job.out = options.files[1];
    const ImageFormat *format = nullptr;
    if (command == Command::Decode && !decodeFormat(options, job.out, &format, error)) return false;
    if (command == Command::Decode && !worldFileFits(options, job.out, format, error)) return false;
    job.format = format;
    if (command == Command::Encode && job.out != STANDARD_STREAM) {
        const std::string refusal = encodeOutputNameRefusal(job.out);
        if (!refusal.empty()) {
            *error = "ingrrle encode: " + refusal + "\n";
            return false;
        }
    }
    if (job.out == STANDARD_STREAM && isTerminal(STDOUT_FILENO)) {
        *error = std::string("ingrrle ") + verb + ": standard output is a terminal; send it to a file or a pipe\n";
        return false;
    }
    jobs->push_back(job);
    return true;
}

}  // namespace

namespace {

// A batch's counts so far, for the summary printed when a signal ends it.
// The handler can only reach what is static; the counts are lock-free
// atomics, which it may read.
struct BatchTally {
    std::atomic<size_t> converted{0}, failed{0}, skipped{0};
    std::atomic<bool> progressShown{false};  // a progress line to end first
    bool summary = false;
    BatchWatch watch;
};
std::atomic<BatchTally *> interruptedTally{nullptr};

// How long an interruption waits for the jobs under way to be told.
constexpr int SETTLE_WAIT_MS = 1000;

// Appends n in decimal; only what a signal handler may call.
size_t appendNumber(char *text, size_t at, size_t n) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) text[at++] = digits[--count];
    return at;
}

size_t appendText(char *text, size_t at, const char *words) {
    while (*words != '\0') text[at++] = *words++;
    return at;
}

// "N converted, M failed, K skipped", and ", interrupted" after a signal.
size_t formatSummary(char *text, size_t converted, size_t failed, size_t skipped, bool interrupted) {
    size_t at = appendNumber(text, 0, converted);
    at = appendNumber(text, appendText(text, at, " converted, "), failed);
    at = appendNumber(text, appendText(text, at, " failed, "), skipped);
    at = appendText(text, at, interrupted ? " skipped, interrupted\n" : " skipped\n");
    return at;
}

}  // namespace

void stopInterruptedBatch() {
    BatchTally *tally = interruptedTally.load();
    if (tally != nullptr) tally->watch.stop.store(true);
}

void settleInterruptedBatch() {
    BatchTally *tally = interruptedTally.load();
    if (tally == nullptr) return;
    // A job whose output went into place before the sweep is told and
    // reported within moments; one still converting cannot be moved into
    // place any more, and is not waited for long.
    const struct timespec millisecond = {0, 1000000};
    for (int waited = 0; waited < SETTLE_WAIT_MS && tally->watch.busy.load() > 0; ++waited) {
        nanosleep(&millisecond, nullptr);
    }
}

void writeInterruptedSummary() {
    BatchTally *tally = interruptedTally.load();
    if (tally == nullptr || !tally->summary) return;
    char text[128];
    size_t at = tally->progressShown.load() ? appendText(text, 0, "\n") : 0;
    at += formatSummary(text + at, tally->converted.load(), tally->failed.load(), tally->skipped.load(), true);
    ssize_t ignored = write(STDERR_FILENO, text, at);
    (void)ignored;
}

#if !defined(_WIN32)
namespace {

// Ctrl-C, Ctrl-\ (SIGQUIT), a batch system's SIGTERM, a closed terminal or
// a reader of our standard output gone away: the temporary files go,
// outputs already in place stay, and the signal ends the process as it
// would have (SA_RESETHAND has put back its default action). The sweep
// stops new outputs, so the batch may run out of work before the handler's
// thread re-raises: the flags let the main thread end the same way, once
// the sweep is done, instead of exiting with a status of its own.
std::atomic<int> endingSignal{0};
std::atomic<bool> sweepDone{false};

void onTerminatingSignal(int signalNumber) {
    endingSignal.store(signalNumber);
    stopInterruptedBatch();
    ihlRemoveTemporaryFiles();
    if (signalNumber != SIGPIPE) {
        settleInterruptedBatch();
        writeInterruptedSummary();
    }
    sweepDone.store(true);
    raise(signalNumber);
}

}  // namespace

// Where the program would end or report: a signal being handled ends it.
void endAsSignalled() {
    const int signalNumber = endingSignal.load();
    if (signalNumber == 0) return;
    while (!sweepDone.load()) {
        const struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    raise(signalNumber);
}

namespace {

void installSignalHandlers() {
    // A write past the file-size limit (ulimit -f) fails as "File too large"
    // instead of killing the process in the middle of a file.
    signal(SIGXFSZ, SIG_IGN);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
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

}  // namespace

void installInterruptCleanup() {
    installSignalHandlers();
}

bool isTerminal(int fd) {
    return isatty(fd) != 0;
}
#endif

namespace {

// The one conversion whose output is standard output: straight to it where
// the writer only appends, through a spool copied to it otherwise.
Outcome convertToStandardOutput(const Options &options, const ConvertSettings &settings, Command command,
                                const ConvertJob &job, WorkerPool *pool) {
    const char *const name = STANDARD_OUTPUT_NAME;
    const ImageFormat *format = &PNG_FORMAT;
    std::string error;
    if (command == Command::Decode) decodeFormat(options, job.out, &format, &error);
    const bool spool = command == Command::Encode || writerSeeks(format);
    IhlOutput scratch;
    Outcome outcome;
    if (spool && !createScratchFile(&scratch, &error)) {
        outcome.ok = false;
        outcome.message = error;
        return outcome;
    }
    const int fd = spool ? scratch.fd : STDOUT_FILENO;
    ConvertSettings own = settings;
    own.page = job.page;
    outcome = command == Command::Decode ? decodeToDescriptor(job.in, fd, format, name, own, pool)
                                         : encodeToDescriptor(job.in, fd, name, own, pool);
    if (outcome.ok && spool) {
        if (lseek(fd, 0, SEEK_SET) < 0 || !copyAll(fd, STDOUT_FILENO, &error, "the spool file", name)) {
            outcome.ok = false;
            outcome.message = error.empty() ? std::string(name) + ": " + strerror(errno) : error;
        }
    }
    if (spool) ihlOutputDiscard(&scratch);
    return outcome;
}

// What a run tells on standard error besides its errors.
struct Reporting {
    bool progress;  // the "N of M done" line, on a terminal
    bool perFile;   // -v
    bool summary;
};

Reporting reportingFor(const Options &options, size_t jobCount) {
    Reporting reporting;
    reporting.perFile = options.verbose;
    reporting.progress = !options.quiet && !options.verbose && jobCount > 1 && isTerminal(STDERR_FILENO);
    reporting.summary = !options.quiet && (jobCount > 1 || options.recursive);
    return reporting;
}

// Tells of a job as it finishes: its failure, or with -v its output; the
// progress line, where there is one, cleared first and drawn again after.
struct RunTelling {
    Reporting reporting;
    const StandardInput *standardInput;
    BatchTally *tally;
    BatchReport *report;  // null without --report
    bool reportFailed = false;
    size_t finished = 0, total = 0;
};

void drawProgress(const RunTelling &telling) {
    fprintf(stderr, "\r%zu of %zu done", telling.finished, telling.total);
    fflush(stderr);
    telling.tally->progressShown = true;
}

void tellFinished(RunTelling *telling, const ConvertJob &job) {
    const std::string shown = shownName(job.in, *telling->standardInput);
    const bool failed = !job.outcome.ok;
    if (failed || (telling->reporting.perFile && !job.skipped)) {
        if (telling->tally->progressShown) fputs("\r\033[K", stderr);
        if (failed) {
            fprintf(stderr, "%s: %s\n", shown.c_str(), job.outcome.message.c_str());
        } else {
            fprintf(stderr, "%s -> %s\n", shown.c_str(), job.out.c_str());
        }
        if (telling->tally->progressShown) drawProgress(*telling);
    }
    (job.skipped ? telling->tally->skipped : failed ? telling->tally->failed : telling->tally->converted)++;
    std::string error;
    if (telling->report != nullptr && !telling->reportFailed &&
        !writeReportLine(telling->report, job, shown, &error)) {
        telling->reportFailed = true;  // said once; the conversions go on
        fprintf(stderr, "%s\n", error.c_str());
    }
}

// The first refused job of a set, which refuses the set; jobs->size() if none.
size_t firstRefused(const std::vector<ConvertJob> &jobs) {
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].refused) return i;
    }
    return jobs.size();
}

// A set of sheets: one conversion of every input into one file, each input
// then told as converted, skipped (when the whole set was) or failed.
void runSet(const ConvertSettings &settings, std::vector<ConvertJob> *jobs, WorkerPool *pool,
            RunTelling *telling) {
    const bool skipped = std::all_of(jobs->begin(), jobs->end(), [](const ConvertJob &job) { return job.skipped; });
    size_t failedInput = firstRefused(*jobs);
    std::vector<PageSize> pages;
    Outcome outcome;
    if (failedInput < jobs->size()) {
        outcome = (*jobs)[failedInput].outcome;
    } else if (!skipped) {
        std::vector<std::string> ins;
        for (const ConvertJob &job : *jobs) ins.push_back(job.in);
        outcome = decodeSet(ins, (*jobs)[0].out, formatForOutputName((*jobs)[0].out), settings, pool, &failedInput,
                            &pages);
    }
    const size_t blamed = failedInput < jobs->size() ? failedInput : 0;  // the output's failure: told once
    for (size_t i = 0; i < jobs->size(); ++i) {
        ConvertJob &job = (*jobs)[i];
        job.skipped = skipped;
        if (skipped) {
            job.outcome = Outcome();
        } else if (outcome.ok) {
            job.outcome.ok = true;
            job.outcome.width = pages[i].width;
            job.outcome.height = pages[i].height;
            job.outcome.dpi = pages[i].dpi;
        } else if (i == blamed) {
            job.outcome = outcome;
        } else {
            job.outcome.ok = false;
            job.outcome.message = "not written: " + job.out + " is made only of every sheet, and " +
                                  (*jobs)[blamed].in + " failed";
        }
        telling->finished = i + 1;
        tellFinished(telling, job);
    }
}

// Several inputs and one output named: a set of sheets.
bool isSet(const Options &options) { return options.outputDir.empty() && options.files.size() > 2; }

void runPlannedJobs(const Options &options, Command command, std::vector<ConvertJob> *jobs, RunTelling *telling) {
    ConvertSettings settings = settingsFor(options);
    // A spooled standard input's name is ours, not the user's: nothing beside it.
    settings.worldFileBesideInput = !telling->standardInput->spooled;
    const int threads = options.jobs > 0 ? options.jobs : workerPoolDefaultSize();
    settings.threads = threads;
    // One pool for the process: its workers take the files, -j at a time,
    // and decode and compress for every one, so the thread count stays the
    // knob's however many files. One worker more than files, so that the
    // tasks of the files under way always have a thread.
    WorkerPool *pool = processWorkerPool(threads + 1);
    telling->total = jobs->size();
    if (jobs->size() == 1 && (*jobs)[0].out == STANDARD_STREAM) {
        ConvertJob &job = (*jobs)[0];
        job.outcome = convertToStandardOutput(options, settings, command, job, pool);
        job.out = STANDARD_OUTPUT_NAME;
        tellFinished(telling, job);
    } else if (isSet(options)) {
        runSet(settings, jobs, pool, telling);
    } else {
        // A file with its world file keeps two outputs under way.
        const int files = settings.worldFile ? std::min(threads, MOST_OUTPUTS_UNDER_WAY / 2) : threads;
        runJobs(jobs, files, command, settings, pool,
                [&](size_t finished, size_t) {
                    telling->finished = finished;
                    if (telling->reporting.progress) drawProgress(*telling);
                },
                [&](const ConvertJob &job) { tellFinished(telling, job); }, &telling->tally->watch);
        if (telling->tally->progressShown) fputc('\n', stderr);
        telling->tally->progressShown = false;
    }
}

// OUT with "-N" before its extension: scan.rle -> scan-2.rle.
std::string pageOutputPath(const std::string &out, int32_t page) {
    const size_t slash = out.find_last_of('/');
    const size_t dot = out.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    const std::string stem = hasExtension ? out.substr(0, dot) : out;
    return stem + "-" + std::to_string(page) + (hasExtension ? out.substr(dot) : "");
}

// --page N for every job, or --all-pages: one job per page of each input,
// OUT-1.rle, OUT-2.rle, ... An input whose pages cannot be counted stays one
// job, which then fails with the reason.
void planPages(const Options &options, std::vector<ConvertJob> *jobs) {
    if (options.page > 0) {
        for (ConvertJob &job : *jobs) job.page = options.page;
    }
    if (!options.allPages) return;
    std::vector<ConvertJob> pages;
    for (const ConvertJob &job : *jobs) {
        int32_t count = 0;
        if (job.refused || !countEncodePages(job.in, options.maxPixels, &count).ok) {
            pages.push_back(job);
            continue;
        }
        for (int32_t page = 1; page <= count; ++page) {
            ConvertJob one = job;
            one.page = page;
            one.out = pageOutputPath(job.out, page);
            pages.push_back(one);
        }
    }
    jobs->swap(pages);
}

// A preview is a PNG file of its own: not another format, not a page of a
// set, not standard output.
bool previewFits(const Options &options, const std::vector<ConvertJob> &jobs, std::string *error) {
    if (options.preview == 0) return true;
    for (const ConvertJob &job : jobs) {
        if (job.out == STANDARD_STREAM || isSet(options) || formatForOutputName(job.out) != &PNG_FORMAT) {
            *error = "ingrrle decode: --preview writes PNG files: name the output .png, or use -o DIR without "
                     "another --format\n";
            return false;
        }
    }
    return true;
}

SkipRule skipRuleFor(const Options &options) {
    return options.update ? SkipRule::Older : options.skipExisting ? SkipRule::Existing : SkipRule::None;
}

int commandConvert(const Options &options, Command command) {
    const char *help = command == Command::Decode ? DECODE_HELP : ENCODE_HELP;
    const char *verb = command == Command::Decode ? "decode" : "encode";
    const bool batch = !options.outputDir.empty();
    if (batch && options.files.empty()) return usageError(verb, "no input given", help);
    if (!batch && options.files.empty()) return usageError(verb, "no input and no output given", help);
    if (!batch && options.files.size() == 1) {
        return usageError(verb, "no output given for " + options.files[0] + " (IN OUT, or -o DIR IN...)", help);
    }
    // Several inputs and one output: a set of sheets, which decode makes
    // into a PDF or a TIFF.
    const ImageFormat *setFormat = formatForOutputName(options.files.back());
    const bool setWanted = command == Command::Decode && setFormat != nullptr && setFormat->nextPage != nullptr;
    if (!batch && options.files.size() > 2 && !setWanted) {
        return usageError(verb, std::to_string(options.files.size()) + " files given; without -o, give one input " +
                                    "and one output" +
                                    (command == Command::Decode ? ", or name the output .pdf or .tif for a set of sheets"
                                                                : ""),
                          help);
    }
    std::vector<ConvertJob> jobs;
    std::string error;
    if (!planJobs(options, command, &jobs, &error)) {
        fputs(error.c_str(), stderr);
        return 2;
    }
    if (!previewFits(options, jobs, &error)) {
        fputs(error.c_str(), stderr);
        return 2;
    }
    if (options.allPages && (jobs[0].in == STANDARD_STREAM || jobs[0].out == STANDARD_STREAM)) {
        fputs("ingrrle encode: --all-pages writes files of their own: name the input and the output\n", stderr);
        return 2;
    }
    planPages(options, &jobs);
    const std::string collisions = collidingOutputs(jobs);
    if (options.allPages && !collisions.empty()) {
        fprintf(stderr, "ingrrle encode: nothing was converted:\n%s", collisions.c_str());
        return 2;
    }
    // -o DIR and the folders of its mirrored trees are made once, before
    // anything is converted: a folder that cannot be made is one error, not
    // one per input. (A named output's folder must be there, as for cp.)
    if (batch && !createOutputFolders(jobs, &error)) {
        fprintf(stderr, "ingrrle %s: %s; nothing was converted\n", commandVerb(options.command), error.c_str());
        return 2;
    }
    BatchReport report;
    if (!options.report.empty() && !openBatchReport(options.report, &report, &error)) {
        fprintf(stderr, "ingrrle %s: %s; nothing was converted\n", commandVerb(options.command), error.c_str());
        return 2;
    }
    StandardInput standardInput;
    if (!jobs.empty() && jobs[0].in == STANDARD_STREAM) {
        if (!inputPath(jobs[0].in, &standardInput, &jobs[0].in, &error)) {
            releaseStandardInput(&standardInput);
            closeBatchReport(&report);
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    refuseOutputsThatAreInputs(&jobs, command == Command::Decode && options.worldFile);
    markSkippedJobs(&jobs, skipRuleFor(options));

    BatchTally tally;
    RunTelling telling;
    telling.reporting = reportingFor(options, jobs.size());
    telling.standardInput = &standardInput;
    telling.tally = &tally;
    telling.report = options.report.empty() ? nullptr : &report;
    tally.summary = telling.reporting.summary;
    interruptedTally = &tally;
    runPlannedJobs(options, command, &jobs, &telling);
    endAsSignalled();
    interruptedTally = nullptr;

    releaseStandardInput(&standardInput);
    closeBatchReport(&report);
    if (telling.reporting.summary) {
        char text[128];
        const size_t length = formatSummary(text, tally.converted, tally.failed, tally.skipped, false);
        fwrite(text, 1, length, stderr);
    }
    return tally.failed == 0 && !telling.reportFailed ? 0 : 1;
}

}  // namespace

int runCommandLine(int argc, char **argv) {
    if (argc < 2) return usageError("", "no command given (info, decode or encode)", USAGE);
    if (strcmp(argv[1], "help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    const int status = parseCommandLine(argc, argv, &options);
    if (status >= 0) return status;
    installInterruptCleanup();
    if (options.command == CommandName::Info) return commandInfo(options);
    return commandConvert(options, options.command == CommandName::Decode ? Command::Decode : Command::Encode);
}

#if !defined(_WIN32)
int main(int argc, char **argv) {
    return runCommandLine(argc, argv);
}
#endif
