// ingrrle: a converter between Intergraph bitonal raster files and PNG, TIFF
// and PBM, and from them to PDF. The command line only: the formats and
// conversions are the converter library's, which reads and writes
// Intergraph files through the host layer, over the module's entry points
// and the stand-in kernel, as the toolkit would.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "converter/cli/console.h"
#include "converter/cli/help.h"
#include "converter/cli/interrupt.h"
#include "converter/cli/progress.h"
#include "converter/codecs/codecs.h"
#include "converter/batch.h"
#include "converter/batch_plan.h"
#include "converter/batch_report.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/image_format_lists.h"
#include "converter/json_text.h"
#include "converter/preview.h"
#include "converter/shown_text.h"
#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"

namespace {

// The host layer keeps up to this many outputs under way at once: the most
// files converted at once (-j), each with its output.
const int MOST_OUTPUTS_UNDER_WAY = 256;

// How messages name standard input and output (the planner's
// STANDARD_STREAM on the command line).
const char *const STANDARD_INPUT_NAME = "standard input";
const char *const STANDARD_OUTPUT_NAME = "standard output";

enum class CommandName { None, Info, Decode, Encode };

struct Options {
    CommandName command = CommandName::None;
    std::string outputDir;
    std::string format;  // empty: the output's name says it (png with -o or -)
    int threshold = IHL_DEFAULT_THRESHOLD;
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
    int dataType = 0;    // encode --type N: the Intergraph data type written
    int tileSize = 0;    // encode --tile N: tiles of N pixels
    int preview = 0;     // decode --preview N: a greyscale PNG, longer side N
    std::string compression;  // decode --compression C: empty, each format's own
    bool allPages = false;
    bool worldFile = false;
    bool noGeoreferencing = false;
    std::vector<std::string> files;
};

// The help texts as printed: their {lists} of formats filled in from the
// formats' records.
std::string writtenTypes();

void printHelp(const char *text, FILE *to) {
    std::string filled = withFormatLists(text);
    const std::pair<std::string, std::string> marks[] = {{"{written-types}", writtenTypes()},
                                                         {"{compression-choices}", outputCodingChoices()}};
    for (const auto &mark : marks) {
        for (size_t at = filled.find(mark.first); at != std::string::npos; at = filled.find(mark.first)) {
            filled.replace(at, mark.first.size(), mark.second);
        }
    }
    fputs(filled.c_str(), to);
}

// What the output of a set of sheets may be named: ".tif, .tiff or .pdf".
std::string setExtensions() { return listFormats(FormatSet::Pages, FormatWords::DottedExtensions, ", ", " or "); }

const char *commandVerb(CommandName command) {
    return command == CommandName::Info ? "info" : command == CommandName::Decode ? "decode" : "encode";
}

const char *commandHelp(CommandName command) {
    return command == CommandName::Info ? INFO_HELP : command == CommandName::Decode ? DECODE_HELP : ENCODE_HELP;
}

// The command a command line's first word names; None for any other word.
CommandName commandNamed(const std::string &word) {
    return word == "info"     ? CommandName::Info
           : word == "decode" ? CommandName::Decode
           : word == "encode" ? CommandName::Encode
                              : CommandName::None;
}

// Every message to standard error is shown escaped (converter/shown_text.h),
// whether or not standard error is a terminal: a log is read on one later,
// as coreutils' messages quote names everywhere. The report keeps the
// exact names. Standard output (info's lines) is escaped on a terminal
// only, as ls does, so that a pipe gets the names as they are.

// A text of several lines (a collision's, a usage's), each escaped.
std::string escapedLines(const std::string &text) {
    std::string shown;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        shown += escapedText(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return shown;
        shown += '\n';
        start = end + 1;
    }
}

// One line of a message, its newline added.
void tellLine(const std::string &line) { fprintf(stderr, "%s\n", escapedText(line).c_str()); }

// A usage error whose message is told already: then how the command is
// used, and where its help is. The exit status.
int usageTold(CommandName command, const std::string &told) {
    const bool known = command != CommandName::None;
    fputs(escapedLines(told).c_str(), stderr);
    fputs(usageLines(withFormatLists(known ? commandHelp(command) : USAGE).c_str()).c_str(), stderr);
    fprintf(stderr, "see ingrrle%s%s --help\n", known ? " " : "", known ? commandVerb(command) : "");
    return 2;
}

// A usage error: what is wrong, in one line, then the usage.
int usageError(CommandName command, const std::string &what) {
    const bool known = command != CommandName::None;
    return usageTold(command, std::string("ingrrle") + (known ? " " : "") + (known ? commandVerb(command) : "") +
                                  ": " + what + "\n");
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

// The data types the layer writes, from its table: "2, 3, 4".
std::string writtenTypes() {
    std::string list;
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        if ((type->abilities & IHL_CAN_WRITE) == 0) continue;
        list += (list.empty() ? "" : ", ") + std::to_string(type->code);
    }
    return list;
}

// A data type the layer writes.
CLI::Validator writtenType(const std::string &name) {
    const std::string message = name + " must be a data type written: " + writtenTypes();
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            char *end = nullptr;
            errno = 0;
            const long n = strtol(text.c_str(), &end, 10);
            const bool whole = !text.empty() && *end == '\0' && errno == 0 && n > 0 && n <= INT32_MAX;
            const IhlDataType *type = whole ? ihlFindDataType(static_cast<int32_t>(n)) : nullptr;
            return type != nullptr && (type->abilities & IHL_CAN_WRITE) != 0 ? std::string() : message;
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

// A name that must name something: an empty one (--report "") would
// otherwise be taken for the option not given.
CLI::Validator aName(const std::string &name, const std::string &what) {
    const std::string message = name + " needs " + what + ", not an empty name";
    return CLI::Validator([=](std::string &text) -> std::string { return text.empty() ? message : std::string(); },
                          "NAME");
}

// The name of a format decode writes (its extension or an alias).
CLI::Validator writtenFormat(const std::string &name) {
    const std::string message =
        name + " must be " + listFormats(FormatSet::Written, FormatWords::Extension, ", ", " or ");
    return CLI::Validator(
        [=](std::string &text) -> std::string { return writtenFormatNamed(text) != nullptr ? std::string() : message; },
        "F");
}

// The name of a coding decode writes (output_coding.h).
CLI::Validator outputCoding(const std::string &name) {
    const std::string message = name + " must be " + outputCodingChoices();
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            OutputCoding coding;
            return outputCodingNamed(text, &coding) ? std::string() : message;
        },
        "C");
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
    command->add_option("-o", options->outputDir)->check(aName("-o", "a folder"));
    command->add_option("--dpi", options->dpi)->check(numberFrom("--dpi", 1, maxDpi));
    command->add_option("-j", options->jobs)->check(numberFrom("-j", 1, MOST_OUTPUTS_UNDER_WAY));
    command->add_option("--max-pixels", options->maxPixels)->check(pixelCount("--max-pixels"));
    CLI::Option *quiet = command->add_flag("-q,--quiet", options->quiet);
    command->add_flag("-v,--verbose", options->verbose)->excludes(quiet);
    command->add_flag("-r", options->recursive);
    command->add_flag("--skip-existing", options->skipExisting);
    command->add_flag("--update", options->update);
    command->add_option("--report", options->report)->check(aName("--report", "a file"));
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
    addConversionOptions(decode, options, CONVERT_MAX_DECODE_DPI);
    decode->add_option("--preview", options->preview)->check(numberFrom("--preview", 1, PREVIEW_MAX_SIDE));
    decode->add_option("--format", options->format)
        ->check(writtenFormat("--format"));
    decode->add_flag("--world-file", options->worldFile);
    decode->add_option("--compression", options->compression)->check(outputCoding("--compression"));
    CLI::App *encode = addCommand(&app, "encode", options);
    addConversionOptions(encode, options, IHL_MAX_STORED_DPI);
    encode->add_option("--threshold", options->threshold)->check(numberFrom("--threshold", 0, IHL_MAX_THRESHOLD));
    CLI::Option *page = encode->add_option("--page", options->page)->check(numberFrom("--page", 1, 65535));
    encode->add_flag("--all-pages", options->allPages)->excludes(page);
    encode->add_option("--type", options->dataType)->check(writtenType("--type"));
    encode->add_option("--tile", options->tileSize)->check(numberFrom("--tile", IHL_MIN_TILE_SIZE, IHL_MAX_TILE_SIZE));

