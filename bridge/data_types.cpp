// The table of Intergraph data types: names, sample layouts and what the
// layer does with each. Every other list of types (help texts, GDAL's
// choices, Python's dtypes, the README's table check) is made from this one.
#include "bridge/ingrrle_host.h"

namespace {

const int32_t U = IHL_SAMPLE_UNSIGNED, S = IHL_SAMPLE_SIGNED, F = IHL_SAMPLE_FLOAT;
const int32_t READS = IHL_CAN_READ | IHL_CAN_READ_TILES;

const IhlDataType DATA_TYPES[] = {
    {1, "packed binary", "none", 1, 1, U, IHL_COLOUR_BITONAL, 0},
    {2, "8-bit integers", "none", 1, 8, U, IHL_COLOUR_GREY, READS},
    {3, "16-bit integers", "none", 1, 16, S, IHL_COLOUR_GREY, READS},
    {4, "32-bit integers", "none", 1, 32, S, IHL_COLOUR_GREY, READS},
    {5, "32-bit floating point", "none", 1, 32, F, IHL_COLOUR_GREY, READS},
    {6, "64-bit floating point", "none", 1, 64, F, IHL_COLOUR_GREY, READS},
    {7, "complex", "none", 0, 0, 0, 0, 0},
    {8, "double-precision complex", "none", 0, 0, 0, 0, 0},
    {9, "run-length bitonal", "run-length", 1, 1, U, IHL_COLOUR_BITONAL, READS | IHL_CAN_WRITE},
    {10, "run-length colour", "run-length", 1, 8, U, IHL_COLOUR_GREY, READS},
    {24, "CCITT Group 4", "CCITT Group 4", 1, 1, U, IHL_COLOUR_BITONAL, READS},
    {27, "adaptive RGB", "adaptive run-length", 3, 8, U, IHL_COLOUR_RGB, READS},
    {28, "uncompressed 24-bit", "none", 3, 8, U, IHL_COLOUR_RGB, READS},
    {29, "adaptive grey scale", "adaptive run-length", 1, 8, U, IHL_COLOUR_GREY, READS},
    {30, "JPEG grey", "JPEG", 1, 8, U, IHL_COLOUR_GREY, IHL_CAN_READ_TILES},
    {31, "JPEG RGB", "JPEG", 3, 8, U, IHL_COLOUR_RGB, IHL_CAN_READ_TILES},
    {32, "JPEG CMYK", "JPEG", 4, 8, U, IHL_COLOUR_CMYK, 0},
    {65, "tiled", "as its tiles", 0, 0, 0, 0, 0},
    // Continuous tone is read as the old GDAL driver read it, the layout of
    // type 27: no file of it is known.
    {67, "continuous tone", "adaptive run-length", 3, 8, U, IHL_COLOUR_RGB, READS},
    {68, "line art", "none", 0, 0, 0, 0, 0},
};
const int32_t DATA_TYPE_COUNT = (int32_t)(sizeof DATA_TYPES / sizeof DATA_TYPES[0]);

} // namespace

extern "C" const IhlDataType *ihlDataTypeAt(int32_t index) {
    return index >= 0 && index < DATA_TYPE_COUNT ? &DATA_TYPES[index] : nullptr;
}

extern "C" const IhlDataType *ihlFindDataType(int32_t code) {
    for (int32_t i = 0; i < DATA_TYPE_COUNT; ++i)
        if (DATA_TYPES[i].code == code) return &DATA_TYPES[i];
    return nullptr;
}
