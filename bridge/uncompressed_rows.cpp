// Rows of the uncompressed types (2 to 6, 28): each row stored as it is
// handed over, samples little-endian, no padding between rows; the only
// work is putting multi-byte samples in the machine's order.
#include <string.h>

#include "bridge/messages.h"
#include "bridge/row_codecs.h"

namespace {

int32_t sampleBytes(int32_t dataType) {
    const IhlDataType *type = ihlFindDataType(dataType);
    return type != nullptr ? type->bitsPerSample / 8 : 0;
}

// Every row takes its whole size.
int64_t leastUncompressedBytes(int32_t dataType, int64_t width, int64_t height) {
    const IhlDataType *type = ihlFindDataType(dataType);
    return width * type->samplesPerPixel * (type->bitsPerSample / 8) * height;
}

int32_t startUncompressed(RowDecoding *decoding, IhlError *) {
    byteSourceRestart(decoding->source);
    decoding->row = 0;
    return IHL_OK;
}

// Stored little-endian; a big-endian machine turns every sample round.
void toMachineOrder(uint8_t *row, int64_t count, int32_t bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int64_t i = 0; i + bytes <= count; i += bytes)
        for (int32_t a = 0, b = bytes - 1; a < b; ++a, --b) {
            const uint8_t t = row[i + a];
            row[i + a] = row[i + b];
            row[i + b] = t;
        }
#else
    (void)row;
    (void)count;
    (void)bytes;
#endif
}

int32_t decodeUncompressedRow(RowDecoding *decoding, uint8_t *row, IhlError *error) {
    size_t got = 0;
    const int32_t read = byteSourceRead(decoding->source, row, static_cast<size_t>(decoding->rowBytes), &got);
    if (got < static_cast<size_t>(decoding->rowBytes)) return failShortRow(decoding, read, error);
    toMachineOrder(row, decoding->rowBytes, sampleBytes(decoding->dataType));
    ++decoding->row;
    return IHL_OK;
}

void endUncompressed(RowDecoding *) {}

}  // namespace

const RowCodec UNCOMPRESSED_CODECS[] = {
    {2, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
    {3, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
    {4, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
    {5, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
    {6, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
    {28, leastUncompressedBytes, startUncompressed, decodeUncompressedRow, endUncompressed},
};
const int32_t UNCOMPRESSED_CODEC_COUNT = static_cast<int32_t>(sizeof UNCOMPRESSED_CODECS / sizeof UNCOMPRESSED_CODECS[0]);
