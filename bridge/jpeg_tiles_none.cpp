// JPEG tiles where libjpeg-turbo cannot go: the viewer page. Its C
// library has no setjmp, without which libjpeg-turbo cannot come back
// from a damaged tile; the page says so and the converter does the rest.
#include "bridge/jpeg_tiles.h"

#include "bridge/messages.h"

namespace {
const char REFUSAL[] = "this page cannot show JPEG tiles; ingrrle decode converts them";
}

void jpegTileQuantTables(const JpegTileFormat *, uint16_t luminance[64], uint16_t chrominance[64]) {
    for (int i = 0; i < 64; ++i) luminance[i] = chrominance[i] = 0;
}

int32_t jpegTileFormatFromHeader(const uint8_t *, size_t, const uint8_t *, size_t, JpegTileFormat *,
                                 IhlError *error) {
    return failWith(error, IHL_UNSUPPORTED, 0, "%s", REFUSAL);
}

int32_t jpegDecodeTile(const JpegTileFormat *, const uint8_t *, size_t, int32_t, int32_t, uint8_t *, size_t,
                       IhlError *error) {
    return failWith(error, IHL_UNSUPPORTED, 0, "%s", REFUSAL);
}
