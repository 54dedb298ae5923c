// Tiled files of arbitrary bytes through the host layer's public calls, from
// a caller's stream in memory: probe, open, rows in bands, a rewind, the
// rest pushed to a sink, tiles of every type the layer reads; and where
// their Group 4 data lie, if any. Only the layer's documented answers may
// come back, every failure carries a message, and no row of bits has bits
// past the width.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "bridge/ingrrle_host.h"
#include "tests/support/memory_stream.h"
#include "module/interface/ingrrle.h"

namespace {

bool documented(int32_t result, const IhlError &error) {
    const bool known = result == IHL_OK || result == IHL_BAD_TILES || result == IHL_IMPLAUSIBLE ||
                       result == IHL_UNSUPPORTED || result == FLT_NO_MEMORY || result == FLT_READ_ERROR ||
                       result == FLT_BAD_FORMAT;
    return known && (result == IHL_OK || (error.code == result && error.message[0] != '\0'));
}

struct Sink {
    int32_t width;
    bool bits;  // rows of one bit a pixel
    int32_t expected;
};

int32_t checkRow(void *user, int32_t rowIndex, const uint8_t *row) {
    Sink *sink = static_cast<Sink *>(user);
    if (rowIndex != sink->expected++) abort();
    const int32_t spare = (8 - sink->width % 8) % 8;
    if (sink->bits && spare != 0 && (row[(sink->width - 1) / 8] & ((1u << spare) - 1)) != 0) abort();
    return 1;
}

void abortUnless(bool condition) {
    if (!condition) abort();
}

// Where the layer says a file's Group 4 data lie: refused with a message,
// or every stream inside the file and every rectangle inside the image.
void checkCodedData(const uint8_t *data, size_t size) {
    MemoryView memory{data, static_cast<int64_t>(size), 0};
    const IhlStream stream = streamOverMemory(&memory);
    IhlCodedData coded;
    IhlError error;
    const int32_t result = ihlCodedDataStream(&stream, &coded, &error);
    abortUnless(result == IHL_OK || (error.code == result && error.message[0] != '\0'));
    if (result != IHL_OK) {
        abortUnless(coded.streams == nullptr);
        return;
    }
    abortUnless(coded.tileSize > 0 && coded.streamCount == coded.tilesAcross * coded.tilesDown);
    for (int32_t i = 0; i < coded.streamCount; ++i) {
        const IhlCodedStream &tile = coded.streams[i];
        abortUnless(tile.offset >= 0 && tile.length >= 0 && tile.offset + tile.length <= static_cast<int64_t>(size));
        abortUnless(tile.x >= 0 && tile.y >= 0 && tile.x < coded.width && tile.y < coded.height);
        abortUnless(tile.width > 0 && tile.width <= coded.tileSize && tile.height > 0 && tile.height <= coded.tileSize);
    }
    ihlCodedDataRelease(&coded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Strip files have fuzzers of their own; here only what the layer reads as tiled.
    if (ihlIdentify(data, size) != IHL_KIND_TILED) return 0;
    checkCodedData(data, size);
    MemoryView memory{data, static_cast<int64_t>(size), 0};
    const IhlStream stream = streamOverMemory(&memory);

    IhlInfo info;
    IhlError error;
    IhlReader *reader = nullptr;
    int32_t result = ihlOpenStream(&stream, &reader, &info, &error);
    abortUnless(documented(result, error));
    if (result != IHL_OK) return 0;
    abortUnless(info.dataType == 65 && info.tileSize > 0);
    const IhlDataType *type = ihlFindDataType(info.pixelType);
    abortUnless(type != nullptr && (type->abilities & IHL_CAN_READ_TILES) != 0);
    const bool bits = info.bitsPerSample == 1;
    abortUnless(info.rowBytes == (static_cast<int64_t>(info.width) * info.samplesPerPixel * info.bitsPerSample + 7) / 8);
    // Whole rows of tiles only where they stay small, to keep each run short.
    const size_t stride = static_cast<size_t>(info.rowBytes);
    const int64_t bandRows = info.tileSize < info.height ? info.tileSize : info.height;
    if (static_cast<int64_t>(stride) * bandRows <= (1 << 22)) {
        const int32_t band = 1 + static_cast<int32_t>(size % 37);
        const int32_t first = band < info.height ? band : info.height;
        std::vector<uint8_t> rows(stride * static_cast<size_t>(first));
        result = ihlReadRows(reader, rows.data(), first, stride, &error);
        abortUnless(documented(result, error));
        if (result == IHL_OK) {
            abortUnless(ihlRewind(reader, &error) == IHL_OK);
            Sink sink{info.width, bits, 0};
            result = ihlReadAll(reader, checkRow, &sink, &error);
            abortUnless(documented(result, error));
            abortUnless(result != IHL_OK || sink.expected == info.height);
        }
    }
    ihlClose(reader);
    return 0;
}
