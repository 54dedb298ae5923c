// The host layer's Group 4 decoder on arbitrary data. Four leading bytes
// choose the image and the delivery:
//   0-1  width - 1, little-endian, taken modulo 4096
//   2    rows - 1, modulo 64
//   3    bit 0: least significant bit first; bits 1-7: chunk size (0: all
//        at once)
// and the rest is the coded data. Every row decodes or the call fails with
// a message naming the row it stopped at; decoded rows have no bits set
// past the width; a failure stays.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/g4_decoder.h"
#include "module/interface/ingrrle.h"

namespace {

enum { PARAMETER_BYTES = 4, MOST_WIDTH = 4096, MOST_ROWS = 64 };

struct Pieces {
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t chunk;
};

int32_t nextPiece(void *user, const uint8_t **bytes, size_t *count) {
    Pieces *p = static_cast<Pieces *>(user);
    if (p->at >= p->size) return 0;
    const size_t left = p->size - p->at;
    const size_t n = p->chunk == 0 || p->chunk > left ? left : p->chunk;
    *bytes = p->data + p->at;
    *count = n;
    p->at += n;
    return 1;
}

void check(bool condition, const char *what) {
    if (condition) return;
    fprintf(stderr, "g4_decoder_fuzzer: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < PARAMETER_BYTES) return 0;
    const int32_t width = 1 + (data[0] | data[1] << 8) % MOST_WIDTH;
    const int32_t rows = 1 + data[2] % MOST_ROWS;
    const int32_t lsbFirst = data[3] & 1;
    Pieces pieces = {data + PARAMETER_BYTES, size - PARAMETER_BYTES, 0, static_cast<size_t>(data[3] >> 1)};
    const size_t stride = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> row(stride);
    G4Decoder d;
    memset(&d, 0, sizeof d);
    IhlError error;
    check(g4DecoderStart(&d, width, lsbFirst, nextPiece, &pieces, &error) == IHL_OK, "a valid width refused");
    for (int32_t y = 0; y < rows; ++y) {
        memset(row.data(), 0xa5, stride);
        const int32_t result = g4DecodeRow(&d, row.data(), &error);
        if (result != IHL_OK) {
            const std::string named = "Group 4 data damaged in row " + std::to_string(y) + ": ";
            check(result == FLT_BAD_FORMAT && error.code == result, "a failure other than damaged data");
            check(strncmp(error.message, named.c_str(), named.size()) == 0, "a failure naming another row");
            check(g4DecodedRows(&d) == y, "rows counted past a failure");
            for (size_t i = 0; i < stride; ++i) check(row[i] == 0xa5, "a row written by a failing call");
            IhlError again;
            check(g4DecodeRow(&d, row.data(), &again) == result, "a failure that does not stay");
            break;
        }
        if (width % 8 != 0) check((row[stride - 1] & (0xff >> (width % 8))) == 0, "bits set past the width");
        check(g4DecodedRows(&d) == y + 1, "rows miscounted");
    }
    g4DecoderEnd(&d);
    return 0;
}
