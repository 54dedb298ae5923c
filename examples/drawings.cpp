/*
 * Draws the test sheets that makeCorpus picks by name, each starting from an all-white bitmap. The
 * drawing and solid sheets are built from horizontal runs set by span, which also does the
 * clipping for circles and lettering; dither and noise write the packed bits themselves.
 * Pseudo-random content comes from fixed or position-derived seeds, so the same name and size give
 * the same bits. Padding bits after the last pixel of a row stay 0 throughout.
 */
#include "examples/drawings.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

// Rows are rounded up to whole bytes: 13250 pixels take 1657 bytes, the last holding 2 pixels and
// 6 padding bits.
Bitmap blankBitmap(int32_t width, int32_t height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.stride = (static_cast<size_t>(width) + 7) / 8;
    b.bits.assign(b.stride * static_cast<size_t>(height), 0);
    return b;
}

// Sets (black = true) or clears pixels [x0, x1) of a row, clipped to the width.
void span(uint8_t *row, int32_t width, int32_t x0, int32_t x1, bool black = true) {
    // Callers rely on this clipping: strokes and circles may reach past either edge, and a range
    // left empty or reversed draws nothing. The row itself must exist, as nothing here checks it.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    for (int32_t x = x0; x < x1; ++x) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
        if (black) row[x / 8] |= mask; else row[x / 8] &= static_cast<uint8_t>(~mask);
    }
}

// A linear congruential step modulo 2^32. The low 8 bits are dropped because they repeat with
// short periods in such a generator.
uint32_t nextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A row of text: glyphs from a 5 x 7 pattern each, scaled by `scale`.
void lettering(Bitmap &b, int32_t top, int32_t x0, int32_t x1, int32_t scale, uint32_t seed, bool black) {
    // Five pattern columns and one blank: at scale 3 a glyph advances 18 pixels and stands 21 rows
    // high.
    const int32_t glyphWidth = 6 * scale;
    std::vector<uint8_t> glyphs;  // 7 rows of 5 bits per glyph
    uint32_t rng = seed;
    // The patterns are drawn up front because each pixel row crosses all the glyphs. A range
    // narrower than one glyph, or a negative one, yields none.
    for (int32_t g = 0; g < (x1 - x0) / glyphWidth; ++g) {
        for (int r = 0; r < 7; ++r) glyphs.push_back(static_cast<uint8_t>(nextRandom(rng) & 0x1F));
    }
    for (int32_t dy = 0; dy < 7 * scale && top + dy < b.height; ++dy) {
        uint8_t *row = b.row(top + dy);
        // Each pattern row is repeated scale times: at scale 3, dy 0 to 2 use row 0 and dy 3 to 5
        // use row 1.
        const int r = dy / scale;
        for (size_t g = 0; g * 7 < glyphs.size(); ++g) {
            const uint8_t pattern = glyphs[g * 7 + static_cast<size_t>(r)];
            for (int c = 0; c < 5; ++c) {
                if (pattern & (0x10 >> c)) {
                    const int32_t x = x0 + static_cast<int32_t>(g) * glyphWidth + c * scale;
                    span(row, b.width, x, x + scale, black);
                }
            }
        }
    }
}

Bitmap drawing(int32_t width, int32_t height) {
    Bitmap b = blankBitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = b.row(y);
        // Frame and a grid of thin lines.
        if (y < 40 || y >= height - 40 || (y % 240) < 2) span(row, width, 0, width);
        span(row, width, 0, 40);
        span(row, width, width - 40, width);
        for (int32_t x = 100; x < width; x += 150) span(row, width, x, x + 2);
        // Diagonal strokes.
        for (int k = 0; k < 24; ++k) {
            // Stroke k starts at k * 577 and moves right by (k % 5 + 1) / 3 pixels a row, wrapping
            // at the width. For k = 1 and y = 30 that is 577 + 20 = 597.
            const int32_t x = (k * 577 + y * (k % 5 + 1) / 3) % width;
            span(row, width, x, x + 3);
        }
    }
    // Bands of lettering.
    for (int32_t top = 120; top + 21 < height; top += 480) lettering(b, top, 200, width - 200, 3, static_cast<uint32_t>(top), true);
    return b;
}

void fillCircle(Bitmap &b, int32_t cx, int32_t cy, int32_t radius) {
    // Stopping before cy + radius keeps dy within the radius, so the square root never gets a
    // negative value. With radius 10 and dy = -6, half is 8 and the run covers 16 pixels.
    for (int32_t y = std::max(0, cy - radius); y < std::min(b.height, cy + radius); ++y) {
        const int32_t dy = y - cy;
        const int32_t half = static_cast<int32_t>(sqrt(static_cast<double>(radius) * radius - static_cast<double>(dy) * dy));
        span(b.row(y), b.width, cx - half, cx + half);
    }
}

