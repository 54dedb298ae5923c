// The C interface of libingrrle_convert.so: the program's checks and
// messages for one file, then the converter library's own conversion.
#include "converter/ingrrle_convert.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/batch.h"
#include "converter/batch_plan.h"
#include "converter/batch_report.h"
#include "converter/codecs/codecs.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/image_format_lists.h"
#include "converter/preview.h"
#include "converter/tree_inputs.h"
#include "converter/written_output.h"

namespace {

// Gives the converter a C interface: converting one file, describing formats and limits, planning
// a batch and keeping its report. The shorter calls for one file add defaults and end in
// icvConvertFileWritten, where the arguments are checked, a Plan settles direction and output
// format, and the conversion runs on the process's pool. Batch plans and reports are objects that
// the caller holds by pointer, from icvPlanBatch to icvPlanFree and from icvReportOpen to
// icvReportClose. Outcomes come back as codes, most with a text that finish writes into the
// caller's result.
struct Plan {
    Command command = Command::Decode;
    const ImageFormat *format = nullptr;  // decode's output format
};

// Hands the code back so that a caller can fill the result and return in one statement. The result
// may be null; then only the code tells what happened.
int32_t finish(IcvResult *result, int32_t code, const std::string &message, int systemError = 0) {
    if (result != nullptr) {
        result->code = code;
        result->systemError = systemError;
        // A message too long for the array is cut and still ends in a null. It goes through "%s"
        // because it may hold a file name, whose percent signs must not be read as a format.
        snprintf(result->message, sizeof result->message, "%s", message.c_str());
    }
    return code;
}

// What to do with dst, or a usage message.
bool planConversion(const char *format, const std::string &dst, Plan *plan, std::string *refusal) {
    // With no format named the output's extension decides: that of a written format means decode,
    // and everything else, no extension included, means encode.
    if (format == nullptr) {
        plan->format = formatForOutputName(dst);
        plan->command = plan->format != nullptr ? Command::Decode : Command::Encode;
    } else if (strcmp(format, INTERGRAPH_EXTENSION) == 0) {
        plan->command = Command::Encode;
    } else {
        // An alias is accepted here as well as the main extension, but the case must match, for
        // the name is not lowered first.
        plan->format = writtenFormatNamed(format);
        if (plan->format == nullptr) {
            *refusal = "format must be " + listFormats(FormatSet::Written, FormatWords::Extension, ", ", ", ") +
                       " or " + INTERGRAPH_EXTENSION + ", not '" + format + "'";
            return false;
        }
    }
    // Encode is also what an unrecognised extension falls to above, so the output's name gets a
    // check of its own. Decode sets no refusal here, which is why `refusal` must come in empty.
    if (plan->command == Command::Encode) *refusal = encodeOutputNameRefusal(dst);
    return refusal->empty();
}

// The dpi range is written as a negated test because a NaN fails both comparisons and is then
// refused. Encoding has a limit of its own, IHL_MAX_STORED_DPI, so plan.command must be settled
// before this is called.
bool checkNumbers(const Plan &plan, int32_t threshold, double dpi, std::string *refusal) {
    if (threshold < 0 || threshold > IHL_MAX_THRESHOLD) {
        *refusal = "threshold must be a number from 0 to " IHL_TEXT(IHL_MAX_THRESHOLD);
    } else if (!(dpi >= 0 && dpi <= CONVERT_MAX_DECODE_DPI) || isnan(dpi)) {
        *refusal = "dpi must be a number from 1 to " IHL_TEXT(CONVERT_MAX_DECODE_DPI);
    } else if (dpi > IHL_MAX_STORED_DPI && plan.command == Command::Encode) {
        *refusal = "dpi must be a number from 1 to " IHL_TEXT(IHL_MAX_STORED_DPI) " to encode";
    }
    return refusal->empty();
}

// Converts on a pool as the program does, so that the output's bytes are
// the program's: its PNG and TIFF are coded by the codecs, not libpng's and
// libtiff's own coders.
Outcome convertOnPool(const Plan &plan, const char *src, const char *dst, const ConvertSettings &settings) {
    // The process's pool, shared with the host layer's own reads and writes
    // in the same process (a host that sized it first keeps its size).
    WorkerPool *pool = processWorkerPool(0);
    return plan.command == Command::Decode ? decodeFileAs(src, dst, plan.format, settings, pool)
                                           : encodeFile(src, dst, settings, pool);
}

// Fills the record from an outcome. One that is not ok gives zeros for the measures, a size of -1
// and an empty digest, so -1 tells the caller that size and digest are not known.
void describeWritten(const Outcome &outcome, IcvWritten *written) {
    if (written == nullptr) return;
    written->width = outcome.ok ? outcome.width : 0;
    written->height = outcome.ok ? outcome.height : 0;
    written->dpi = outcome.ok ? outcome.dpi : 0;
    // The comparison is strict to leave room for the ending null: a digest that would not fit is
    // dropped together with the size, not cut.
    const bool sized = outcome.ok && outcome.writtenSize >= 0 && outcome.writtenSha256.size() < sizeof written->sha256;
    written->size = sized ? outcome.writtenSize : -1;
    snprintf(written->sha256, sizeof written->sha256, "%s", sized ? outcome.writtenSha256.c_str() : "");
}

// The coding the flags ask for; false for more than one.
bool codingOfFlags(int32_t flags, OutputCoding *coding) {
    const struct {
        int32_t flag;
        OutputCoding coding;
    } codings[] = {{ICV_COMPRESSION_NONE, OutputCoding::None},
                   {ICV_COMPRESSION_DEFLATE, OutputCoding::Deflate},
                   {ICV_COMPRESSION_GROUP4, OutputCoding::Group4}};
    *coding = OutputCoding::Default;
    int asked = 0;
    for (const auto &entry : codings) {
        // Every flag is looked at even after a match, so that two are counted as two. With both
        // None and Group4 set, asked is 2, the result is false, and `coding` holds just the later
        // one and must not be used.
        if ((flags & entry.flag) == 0) continue;
        *coding = entry.coding;
        ++asked;
    }
    return asked <= 1;
}

// A new flag must be added here too, or convert refuses it as unknown; a new compression also
// needs its row in codingOfFlags.
const int32_t KNOWN_FLAGS = ICV_INVERT | ICV_COMPRESSION_NONE | ICV_COMPRESSION_DEFLATE | ICV_COMPRESSION_GROUP4;

int32_t convert(const char *src, const char *dst, const char *format, int32_t threshold, double dpi,
                int64_t maxPixels, int32_t flags, int32_t previewSide, IcvResult *result, IcvWritten *written) {
    if (src == nullptr || dst == nullptr) return finish(result, ICV_BAD_ARGUMENT, "no input or no output named");
    if ((flags & ~KNOWN_FLAGS) != 0) return finish(result, ICV_BAD_ARGUMENT, "unknown flags");
    OutputCoding coding;
    if (!codingOfFlags(flags, &coding)) return finish(result, ICV_BAD_ARGUMENT, "more than one compression asked for");
    // 0 passes as well: it means that no preview is wanted, as the tests for more than 0 further
    // down show.
    if (previewSide < 0 || previewSide > PREVIEW_MAX_SIDE) {
        return finish(result, ICV_BAD_ARGUMENT, "preview must be a number from 1 to " IHL_TEXT(PREVIEW_MAX_SIDE));
    }
    Plan plan;
    std::string refusal;
    // The order matters: checkNumbers reads the command that planConversion sets, and || keeps it
    // from running after a refusal.
    if (!planConversion(format, dst, &plan, &refusal) || !checkNumbers(plan, threshold, dpi, &refusal)) {
        return finish(result, ICV_BAD_ARGUMENT, refusal);
    }
    // The test for an output that is an input works on a list of jobs, so the one file is wrapped
    // as a list of one. It runs before the conversion, which would otherwise write to dst first.
    std::vector<ConvertJob> jobs(1);
    jobs[0].in = src;
    jobs[0].out = dst;
    refuseOutputsThatAreInputs(&jobs);
    // Messages about the files themselves start with the input's name; those about the arguments
    // go without it.
    const std::string program = std::string(src) + ": ";
    if (jobs[0].refused) return finish(result, ICV_SAME_FILE, program + jobs[0].outcome.message);
    if (maxPixels < 0) return finish(result, ICV_BAD_ARGUMENT, "the pixel budget must be 0 (no limit) or more");
    ConvertSettings settings;
    settings.threshold = threshold;
    settings.dpi = dpi;
    settings.maxPixels = maxPixels;
    settings.invert = (flags & ICV_INVERT) != 0;
    settings.previewSide = previewSide;
    settings.compression = coding;
    // The digest is asked for only when the caller passed a record to put it in.
    settings.digest = written != nullptr;  // asked for what was written
    // The command is tested as well as the format, so a preview asked of an encode is refused here
    // too.
    if (previewSide > 0 && (plan.command != Command::Decode || plan.format != &PNG_FORMAT)) {
        return finish(result, ICV_BAD_ARGUMENT,
                      "a preview is a " + formatName(&PNG_FORMAT) + ": decode to " + PNG_FORMAT.extension);
    }
    // Default means that no compression flag was set, so there is nothing to refuse. Any other
    // coding is refused for encode, and for decode the output format has its say.
    if (coding != OutputCoding::Default) {
        const std::string codingRefusal = plan.command == Command::Decode
                                              ? formatCodingRefusal(previewSide > 0 ? &PNG_FORMAT : plan.format, coding)
                                              : "a compression is decode's: encode writes Intergraph files";
        if (!codingRefusal.empty()) return finish(result, ICV_BAD_ARGUMENT, codingRefusal);
    }
    const Outcome outcome = convertOnPool(plan, src, dst, settings);
    // Done before the outcome is tested, so that a failed conversion also leaves the record in a
    // definite state.
    describeWritten(outcome, written);
    if (outcome.ok) return finish(result, ICV_OK, "");
    // The outcome tells trouble with the file system from input that cannot be converted, and
    // systemError is passed on beside the text.
    return finish(result, outcome.fileSystem ? ICV_FILE_SYSTEM : ICV_BAD_INPUT, program + outcome.message,
                  outcome.systemError);
}

// A format as the C interface describes it, its texts kept for the
// library's lifetime.
struct FormatEntry {
    std::string name, title, aliases;
    int32_t flags;
};

// The pages flag is given only to formats that are also written, as FormatSet::Pages has it: it
// speaks of output, not of reading a file with several pages.
int32_t flagsOf(const ImageFormat *format) {
    return (formatIsWritten(format) ? ICV_FORMAT_WRITTEN : 0) | (formatIsRead(format) ? ICV_FORMAT_READ : 0) |
           (writerSeeks(format) ? ICV_FORMAT_SEEKS : 0) | (formatTakesWorldFile(format) ? ICV_FORMAT_WORLD_FILE : 0) |
           (formatIsWritten(format) && formatHoldsPages(format) ? ICV_FORMAT_PAGES : 0);
}

// The entries follow the order of IMAGE_FORMATS, with Intergraph after the last of them. That
// order is the index which icvFormatAt takes.
std::vector<FormatEntry> describeFormats() {
    std::vector<FormatEntry> entries;
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        FormatEntry entry{(*format)->extension, formatName(*format), "", flagsOf(*format)};
        for (const char *const *alias = (*format)->aliases; alias != nullptr && *alias != nullptr; ++alias) {
            // Aliases share one text, parted by spaces: the space goes before each but the first,
            // and a format without aliases keeps an empty text.
            entry.aliases += (entry.aliases.empty() ? "" : " ") + std::string(*alias);
        }
        entries.push_back(entry);
    }
    // Encode writes it and decode reads it: a format of its own, the host
    // layer's, not one of the image table's.
    entries.push_back({INTERGRAPH_EXTENSION, "Intergraph", "", ICV_FORMAT_INTERGRAPH});
    return entries;
}

}  // namespace

