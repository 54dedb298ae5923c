/*
 * Checks, reads and builds the raster header in a plain byte buffer, through field offsets and
 * little-endian loads and stores, so the buffer needs no alignment. validateHeader decides whether
 * a header is accepted; the getters return fields as stored, so it should run first. What
 * buildHeader writes passes the same checks.
 */
#include "module/format/raster_format.h"

#include <string.h>

#include "module/interface/ingrrle.h"

int32_t validateHeader(const uint8_t *header) {
    if (loadLe16(HEADER_FIELD(header, headerTypeCode)) != HEADER_TYPE_CODE) return FLT_BAD_FORMAT;
    if (headerDataType(header) != DATA_TYPE_RLE_BINARY) return FLT_BAD_FORMAT;
    if (loadLe16(HEADER_FIELD(header, word6)) != 0) return FLT_BAD_FORMAT;
    if (*HEADER_FIELD(header, scannableFlag) > 1) return FLT_BAD_FORMAT;
    if (loadLe16(HEADER_FIELD(header, word212)) != 0) return FLT_BAD_FORMAT;
    const uint8_t lastByte = *HEADER_FIELD(header, byte511);
    if (lastByte < 1 || lastByte > 3) return FLT_BAD_FORMAT;
    // The header must be a whole number of 512-byte blocks.
    const uint32_t words = loadLe16(HEADER_FIELD(header, wordsToFollow)) + 2u;
    // In 16-bit words a block is 256: a stored 510 gives 512, two blocks, and passes; 511 gives
    // 513 and is refused.
    if (words % (HEADER_BLOCK_SIZE / 2) != 0) return FLT_BAD_FORMAT;
    return FLT_OK;
}

uint32_t headerLength(const uint8_t *header) {
    // Computed in 32 bits, since the largest count, 65535, gives 131074.
    return loadLe16(HEADER_FIELD(header, wordsToFollow)) * 2u + 4u;
}

uint32_t headerPixelsPerLine(const uint8_t *header) {
    return loadLe32(HEADER_FIELD(header, pixelsPerLine));
}

uint32_t headerNumberOfLines(const uint8_t *header) {
    return loadLe32(HEADER_FIELD(header, numberOfLines));
}

uint8_t headerScannableFlag(const uint8_t *header) {
    return *HEADER_FIELD(header, scannableFlag);
}

uint16_t headerDataType(const uint8_t *header) {
    return loadLe16(HEADER_FIELD(header, dataTypeCode));
}

void buildHeader(uint8_t *out, uint32_t width, uint32_t height) {
    // Must precede the stores; it also supplies the zeros validateHeader requires in word6 and
    // word212, and a scannableFlag of 0.
    memset(out, 0, WRITTEN_HEADER_SIZE);
    storeLe16(HEADER_FIELD(out, headerTypeCode), HEADER_TYPE_CODE);
    storeLe16(HEADER_FIELD(out, wordsToFollow), WRITTEN_WORDS_TO_FOLLOW);
    storeLe16(HEADER_FIELD(out, dataTypeCode), DATA_TYPE_RLE_BINARY);
    storeLe32(HEADER_FIELD(out, pixelsPerLine), width);
    storeLe32(HEADER_FIELD(out, numberOfLines), height);
    *HEADER_FIELD(out, scanlineOrientation) = WRITTEN_ORIENTATION;
    *HEADER_FIELD(out, byte511) = WRITTEN_BYTE_511;
}
