// Writes a large PBM of dithered content: a light grey ramp (up to about
// 5% black) through an 8 x 8 ordered dither, as scanned shading comes out.
// The converter takes long enough over it to be interrupted in the middle.
// Usage: make_dithered OUT.pbm WIDTH HEIGHT
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

int bayerThreshold(int x, int y) {
    // Bit-reversed interleave of x ^ y and y: the 8 x 8 Bayer matrix, 0..63.
    const int a = x ^ y, b = y;
    return ((a & 1) << 5) | ((b & 1) << 4) | ((a & 2) << 2) | ((b & 2) << 1) | ((a & 4) >> 1) | ((b & 4) >> 2);
}

// A little noise on the threshold, as a scanner's dither has.
int noise(int x, int y) {
    unsigned h = static_cast<unsigned>(x) * 0x9E3779B1u ^ static_cast<unsigned>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return static_cast<int>((h >> 13) & 63);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_dithered OUT.pbm WIDTH HEIGHT\n");
        return 2;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr || width < 1 || height < 1) return 1;
    fprintf(out, "P4\n%d %d\n", width, height);
    std::vector<unsigned char> row((static_cast<size_t>(width) + 7) / 8);
    for (int y = 0; y < height; ++y) {
        for (unsigned char &byte : row) byte = 0;
        for (int x = 0; x < width; ++x) {
            // Black share in 64ths of 64ths: 0 at the top left, 3.2 (5%) at the bottom right.
            const long level = (205L * x / width + 205L * y / height) / 2;
            if (bayerThreshold(x & 7, y & 7) * 64 + noise(x, y) < level) {
                row[static_cast<size_t>(x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    return fclose(out) == 0 ? 0 : 1;
}
