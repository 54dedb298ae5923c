/*
 * Turns result codes into words and fills the caller's IhlError records. Failures pass through
 * failWith, which formats the message and hands the code back; failWithCode and describeLoadResult
 * draw their text from ihlDescribe, the latter after rewording two codes whose meaning changes
 * once the header is accepted. Nothing here keeps state between calls, and a null error record is
 * accepted throughout.
 */
#include "bridge/messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "module/interface/ingrrle.h"

int32_t failWith(IhlError *error, int32_t code, int32_t systemError, const char *format, ...) {
    if (error == nullptr) return code;
    error->code = code;
    error->systemError = systemError;
    va_list arguments;
    va_start(arguments, format);
    // Text longer than the message field is cut to fit and still ends in a zero byte. No argument
    // may point into error->message, which is being overwritten.
    vsnprintf(error->message, sizeof error->message, format, arguments);
    va_end(arguments);
    return code;
}

int32_t failWithCode(IhlError *error, int32_t code) {
    return failWith(error, code, 0, "%s", ihlDescribe(code));
}

void clearError(IhlError *error) {
    if (error == nullptr) return;
    error->code = IHL_OK;
    error->systemError = 0;
    error->message[0] = '\0';
}

const char *describeLoadResult(int32_t code) {
    if (code == FLT_BAD_FORMAT) return "run data is damaged or the file ends before the last row";
    // The stream's own read failed: an input/output error, not the data.
    if (code == FLT_READ_ERROR) return "cannot read the file: input/output error";
    return ihlDescribe(code);
}

const char *dataTypeName(uint32_t dataType) {
    // The lookup takes a signed code, so a value above INT32_MAX, which would not fit, gives null
    // without a search.
    const IhlDataType *type = dataType <= INT32_MAX ? ihlFindDataType((int32_t)dataType) : nullptr;
    return type != nullptr ? type->name : nullptr;
}

extern "C" const char *ihlOrientationName(int32_t orientation) {
    // The index is three bits: 4 for horizontal, 2 for lower, 1 for right. So 5 (4 + 1) is "upper
    // right, horizontal"; the order must stay as it is.
    static const char *const NAMES[] = {
        "upper left, vertical",   "upper right, vertical",   "lower left, vertical",   "lower right, vertical",
        "upper left, horizontal", "upper right, horizontal", "lower left, horizontal", "lower right, horizontal",
    };
    return orientation >= 0 && orientation < 8 ? NAMES[orientation] : nullptr;
}

extern "C" const char *ihlDescribe(int32_t code) {
    switch (code) {
    case FLT_OK: return "success";
    case FLT_NO_MEMORY: return "out of memory";
    case FLT_WRITE_ERROR: return "cannot write the file (disk full?)";
    case FLT_READ_ERROR: return "file is too short or cannot be read";
    case FLT_NO_FILE_NAME: return "no file name given";
    case FLT_BAD_FORMAT: return "not an Intergraph type-9 file";
    case FLT_OPEN_ERROR: return "cannot open the file";
    case FLT_CREATE_ERROR: return "cannot create the file";
    case FLT_BAD_BITS_PER_PIXEL: return "more than one bit per pixel requested";
    case IHL_IMPLAUSIBLE: return "the header claims more rows than the file can hold";
    case IHL_UNSUPPORTED: return "a file of another kind";
    case IHL_SYSTEM_ERROR: return "a file-system operation failed";
    case IHL_BAD_ARGUMENT: return "unusable arguments";
    case IHL_BAD_TILES: return "the tile directory or the tiles are inconsistent";
    case IHL_TOO_MANY_PIXELS: return "the image has more pixels than the limit";
    // A code without a case is judged by its sign alone, so a new negative failure code needs its
    // own case or it reads as a stop.
    default: return code < 0 ? "stopped by the caller" : "unexpected result";
    }
}

extern "C" int32_t ihlCheckPixels(int64_t width, int64_t height, int64_t maxPixels, IhlError *error) {
    clearError(error);
    // A limit of 0 or less means no limit, and empty sizes pass. Dividing avoids overflow in width
    // * height, and the height test must come first to rule out division by zero. With a limit of
    // 100 and height 30, 100 / 30 is 3: width 3 passes (90 pixels), width 4 fails (120).
    if (maxPixels <= 0 || width <= 0 || height <= 0 || width <= maxPixels / height) return IHL_OK;
    return failWith(error, IHL_TOO_MANY_PIXELS, 0, "image of %lld x %lld pixels is over the limit of %lld pixels",
                    static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(maxPixels));
}
