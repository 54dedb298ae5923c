// Prints, as one JSON object, what the C headers say about the records and
// constants the Python package mirrors (with ctypes, and the header codes): each record's size and
// its fields' offsets and sizes in order, and each constant's value. The
// package's tests compare their ctypes mirror with it.
#include <stddef.h>
#include <stdio.h>

#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"
#ifdef INGRRLE_WITH_CONVERTER
#  include "converter/ingrrle_convert.h"
#endif

namespace {

// True while nothing has been printed yet at the current nesting level, so that the next item goes
// out without a comma. One flag serves both levels: beginRecord sets it for the field list, and
// endRecord clears it again for the list of records around it.
bool firstItem = true;

// Puts the separator before an item rather than after it, so the last item needs no special case
// and a block left out by the preprocessor leaves no stray comma. Neither format string holds a
// conversion, so printf needs no further argument.
void separate() {
    printf(firstItem ? "\n  " : ",\n  ");
    firstItem = false;
}

// Leaves the "fields" array open: field calls must follow, then endRecord, before another record
// or constant starts. The name is printed without JSON escaping, which suits C identifiers.
void beginRecord(const char *name, size_t size) {
    separate();
    printf("\"%s\": {\"size\": %zu, \"fields\": [", name, size);
    // The array just opened is empty, so its first field takes no comma.
    firstItem = true;
}

// Prints one [name, offset, size] triple. Two 4-byte fields at the start of a record "a" and "b"
// would give ["a", 0, 4], ["b", 4, 4].
void field(const char *name, size_t offset, size_t size) {
    printf("%s[\"%s\", %zu, %zu]", firstItem ? "" : ", ", name, offset, size);
    firstItem = false;
}

void endRecord() {
    printf("]}");
    // Back among the records, where at least this one now stands, so the next beginRecord starts
    // with a comma. Setting it here holds even for a record with no fields.
    firstItem = false;
}

void constant(const char *name, long long value) {
    separate();
    printf("\"%s\": %lld", name, value);
}

}  // namespace

// The null pointer is never followed, because sizeof does not evaluate its operand. For an array
// member it gives the size of the whole array, not of one element.
#define FIELD(record, name) field(#name, offsetof(record, name), sizeof(((record *)nullptr)->name))
// The # operator takes the argument as spelled, so a constant that is itself a macro still prints
// its own name as the key, while the second use expands to its value. The cast gives enumerators
// and integers of differing widths the one type that %lld expects.
#define CONSTANT(name) constant(#name, static_cast<long long>(name))

