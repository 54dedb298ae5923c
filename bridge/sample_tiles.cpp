#include "bridge/sample_tiles.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "bridge/row_codecs.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

namespace {

// Bytes a tile decoded the right way may leave unread: writers round a
// tile's data up to a word or so, never by a row.
constexpr int64_t TILE_SLACK_BYTES = 8;
// The widest tile row tried at the full tile size: a directory may claim
// any tile size, and the rows past the image are the tile's alone.
constexpr int64_t FULL_TILE_ROW_BYTES_MAX = 16 << 20;

int64_t rowBytesOf(const TileDirectory *d, int64_t width) {
    const int32_t pixelBytes = tileBandPixelBytes(d);
    return pixelBytes > 0 ? width * pixelBytes : (width + 7) / 8;
}

// Clears pixels x to x + width - 1 of a band row of one bit a pixel.
void clearBits(uint8_t *row, int32_t x, int32_t width) {
    for (int32_t p = x; p < x + width;) {
        if (p % 8 == 0 && x + width - p >= 8) {
            const int32_t bytes = (x + width - p) / 8;
            memset(row + p / 8, 0, static_cast<size_t>(bytes));
            p += 8 * bytes;
        } else {
            row[p / 8] = static_cast<uint8_t>(row[p / 8] & ~(0x80u >> (p % 8)));
            ++p;
        }
    }
}

// Puts a decoded tile row into band row y at the tile's place: samples as
// they are, or bits over pixels cleared first (a tile tried a second way
// is placed again).
void placeRow(TileBand *band, const TileRect *rect, int32_t pixelBytes, int32_t y, const uint8_t *decoded) {
    uint8_t *row = band->rows + static_cast<size_t>(y) * band->stride;
    if (pixelBytes > 0) {
        memcpy(row + static_cast<size_t>(rect->x) * pixelBytes, decoded, static_cast<size_t>(rect->width) * pixelBytes);
        return;
    }
    clearBits(row, rect->x, rect->width);
    tileBandPlace(band, rect->x, y, decoded, rect->width);
}

// A tile not stored is one colour, which its item's `used` field holds
// (red in bits 16 to 23, green 8 to 15, blue and grey 0 to 7); bitonal
// ones are background.
void fillUnstored(TileBand *band, const TileDirectory *d, const TileRect *rect, uint32_t colour) {
    const int32_t pixelBytes = tileBandPixelBytes(d);
    if (pixelBytes == 0) {
        for (int32_t y = 0; y < rect->height; ++y) clearBits(band->rows + static_cast<size_t>(y) * band->stride, rect->x, rect->width);
        return;
    }
    const IhlDataType *type = ihlFindDataType(d->tileType);
    uint8_t pixel[32] = {0};
    if (type->bitsPerSample == 8) {
        for (int32_t s = 0; s < type->samplesPerPixel; ++s)
            pixel[s] = static_cast<uint8_t>(colour >> (8 * (type->samplesPerPixel - 1 - s)));
    }
    for (int32_t y = 0; y < rect->height; ++y) {
        uint8_t *row = band->rows + static_cast<size_t>(y) * band->stride + static_cast<size_t>(rect->x) * pixelBytes;
        for (int32_t x = 0; x < rect->width; ++x) memcpy(row + static_cast<size_t>(x) * pixelBytes, pixel, pixelBytes);
    }
}

// Decodes the tile stored width x height into the band's rect; *left is
// the bytes of the tile the rows did not use.
int32_t decodeStoredAs(TileBand *band, const TileDirectory *d, const TileRect *rect, ByteSource *source,
                       int64_t used, int32_t width, int32_t height, int64_t *left, IhlError *error) {
    const RowCodec *codec = findRowCodec(d->tileType);
    const int32_t pixelBytes = tileBandPixelBytes(d);
    uint8_t *scratch = static_cast<uint8_t *>(malloc(static_cast<size_t>(rowBytesOf(d, width))));
    if (scratch == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    RowDecoding decoding;
    rowDecodingInit(&decoding, source, d->tileType, width, height);
    int32_t result = codec->start(&decoding, error);
    for (int32_t y = 0; y < rect->height && result == IHL_OK; ++y) {
        result = codec->decodeRow(&decoding, scratch, error);
        if (result != IHL_OK) break;
        placeRow(band, rect, pixelBytes, y, scratch);
    }
    // The rows past the image in a full-size tile are stored too.
    for (int32_t y = rect->height; y < height && result == IHL_OK; ++y) result = codec->decodeRow(&decoding, scratch, error);
    codec->end(&decoding);
    free(scratch);
    *left = used - byteSourceOffset(source);
    return result;
}

// A full-size edge tile is only looked for where its rows stay small and
// its bytes could hold it.
bool mayBeStoredFull(const TileDirectory *d, int64_t used) {
    if (rowBytesOf(d, d->tileSize) > FULL_TILE_ROW_BYTES_MAX) return false;
    return used >= findRowCodec(d->tileType)->leastBytes(d->tileType, d->tileSize, d->tileSize);
}

int32_t decodeOneTile(TileBand *band, const TileDirectory *d, int32_t column, int32_t tileRow, ByteSource *source,
                      int64_t used, IhlError *error) {
    const TileRect rect = tileRect(d, column, tileRow);
    const int32_t index = tileRow * d->tilesAcross + column;
    IhlError cropped;
    int64_t left = 0;
    const int32_t asCropped = decodeStoredAs(band, d, &rect, source, used, rect.width, rect.height, &left, &cropped);
    const bool edge = (rect.width != d->tileSize || rect.height != d->tileSize) && mayBeStoredFull(d, used);
    if (asCropped == IHL_OK && (left <= TILE_SLACK_BYTES || !edge)) return IHL_OK;
    if (edge) {
        byteSourceRestart(source);
        IhlError full;
        const int32_t asFull = decodeStoredAs(band, d, &rect, source, used, d->tileSize, d->tileSize, &left, &full);
        if (asFull == IHL_OK) return IHL_OK;
        if (asCropped == IHL_OK) {
            // Neither way uses the bytes exactly; cropped decoded whole.
            byteSourceRestart(source);
            return decodeStoredAs(band, d, &rect, source, used, rect.width, rect.height, &left, error);
        }
    }
    // A stream that fails is the system's fault; anything else the tile's.
    const int32_t code = asCropped == IHL_SYSTEM_ERROR ? IHL_SYSTEM_ERROR : IHL_BAD_TILES;
    return failWith(error, code, cropped.systemError,
                    "tile %d (column %d, row %d, %d x %d pixels): %s", index, column, tileRow, rect.width,
                    rect.height, asCropped == IHL_OK ? "bytes left over" : cropped.message);
}

}  // namespace

int32_t sampleTilesRead(int32_t dataType) {
    const IhlDataType *type = ihlFindDataType(dataType);
    return type != nullptr && (type->abilities & IHL_CAN_READ_TILES) && dataType != DATA_TYPE_RLE_BINARY ? 1 : 0;
}

int64_t sampleTileLeastBytes(const TileDirectory *d, const TileRect *rect) {
    const RowCodec *codec = findRowCodec(d->tileType);
    // A JPEG tile is its entropy-coded data and an end-of-image marker.
    return codec != nullptr ? codec->leastBytes(d->tileType, rect->width, rect->height) : 2;
}

int32_t tileBandPixelBytes(const TileDirectory *d) {
    const IhlDataType *type = ihlFindDataType(d->tileType);
    return type == nullptr ? 0 : type->samplesPerPixel * type->bitsPerSample / 8;
}

int32_t sampleTilesDecodeInMemory(TileBand *band, const TileDirectory *d, int32_t tileRow, const TileRowBytes *data,
                                  IhlError *error) {
    int32_t result = IHL_OK;
    for (int32_t column = 0; column < d->tilesAcross && result == IHL_OK; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) {
            const TileRect rect = tileRect(d, column, tileRow);
            fillUnstored(band, d, &rect, d->tiles[index].used);
            continue;
        }
        ByteSource source;
        byteSourceOpenMemory(&source, data->bytes + data->tileAt[column], d->tiles[index].used);
        result = decodeOneTile(band, d, column, tileRow, &source, d->tiles[index].used, error);
    }
    return result;
}

int32_t sampleTilesDecodeFromFile(TileBand *band, const TileDirectory *d, int32_t tileRow, const AttachedStream *file,
                                  IhlError *error) {
    int32_t result = IHL_OK;
    for (int32_t column = 0; column < d->tilesAcross && result == IHL_OK; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) {
            const TileRect rect = tileRect(d, column, tileRow);
            fillUnstored(band, d, &rect, d->tiles[index].used);
            continue;
        }
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        ByteSource source;
        result = byteSourceOpenFile(&source, file, offset, offset + length, error);
        if (result == IHL_OK) result = decodeOneTile(band, d, column, tileRow, &source, length, error);
        byteSourceClose(&source);
    }
    return result;
}
