// Tiled files of arbitrary bytes: the directory's checks, then every row of
// tiles decoded through the module on the test kernel. Only the documented
// answers may come back, and everything must be given back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bridge/tiles.h"
#include "tests/support/fixtures.h"
#include "tests/support/tile_views.h"

namespace {

bool documented(int32_t result) {
    return result == IHL_OK || result == IHL_BAD_TILES || result == IHL_IMPLAUSIBLE || result == FLT_NO_MEMORY;
}

// Decoding a band touches all of it: keep each run short.
constexpr uint64_t FUZZ_BAND_BYTES = 1u << 22;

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
    const uint64_t bandBytes = static_cast<uint64_t>((directory.imageWidth + 7) / 8) *
                               static_cast<uint64_t>(directory.tileSize < directory.imageHeight
                                                         ? directory.tileSize
                                                         : directory.imageHeight);
    TileBand band;
    if (bandBytes <= FUZZ_BAND_BYTES && tileBandInit(&band, &directory, &error) == IHL_OK) {
        MemoryTileViews views{data, 0};
        const TileViewSource source = memoryTileViewSource(&views);
        for (int32_t row = 0; row < directory.tilesDown && result == IHL_OK; ++row) {
            result = tileBandDecode(&band, &directory, row, &source, &error);
            if (!documented(result) || (result != IHL_OK && strlen(error.message) == 0)) abort();
        }
        tileBandRelease(&band);
    }
    tileDirectoryRelease(&directory);
    if (!ledgerEmpty()) abort();
    return 0;
}