    const std::string verb = argc > 1 ? argv[1] : "";
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return usageError(commandNamed(verb), describeParseError(error));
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
            printHelp(USAGE, stdout);
            return 0;
        }
        const std::vector<std::string> extras = app.remaining();
        if (extras.empty()) return usageError(CommandName::None, "no command given (info, decode or encode)");
        const std::string unknown = unknownOption(extras);
        if (!unknown.empty()) return usageError(CommandName::None, "unknown option " + unknown);
        return usageError(CommandName::None, "unknown command '" + extras[0] + "'");
    }
    CLI::App *command = options->command == CommandName::Info     ? info
                        : options->command == CommandName::Decode ? decode
                                                                  : encode;
    const std::string unknown = unknownOption(command->remaining());
    if (!unknown.empty()) return usageError(options->command, "unknown option " + unknown);
    if (options->help) {
        printHelp(commandHelp(options->command), stdout);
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

// How a path appears in messages: standard input by that name, any other
// escaped as ls shows it.
std::string shownName(const std::string &path, const StandardInput &input) {
    return input.spooled && path == input.spool.tempPath ? STANDARD_INPUT_NAME : escapedName(path);
}

// The name a report gives an input: standard input by that name, any other
// exactly.
std::string reportedName(const std::string &path, const StandardInput &input) {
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

// The pixels' layout as the header's fields say it; a reader of bitonal
// files only leaves them 0.
int32_t bitsPerPixel(const IhlInfo &info) {
    const int32_t bits = info.samplesPerPixel * info.bitsPerSample;
    return bits > 0 ? bits : 1;
}

bool bitonalPixels(const IhlInfo &info) { return info.colour == 0 || info.colour == IHL_COLOUR_BITONAL; }

// As the toolkit's probe reports it: rows padded to 4 bytes.
int64_t imageSize(const IhlInfo &info) {
    return (static_cast<int64_t>(info.width) * bitsPerPixel(info) + 31) / 32 * 4 * info.height;
}

// The data type of the pixels (a tiled file's tiles'), from the one table.
const IhlDataType *pixelDataType(const IhlInfo &info) {
    return ihlFindDataType(info.pixelType != 0 ? info.pixelType : info.dataType);
}

const char *compressionName(const IhlInfo &info) {
    const IhlDataType *type = pixelDataType(info);
    if (type == nullptr || type->code == 9) return COMPRESSION_NAME;
    return type->compression;
}

const char *sampleFormatName(int32_t format) {
    return format == IHL_SAMPLE_FLOAT ? "floating point" : format == IHL_SAMPLE_SIGNED ? "signed" : "unsigned";
}

const char *colourName(int32_t colour) {
    switch (colour) {
        case IHL_COLOUR_GREY: return "grey";
        case IHL_COLOUR_PALETTE: return "palette";
        case IHL_COLOUR_RGB: return "RGB";
        case IHL_COLOUR_CMYK: return "CMYK";
        default: return "bitonal";
    }
}

// What info says of the pixels besides the bitonal facts it always gave.
void addPixelMembers(JsonValue *entry, const IhlInfo &info) {
    const IhlDataType *type = pixelDataType(info);
    (*entry)["dataType"] = info.dataType;
    (*entry)["pixelType"] = type != nullptr ? type->code : info.dataType;
    (*entry)["dataTypeName"] = type != nullptr ? JsonValue(type->name) : JsonValue(nullptr);
    const bool bitonal = bitonalPixels(info);
    (*entry)["bands"] = bitonal ? 1 : info.samplesPerPixel;
    (*entry)["bitsPerSample"] = bitonal ? 1 : info.bitsPerSample;
    (*entry)["sampleFormat"] = bitonal ? "unsigned" : sampleFormatName(info.sampleFormat);
    (*entry)["colour"] = colourName(bitonal ? IHL_COLOUR_BITONAL : info.colour);
    if (info.colourCount <= 0) {
        (*entry)["colourTable"] = nullptr;
        return;
    }
    JsonValue table = JsonValue::array();
    for (int32_t i = 0; i < info.colourCount && i < 256; ++i) {
        JsonValue colour = JsonValue::array();
        for (int c = 0; c < 3; ++c) colour.push_back(info.colourTable[i][c]);
        table.push_back(colour);
    }
    (*entry)["colourTable"] = table;
}

// "data type 2 (8-bit integers), 1 band of 8-bit unsigned samples, grey"
void printPixels(const IhlInfo &info) {
    const IhlDataType *type = pixelDataType(info);
    printf(", data type %d (%s), %d band%s of %d-bit %s samples, %s", type != nullptr ? type->code : info.dataType,
           type != nullptr ? type->name : "unknown", info.samplesPerPixel, info.samplesPerPixel == 1 ? "" : "s",
           info.bitsPerSample, sampleFormatName(info.sampleFormat), colourName(info.colour));
    if (info.colourCount > 0) printf(", colour table of %d", info.colourCount);
}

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
    entry["bitsPerPixel"] = bitsPerPixel(info);
    entry["imageSize"] = imageSize(info);
    entry["compression"] = compressionName(info);
    addPixelMembers(&entry, info);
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
    // A bitonal file's line as it always was (another type than 9 named
    // after it); others say what their pixels are.
    if (bitonalPixels(info)) {
        printf("%s: %d x %d, 1 bit, image size %lld, %s", file.c_str(), info.width, info.height,
               static_cast<long long>(imageSize(info)), compressionName(info));
        if (info.pixelType != DATA_TYPE_RLE_BINARY) printf(" (data type %d)", info.pixelType);
    } else {
        printf("%s: %d x %d", file.c_str(), info.width, info.height);
        printPixels(info);
        printf(", image size %lld, compression %s", static_cast<long long>(imageSize(info)), compressionName(info));
    }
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

int commandInfo(const Options &options) {
    if (options.files.empty()) return usageError(options.command, "no file given");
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
        const std::string named = standard ? STANDARD_INPUT_NAME : file;
        if (!outcome.ok) status = 1;
        if (options.json) {
            printf("%s\n  %s", i == 0 ? "" : ",", jsonText(infoEntry(named, outcome, info)).c_str());
        } else if (outcome.ok) {
            printInfoLine(isTerminal(STDOUT_FILENO) ? escapedName(named) : named, info);
        } else {
            tellLine(escapedName(named) + ": " + outcome.message);
        }
    }
    if (options.json) printf("\n]\n");
    return status;
}

// ---- decode and encode ------------------------------------------------------

// What the command line asks of the batch planner.
BatchRequest requestFor(const Options &options, Command command) {
    BatchRequest request;
    request.command = command;
    request.files = options.files;
    request.outputDir = options.outputDir;
    request.format = options.format;
    request.recursive = options.recursive;
    request.allPages = options.allPages;
    request.skip = options.update ? SkipRule::Older : options.skipExisting ? SkipRule::Existing : SkipRule::None;
    ConvertSettings &settings = request.settings;
    settings.digest = !options.report.empty();
    settings.threshold = options.threshold;
    settings.dpi = options.dpi;
    settings.georeferencing = !options.noGeoreferencing;
    settings.worldFile = options.worldFile;
    settings.maxPixels = options.maxPixels;
    settings.invert = options.invert;
    settings.previewSide = options.preview;
    settings.page = options.page;
    settings.dataType = options.dataType;
    settings.tileSize = options.tileSize;
    if (!outputCodingNamed(options.compression, &settings.compression)) settings.compression = OutputCoding::Default;
    request.standardOutputIsTerminal = isTerminal(STDOUT_FILENO);
    return request;
}

}  // namespace