extern "C" ICV_API int32_t icvFormatAt(int32_t index, IcvFormat *format) {
    try {
        // Built on the first call and not changed afterwards, so the pointers handed out below
        // stay valid and the caller must not free them. The language lets one thread build it
        // while others wait, and if building throws, the next call tries again.
        static const std::vector<FormatEntry> entries = describeFormats();
        // An index past the end is refused, so a caller can count up from 0 until ICV_BAD_ARGUMENT
        // to see the whole list.
        if (format == nullptr || index < 0 || static_cast<size_t>(index) >= entries.size()) return ICV_BAD_ARGUMENT;
        const FormatEntry &entry = entries[static_cast<size_t>(index)];
        format->name = entry.name.c_str();
        format->title = entry.title.c_str();
        format->aliases = entry.aliases.c_str();
        format->flags = entry.flags;
        return ICV_OK;
    } catch (...) {
        return ICV_NO_MEMORY;
    }
}

// These are the constants that checkNumbers and convert test against, so a host that checks its
// own fields with them draws the same lines.
extern "C" ICV_API void icvGetLimits(IcvLimits *limits) {
    if (limits == nullptr) return;
    limits->thresholdDefault = IHL_DEFAULT_THRESHOLD;
    limits->thresholdHighest = IHL_MAX_THRESHOLD;
    limits->decodeDpiHighest = CONVERT_MAX_DECODE_DPI;
    limits->encodeDpiHighest = IHL_MAX_STORED_DPI;
    limits->previewSideHighest = PREVIEW_MAX_SIDE;
    limits->defaultMaxPixels = IHL_DEFAULT_MAX_PIXELS;
}

