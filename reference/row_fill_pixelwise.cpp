// The plain method, kept as the measure for the fast one and as the model
// in the differential tests: foreground pixels are set one at a time through
// BIT_MASKS; background runs shorter than FAST_RUN_MIN step the cursor pixel
// by pixel, longer ones move it arithmetically.
#include "format/raster_format.h"
#include "load/row_fill.h"

namespace {

void stepPixel(RowBits *bits) {
    if (++bits->bitIndex == 8) {
        bits->bitIndex = 0;
        ++bits->byteIndex;
    }
}

}  // namespace

void fillForegroundRun(RowBits *bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bits->row[bits->byteIndex] |= BIT_MASKS[bits->bitIndex];
        stepPixel(bits);
    }
}

void skipBackgroundRun(RowBits *bits, uint32_t count) {
    if (count < FAST_RUN_MIN) {
        for (uint32_t i = 0; i < count; ++i) stepPixel(bits);
        return;
    }
    const uint32_t toBoundary = (8u - bits->bitIndex) % 8u;
    bits->bitIndex = static_cast<uint8_t>((count - toBoundary) % 8u);
    bits->byteIndex += (toBoundary != 0 ? 1u : 0u) + (count - toBoundary) / 8u;
}
