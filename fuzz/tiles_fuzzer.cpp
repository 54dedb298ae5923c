// Tiled files of arbitrary bytes: the directory's checks, then every row of
// tiles decoded through the module on the test kernel, tile by tile and as
// a row held in memory. Only the documented answers may come back, both
// ways must give the same rows, result and message, and everything must be
// given back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/tiles.h"
#include "tests/support/fixtures.h"
#include "tests/support/tile_views.h"

namespace {

bool documented(int32_t result) {
    return result == IHL_OK || result == IHL_BAD_TILES || result == IHL_IMPLAUSIBLE || result == FLT_NO_MEMORY;
}

// Decoding a band touches all of it: keep each run short.
constexpr uint64_t FUZZ_BAND_BYTES = 1u << 22;

// Row of tiles `row` decoded from its tiles gathered in memory into `band`.
int32_t decodeInMemory(const uint8_t *data, TileBand *band, const TileDirectory *d, int32_t row,
                       const TileViewSource *source, IhlError *error) {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> tileAt;
    std::vector<TileColumnRuns> columns(static_cast<size_t>(d->tilesAcross));
    for (int32_t c = 0; c < d->tilesAcross; ++c) {
        const int32_t index = row * d->tilesAcross + c;
        tileAt.push_back(static_cast<int64_t>(bytes.size()));
        if (!tileIsStored(d, index)) continue;
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        bytes.insert(bytes.end(), data + offset, data + offset + length);
    }
    const TileRowBytes rowBytes = {bytes.data(), tileAt.data(), columns.data()};
    return tileBandDecodeInMemory(band, d, row, &rowBytes, source, error);
}

bool sameRows(const TileBand *a, const TileBand *b) {
    if (a->rowCount != b->rowCount) return false;
    for (int32_t r = 0; r < a->rowCount; ++r) {
        if (memcmp(a->rows + static_cast<size_t>(r) * a->stride, b->rows + static_cast<size_t>(r) * b->stride,
                   a->rowBytes) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const size_t headerLength = static_cast<size_t>(data[2] | (data[3] << 8)) * 2 + 4;
    const uint8_t *directoryBytes = size > headerLength ? data + headerLength : nullptr;
    const size_t behind = size > headerLength ? size - headerLength : 0;

    resetTestKernel();
    TileDirectory directory;
    IhlError error;
    int32_t result = tileDirectoryParse(data, size, directoryBytes, behind, static_cast<int64_t>(size), &directory,
                                        &error);
    if (!documented(result)) abort();
    if (result != IHL_OK) return 0;
    // Tiles of other types go through their own decoders (host_tiles_fuzzer).
    if (directory.tileType != 9) {
        tileDirectoryRelease(&directory);
        return 0;
    }
    const uint64_t bandBytes = static_cast<uint64_t>((directory.imageWidth + 7) / 8) *
                               static_cast<uint64_t>(directory.tileSize < directory.imageHeight
                                                         ? directory.tileSize
                                                         : directory.imageHeight);
    TileBand band, inMemory;
    if (bandBytes <= FUZZ_BAND_BYTES && tileBandInit(&band, &directory, &error) == IHL_OK) {
        if (tileBandInit(&inMemory, &directory, &error) != IHL_OK) abort();
        MemoryTileViews views{data, 0};
        const TileViewSource source = memoryTileViewSource(&views);
        for (int32_t row = 0; row < directory.tilesDown && result == IHL_OK; ++row) {
            result = tileBandDecode(&band, &directory, row, &source, &error);
            if (!documented(result) || (result != IHL_OK && strlen(error.message) == 0)) abort();
            IhlError rowError;
            const int32_t rowResult = decodeInMemory(data, &inMemory, &directory, row, &source, &rowError);
            if (rowResult != result || (result == IHL_OK && !sameRows(&band, &inMemory)) ||
                (result == IHL_BAD_TILES && strcmp(error.message, rowError.message) != 0))
                abort();
        }
        tileBandRelease(&inMemory);
        tileBandRelease(&band);
    }
    tileDirectoryRelease(&directory);
    if (!ledgerEmpty()) abort();
    return 0;
}