extern "C" ICV_API int32_t icvConvertFile(const char *src, const char *dst, const char *format, int32_t threshold,
                                          double dpi, IcvResult *result) {
    // The two zeros are no flags and no preview; the pixel budget is the library's default.
    return icvConvertFileWith(src, dst, format, threshold, dpi, IHL_DEFAULT_MAX_PIXELS, 0, 0, result);
}

extern "C" ICV_API int32_t icvConvertFileWithin(const char *src, const char *dst, const char *format,
                                                int32_t threshold, double dpi, int64_t maxPixels, IcvResult *result) {
    // Here the caller sets the pixel budget, where 0 means no limit and a negative one is refused
    // by convert.
    return icvConvertFileWith(src, dst, format, threshold, dpi, maxPixels, 0, 0, result);
}

extern "C" ICV_API int32_t icvConvertFileWith(const char *src, const char *dst, const char *format,
                                              int32_t threshold, double dpi, int64_t maxPixels, int32_t flags,
                                              int32_t previewSide, IcvResult *result) {
    // The null record also spares the work of a digest, since convert asks for one only when there
    // is a record.
    return icvConvertFileWritten(src, dst, format, threshold, dpi, maxPixels, flags, previewSide, result, nullptr);
}

extern "C" ICV_API int32_t icvConvertFileWritten(const char *src, const char *dst, const char *format,
                                                 int32_t threshold, double dpi, int64_t maxPixels, int32_t flags,
                                                 int32_t previewSide, IcvResult *result, IcvWritten *written) {
    // The record is put in its empty state before any check, so that a call refused early does not
    // leave old values of the caller's in it.
    describeWritten(Outcome(), written);
    // Set outright, so that the mark for an unknown size does not hang on the defaults of Outcome.
    if (written != nullptr) written->size = -1;
    // Nothing thrown may cross into the caller.
    try {
        return convert(src, dst, format, threshold, dpi, maxPixels, flags, previewSide, result, written);
    } catch (...) {
        // (The converter throws nothing of its own: only std::bad_alloc.)
        // The line names the input, as every other does; no allocation here.
        if (result != nullptr) {
            result->code = ICV_NO_MEMORY;
            result->systemError = 0;
            snprintf(result->message, sizeof result->message, "%s: out of memory", src != nullptr ? src : "");
        }
        return ICV_NO_MEMORY;
    }
}

