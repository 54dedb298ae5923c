// Deterministic test images at A0 size (13250 x 18720 pixels at 400 dpi),
// one bit per pixel, 1 = black, rows packed with pixel 0 in the top bit.
#ifndef INGRRLE_EXAMPLES_DRAWINGS_H
#define INGRRLE_EXAMPLES_DRAWINGS_H

#include <stdint.h>
#include <stddef.h>

#include <string>
#include <vector>

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;          // (width + 7) / 8
    std::vector<uint8_t> bits;  // height * stride
    uint8_t *row(int32_t y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t *row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * stride; }
};

enum { A0_WIDTH = 13250, A0_HEIGHT = 18720 };

// "drawing": thin lines and lettering, a few percent black.
// "solid": large filled areas and an inverted title block: long black runs.
// "dither": an error-diffused grey ramp: runs of one to a few pixels.
// "random": each pixel black with probability one half (seeded): the worst case.
// "blank": white.
Bitmap makeCorpus(const std::string &name, int32_t width = A0_WIDTH, int32_t height = A0_HEIGHT);
const std::vector<std::string> &corpusNames();

#endif
