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

#include "converter/codecs/codecs.h"
#include "converter/batch.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/json_text.h"
#include "bridge/ingrrle_host.h"

namespace {

const char *const USAGE =
    "usage: ingrrle info [--json] FILE...\n"
    "       ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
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

const char *const DECODE_HELP =
    "usage: ingrrle decode [options] IN.rle OUT.(png|tif|pbm|pdf)\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "Converts Intergraph type-9 files to 1-bit images: foreground black,\n"
    "background white. Inputs are recognised by their content; the output\n"
    "format comes from the output's name. The file's resolution goes into PNG\n"
    "(pHYs) and TIFF (XResolution, YResolution); PBM has no place for it. A PDF\n"
    "has one page, the image's size at its resolution (300 dpi when the file\n"
    "has none). A file whose matrix places the image gives a GeoTIFF. IN of -\n"
    "reads standard input, OUT of - writes standard output.\n"
    "  -o DIR          write each input to DIR/NAME.FORMAT\n"
    "  --format F      png (default), tif, pbm or pdf, with -o or an OUT of -\n"
    "  --world-file    beside a PNG or PBM output, NAME.wld placing it as the\n"
    "                  file's matrix does\n"
    "  --no-georef     leave the georeferencing out: no GeoTIFF tags\n"
    "  --dpi N         take the image as N dots per inch, 1 to 100000, whatever\n"
    "                  the file says: the resolution written to PNG and TIFF,\n"
    "                  the page size of a PDF\n"
    "  -j N            N worker threads, 1 to 256 (default: one per core), for\n"
    "                  the TIFF and PNG compression of one file and for a batch\n"
    "                  as a whole\n"
    "  --max-pixels N  refuse tiled files of more than N pixels (default\n"
    "                  " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at 600 dpi; 0: no limit)\n"
    "  -q, --quiet     errors only: no progress line, no summary\n"
    "  -v, --verbose   name each file as it is converted\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.(png|tif|pbm) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts PNG, TIFF and PBM images (recognised by their content) to\n"
    "Intergraph type-9 files. 1-bit images are taken as\n"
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
    "  --dpi N         store N dots per inch, 1 to " IHL_TEXT(IHL_MAX_STORED_DPI) ", whatever the input says\n"
    "  -j N            N worker threads, 1 to 256 (default: one per core), for\n"
    "                  decoding TIFF strips and tiles ahead and for a batch\n"
    "                  as a whole\n"
    "  --max-pixels N  refuse images that must be decoded whole (interlaced PNG;\n"
    "                  TIFF in tiles or planes, or of other than 1 or 8 bits) of\n"
    "                  more than N pixels (default " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at\n"
    "                  600 dpi; 0: no limit)\n"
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
    decode->add_option("--format", options->format)
        ->check(oneOf("--format", {"png", "tif", "pbm", "pdf"}, "png, tif, pbm or pdf"));
    decode->add_flag("--world-file", options->worldFile);
    CLI::App *encode = addCommand(&app, "encode", options);
    addConversionOptions(encode, options, IHL_MAX_STORED_DPI);
    encode->add_option("--threshold", options->threshold)->check(numberFrom("--threshold", 0, 256));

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
    return settings;
}

// The jobs of a command line; false with a usage message (status 2) when
// the outputs asked for cannot be written as asked.
bool planJobs(const Options &options, Command command, std::vector<ConvertJob> *jobs, std::string *error) {
    const char *verb = command == Command::Decode ? "decode" : "encode";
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
    if (job.out == STANDARD_STREAM && isatty(STDOUT_FILENO)) {
        *error = std::string("ingrrle ") + verb + ": standard output is a terminal; send it to a file or a pipe\n";
        return false;
    }
    jobs->push_back(job);
    return true;
}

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
    ihlRemoveTemporaryFiles();
    sweepDone.store(true);
    raise(signalNumber);
}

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
    outcome = command == Command::Decode ? decodeToDescriptor(job.in, fd, format, name, settings, pool)
                                         : encodeToDescriptor(job.in, fd, name, settings, pool);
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
    reporting.progress = !options.quiet && !options.verbose && jobCount > 1 && isatty(STDERR_FILENO);
    reporting.summary = !options.quiet && jobCount > 1;
    return reporting;
}

void runPlannedJobs(const Options &options, Command command, std::vector<ConvertJob> *jobs,
                    const StandardInput &standardInput) {
    ConvertSettings settings = settingsFor(options);
    // A spooled standard input's name is ours, not the user's: nothing beside it.
    settings.worldFileBesideInput = !standardInput.spooled;
    const Reporting reporting = reportingFor(options, jobs->size());
    const int threads = options.jobs > 0 ? options.jobs : workerPoolDefaultSize();
    // One pool for the whole batch: its workers compress and decode for
    // every file, so the thread count stays the knob's however many files.
    WorkerPool *pool = workerPoolCreate(threads);
    auto tell = [&](const ConvertJob &job) {
        if (!reporting.perFile || !job.outcome.ok) return;
        fprintf(stderr, "%s -> %s\n", shownName(job.in, standardInput).c_str(), job.out.c_str());
    };
    if (jobs->size() == 1 && (*jobs)[0].out == STANDARD_STREAM) {
        ConvertJob &job = (*jobs)[0];
        job.outcome = convertToStandardOutput(options, settings, command, job, pool);
        job.out = STANDARD_OUTPUT_NAME;
        tell(job);
    } else {
        // A file with its world file keeps two outputs under way.
        const int files = settings.worldFile ? std::min(threads, MOST_OUTPUTS_UNDER_WAY / 2) : threads;
        runJobs(jobs, files, command, settings, pool,
                [&](size_t finished, size_t total) {
                    if (!reporting.progress) return;
                    fprintf(stderr, "\r%zu of %zu done", finished, total);
                    fflush(stderr);
                },
                tell);
        if (reporting.progress) fputc('\n', stderr);
    }
    workerPoolDestroy(pool);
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
    if (!batch && options.files.size() > 2) {
        return usageError(verb, std::to_string(options.files.size()) + " files given; without -o, give one input " +
                                    "and one output", help);
    }
    std::vector<ConvertJob> jobs;
    std::string error;
    if (!planJobs(options, command, &jobs, &error)) {
        fputs(error.c_str(), stderr);
        return 2;
    }
    StandardInput standardInput;
    if (jobs[0].in == STANDARD_STREAM) {
        if (!inputPath(jobs[0].in, &standardInput, &jobs[0].in, &error)) {
            releaseStandardInput(&standardInput);
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    refuseOutputsThatAreInputs(&jobs, command == Command::Decode && options.worldFile);
    runPlannedJobs(options, command, &jobs, standardInput);
    endAsSignalled();

    size_t failed = 0;
    for (const ConvertJob &job : jobs) {
        if (job.outcome.ok) continue;
        ++failed;
        fprintf(stderr, "%s: %s\n", shownName(job.in, standardInput).c_str(), job.outcome.message.c_str());
    }
    releaseStandardInput(&standardInput);
    if (reportingFor(options, jobs.size()).summary) {
        fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed, failed);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usageError("", "no command given (info, decode or encode)", USAGE);
    if (strcmp(argv[1], "help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    const int status = parseCommandLine(argc, argv, &options);
    if (status >= 0) return status;
    installSignalHandlers();
    if (options.command == CommandName::Info) return commandInfo(options);
    return commandConvert(options, options.command == CommandName::Decode ? Command::Decode : Command::Encode);
}
