// Writes example files of the format.
//   make_example small OUT.rle     a 32 x 8 frame, written without the module:
//                                  its own header bytes and hand-written runs,
//                                  so there is a file of known content to read
//   make_example drawing OUT.rle [WIDTH HEIGHT]
//                                  a generated drawing at 300 dpi (default A3,
//                                  4961 x 3508), saved through the host layer
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "examples/drawings.h"
#include "bridge/ingrrle_host.h"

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

int32_t drawingRow(void *user, int32_t rowIndex, uint8_t *row) {
    const Bitmap *drawing = static_cast<const Bitmap *>(user);
    memcpy(row, drawing->row(rowIndex), drawing->stride);
    return 1;
}

int writeDrawing(const char *path, int32_t width, int32_t height) {
    const Bitmap drawing = makeCorpus("drawing", width, height);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, width, height);  // bit value 0 is white
    options.dpi = 300;  // the resolution the drawing is laid out for
    IhlError error;
    if (ihlWriteFile(path, &options, drawingRow, const_cast<Bitmap *>(&drawing), &error) != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path, error.message);
        return 1;
    }
    return 0;
}

int writeSmall(const char *path) {
    uint8_t header[1024];
    memset(header, 0, sizeof header);
    put16(header + 0, 0x0908);  // header type
    put16(header + 2, 510);     // words to follow: a 1024-byte header
    put16(header + 4, 9);       // run-length encoded, one bit per pixel
    put16(header + 184, 32);    // width
    put16(header + 188, 8);     // height
    header[511] = 3;

    FILE *out = fopen(path, "wb");
    if (out == nullptr) {
        perror(path);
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
        fprintf(stderr, "%s: write failed\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string kind = argc >= 3 ? argv[1] : "";
    if (kind == "small" && argc == 3) return writeSmall(argv[2]);
    if (kind == "drawing" && (argc == 3 || argc == 5)) {
        const int32_t width = argc == 5 ? atoi(argv[3]) : 4961;
        const int32_t height = argc == 5 ? atoi(argv[4]) : 3508;
        if (width < 1 || height < 1) {
            fprintf(stderr, "make_example: bad size\n");
            return 2;
        }
        return writeDrawing(argv[2], width, height);
    }
    fprintf(stderr, "usage: make_example small OUT.rle\n       make_example drawing OUT.rle [WIDTH HEIGHT]\n");
    return 2;
}
