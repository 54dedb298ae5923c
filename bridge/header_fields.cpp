/*
 * Turns the raw bytes of a raster header into an IhlInfo, decides whether a probed file can be
 * read, and words the refusal when it cannot. A probe passes through judgeProbedHeader, which
 * weighs the module's answer against the layer's own tests, then either explains the refusal or
 * fills the record and checks the image size, and for strip files the data behind it. Saving goes
 * the other way: the requested resolution, orientation and matrix are written over an existing
 * header. Nothing is shared between calls; all state lives in the caller's header bytes, info and
 * error.
 */
#include "bridge/header_fields.h"

#include <math.h>
#include <string.h>

#include "module/format/raster_format.h"
#include "bridge/messages.h"
#include "bridge/sample_strips.h"
#include "module/interface/ingrrle.h"

namespace {

// Builds the value from byte 7 down to byte 0, so the result does not depend on the machine's byte
// order, and p needs no alignment. The memcpy reinterprets the bits without breaking the aliasing
// rules.
double loadLeDouble(const uint8_t *p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The inverse of loadLeDouble: byte i receives bits 8 * i to 8 * i + 7, so a stored matrix reads
// back bit for bit.
void storeLeDouble(uint8_t *p, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Other image formats, by their leading bytes.
const char *otherFormat(const uint8_t *b, size_t n) {
    // Each test checks n before it looks at the bytes, so a file of only a few bytes can be passed
    // in.
    if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "a PNG image";
    if (n >= 4 && (memcmp(b, "II*\0", 4) == 0 || memcmp(b, "MM\0*", 4) == 0)) return "a TIFF image";
    if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return "a GIF image";
    if (n >= 3 && memcmp(b, "\xff\xd8\xff", 3) == 0) return "a JPEG image";
    if (n >= 2 && memcmp(b, "BM", 2) == 0) return "a BMP image";
    if (n >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) return "a WebP image";
    if (n >= 3 && b[0] == 'P' && (b[1] == '1' || b[1] == '4') && (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t' || b[2] == '#')) return "a PBM image";
    // The range '2' to '6' includes '4', but a P4 file has already returned as PBM on the line
    // before. The separator after the digit is required because two characters alone would also
    // match ordinary text.
    if (n >= 3 && b[0] == 'P' && b[1] >= '2' && b[1] <= '6' && (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t' || b[2] == '#')) return "a PGM or PPM image";
    return nullptr;
}

// A type decoded by the layer itself, in a header that keeps every rule of
// the module's probe but the data type.
bool readsStripsOf(uint32_t dataType) {
    // The run-length type is left out because the module's own probe answers for it. A type counts
    // only when the table marks it readable in strips and a row codec exists for it.
    const IhlDataType *type = ihlFindDataType(static_cast<int32_t>(dataType));
    return dataType != DATA_TYPE_RLE_BINARY && type != nullptr && (type->abilities & IHL_CAN_READ) &&
           findRowCodec(static_cast<int32_t>(dataType)) != nullptr;
}

// Puts the run-length type into a copy and validates that, so a failure can only come from another
// field. The caller's header stays untouched, and must hold HEADER_READ_SIZE bytes.
bool keepsRulesButDataType(const uint8_t *header) {
    uint8_t copy[HEADER_READ_SIZE];
    memcpy(copy, header, sizeof copy);
    storeLe16(HEADER_FIELD(copy, dataTypeCode), DATA_TYPE_RLE_BINARY);
    return validateHeader(copy) == FLT_OK;
}

}  // namespace

// The memset comes first, so fields not set here, such as the tile counts and the colour table,
// are 0. The order below matters: the geotransform needs the matrix and orientation, and
// describePixels needs the width.
void readHeaderFields(const uint8_t *header, int64_t fileSize, IhlInfo *info) {
    memset(info, 0, sizeof *info);
    info->width = static_cast<int32_t>(headerPixelsPerLine(header));
    info->height = static_cast<int32_t>(headerNumberOfLines(header));
    info->dataType = headerDataType(header);
    info->lineHeaders = headerScannableFlag(header) == 1 ? 1 : 0;
    info->headerLength = static_cast<int32_t>(headerLength(header));
    // Device resolution: a negative value is dots per inch; positive values
    // (micrometres per dot in the format's own writers) are not dpi and are
    // reported as none.
    const int16_t resolution = static_cast<int16_t>(loadLe16(HEADER_FIELD(header, deviceResolution)));
    // A stored -300 gives 300.0. Widening to double before negating keeps even -32768 in range.
    info->dpi = resolution < 0 ? -static_cast<double>(resolution) : 0.0;
    info->orientation = *HEADER_FIELD(header, scanlineOrientation);
    const uint8_t *matrix = HEADER_FIELD(header, transformationMatrix);
    for (int i = 0; i < MATRIX_ELEMENTS; ++i) info->matrix[i] = loadLeDouble(matrix + 8 * i);
    // The two flags can differ: a matrix holding a NaN is neither zero nor identity, so hasMatrix
    // is 1, yet it places no image and hasGeoTransform is 0.
    info->hasGeoTransform = ihlGeoTransformFromMatrix(info->matrix, info->orientation, info->geoTransform);
    info->hasMatrix = matrixIsZeroOrIdentity(info->matrix) ? 0 : 1;
    info->fileSize = fileSize;
    describePixels(info, info->dataType);
}

void describePixels(IhlInfo *info, int32_t pixelType) {
    const IhlDataType *type = ihlFindDataType(pixelType);
    info->pixelType = pixelType;
    info->samplesPerPixel = type != nullptr ? type->samplesPerPixel : 0;
    info->bitsPerSample = type != nullptr ? type->bitsPerSample : 0;
    info->sampleFormat = type != nullptr ? type->sampleFormat : 0;
    info->colour = type != nullptr ? type->colour : 0;
    // Computed in 64 bits, since a wide row of several samples overflows 32. Rounded up to whole
    // bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, 10 RGB pixels of 8 bits take 30.
    const int64_t bits = static_cast<int64_t>(info->width) * info->samplesPerPixel * info->bitsPerSample;
    info->rowBytes = (bits + 7) / 8;
}

int64_t mostRowsFileCanHold(const IhlInfo *info) {
    // An unknown size of -1 also ends here with 0, so callers must rule it out before comparing a
    // height with the result.
    if (info->fileSize <= info->headerLength) return 0;
    // A line wider than one run can carry needs a zero-length run of the
    // other colour between every two full ones.
    const int64_t fullRuns = (static_cast<int64_t>(info->width) + MAX_RUN_LENGTH - 1) / MAX_RUN_LENGTH;
    // Counted in 16-bit words, hence the factor 2 in the next line. With runs of at most 65535, a
    // width of 100000 needs two runs, so 2 extra words or 4 bytes a line; a width of 65535 needs
    // none.
    const int64_t extraWords = fullRuns > 1 ? 2 * (fullRuns - 1) : 0;
    const int64_t perLine = (info->lineHeaders ? MIN_LINE_BYTES_WITH_HEADERS : MIN_LINE_BYTES) + 2 * extraWords;
    return (info->fileSize - info->headerLength) / perLine;
}

// The tests go from the most specific finding to the least: a known foreign format, a wrong type
// code, a short header, then the data type. Fields past the first two bytes are read only once
// count covers the whole header.
int32_t explainRefusedHeader(const uint8_t *bytes, size_t count, int32_t moduleResult, IhlError *error) {
    const char *other = otherFormat(bytes, count);
    if (other != nullptr) return failWith(error, IHL_UNSUPPORTED, 0, "%s, not an Intergraph raster", other);
    const bool intergraph = count >= 2 && loadLe16(bytes) == HEADER_TYPE_CODE;
    if (!intergraph) return failWith(error, moduleResult, 0, "not an Intergraph type-9 file");
    if (count < HEADER_READ_SIZE) {
        return failWith(error, moduleResult, 0, "ends inside its header (%zu bytes, %d needed)", count,
                        static_cast<int>(HEADER_READ_SIZE));
    }
    const uint32_t dataType = headerDataType(bytes);
    if (dataType == DATA_TYPE_TILED) {
        // The layer reads tiled files: only the header's other rules can have refused it.
        return failWith(error, IHL_BAD_TILES, 0,
                        "tiled file: its header breaks the format's rules (scannable flag %u, byte 511 %u, header "
                        "of %u bytes, words 3 and 106 %u and %u)",
                        headerScannableFlag(bytes), *HEADER_FIELD(bytes, byte511), headerLength(bytes),
                        loadLe16(HEADER_FIELD(bytes, word6)), loadLe16(HEADER_FIELD(bytes, word212)));
    }
    if (dataType != DATA_TYPE_RLE_BINARY && !readsStripsOf(dataType)) {
        // Which types are read is the table's to say (and the hosts' lists
        // made from it); the refusal names the file's own.
        const char *name = dataTypeName(dataType);
        if (name != nullptr) {
            return failWith(error, IHL_UNSUPPORTED, 0, "Intergraph raster of data type %u (%s), which is not read",
                            dataType, name);
        }
        return failWith(error, IHL_UNSUPPORTED, 0,
                        "Intergraph raster of data type %u, which the format does not define", dataType);
    }
    // Reached only by the run-length type and the types whose strips the layer decodes, so the
    // data type is not what was refused.
    return failWith(error, moduleResult, 0,
                    "not an Intergraph type-9 file: its header breaks the format's rules (a reserved field is set, "
                    "or its length is not whole blocks)");
}

extern "C" int32_t ihlIdentify(const uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count < HEADER_READ_SIZE) return IHL_KIND_OTHER;
    // Strips here means what the module itself accepts; other types the layer decodes are reported
    // as IHL_KIND_OTHER and are recognised separately by judgeProbedHeader.
    if (validateHeader(bytes) == FLT_OK) return IHL_KIND_STRIPS;
    // A tiled file keeps every rule but the data type.
    uint8_t copy[HEADER_READ_SIZE];
    memcpy(copy, bytes, sizeof copy);
    if (headerDataType(copy) != DATA_TYPE_TILED) return IHL_KIND_OTHER;
    storeLe16(HEADER_FIELD(copy, dataTypeCode), DATA_TYPE_RLE_BINARY);
    return validateHeader(copy) == FLT_OK ? IHL_KIND_TILED : IHL_KIND_OTHER;
}

int32_t judgeProbedHeader(int32_t probed, const uint8_t *header, int32_t got, int64_t fileSize, IhlInfo *info,
                          IhlError *error) {
    if (fileSize == 0) return failWith(error, IHL_UNSUPPORTED, 0, "is empty");
    // A module refusal is overruled in two cases: a tiled file, or a strip type the layer decodes
    // itself. Testing got first keeps both from examining a header that was only partly read.
    const bool tiled = probed != FLT_OK && got == HEADER_READ_SIZE && ihlIdentify(header, HEADER_READ_SIZE) == IHL_KIND_TILED;
    const bool decoded = probed != FLT_OK && got == HEADER_READ_SIZE && readsStripsOf(headerDataType(header)) &&
                         keepsRulesButDataType(header);
    if (probed != FLT_OK && !tiled && !decoded) {
        if (got == 0 && fileSize < 0) return failWith(error, probed, 0, "is empty or cannot be read");
        return explainRefusedHeader(header, static_cast<size_t>(got), probed, error);
    }
    // The module accepted the file, but the caller's own read of the header came up short, so
    // there are no complete fields to parse.
    if (got != HEADER_READ_SIZE) return failWithCode(error, FLT_READ_ERROR);
    readHeaderFields(header, fileSize, info);
    // A stored size above INT32_MAX turns negative in info and is caught by the tests against 1.
    // The message therefore prints the unsigned values from the header instead of info's.
    if (info->width < 1 || info->height < 1 || info->width > IHL_MAX_WIDTH) {
        return failWith(error, tiled ? IHL_BAD_TILES : IHL_UNSUPPORTED, 0, "%simage size %u x %u cannot be read",
                        tiled ? "tiled " : "", headerPixelsPerLine(header), headerNumberOfLines(header));
    }
    if (tiled) return IHL_OK;  // the directory bounds the rows
    if (decoded) return judgeSampleStrips(info, error);
    // A size of -1 skips this check; mostRowsFileCanHold would return 0 for it and every image
    // would be refused.
    if (fileSize >= 0 && info->height > mostRowsFileCanHold(info)) {
        return failWith(error, IHL_IMPLAUSIBLE, 0,
                        "header claims %d rows, but the file's %lld bytes can hold at most %lld",
                        info->height, static_cast<long long>(fileSize),
                        static_cast<long long>(mostRowsFileCanHold(info)));
    }
    return IHL_OK;
}

// An option left at 0 keeps the bytes already in the header, so the header must be filled in
// before this call.
void fillWrittenFields(uint8_t *header, const IhlWriteOptions *options) {
    if (options->dpi > 0) {
        // Stored negated, the form readHeaderFields takes as dots per inch: 300 becomes -300, the
        // bytes D4 FE. The rounded value must not exceed IHL_MAX_STORED_DPI to fit the signed
        // 16-bit field.
        const int32_t dpi = static_cast<int32_t>(lround(options->dpi));
        storeLe16(HEADER_FIELD(header, deviceResolution), static_cast<uint16_t>(static_cast<int16_t>(-dpi)));
    }
    if (options->orientation != 0)
        *HEADER_FIELD(header, scanlineOrientation) = static_cast<uint8_t>(options->orientation);
    if (options->hasMatrix) {
        uint8_t *matrix = HEADER_FIELD(header, transformationMatrix);
        for (int i = 0; i < MATRIX_ELEMENTS; ++i) storeLeDouble(matrix + 8 * i, options->matrix[i]);
    }
}
