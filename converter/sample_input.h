// Inputs read as their own samples, for `encode --type N`: the values of a
// grey, colour, palette or grid image as the file holds them, never reduced
// to one bit, so that a type that holds them writes them without loss.
// Read: Intergraph files of every type the host layer reads, PBM, PGM and
// PPM (binary), PNG (grey, palette, RGB) and TIFF in strips (one or three
// interleaved samples, or a palette). Rows are in the host layer's layout:
// samples interleaved, in the machine's byte order; 1-bit rows packed with
// 1 for black.
#ifndef INGRRLE_CONVERTER_SAMPLE_INPUT_H
#define INGRRLE_CONVERTER_SAMPLE_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "bridge/ingrrle_host.h"

struct SampleInput {
    int32_t width = 0;
    int32_t height = 0;
    int32_t samplesPerPixel = 1;
    int32_t bitsPerSample = 8;
    int32_t sampleFormat = IHL_SAMPLE_UNSIGNED;
    int32_t colour = IHL_COLOUR_GREY;  // IHL_COLOUR_
    int32_t colourCount = 0;           // palette images: the table's entries
    uint8_t colourTable[256][3] = {};
    // The input's own data type when it is an Intergraph file, else 0.
    int32_t dataType = 0;
    uint8_t zeroColour[3] = {255, 255, 255};  // 1-bit rows: what 0 stands for
    double dpi = 0;
    bool hasGeoTransform = false;
    double geoTransform[6] = {0, 1, 0, 0, 0, 1};
    size_t rowBytes = 0;
    void *state = nullptr;  // the reader's own
};

// Opens `path` for its samples: the TIFF's page `page` (from 1; 0 for a
// file of one page). False with why on failure (nothing held then).
bool openSampleInput(const std::string &path, int32_t page, SampleInput *input, std::string *error);
// The next `count` rows, `stride` apart.
bool readSampleRows(SampleInput *input, uint8_t *rows, int32_t count, size_t stride, std::string *error);
void closeSampleInput(SampleInput *input);

// Why `dataType` cannot hold the input's values without loss ("16-bit
// samples do not fit type 2, 8-bit integers"); empty when it can.
std::string sampleTypeRefusal(const SampleInput &input, int32_t dataType);
// Converts `count` rows of the input's samples, in place or not, into rows
// of `dataType`'s (which sampleTypeRefusal accepted): widened where the
// type's samples are wider.
void convertSampleRows(const SampleInput &input, int32_t dataType, const uint8_t *from, size_t fromStride,
                       uint8_t *to, size_t toStride, int32_t count);

#endif