extern "C" ICV_API int32_t icvBatchOutputPath(const char *dir, const char *src, const char *extension, char *path,
                                              size_t size) {
    if (path == nullptr || size == 0) return ICV_TOO_SMALL;
    // Emptied at once, so each failure from here on leaves an empty text and not a path cut short.
    path[0] = '\0';
    if (dir == nullptr || src == nullptr || extension == nullptr) return ICV_BAD_ARGUMENT;
    try {
        const std::string out = batchOutputPath(dir, src, extension);
        // `size` counts the ending null: a path of 10 characters needs 11, and with 10 this
        // returns ICV_TOO_SMALL.
        if (out.size() >= size) return ICV_TOO_SMALL;
        memcpy(path, out.c_str(), out.size() + 1);
        return ICV_OK;
    } catch (...) {
        return ICV_NO_MEMORY;
    }
}

extern "C" ICV_API void icvRemoveTemporaryFiles(void) { ihlRemoveTemporaryFiles(); }

extern "C" ICV_API int32_t icvTakesFile(const char *path, const char *command) {
    if (path == nullptr || command == nullptr) return ICV_BAD_ARGUMENT;
    try {
        // Only the exact word "encode" asks about encoding; any other command is answered as
        // decode.
        const int taken = fileTaken(path, strcmp(command, "encode") == 0 ? encodeTakes : decodeTakes);
        // A failure comes back as a negated errno. EIO stands in when errno is 0, since a plain 0
        // would read as an answer and not as a failure.
        return taken < 0 ? -(errno != 0 ? errno : EIO) : taken;
    } catch (...) {
        return ICV_NO_MEMORY;
    }
}