Bitmap solid(int32_t width, int32_t height) {
    Bitmap b = blankBitmap(width, height);
    struct Box { double x0, y0, x1, y1; };
    const Box boxes[] = {{0.05, 0.05, 0.45, 0.30}, {0.55, 0.08, 0.95, 0.25}, {0.10, 0.40, 0.35, 0.75},
                         {0.50, 0.35, 0.90, 0.55}, {0.40, 0.60, 0.60, 0.80}};
    for (const Box &box : boxes) {
        for (int32_t y = static_cast<int32_t>(box.y0 * height); y < static_cast<int32_t>(box.y1 * height); ++y) {
            span(b.row(y), width, static_cast<int32_t>(box.x0 * width), static_cast<int32_t>(box.x1 * width));
        }
    }
    fillCircle(b, width * 3 / 4, height * 7 / 10, width / 8);
    fillCircle(b, width / 5, height * 85 / 100, width / 10);
    // An inverted title block: white lettering on black, bottom right.
    const int32_t tx0 = width * 60 / 100, ty0 = height * 88 / 100;
    // The block has to be filled first, since the lettering below only clears pixels and would
    // vanish on white.
    for (int32_t y = ty0; y < height - 60; ++y) span(b.row(y), width, tx0, width - 60);
    for (int32_t top = ty0 + 60; top + 42 < height - 100; top += 120) lettering(b, top, tx0 + 80, width - 140, 6, static_cast<uint32_t>(top), false);
    return b;
}

// Floyd-Steinberg error diffusion of a ramp from white (left) to black.
Bitmap dither(int32_t width, int32_t height) {
    Bitmap b = blankBitmap(width, height);
    // Pixel x keeps its error in slot x + 1. The spare slot at each end takes what spills over the
    // edges, so the loop needs no bounds checks; those slots are never read.
    std::vector<float> current(static_cast<size_t>(width) + 2, 0.0f), next(static_cast<size_t>(width) + 2, 0.0f);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = b.row(y);
        // After the swap, next still holds the errors of the row just finished, which must not be
        // added again.
        std::fill(next.begin(), next.end(), 0.0f);
        for (int32_t x = 0; x < width; ++x) {
            const float darkness = static_cast<float>(x) / static_cast<float>(width);
            const float value = darkness + current[static_cast<size_t>(x) + 1];
            const bool black = value >= 0.5f;
            if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            // A value of 0.6 turns black and leaves -0.4: the right neighbour gets -0.175, and the
            // three pixels below get -0.075, -0.125 and -0.025 from left to right.
            const float error = value - (black ? 1.0f : 0.0f);
            current[static_cast<size_t>(x) + 2] += error * 7.0f / 16.0f;
            next[static_cast<size_t>(x)] += error * 3.0f / 16.0f;
            next[static_cast<size_t>(x) + 1] += error * 5.0f / 16.0f;
            next[static_cast<size_t>(x) + 2] += error * 1.0f / 16.0f;
        }
        std::swap(current, next);
    }
    return b;
}

// Every pixel black with probability one half, from a fixed seed: the most
// runs and changes a sheet can have (a noisy scan, a hostile file), and
// nothing for deflate to shrink.
Bitmap noise(int32_t width, int32_t height) {
    Bitmap b = blankBitmap(width, height);
    uint64_t state = 38;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = b.row(y);
        for (size_t i = 0; i < b.stride; i += 8) {
            // splitmix64: every bit of its output as good as any other.
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // Shifting the bytes out gives the same image on either byte order. The second bound
            // cuts the last word short where the stride is no multiple of 8.
            for (size_t k = 0; k < 8 && i + k < b.stride; ++k) row[i + k] = static_cast<uint8_t>(z >> (8 * k));
        }
        const int32_t spare = width % 8;
        // Clears the random padding bits: for width 13250, spare is 2 and the mask 0xC0 keeps the
        // top two bits.
        if (spare != 0) row[b.stride - 1] &= static_cast<uint8_t>(0xFF << (8 - spare));
    }
    return b;
}

}  // namespace

const std::vector<std::string> &corpusNames() {
    static const std::vector<std::string> names = {"drawing", "solid", "dither", "random", "blank"};
    return names;
}

Bitmap makeCorpus(const std::string &name, int32_t width, int32_t height) {
    if (name == "drawing") return drawing(width, height);
    if (name == "solid") return solid(width, height);
    if (name == "dither") return dither(width, height);
    if (name == "random") return noise(width, height);
    // Both "blank" and a name not in corpusNames end here, so a misspelt name gives a white sheet,
    // not an error.
    return blankBitmap(width, height);
}
