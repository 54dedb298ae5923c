// Writes a small example file of the format, independently of the module:
// its own header bytes and hand-written runs, so the tool has something of
// known content to read. Usage: make_example OUT.rle
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// A 32 x 8 frame with a bar through the middle. Every line is background,
// foreground, ..., background, adding up to 32.
const uint16_t LINES[8][7] = {
    {0, 32, 0},           // top edge: all foreground
    {0, 1, 30, 1, 0},     // sides
    {0, 1, 6, 18, 6, 1, 0},
    {0, 1, 6, 18, 6, 1, 0},
    {0, 1, 6, 18, 6, 1, 0},
    {0, 1, 30, 1, 0},
    {0, 1, 30, 1, 0},
    {0, 32, 0},           // bottom edge
};
const int RUNS_PER_LINE[8] = {3, 5, 7, 7, 7, 5, 5, 3};

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_example OUT.rle\n");
        return 2;
    }
    uint8_t header[1024];
    memset(header, 0, sizeof header);
    put16(header + 0, 0x0908);  // header type
    put16(header + 2, 510);     // words to follow: a 1024-byte header
    put16(header + 4, 9);       // run-length encoded, one bit per pixel
    put16(header + 184, 32);    // width
    put16(header + 188, 8);     // height
    header[511] = 3;

    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(header, 1, sizeof header, out) == sizeof header;
    for (int line = 0; line < 8 && ok; ++line) {
        for (int run = 0; run < RUNS_PER_LINE[line] && ok; ++run) {
            uint8_t word[2];
            put16(word, LINES[line][run]);
            ok = fwrite(word, 1, 2, out) == 2;
        }
    }
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