// ---- Planning a batch ---------------------------------------------------

struct IcvPlan {
    int32_t result = ICV_OK;
    std::string message;
    BatchPlan plan;
    std::vector<std::string> lines;  // each job's line: "IN: why" for a refused one, or one passed over
};

namespace {

// Reports through plan->result and plan->message instead of returning: each early return sets
// both, and a run to the end leaves result at its first value, ICV_OK.
void planInto(IcvPlan *plan, const char *format, const char *outputDir, const char *const *inputs, size_t count,
              int32_t flags, int32_t previewSide) {
    BatchRequest request;
    // A null list of inputs is accepted as long as the count is 0.
    if (outputDir == nullptr || (count > 0 && inputs == nullptr) ||
        (flags & ~(ICV_PLAN_RECURSIVE | ICV_PLAN_SKIP_EXISTING | ICV_PLAN_UPDATE | ICV_PLAN_NAMES_ONLY)) != 0) {
        plan->result = ICV_BAD_ARGUMENT;
        plan->message = "no output folder, no inputs or unknown flags";
        return;
    }
    if (!takeBatchFormat(format != nullptr ? format : "", &request, &plan->message)) {
        plan->result = ICV_BAD_ARGUMENT;
        return;
    }
    request.outputDir = outputDir;
    // A null input becomes an empty name, since a std::string cannot be made from null; its place
    // in the list is kept.
    for (size_t i = 0; i < count; ++i) request.files.push_back(inputs[i] != nullptr ? inputs[i] : "");
    request.recursive = (flags & ICV_PLAN_RECURSIVE) != 0;
    // With both flags set, update wins over skip-existing.
    request.skip = (flags & ICV_PLAN_UPDATE) != 0          ? SkipRule::Older
                   : (flags & ICV_PLAN_SKIP_EXISTING) != 0 ? SkipRule::Existing
                                                           : SkipRule::None;
    request.lookAtFiles = (flags & ICV_PLAN_NAMES_ONLY) == 0;
    request.settings.previewSide = previewSide;
    std::string error;
    if (!planBatch(request, &plan->plan, &error)) {
        // Two outputs that collide get a code of their own, so that a host can tell them from a
        // request that is wrong in itself.
        plan->result = plan->plan.collided ? static_cast<int32_t>(ICV_COLLIDING_OUTPUTS) : ICV_BAD_ARGUMENT;
        plan->message = error;
        return;
    }
    // Planning is not just reading: unless only names are asked for, the output folders are made
    // here, and the outputs are checked after that.
    if (request.lookAtFiles) {
        if (!makeBatchFolders(request, plan->plan, &error)) {
            plan->result = ICV_FILE_SYSTEM;
            plan->message = error;
            return;
        }
        checkBatchOutputs(request, &plan->plan);
    }
    // Comes last because checkBatchOutputs is handed the plan to work on and the lines are to show
    // its verdicts too. A job with nothing to say gets an empty line rather than none, which keeps
    // the line at its job's index.
    for (const ConvertJob &job : plan->plan.jobs) {
        plan->lines.push_back(job.outcome.message.empty() ? "" : job.in + ": " + job.outcome.message);
    }
}

}  // namespace

