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
#include "converter/codecs/codecs.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "converter/tree_inputs.h"

namespace {

// The program's usage limits for --threshold and --dpi.
const int THRESHOLD_HIGHEST = 256;
const double DPI_HIGHEST = 100000;
const int32_t PREVIEW_HIGHEST = 65535;

struct Plan {
    Command command = Command::Decode;
    const ImageFormat *format = nullptr;  // decode's output format
};

int32_t finish(IcvResult *result, int32_t code, const std::string &message, int systemError = 0) {
    if (result != nullptr) {
        result->code = code;
        result->systemError = systemError;
        snprintf(result->message, sizeof result->message, "%s", message.c_str());
    }
    return code;
}

const ImageFormat *formatNamed(const std::string &name) {
    if (name == "tiff") return &TIFF_FORMAT;
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        if (name == (*format)->extension) return *format;
    }
    return nullptr;
}

// What to do with dst, or a usage message.
bool planConversion(const char *format, const std::string &dst, Plan *plan, std::string *refusal) {
    if (format == nullptr) {
        plan->format = formatForOutputName(dst);
        plan->command = plan->format != nullptr ? Command::Decode : Command::Encode;
    } else if (strcmp(format, "rle") == 0) {
        plan->command = Command::Encode;
    } else {
        plan->format = formatNamed(format);
        if (plan->format == nullptr) {
            *refusal = std::string("format must be png, tif, pbm, pdf or rle, not '") + format + "'";
            return false;
        }
    }
    if (plan->command == Command::Encode) *refusal = encodeOutputNameRefusal(dst);
    return refusal->empty();
}

bool checkNumbers(const Plan &plan, int32_t threshold, double dpi, std::string *refusal) {
    if (threshold < 0 || threshold > THRESHOLD_HIGHEST) {
        *refusal = "threshold must be a number from 0 to 256";
    } else if (!(dpi >= 0 && dpi <= DPI_HIGHEST) || isnan(dpi)) {
        *refusal = "dpi must be a number from 1 to 100000";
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

int32_t convert(const char *src, const char *dst, const char *format, int32_t threshold, double dpi,
                int64_t maxPixels, int32_t flags, int32_t previewSide, IcvResult *result) {
    if (src == nullptr || dst == nullptr) return finish(result, ICV_BAD_ARGUMENT, "no input or no output named");
    if ((flags & ~ICV_INVERT) != 0) return finish(result, ICV_BAD_ARGUMENT, "unknown flags");
    if (previewSide < 0 || previewSide > PREVIEW_HIGHEST) {
        return finish(result, ICV_BAD_ARGUMENT, "preview must be a number from 1 to 65535");
    }
    Plan plan;
    std::string refusal;
    if (!planConversion(format, dst, &plan, &refusal) || !checkNumbers(plan, threshold, dpi, &refusal)) {
        return finish(result, ICV_BAD_ARGUMENT, refusal);
    }
    std::vector<ConvertJob> jobs(1);
    jobs[0].in = src;
    jobs[0].out = dst;
    refuseOutputsThatAreInputs(&jobs);
    const std::string program = std::string(src) + ": ";
    if (jobs[0].refused) return finish(result, ICV_SAME_FILE, program + jobs[0].outcome.message);
    if (maxPixels < 0) return finish(result, ICV_BAD_ARGUMENT, "the pixel budget must be 0 (no limit) or more");
    ConvertSettings settings;
    settings.threshold = threshold;
    settings.dpi = dpi;
    settings.maxPixels = maxPixels;
    settings.invert = (flags & ICV_INVERT) != 0;
    settings.previewSide = previewSide;
    if (previewSide > 0 && (plan.command != Command::Decode || plan.format != &PNG_FORMAT)) {
        return finish(result, ICV_BAD_ARGUMENT, "a preview is a PNG: decode to png");
    }
    const Outcome outcome = convertOnPool(plan, src, dst, settings);
    if (outcome.ok) return finish(result, ICV_OK, "");
    return finish(result, outcome.fileSystem ? ICV_FILE_SYSTEM : ICV_BAD_INPUT, program + outcome.message,
                  outcome.systemError);
}

}  // namespace

extern "C" ICV_API int32_t icvConvertFile(const char *src, const char *dst, const char *format, int32_t threshold,
                                          double dpi, IcvResult *result) {
    return icvConvertFileWith(src, dst, format, threshold, dpi, IHL_DEFAULT_MAX_PIXELS, 0, 0, result);
}

extern "C" ICV_API int32_t icvConvertFileWithin(const char *src, const char *dst, const char *format,
                                                int32_t threshold, double dpi, int64_t maxPixels, IcvResult *result) {
    return icvConvertFileWith(src, dst, format, threshold, dpi, maxPixels, 0, 0, result);
}

extern "C" ICV_API int32_t icvConvertFileWith(const char *src, const char *dst, const char *format,
                                              int32_t threshold, double dpi, int64_t maxPixels, int32_t flags,
                                              int32_t previewSide, IcvResult *result) {
    // Nothing thrown may cross into the caller.
    try {
        return convert(src, dst, format, threshold, dpi, maxPixels, flags, previewSide, result);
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
    path[0] = '\0';
    if (dir == nullptr || src == nullptr || extension == nullptr) return ICV_BAD_ARGUMENT;
    try {
        const std::string out = batchOutputPath(dir, src, extension);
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
        const int taken = fileTaken(path, strcmp(command, "encode") == 0 ? encodeTakes : decodeTakes);
        return taken < 0 ? -(errno != 0 ? errno : EIO) : taken;
    } catch (...) {
        return ICV_NO_MEMORY;
    }
}
