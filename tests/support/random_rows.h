// Reproducible random rows of bits, for round trips and comparisons.
#ifndef INGRRLE_TESTS_RANDOM_ROWS_H
#define INGRRLE_TESTS_RANDOM_ROWS_H

#include <stdint.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

// (width + 7) / 8 bytes, pixel 0 in the top bit. `density` is the chance in
// 1000 that the colour changes at a pixel.
inline Bytes randomRow(uint32_t width, uint32_t seed, int density) {
    Bytes row((width + 7) / 8, 0);
    uint32_t x = seed * 2654435761u + 1;
    int current = 0;
    for (uint32_t i = 0; i < width; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (static_cast<int>(x % 1000) < density) current ^= 1;
        if (current) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return row;
}

#endif
