// JPEG-tiled files of arbitrary bytes: what the header and directory say
// of the tiles, then every tile the directory names decoded through
// libjpeg-turbo. Only the documented answers may come back, every failure
// with a message, and nothing may be written past a tile's rows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bridge/jpeg_tiles.h"

namespace {

uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// Large frames only cost time: a tile of at most this many pixels.
constexpr uint64_t FUZZ_TILE_PIXELS = 1u << 20;
constexpr int32_t FUZZ_TILES = 16;
constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_BYTE = 0x5A;

void checkFailure(int32_t result, const IhlError &error) {
    if (result != IHL_OK && (error.code != result || error.message[0] == '\0')) abort();
}

void decodeTiles(const uint8_t *data, size_t size, size_t headerLength, const JpegTileFormat &format) {
    const uint32_t width = le32(data + 184), height = le32(data + 188);
    const uint32_t tile = static_cast<uint32_t>(format.tileSize);
    if (width == 0 || height == 0 || static_cast<uint64_t>(tile) * tile > FUZZ_TILE_PIXELS) return;
    const uint64_t across = (width + tile - 1) / tile, down = (height + tile - 1) / tile;
    const uint8_t *directory = data + headerLength;
    const size_t directoryBytes = size - headerLength;
    for (uint64_t t = 0; t < across * down && t < FUZZ_TILES; ++t) {
        const size_t item = 128 + 12 * static_cast<size_t>(t);
        if (item + 12 > directoryBytes) return;
        const uint64_t start = headerLength + static_cast<uint64_t>(le32(directory + item));
        const uint64_t used = le32(directory + item + 8);
        if (start > size || used > size - start) continue;
        const uint32_t x = static_cast<uint32_t>(t % across) * tile, y = static_cast<uint32_t>(t / across) * tile;
        const int32_t w = static_cast<int32_t>(width - x < tile ? width - x : tile);
        const int32_t h = static_cast<int32_t>(height - y < tile ? height - y : tile);
        const size_t stride = static_cast<size_t>(w) * format.samples;
        std::vector<uint8_t> out(stride * h + GUARD, GUARD_BYTE);
        IhlError error;
        const int32_t result = jpegDecodeTile(&format, data + start, used, w, h, out.data(), stride, &error);
        if (result != IHL_OK && result != IHL_BAD_TILES) abort();
        checkFailure(result, error);
        for (size_t g = stride * h; g < out.size(); ++g) {
            if (out[g] != GUARD_BYTE) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const size_t headerLength = static_cast<size_t>(le16(data + 2)) * 2 + 4;
    if (headerLength < 548 || headerLength > size) return 0;
    JpegTileFormat format;
    IhlError error;
    const int32_t result =
        jpegTileFormatFromHeader(data, headerLength, data + headerLength, size - headerLength, &format, &error);
    if (result != IHL_OK && result != IHL_BAD_TILES && result != IHL_UNSUPPORTED) abort();
    checkFailure(result, error);
    if (result == IHL_OK) decodeTiles(data, size, headerLength, format);
    return 0;
}
