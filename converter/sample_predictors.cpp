/*
 * Replaces a row, in place, by the differences of TIFF's horizontal and floating-point predictors.
 * Integer samples are subtracted at their own width; floating-point ones are first regrouped by
 * byte significance through a scratch copy, then differenced as bytes.
 */
#include "converter/sample_predictors.h"

#include <string.h>

namespace {

// Unsigned arithmetic wraps, so nothing is lost: 5 after 7 is stored as 254 in 8 bits. The first
// stride samples stay as they are.
template <typename Sample>
void differenceSamples(uint8_t *row, size_t bytes, int32_t stride) {
    const size_t count = bytes / sizeof(Sample);
    // From the end, so that each sample is taken less its neighbour as stored.
    for (size_t i = count; i-- > static_cast<size_t>(stride);) {
        Sample value, before;
        memcpy(&value, row + i * sizeof(Sample), sizeof value);
        memcpy(&before, row + (i - stride) * sizeof(Sample), sizeof before);
        value = static_cast<Sample>(value - before);
        memcpy(row + i * sizeof(Sample), &value, sizeof value);
    }
}

bool machineIsBigEndian() {
    const uint16_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    return first == 0;
}

}  // namespace

void tiffHorizontalDifference(uint8_t *row, size_t bytes, const PixelLayout &layout) {
    const int32_t stride = layout.samplesPerPixel;
    switch (layout.bitsPerSample) {
        case 8: differenceSamples<uint8_t>(row, bytes, stride); break;
        case 16: differenceSamples<uint16_t>(row, bytes, stride); break;
        case 32: differenceSamples<uint32_t>(row, bytes, stride); break;
        default: differenceSamples<uint64_t>(row, bytes, stride); break;
    }
}

// scratch must hold bytes and not overlap row.
void tiffFloatingPointDifference(uint8_t *row, size_t bytes, const PixelLayout &layout, uint8_t *scratch) {
    const size_t width = static_cast<size_t>(layout.bitsPerSample / 8);
    const size_t count = bytes / width;
    memcpy(scratch, row, bytes);
    const bool bigEndian = machineIsBigEndian();
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < width; ++b) {
            // Plane 0 takes the most significant bytes: for little-endian 32-bit samples, b = 3
            // gives plane 0.
            const size_t plane = bigEndian ? b : width - 1 - b;
            row[plane * count + i] = scratch[width * i + b];
        }
    }
    differenceSamples<uint8_t>(row, bytes, layout.samplesPerPixel);
}
