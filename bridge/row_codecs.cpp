/*
 * Finds the decoder record for a data type and gives the decoders their shared setup and failure
 * wording. The row named in a failure is decoding->row, zeroed here and advanced by the run-length
 * decoders only after a whole row.
 */
#include "bridge/row_codecs.h"

#include <stdio.h>
#include <string.h>

#include "bridge/messages.h"
#include "module/interface/ingrrle.h"

namespace {

const RowCodec *findIn(const RowCodec *codecs, int32_t count, int32_t dataType) {
    for (int32_t i = 0; i < count; ++i)
        if (codecs[i].dataType == dataType) return &codecs[i];
    return nullptr;
}

}  // namespace

const RowCodec *findRowCodec(int32_t dataType) {
    const RowCodec *codec = findIn(UNCOMPRESSED_CODECS, UNCOMPRESSED_CODEC_COUNT, dataType);
    if (codec == nullptr) codec = findIn(RUN_LENGTH_CODECS, RUN_LENGTH_CODEC_COUNT, dataType);
    if (codec == nullptr) codec = findIn(G4_CODECS, G4_CODEC_COUNT, dataType);
    return codec;
}

void rowDecodingInit(RowDecoding *decoding, ByteSource *source, int32_t dataType, int32_t width, int32_t height) {
    // startAtoms allocates only while stored is null, so this must come before the first start;
    // repeating it before end would lose that buffer.
    memset(decoding, 0, sizeof *decoding);
    decoding->source = source;
    decoding->dataType = dataType;
    decoding->width = width;
    decoding->height = height;
    const IhlDataType *type = ihlFindDataType(dataType);
    // Widened before multiplying, so a wide row cannot overflow 32 bits; an unknown type gives
    // rowBytes 0.
    const int64_t bits = type != nullptr ? static_cast<int64_t>(width) * type->samplesPerPixel * type->bitsPerSample : 0;
    // Rounds up to whole bytes: 10 bits give 17 / 8 = 2.
    decoding->rowBytes = (bits + 7) / 8;
}

const char *rowTypeName(int32_t dataType, char *buffer, size_t capacity) {
    const IhlDataType *type = ihlFindDataType(dataType);
    snprintf(buffer, capacity, "type %d (%s)", dataType, type != nullptr ? type->name : "unknown");
    return buffer;
}

int32_t failShortRow(const RowDecoding *decoding, int32_t readResult, IhlError *error) {
    char type[96];
    rowTypeName(decoding->dataType, type, sizeof type);
    if (readResult == IHL_SYSTEM_ERROR) {
        const int failure = decoding->source->systemError;
        return failWith(error, IHL_SYSTEM_ERROR, failure, "%s data cannot be read at row %d: %s", type,
                        decoding->row, strerror(failure));
    }
    // Rows count from 0, so the last of 100 reads "row 99 of 100".
    return failWith(error, FLT_READ_ERROR, 0, "%s data end in row %d of %d", type, decoding->row, decoding->height);
}
