// Broken tiled files, one table for every reader of tiles that the tests
// drive: the tile code on its own, the host layer's public calls and the
// converter. Each case starts from the same sound file and breaks one thing.
#ifndef INGRRLE_TESTS_BROKEN_TILES_H
#define INGRRLE_TESTS_BROKEN_TILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tests/support/tiled_writer.h"

struct BrokenTiles {
    const char *name;
    void (*breakIt)(TiledFile *file);
    const char *messagePart;  // what the refusal must name
    int32_t code;             // the layer's result: IHL_BAD_TILES or IHL_IMPLAUSIBLE
    int32_t rowsBefore;       // rows a reader gets before the refusal
};

// 100 x 90 pixels in a 2 x 2 grid of 64-pixel tiles, no line headers; the
// right column of tiles is 36 pixels wide, the bottom row 26 lines high.
TiledFile soundTiledFile();

extern const BrokenTiles BROKEN_TILES[];
extern const size_t BROKEN_TILES_COUNT;

// The case's name with every character that is not a letter or digit as '_'.
std::string brokenTilesName(const BrokenTiles &broken);

#endif