int main() {
    printf("{\"records\": {");
    // The fields appear in the output in the order of these calls; nothing sorts them by offset. A
    // field added to a struct needs its own line here, at its place in the declaration.
    beginRecord("IhlError", sizeof(IhlError));
    FIELD(IhlError, code);
    FIELD(IhlError, systemError);
    FIELD(IhlError, message);
    endRecord();

    beginRecord("IhlInfo", sizeof(IhlInfo));
    FIELD(IhlInfo, width);
    FIELD(IhlInfo, height);
    FIELD(IhlInfo, dataType);
    FIELD(IhlInfo, lineHeaders);
    FIELD(IhlInfo, headerLength);
    FIELD(IhlInfo, dpi);
    FIELD(IhlInfo, orientation);
    FIELD(IhlInfo, hasMatrix);
    FIELD(IhlInfo, matrix);
    FIELD(IhlInfo, tileSize);
    FIELD(IhlInfo, tilesAcross);
    FIELD(IhlInfo, tilesDown);
    FIELD(IhlInfo, fileSize);
    FIELD(IhlInfo, hasGeoTransform);
    FIELD(IhlInfo, geoTransform);
    FIELD(IhlInfo, pixelType);
    FIELD(IhlInfo, samplesPerPixel);
    FIELD(IhlInfo, bitsPerSample);
    FIELD(IhlInfo, sampleFormat);
    FIELD(IhlInfo, colour);
    FIELD(IhlInfo, rowBytes);
    FIELD(IhlInfo, colourCount);
    FIELD(IhlInfo, colourTable);
    endRecord();

    beginRecord("IhlDataType", sizeof(IhlDataType));
    FIELD(IhlDataType, code);
    FIELD(IhlDataType, name);
    FIELD(IhlDataType, compression);
    FIELD(IhlDataType, samplesPerPixel);
    FIELD(IhlDataType, bitsPerSample);
    FIELD(IhlDataType, sampleFormat);
    FIELD(IhlDataType, colour);
    FIELD(IhlDataType, abilities);
    endRecord();

    beginRecord("IhlStream", sizeof(IhlStream));
    FIELD(IhlStream, user);
    FIELD(IhlStream, read);
    FIELD(IhlStream, write);
    FIELD(IhlStream, seek);
    FIELD(IhlStream, size);
    endRecord();

    beginRecord("IhlWriteOptions", sizeof(IhlWriteOptions));
    FIELD(IhlWriteOptions, width);
    FIELD(IhlWriteOptions, height);
    FIELD(IhlWriteOptions, dpi);
    FIELD(IhlWriteOptions, orientation);
    FIELD(IhlWriteOptions, hasMatrix);
    FIELD(IhlWriteOptions, matrix);
    FIELD(IhlWriteOptions, zeroColour);
    FIELD(IhlWriteOptions, threads);
    FIELD(IhlWriteOptions, dataType);
    FIELD(IhlWriteOptions, tileSize);
    FIELD(IhlWriteOptions, colourCount);
    FIELD(IhlWriteOptions, colourTable);
    endRecord();

#ifdef INGRRLE_WITH_CONVERTER
    // Without the converter these keys are absent from the output, not null or zero.
    beginRecord("IcvResult", sizeof(IcvResult));
    FIELD(IcvResult, code);
    FIELD(IcvResult, systemError);
    FIELD(IcvResult, message);
    endRecord();

    beginRecord("IcvFormat", sizeof(IcvFormat));
    FIELD(IcvFormat, name);
    FIELD(IcvFormat, title);
    FIELD(IcvFormat, aliases);
    FIELD(IcvFormat, flags);
    endRecord();

    beginRecord("IcvLimits", sizeof(IcvLimits));
    FIELD(IcvLimits, thresholdDefault);
    FIELD(IcvLimits, thresholdHighest);
    FIELD(IcvLimits, decodeDpiHighest);
    FIELD(IcvLimits, encodeDpiHighest);
    FIELD(IcvLimits, previewSideHighest);
    FIELD(IcvLimits, defaultMaxPixels);
    endRecord();

    beginRecord("IcvWritten", sizeof(IcvWritten));
    FIELD(IcvWritten, width);
    FIELD(IcvWritten, height);
    FIELD(IcvWritten, dpi);
    FIELD(IcvWritten, size);
    FIELD(IcvWritten, sha256);
    endRecord();
#endif

    printf("\n},\n\"constants\": {");
    // The last endRecord left the flag false, which would put a comma before the first constant.
    firstItem = true;
    CONSTANT(IHL_OK);
    CONSTANT(IHL_IMPLAUSIBLE);
    CONSTANT(IHL_UNSUPPORTED);
    CONSTANT(IHL_SYSTEM_ERROR);
    CONSTANT(IHL_BAD_ARGUMENT);
    CONSTANT(IHL_BAD_TILES);
    CONSTANT(IHL_TOO_MANY_PIXELS);
    CONSTANT(IHL_KIND_OTHER);
    CONSTANT(IHL_KIND_STRIPS);
    CONSTANT(IHL_KIND_TILED);
    CONSTANT(IHL_MAX_STORED_DPI);
    CONSTANT(IHL_MAX_WIDTH);
    CONSTANT(IHL_DEFAULT_MAX_PIXELS);
    CONSTANT(IHL_DEFAULT_THRESHOLD);
    CONSTANT(IHL_MAX_THRESHOLD);
    CONSTANT(IHL_SAMPLE_UNSIGNED);
    CONSTANT(IHL_SAMPLE_SIGNED);
    CONSTANT(IHL_SAMPLE_FLOAT);
    CONSTANT(IHL_COLOUR_BITONAL);
    CONSTANT(IHL_COLOUR_GREY);
    CONSTANT(IHL_COLOUR_PALETTE);
    CONSTANT(IHL_COLOUR_RGB);
    CONSTANT(IHL_COLOUR_CMYK);
    CONSTANT(IHL_CAN_READ);
    CONSTANT(IHL_CAN_READ_TILES);
    CONSTANT(IHL_CAN_WRITE);
    CONSTANT(IHL_CAN_WRITE_TILES);
    CONSTANT(FLT_NO_MEMORY);
    CONSTANT(FLT_WRITE_ERROR);
    CONSTANT(FLT_READ_ERROR);
    CONSTANT(FLT_BAD_FORMAT);
    CONSTANT(FLT_OPEN_ERROR);
    CONSTANT(FLT_CREATE_ERROR);
    CONSTANT(HEADER_TYPE_CODE);
    CONSTANT(DATA_TYPE_RLE_BINARY);
    CONSTANT(DATA_TYPE_TILED);
    CONSTANT(HEADER_BLOCK_SIZE);
#ifdef INGRRLE_WITH_CONVERTER
    CONSTANT(ICV_OK);
    CONSTANT(ICV_BAD_INPUT);
    CONSTANT(ICV_FILE_SYSTEM);
    CONSTANT(ICV_BAD_ARGUMENT);
    CONSTANT(ICV_SAME_FILE);
    CONSTANT(ICV_TOO_SMALL);
    CONSTANT(ICV_NO_MEMORY);
    CONSTANT(ICV_INVERT);
    CONSTANT(ICV_COMPRESSION_NONE);
    CONSTANT(ICV_COMPRESSION_DEFLATE);
    CONSTANT(ICV_COMPRESSION_GROUP4);
    CONSTANT(ICV_FORMAT_WRITTEN);
    CONSTANT(ICV_FORMAT_READ);
    CONSTANT(ICV_FORMAT_SEEKS);
    CONSTANT(ICV_FORMAT_WORLD_FILE);
    CONSTANT(ICV_FORMAT_PAGES);
    CONSTANT(ICV_FORMAT_INTERGRAPH);
    // The batch planner's, which the package's _plan mirrors.
    CONSTANT(ICV_PLAN_RECURSIVE);
    CONSTANT(ICV_PLAN_SKIP_EXISTING);
    CONSTANT(ICV_PLAN_UPDATE);
    CONSTANT(ICV_PLAN_NAMES_ONLY);
    CONSTANT(ICV_COLLIDING_OUTPUTS);
    CONSTANT(ICV_JOB_CONVERT);
    CONSTANT(ICV_JOB_REFUSED);
    CONSTANT(ICV_JOB_SKIPPED);
    // The report's, which the package's _report mirrors.
    CONSTANT(ICV_REPORT_CONVERTED);
    CONSTANT(ICV_REPORT_FAILED);
    CONSTANT(ICV_REPORT_SKIPPED);
#endif
    // Closes the constants and then the outer object; the text is valid JSON only once this is
    // printed.
    printf("\n}}\n");
    return 0;
}
