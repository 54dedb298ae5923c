#include "converter/batch_plan.h"

#include <math.h>

#include "converter/image_format.h"
#include "converter/image_format_lists.h"
#include "converter/preview.h"
#include "converter/shown_text.h"
#include "converter/tree_inputs.h"
#include "platform/platform_files.h"

namespace {

// The formats decode writes, as --format names them: "png, tif, pbm or
// pdf", and with encode's "png, tif, pbm, pdf or rle".
std::string formatChoices(bool withEncode) {
    if (!withEncode) return listFormats(FormatSet::Written, FormatWords::Extension, ", ", " or ");
    return listFormats(FormatSet::Written, FormatWords::Extension, ", ", ", ") + " or " + INTERGRAPH_EXTENSION;
}

// The outputs a set of sheets may be written to: ".tif, .tiff or .pdf".
std::string setExtensions() { return listFormats(FormatSet::Pages, FormatWords::DottedExtensions, ", ", " or "); }

// The format a decode writes: the output's name says it; --format says it
// for -o and standard output, and must not contradict a name.
bool decodeFormat(const BatchRequest &request, const std::string &out, const ImageFormat **format,
                  std::string *error) {
    const ImageFormat *asked = request.format.empty() ? nullptr : writtenFormatNamed(request.format);
    if (!request.format.empty() && asked == nullptr) {
        *error = "--format must be " + formatChoices(false) + ", not '" + request.format + "'";
        return false;
    }
    if (!request.outputDir.empty() || out == STANDARD_STREAM) {
        *format = asked != nullptr ? asked : DEFAULT_OUTPUT_FORMAT;
        return true;
    }
    *format = formatForOutputName(out);
    // A name with no image extension (a device, a FIFO, /dev/stdout) takes
    // the format --format names.
    if (*format == nullptr && asked != nullptr && lowerExtension(out).empty()) *format = asked;
    if (*format == nullptr) {
        *error = out + ": " + outputNameRefusal();
        return false;
    }
    if (asked != nullptr && asked != *format) {
        *error = out + ": the name says " + (*format)->extension + ", --format says " + request.format;
        return false;
    }
    return true;
}

bool isFolder(const std::string &path) { return platformPathKind(path.c_str()) == PLATFORM_FOLDER; }

// The jobs of one folder's tree (-r), mirrored under -o DIR: every entry
// walked is a job, so that each is counted. An entry that is no input is
// skipped with its reason (and told as a note), one that could not be
// examined refused with it.
void planTreeJobs(const BatchRequest &request, const std::string &root, const std::string &extension,
                  BatchPlan *plan) {
    TreeWalk walk;
    walkInputTree(root, request.command == Command::Decode ? decodeTakes : encodeTakes, &walk);
    for (const TreeInput &input : walk.inputs) {
        ConvertJob job;
        job.in = input.path;
        if (input.kind == TreeEntryKind::Input) {
            job.out = treeOutputPath(request.outputDir, input.folder, input.path, extension);
        } else if (input.kind == TreeEntryKind::PassedOver) {
            job.skipped = true;
            job.outcome.message = input.why;
            plan->notes.push_back(escapedName(input.path) + ": " + input.why);  // for people: escaped
        } else {
            job.refused = true;
            job.outcome.ok = false;
            job.outcome.message = input.why;
        }
        plan->jobs.push_back(job);
    }
}

// A set of sheets, IN... OUT: one job per input, all to the one output,
// which must be of a format with pages.
bool planSet(const BatchRequest &request, BatchPlan *plan, std::string *error) {
    const std::string &out = request.files.back();
    const ImageFormat *format = nullptr;
    if (!decodeFormat(request, out, &format, error)) return false;
    if (!formatHoldsPages(format) || out == STANDARD_STREAM) {
        *error = "several inputs go to -o DIR, or as a set of sheets to one output named " + setExtensions() +
                 ", not " + out;
        return false;
    }
    for (size_t i = 0; i + 1 < request.files.size(); ++i) {
        if (request.files[i] == STANDARD_STREAM) {
            *error = "standard input (-) cannot be a sheet of a set; name the files";
            return false;
        }
        ConvertJob job;
        job.in = request.files[i];
        job.out = out;
        plan->jobs.push_back(job);
    }
    return true;
}

// A world file is asked for where it can go: beside a format that takes one.
bool worldFileFits(const BatchRequest &request, const std::string &out, const ImageFormat *format,
                   std::string *error) {
    if (!request.settings.worldFile) return true;
    if (!request.settings.georeferencing) {
        *error = "--world-file and --no-georef ask for opposite things";
    } else if (out == STANDARD_STREAM) {
        *error = "--world-file needs an output file to put NAME.wld beside, not standard output";
    } else if (!formatTakesWorldFile(format)) {
        *error = "--world-file is for " + listFormats(FormatSet::WorldFile, FormatWords::Names, ", ", " and ") +
                 " outputs; " + formatName(format) +
                 (format == &TIFF_FORMAT ? " carries the georeferencing in its GeoTIFF tags" : " has no use for one");
    }
    return error->empty();
}

// Refuses a plan whose outputs collide, naming every group.
bool refuseCollisions(BatchPlan *plan, std::string *error) {
    std::string collisions = collidingOutputs(plan->jobs);
    if (collisions.empty()) return true;
    collisions.pop_back();  // the last line's newline
    *error = "nothing was converted:\n" + collisions;
    plan->collided = true;
    return false;
}

// -o DIR: each input to DIR/NAME.FORMAT, each folder's tree (-r) mirrored.
bool planFolderJobs(const BatchRequest &request, BatchPlan *plan, std::string *error) {
    const bool decode = request.command == Command::Decode;
    const ImageFormat *format = DEFAULT_OUTPUT_FORMAT;
    if (decode && !decodeFormat(request, "", &format, error)) return false;
    if (decode && !worldFileFits(request, "", format, error)) return false;
    // The name --format gave, which may be one of the format's others
    // (--format pgm: NAME.pgm).
    const std::string extension =
        !decode ? INTERGRAPH_EXTENSION : request.format.empty() ? format->extension : request.format;
    for (const std::string &in : request.files) {
        if (in == STANDARD_STREAM) {
            *error = "standard input (-) has no name to write to " + request.outputDir +
                     " under; give an output file or - instead of -o";
            return false;
        }
        // Which inputs are folders is for where the files are to say.
        if (request.recursive && !request.lookAtFiles) continue;
        if (request.recursive && isFolder(in)) {
            planTreeJobs(request, in, extension, plan);
            continue;
        }
        ConvertJob job;
        job.in = in;
        job.out = batchOutputPath(request.outputDir, in, extension);
        plan->jobs.push_back(job);
    }
    return refuseCollisions(plan, error);
}

// The jobs of a request; false with a usage message when the outputs asked
// for cannot be written as asked.
bool planJobs(const BatchRequest &request, BatchPlan *plan, std::string *error) {
    const Command command = request.command;
    if (request.recursive && request.outputDir.empty()) {
        *error = "-r needs -o DIR, where the trees are mirrored";
        return false;
    }
    if (!request.outputDir.empty()) return planFolderJobs(request, plan, error);
    if (request.files.size() > 2) return planSet(request, plan, error);
    ConvertJob job;
    job.in = request.files[0];
    job.out = request.files[1];
    const ImageFormat *format = nullptr;
    if (command == Command::Decode && !decodeFormat(request, job.out, &format, error)) return false;
    if (command == Command::Decode && !worldFileFits(request, job.out, format, error)) return false;
    job.format = format;
    if (command == Command::Encode && job.out != STANDARD_STREAM) {
        *error = encodeOutputNameRefusal(job.out);
        if (!error->empty()) return false;
    }
    if (job.out == STANDARD_STREAM && request.standardOutputIsTerminal) {
        *error = "standard output is a terminal; send it to a file or a pipe";
        return false;
    }
    plan->jobs.push_back(job);
    return true;
}

// A preview is a PNG file of its own: not another format, not a page of a
// set, not standard output.
bool previewFits(const BatchRequest &request, const std::vector<ConvertJob> &jobs, std::string *error) {
    if (request.settings.previewSide == 0) return true;
    bool fits = request.command == Command::Decode && !requestIsSet(request);
    if (fits && !request.outputDir.empty()) {
        // Every output is of the folder's format; a tree's unreadable file,
        // which has no output, changes nothing.
        const ImageFormat *format = nullptr;
        fits = decodeFormat(request, "", &format, error) && format == &PNG_FORMAT;
    }
    for (size_t i = 0; fits && request.outputDir.empty() && i < jobs.size(); ++i) {
        fits = jobs[i].out != STANDARD_STREAM && formatForOutputName(jobs[i].out) == &PNG_FORMAT;
    }
    if (!fits) {
        *error = "--preview writes " + formatName(&PNG_FORMAT) + " files: name the output ." + PNG_FORMAT.extension +
                 ", or use -o DIR without another --format";
    }
    return fits;
}

// --compression names a coding the outputs' format writes (whether each
// file's pixels take it is that file's to say).
bool codingFits(const BatchRequest &request, const std::vector<ConvertJob> &jobs, std::string *error) {
    const OutputCoding coding = request.settings.compression;
    if (coding == OutputCoding::Default || request.command != Command::Decode) return true;
    std::vector<const ImageFormat *> formats;
    if (request.settings.previewSide > 0) {
        formats.push_back(&PNG_FORMAT);
    } else if (!request.outputDir.empty()) {
        const ImageFormat *format = nullptr;
        if (!decodeFormat(request, "", &format, error)) return false;
        formats.push_back(format);
    } else if (requestIsSet(request)) {
        formats.push_back(formatForOutputName(request.files.back()));
    } else {
        for (const ConvertJob &job : jobs) formats.push_back(job.format);
    }
    for (const ImageFormat *format : formats) {
        if (format == nullptr) continue;
        *error = formatCodingRefusal(format, coding);
        if (!error->empty()) return false;
    }
    return true;
}

// --page N for every job, or --all-pages: one job per page of each input,
// OUT-1.rle, OUT-2.rle, ... An input whose pages cannot be counted stays one
// job, which then fails with the reason.
void planPages(const BatchRequest &request, std::vector<ConvertJob> *jobs) {
    if (request.settings.page > 0) {
        for (ConvertJob &job : *jobs) job.page = request.settings.page;
    }
    if (!request.allPages) return;
    std::vector<ConvertJob> pages;
    for (const ConvertJob &job : *jobs) {
        int32_t count = 0;
        if (job.refused || job.skipped || !countEncodePages(job.in, &count).ok) {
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

}  // namespace

bool requestIsSet(const BatchRequest &request) { return request.outputDir.empty() && request.files.size() > 2; }

std::string optionValueRefusal(Command command, const std::string &option, double value) {
    int low = 1, high = 0;
    if (option == "--threshold") {
        low = 0;
        high = IHL_MAX_THRESHOLD;
    } else if (option == "--dpi") {
        high = command == Command::Decode ? CONVERT_MAX_DECODE_DPI : IHL_MAX_STORED_DPI;
    } else if (option == "--preview") {
        high = PREVIEW_MAX_SIDE;
    } else {
        return "unknown option " + option;
    }
    if (value >= low && value <= high && value == floor(value)) return "";
    return option + " must be a number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool planBatch(const BatchRequest &request, BatchPlan *plan, std::string *error) {
    *plan = BatchPlan();
    error->clear();
    if (!planJobs(request, plan, error) || !previewFits(request, plan->jobs, error) ||
        !codingFits(request, plan->jobs, error)) {
        return false;
    }
    const bool standard = !plan->jobs.empty() && (plan->jobs[0].in == STANDARD_STREAM || plan->jobs[0].out == STANDARD_STREAM);
    if (request.allPages && standard) {
        *error = "--all-pages writes files of their own: name the input and the output";
        return false;
    }
    if (!request.lookAtFiles) return true;
    planPages(request, &plan->jobs);
    return !request.allPages || refuseCollisions(plan, error);
}

bool takeBatchFormat(const std::string &name, BatchRequest *request, std::string *error) {
    request->command = name == INTERGRAPH_EXTENSION ? Command::Encode : Command::Decode;
    request->format = request->command == Command::Decode ? name : "";
    if (request->format.empty() || writtenFormatNamed(request->format) != nullptr) return true;
    *error = "--format must be " + formatChoices(true) + ", not '" + name + "'";
    return false;
}

bool makeBatchFolders(const BatchRequest &request, const BatchPlan &plan, std::string *error) {
    return request.outputDir.empty() || createOutputFolders(plan.jobs, error);
}

void checkBatchOutputs(const BatchRequest &request, BatchPlan *plan) {
    refuseOutputsThatAreInputs(&plan->jobs, request.command == Command::Decode && request.settings.worldFile);
    markSkippedJobs(&plan->jobs, request.skip);
}

std::string pageOutputPath(const std::string &out, int32_t page) {
    // The name's extension, not a folder's ("scans.v2\plan" has none).
    size_t start = out.size();
    while (start > 0 && !platformEndsFolder(out[start - 1])) --start;
    const size_t dot = out.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > start;
    const std::string stem = hasExtension ? out.substr(0, dot) : out;
    return stem + "-" + std::to_string(page) + (hasExtension ? out.substr(dot) : "");
}
