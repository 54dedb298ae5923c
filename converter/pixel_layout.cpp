/*
 * Turns the host layer's image header into a PixelLayout and answers what the format writers ask
 * of it: which samples it holds, how long a row is, what a message calls it. Nothing is kept
 * between calls; the other functions take the layout as pixelLayoutOf leaves it.
 */
#include "converter/pixel_layout.h"

#include <string.h>

PixelLayout pixelLayoutOf(const IhlInfo &info) {
    PixelLayout layout;
    layout.samplesPerPixel = info.samplesPerPixel;
    layout.bitsPerSample = info.bitsPerSample;
    layout.sampleFormat = info.sampleFormat;
    layout.colour = info.colour;
    // A header without the layout fields filled (a reader of bitonal files
    // only) is bitonal.
    if (layout.samplesPerPixel <= 0 || layout.bitsPerSample <= 0 || layout.colour == 0) return PixelLayout();
    // Narrower samples, or several to a pixel, lose the table too: a 4-bit palette image becomes
    // grey.
    if (layout.colour == IHL_COLOUR_PALETTE && (layout.bitsPerSample != 8 || layout.samplesPerPixel != 1)) {
        layout.colour = IHL_COLOUR_GREY;
    }
    if (layout.colour == IHL_COLOUR_PALETTE) {
        // Held to 0..256, so the loop below stays inside the table.
        layout.colourCount = info.colourCount < 0 ? 0 : info.colourCount > 256 ? 256 : info.colourCount;
        memcpy(layout.colourTable, info.colourTable, sizeof layout.colourTable);
        // Row values index the table without a look at the count, so leftovers past it must not
        // show.
        for (int32_t i = layout.colourCount; i < 256; ++i) memset(layout.colourTable[i], 0, 3);
    }
    return layout;
}

bool hasUnsignedSamples(const PixelLayout &layout, int32_t bits) {
    return layout.sampleFormat == IHL_SAMPLE_UNSIGNED && layout.bitsPerSample == bits;
}

bool isEightBitPicture(const PixelLayout &layout) {
    if (!hasUnsignedSamples(layout, 8)) return false;
    if (isRgb(layout)) return layout.samplesPerPixel == 3;
    return layout.samplesPerPixel == 1 && (layout.colour == IHL_COLOUR_GREY || isPalette(layout));
}

size_t layoutRowBytes(const PixelLayout &layout, int32_t width) {
    const size_t bits = static_cast<size_t>(width) * static_cast<size_t>(layout.samplesPerPixel) *
                        static_cast<size_t>(layout.bitsPerSample);
    // Rounded up to whole bytes: 10 bitonal pixels are 10 bits, 17 / 8 gives 2.
    return (bits + 7) / 8;
}

std::string describeSamples(const PixelLayout &layout) {
    const std::string bits = std::to_string(layout.bitsPerSample) + "-bit";
    switch (layout.colour) {
        case IHL_COLOUR_BITONAL: return "bitonal pixels";
        case IHL_COLOUR_PALETTE: return bits + " colour-table values";
        case IHL_COLOUR_RGB: return bits + " RGB samples";
        case IHL_COLOUR_CMYK: return bits + " CMYK samples";
        default: break;
    }
    // Reached by grey; RGB and CMYK returned above whatever their sample format.
    if (layout.sampleFormat == IHL_SAMPLE_FLOAT) return bits + " floating point samples";
    if (layout.sampleFormat == IHL_SAMPLE_SIGNED) return "signed " + bits + " integer samples";
    return bits + " grey samples";
}