namespace {

// The one conversion whose output is standard output: straight to it where
// the writer only appends, through a spool copied to it otherwise.
Outcome convertToStandardOutput(const ConvertSettings &settings, Command command, const ConvertJob &job,
                                WorkerPool *pool) {
    const char *const name = STANDARD_OUTPUT_NAME;
    // (The plan gives a decode to standard output its format.)
    const ImageFormat *format = job.format != nullptr ? job.format : &PNG_FORMAT;
    std::string error;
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

void tellFinished(RunTelling *telling, const ConvertJob &job) {
    const std::string shown = shownName(job.in, *telling->standardInput);
    const bool failed = !job.outcome.ok;
    if (failed || (telling->reporting.perFile && !job.skipped)) {
        const bool progressShown = clearProgress(telling->tally);
        if (failed) {
            tellLine(shown + ": " + job.outcome.message);
        } else {
            tellLine(shown + " -> " + (job.out == STANDARD_OUTPUT_NAME ? job.out : escapedName(job.out)));
        }
        if (progressShown) drawProgress(telling->tally, telling->finished, telling->total);
    }
    (job.skipped ? telling->tally->skipped : failed ? telling->tally->failed : telling->tally->converted)++;
    std::string error;
    if (telling->report != nullptr &&
        !writeReportLine(telling->report,
                         reportLine(reportEntryFor(job, reportedName(job.in, *telling->standardInput))), &error) &&
        !telling->reportFailed) {
        telling->reportFailed = true;  // said once; the conversions and later lines go on
        const bool progressShown = clearProgress(telling->tally);
        tellLine(error);
        if (progressShown) drawProgress(telling->tally, telling->finished, telling->total);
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
            job.outcome.writtenSize = outcome.writtenSize;  // every sheet's line tells the one file
            job.outcome.writtenSha256 = outcome.writtenSha256;
        } else if (i == blamed) {
            job.outcome = outcome;
        } else {
            job.outcome.ok = false;
            job.outcome.message = "not written: " + job.out + " is made only of every sheet, and " +
                                  (*jobs)[blamed].in + " failed";
        }
    }
    // The sheet that failed the set is told first, with why; then the
    // others, in their order, each saying that it was not written.
    const bool failed = !skipped && !outcome.ok;
    if (failed) {
        telling->finished = 1;
        tellFinished(telling, (*jobs)[blamed]);
    }
    for (size_t i = 0; i < jobs->size(); ++i) {
        if (failed && i == blamed) continue;
        ++telling->finished;
        tellFinished(telling, (*jobs)[i]);
    }
}

void runPlannedJobs(const Options &options, const BatchRequest &request, std::vector<ConvertJob> *jobs,
                    RunTelling *telling) {
    const Command command = request.command;
    ConvertSettings settings = request.settings;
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
        job.outcome = convertToStandardOutput(settings, command, job, pool);
        job.out = STANDARD_OUTPUT_NAME;
        tellFinished(telling, job);
    } else if (requestIsSet(request)) {
        runSet(settings, jobs, pool, telling);
    } else {
        // A file with its world file keeps two outputs under way.
        const int files = settings.worldFile ? std::min(threads, MOST_OUTPUTS_UNDER_WAY / 2) : threads;
        runJobs(jobs, files, command, settings, pool,
                [&](size_t finished, size_t) {
                    telling->finished = finished;
                    if (telling->reporting.progress) drawProgress(telling->tally, finished, telling->total);
                },
                [&](const ConvertJob &job) { tellFinished(telling, job); }, &telling->tally->watch);
        endProgress(telling->tally);
    }
}

