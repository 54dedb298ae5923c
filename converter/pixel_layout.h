// What the samples of an image decode writes are: the layout the host layer
// hands rows over in (IhlInfo), as each output format is asked to hold it.
// Bitonal rows are packed, 1 for black; the others hold samplesPerPixel
// interleaved samples per pixel, bitsPerSample wide, in the machine's byte
// order.
#ifndef INGRRLE_CONVERTER_PIXEL_LAYOUT_H
#define INGRRLE_CONVERTER_PIXEL_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "bridge/ingrrle_host.h"

struct PixelLayout {
    int32_t samplesPerPixel = 1;
    int32_t bitsPerSample = 1;
    int32_t sampleFormat = IHL_SAMPLE_UNSIGNED;  // IHL_SAMPLE_
    int32_t colour = IHL_COLOUR_BITONAL;         // IHL_COLOUR_
    // Palette images: the colours of values 0 .. colourCount - 1; values
    // past them are black.
    int32_t colourCount = 0;
    uint8_t colourTable[256][3] = {};
};

// The layout of the rows a reader of `info` hands over. A colour table on
// samples wider than 8 bits cannot index them all: those read as grey.
PixelLayout pixelLayoutOf(const IhlInfo &info);
inline bool isBitonal(const PixelLayout &layout) { return layout.colour == IHL_COLOUR_BITONAL; }
inline bool isPalette(const PixelLayout &layout) { return layout.colour == IHL_COLOUR_PALETTE; }
inline bool isRgb(const PixelLayout &layout) { return layout.colour == IHL_COLOUR_RGB; }
// Grey or palette values of 8 bits and RGB of 8 bits a sample: what every
// picture format holds.
bool isEightBitPicture(const PixelLayout &layout);
// Unsigned integer samples of `bits` bits.
bool hasUnsignedSamples(const PixelLayout &layout, int32_t bits);
// Bytes of one row of `width` pixels.
size_t layoutRowBytes(const PixelLayout &layout, int32_t width);
// The samples as a refusal names them: "32-bit floating point samples",
// "signed 16-bit integer samples", "8-bit RGB samples".
std::string describeSamples(const PixelLayout &layout);

#endif