extern "C" ICV_API IcvPlan *icvPlanBatch(const char *format, const char *outputDir, const char *const *inputs,
                                         size_t count, int32_t flags, int32_t previewSide) {
    // Declared outside the try so that the handler can delete a plan that was only partly filled.
    IcvPlan *plan = nullptr;
    try {
        plan = new IcvPlan;
        // A refused request still returns a plan, which holds the code and the message and must be
        // freed like any other. Null is left for an exception alone.
        planInto(plan, format, outputDir, inputs, count, flags, previewSide);
        return plan;
    } catch (...) {
        delete plan;
        return nullptr;
    }
}

// Null is taken as out of memory, matching what icvPlanBatch returns when it runs out, so a caller
// may pass its result on untested.
extern "C" ICV_API int32_t icvPlanResult(const IcvPlan *plan) { return plan != nullptr ? plan->result : ICV_NO_MEMORY; }

extern "C" ICV_API const char *icvPlanMessage(const IcvPlan *plan) {
    return plan != nullptr ? plan->message.c_str() : "out of memory";
}

extern "C" ICV_API size_t icvPlanJobCount(const IcvPlan *plan) { return plan != nullptr ? plan->plan.jobs.size() : 0; }

// The texts belong to the plan and end with icvPlanFree. Each of the three pointers may be null if
// the caller does not want that text.
extern "C" ICV_API int32_t icvPlanJob(const IcvPlan *plan, size_t index, const char **input, const char **output,
                                      const char **line) {
    if (plan == nullptr || index >= plan->plan.jobs.size()) return ICV_BAD_ARGUMENT;
    const ConvertJob &job = plan->plan.jobs[index];
    if (input != nullptr) *input = job.in.c_str();
    if (output != nullptr) *output = job.out.c_str();
    if (line != nullptr) *line = plan->lines[index].c_str();
    // Refused is tested first, so a job marked both ways is reported as refused.
    return job.refused ? ICV_JOB_REFUSED : job.skipped ? ICV_JOB_SKIPPED : ICV_JOB_CONVERT;
}

extern "C" ICV_API size_t icvPlanNoteCount(const IcvPlan *plan) { return plan != nullptr ? plan->plan.notes.size() : 0; }

// Null past the last note or without a plan, so a caller can also read notes until null. The text
// belongs to the plan.
extern "C" ICV_API const char *icvPlanNote(const IcvPlan *plan, size_t index) {
    return plan != nullptr && index < plan->plan.notes.size() ? plan->plan.notes[index].c_str() : nullptr;
}

extern "C" ICV_API void icvPlanFree(IcvPlan *plan) { delete plan; }

extern "C" ICV_API int32_t icvCheckOption(const char *format, const char *option, double value, IcvResult *result) {
    if (option == nullptr) return finish(result, ICV_BAD_ARGUMENT, "no option named");
    try {
        BatchRequest request;
        std::string refusal;
        // The format is read only to learn the command, decode or encode, which the check of the
        // value is given along with the option.
        if (!takeBatchFormat(format != nullptr ? format : "", &request, &refusal)) {
            return finish(result, ICV_BAD_ARGUMENT, refusal);
        }
        refusal = optionValueRefusal(request.command, option, value);
        // An empty refusal means that the value is accepted, and the result then carries an empty
        // message.
        return finish(result, refusal.empty() ? ICV_OK : ICV_BAD_ARGUMENT, refusal);
    } catch (...) {
        return finish(result, ICV_NO_MEMORY, "out of memory");
    }
}

// ---- A batch's report ---------------------------------------------------

struct IcvReport {
    BatchReport report;
};