int commandConvert(const Options &options, Command command) {
    const CommandName verb = options.command;
    const bool batch = !options.outputDir.empty();
    if (batch && options.files.empty()) return usageError(verb, "no input given");
    if (!batch && options.files.empty()) return usageError(verb, "no input and no output given");
    if (!batch && options.files.size() == 1) {
        return usageError(verb, "no output given for " + options.files[0] + " (IN OUT, or -o DIR IN...)");
    }
    // Several inputs and one output: a set of sheets, which decode makes
    // into a PDF or a TIFF.
    const ImageFormat *setFormat = formatForOutputName(options.files.back());
    const bool setWanted = command == Command::Decode && setFormat != nullptr && formatHoldsPages(setFormat);
    if (!batch && options.files.size() > 2 && !setWanted) {
        return usageError(verb, std::to_string(options.files.size()) + " files given; without -o, give one input " +
                                    "and one output" +
                                    (command == Command::Decode ? ", or name the output " + setExtensions() +
                                                                      " for a set of sheets"
                                                                : ""));
    }
    const BatchRequest request = requestFor(options, command);
    BatchPlan plan;
    std::string error;
    const bool planned = planBatch(request, &plan, &error);
    for (const std::string &note : plan.notes) {
        if (!options.quiet) tellLine(note);
    }
    // Outputs that collide are the files' fault, not the command line's:
    // told without the usage.
    if (!planned && plan.collided) {
        fputs(escapedLines(std::string("ingrrle ") + commandVerb(verb) + ": " + error + "\n").c_str(), stderr);
        return 2;
    }
    if (!planned) return usageError(verb, error);
    if (!makeBatchFolders(request, plan, &error)) {
        tellLine(std::string("ingrrle ") + commandVerb(verb) + ": " + error + "; nothing was converted");
        return 2;
    }
    std::vector<ConvertJob> &jobs = plan.jobs;
    BatchReport report;
    if (!options.report.empty()) {
        // Refused before anything is converted: a report that is an input
        // or an output would spoil the one or lose the other.
        error = reportClash(options.report, jobs, request.settings.worldFile);
        std::string note;
        if (error.empty() && openBatchReport(options.report, &report, &note, &error)) {
            // Told even with -q: bytes of the user's file were cut away.
            if (!note.empty()) tellLine(note);
        } else {
            tellLine(std::string("ingrrle ") + commandVerb(options.command) + ": " + error + "; nothing was converted");
            return 2;
        }
    }
    StandardInput standardInput;
    if (!jobs.empty() && jobs[0].in == STANDARD_STREAM) {
        if (!inputPath(jobs[0].in, &standardInput, &jobs[0].in, &error)) {
            releaseStandardInput(&standardInput);
            closeBatchReport(&report);
            tellLine(error);
            return 1;
        }
    }
    checkBatchOutputs(request, &plan);

    BatchTally tally;
    RunTelling telling;
    telling.reporting = reportingFor(options, jobs.size());
    telling.standardInput = &standardInput;
    telling.tally = &tally;
    telling.report = options.report.empty() ? nullptr : &report;
    tally.summary = telling.reporting.summary;
    watchForInterruption(&tally);
    runPlannedJobs(options, request, &jobs, &telling);
    endAsSignalled();
    watchForInterruption(nullptr);

    releaseStandardInput(&standardInput);
    closeBatchReport(&report);
    if (report.linesLost > 1) {
        fprintf(stderr, "%s: %lld lines of the report could not be written\n", options.report.c_str(),
                static_cast<long long>(report.linesLost));
    }
    if (telling.reporting.summary) {
        char text[128];
        const size_t length = formatSummary(text, tally.converted, tally.failed, tally.skipped, false);
        fwrite(text, 1, length, stderr);
    }
    return tally.failed == 0 && !telling.reportFailed ? 0 : 1;
}

}  // namespace

int runCommandLine(int argc, char **argv) {
    if (argc < 2) return usageError(CommandName::None, "no command given (info, decode or encode)");
    if (strcmp(argv[1], "help") == 0) {
        printHelp(USAGE, stdout);
        return 0;
    }
    Options options;
    const int status = parseCommandLine(argc, argv, &options);
    if (status >= 0) return status;
    installInterruptCleanup();
    if (options.command == CommandName::Info) return commandInfo(options);
    return commandConvert(options, options.command == CommandName::Decode ? Command::Decode : Command::Encode);
}

