// The host layer's probe and reader on arbitrary bytes of every data type it
// reads, as the GDAL driver and the Python package drive them: an
// in-memory stream, rows pulled in
// bands of a size the input's length chooses, a rewind half way through
// every other input, and the whole image once more through the push path.
// Every answer must be a result code with a message; nothing may crash,
// leak or hang.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "bridge/ingrrle_host.h"
#include "tests/support/memory_stream.h"

namespace {

int32_t countRow(void *user, int32_t, const uint8_t *row) {
    *static_cast<uint32_t *>(user) += row[0];
    return 1;
}

// Rows wider than this are left unread: the fuzzer's memory limit, not the
// layer's, would decide otherwise.
constexpr size_t MAX_ROW_BYTES = 1 << 20;
constexpr size_t MAX_BAND_BYTES = 1 << 22;

void readInBands(IhlReader *reader, const IhlInfo &info, int32_t band, bool rewindHalfWay) {
    const size_t rowBytes = static_cast<size_t>(info.rowBytes);
    if (rowBytes * static_cast<size_t>(band) > MAX_BAND_BYTES) band = static_cast<int32_t>(MAX_BAND_BYTES / rowBytes);
    if (band < 1) band = 1;
    uint8_t *rows = static_cast<uint8_t *>(malloc(rowBytes * static_cast<size_t>(band)));
    if (rows == nullptr) return;
    bool rewound = false;
    IhlError error;
    while (ihlNextRow(reader) < info.height) {
        int32_t count = info.height - ihlNextRow(reader);
        if (count > band) count = band;
        const int32_t result = ihlReadRows(reader, rows, count, rowBytes, &error);
        if (result != IHL_OK) {
            if (error.message[0] == '\0' || error.code != result) abort();
            break;
        }
        if (rewindHalfWay && !rewound && ihlNextRow(reader) >= info.height / 2) {
            rewound = true;
            if (ihlRewind(reader, &error) != IHL_OK) abort();
        }
    }
    free(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemoryView file = {data, static_cast<int64_t>(size), 0};
    const IhlStream stream = streamOverMemory(&file);
    IhlInfo info;
    IhlError error;
    // Every file read here is one of the headers hosts claim.
    if (ihlIdentify(data, size) != IHL_KIND_OTHER && ihlLooksIntergraph(data, size) != 1) abort();
    const int32_t probed = ihlProbeStream(&stream, &info, &error);
    if (probed != IHL_OK && (error.message[0] == '\0' || error.code != probed)) abort();
    // A geotransform handed to a host is one it can use.
    if (probed == IHL_OK && info.hasGeoTransform) {
        for (double value : info.geoTransform) {
            if (!isfinite(value)) abort();
        }
    }

    IhlReader *reader = nullptr;
    if (ihlOpenStream(&stream, &reader, &info, &error) != IHL_OK) {
        if (reader != nullptr || probed == IHL_OK) abort();  // the probe and the open agree
        return 0;
    }
    // Rows as the probe describes them, of whichever type the file is.
    const IhlDataType *type = ihlFindDataType(info.pixelType);
    if (type == nullptr || (type->abilities & (IHL_CAN_READ | IHL_CAN_READ_TILES)) == 0) abort();
    if (info.rowBytes <= 0) abort();
    if (static_cast<size_t>(info.rowBytes) <= MAX_ROW_BYTES) {
        readInBands(reader, info, 1 + static_cast<int32_t>(size % 13), size % 2 == 0);
        uint32_t sum = 0;
        (void)ihlReadAll(reader, countRow, &sum, &error);
    }
    ihlClose(reader);
    return 0;
}