namespace {

// Any status other than failed or skipped is recorded as converted.
ReportStatus reportStatus(int32_t status) {
    return status == ICV_REPORT_FAILED ? ReportStatus::Failed
           : status == ICV_REPORT_SKIPPED ? ReportStatus::Skipped
                                          : ReportStatus::Converted;
}

IcvReport *openReport(const char *path, const char *const *inputs, const char *const *outputs, size_t count,
                      IcvResult *result) {
    // As with a plan, null lists are accepted when the count is 0.
    if (path == nullptr || path[0] == '\0' || (count > 0 && (inputs == nullptr || outputs == nullptr))) {
        finish(result, ICV_BAD_ARGUMENT, "no report, or jobs without inputs or outputs");
        return nullptr;
    }
    std::vector<ConvertJob> jobs(count);
    for (size_t i = 0; i < count; ++i) {
        jobs[i].in = inputs[i] != nullptr ? inputs[i] : "";
        jobs[i].out = outputs[i] != nullptr ? outputs[i] : "";
    }
    // Checked before openBatchReport is given the path, so a report that clashes with one of the
    // jobs is refused while its file is still untouched.
    const std::string clash = reportClash(path, jobs, false);
    if (!clash.empty()) {
        finish(result, ICV_BAD_ARGUMENT, clash);
        return nullptr;
    }
    IcvReport *report = new IcvReport;
    std::string note, error;
    if (!openBatchReport(path, &report->report, &note, &error)) {
        // Copied out first, because the report that holds it is deleted below. A value other than
        // 0 marks a failure of the file system; 0 leaves it a bad argument.
        const int failure = report->report.systemError;
        finish(result, failure != 0 ? ICV_FILE_SYSTEM : ICV_BAD_ARGUMENT, error, failure);
        delete report;
        return nullptr;
    }
    // The note travels in the message beside ICV_OK, so a host should not take a message that is
    // not empty for a failure.
    finish(result, ICV_OK, note);
    return report;
}

}  // namespace

extern "C" ICV_API IcvReport *icvReportOpen(const char *path, const char *const *inputs, const char *const *outputs,
                                            size_t count, IcvResult *result) {
    try {
        return openReport(path, inputs, outputs, count, result);
    } catch (...) {
        finish(result, ICV_NO_MEMORY, "out of memory");
        return nullptr;
    }
}

extern "C" ICV_API int32_t icvReportWrite(IcvReport *report, const char *input, const char *output, int32_t status,
                                          const char *reason, const IcvWritten *written, IcvResult *result) {
    if (report == nullptr || input == nullptr) return finish(result, ICV_BAD_ARGUMENT, "no report or no input");
    try {
        ReportEntry entry;
        entry.input = input;
        entry.output = output != nullptr ? output : "";
        entry.status = reportStatus(status);
        entry.reason = reason != nullptr ? reason : "";
        // Without a record the entry keeps its own defaults for the measures, the size and the
        // digest.
        if (written != nullptr) {
            entry.width = written->width;
            entry.height = written->height;
            entry.dpi = written->dpi;
            entry.outputSize = written->size;
            // strnlen stops at the end of the array, for a record filled by the caller may lack
            // the ending null.
            entry.sha256.assign(written->sha256, strnlen(written->sha256, sizeof written->sha256));
        }
        std::string error;
        if (writeReportLine(&report->report, reportLine(entry), &error)) return finish(result, ICV_OK, "");
        return finish(result, ICV_FILE_SYSTEM, error, errno);
    } catch (...) {
        return finish(result, ICV_NO_MEMORY, "out of memory");
    }
}

// Has to be read before icvReportClose, which deletes the count along with the report.
extern "C" ICV_API int64_t icvReportLinesLost(const IcvReport *report) {
    return report != nullptr ? report->report.linesLost : 0;
}

// Closes the report's file before its memory goes. Null is ignored, but a pointer once closed must
// not be used again.
extern "C" ICV_API void icvReportClose(IcvReport *report) {
    if (report == nullptr) return;
    closeBatchReport(&report->report);
    delete report;
}

extern "C" ICV_API int32_t icvExistingOutput(const char *path, IcvWritten *written, IcvResult *result) {
    if (path == nullptr || written == nullptr) return finish(result, ICV_BAD_ARGUMENT, "no path or no record");
    try {
        Outcome outcome;
        const bool read = existingFileDigest(path, &outcome.writtenSize, &outcome.writtenSha256);
        // Saved at once, since filling the record and building the message may change errno before
        // it is used.
        const int failure = errno;
        describeWritten(outcome, written);
        if (read) return finish(result, ICV_OK, "");
        return finish(result, ICV_FILE_SYSTEM, std::string(path) + ": cannot read: " + strerror(failure), failure);
    } catch (...) {
        return finish(result, ICV_NO_MEMORY, "out of memory");
    }
}
