/*
 * The file layout: a header of whole 512-byte blocks, then 16-bit
 * little-endian run lengths, line after line. Every line is an odd number of
 * runs that alternate background, foreground, ..., background and add up to
 * the line width; zero-length runs only pass the turn to the other colour.
 * With the scannable flag set, each line is preceded by a four-word line
 * header whose values are never looked at.
 */
#ifndef INGRRLE_FORMAT_RASTER_FORMAT_H
#define INGRRLE_FORMAT_RASTER_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum {
    HEADER_TYPE_CODE = 0x0908,
    DATA_TYPE_RLE_BINARY = 9,
    DATA_TYPE_TILED = 65,       /* tiles of type-9 runs behind a directory; read by hosts */
    HEADER_BLOCK_SIZE = 512,
    HEADER_READ_SIZE = 536,     /* what the probe and the loader read first */
    WRITTEN_HEADER_SIZE = 1024, /* two blocks */
    WRITTEN_WORDS_TO_FOLLOW = 510,
    WRITTEN_ORIENTATION = 4,    /* upper left, horizontal */
    WRITTEN_BYTE_511 = 3,
    MATRIX_ELEMENTS = 16,       /* 4 x 4 little-endian doubles, row by row */
    LINE_HEADER_WORDS = 4,
    /* The least a line takes: one run word, and its line header if any. */
    MIN_LINE_BYTES = 2,
    MIN_LINE_BYTES_WITH_HEADERS = 2 + 2 * LINE_HEADER_WORDS,
    MAX_RUN_LENGTH = 65535
};

#pragma pack(push, 1)
/* The first header block. Only the named fields are read or written. */
struct RasterHeader {
    uint16_t headerTypeCode; /* HEADER_TYPE_CODE */
    uint16_t wordsToFollow;  /* header words after the first two */
    uint16_t dataTypeCode;   /* DATA_TYPE_RLE_BINARY */
    uint16_t word6;          /* must be 0 */
    uint8_t reserved8[48];
    uint8_t transformationMatrix[MATRIX_ELEMENTS * 8];
    uint32_t pixelsPerLine;
    uint32_t numberOfLines;
    uint16_t deviceResolution;   /* negative: dots per inch; left to hosts */
    uint8_t scanlineOrientation; /* left to hosts */
    uint8_t scannableFlag;   /* 1: every line has a line header */
    uint8_t reserved196[16];
    uint16_t word212;        /* must be 0 */
    uint8_t reserved214[297];
    uint8_t byte511;         /* 1, 2 or 3 */
};
#pragma pack(pop)

static_assert(offsetof(RasterHeader, wordsToFollow) == 2, "header layout");
static_assert(offsetof(RasterHeader, dataTypeCode) == 4, "header layout");
static_assert(offsetof(RasterHeader, word6) == 6, "header layout");
static_assert(offsetof(RasterHeader, transformationMatrix) == 56, "header layout");
static_assert(offsetof(RasterHeader, pixelsPerLine) == 184, "header layout");
static_assert(offsetof(RasterHeader, numberOfLines) == 188, "header layout");
static_assert(offsetof(RasterHeader, deviceResolution) == 192, "header layout");
static_assert(offsetof(RasterHeader, scanlineOrientation) == 194, "header layout");
static_assert(offsetof(RasterHeader, scannableFlag) == 195, "header layout");
static_assert(offsetof(RasterHeader, word212) == 212, "header layout");
static_assert(offsetof(RasterHeader, byte511) == 511, "header layout");
static_assert(sizeof(RasterHeader) == HEADER_BLOCK_SIZE, "header layout");

/* The bytes of a field of header, e.g. HEADER_FIELD(header, numberOfLines). */
#define HEADER_FIELD(header, field) ((header) + offsetof(RasterHeader, field))

/* Pixel p of a row is bit BIT_MASKS[p % 8] of byte p / 8. */
constexpr uint8_t BIT_MASKS[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

inline uint16_t loadLe16(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t v;  // one load where the machine is little-endian too
    memcpy(&v, p, sizeof v);
    return v;
#else
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
#endif
}
inline uint32_t loadLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeLe16(uint8_t *p, uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, sizeof v);  // one store where the machine is little-endian too
#else
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
#endif
}
inline void storeLe32(uint8_t *p, uint32_t v) {
    storeLe16(p, static_cast<uint16_t>(v));
    storeLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

/* header: the first HEADER_READ_SIZE bytes of a file; bytes 0..511 are examined. */
int32_t validateHeader(const uint8_t *header);
/* Offset of the run data: wordsToFollow * 2 + 4. */
uint32_t headerLength(const uint8_t *header);
uint32_t headerPixelsPerLine(const uint8_t *header);
uint32_t headerNumberOfLines(const uint8_t *header);
uint8_t headerScannableFlag(const uint8_t *header);
uint16_t headerDataType(const uint8_t *header);
/* Fills out[WRITTEN_HEADER_SIZE] with the header this module writes. */
void buildHeader(uint8_t *out, uint32_t width, uint32_t height);

#endif /* INGRRLE_FORMAT_RASTER_FORMAT_H */
