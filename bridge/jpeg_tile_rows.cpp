/*
 * Puts one row of JPEG tiles into a band of pixel rows. jpegTilesOpen has to run first: it reads
 * the header and the start of the tile directory and turns them into the JpegTileFormat that both
 * decode functions take. These walk the row's columns from left to right, fill a tile that is not
 * stored with its colour, and pass the bytes of a stored one, from memory or from the file, to
 * decodeTile. The first tile that fails ends the row, with the tiles before it already in the
 * band.
 */
#include "bridge/jpeg_tile_rows.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "module/interface/ingrrle.h"

namespace {

// Directory bytes the JPEG format is read from (its tile size included).
constexpr size_t JPEG_DIRECTORY_BYTES = 124;
// Header bytes that reach the application packet's pointer and length.
constexpr int64_t JPEG_HEADER_WITH_POINTERS = 548;

// Asks again after a short read, so a result below count means the data ended or a read failed,
// and -1 that the seek did. Callers compare the result with the exact count they need.
int64_t readAt(const AttachedStream *file, int64_t offset, uint8_t *buffer, int64_t count) {
    if (file->ops.seek(file->user, offset) != 0) return -1;
    int64_t done = 0;
    while (done < count) {
        const int64_t got = file->ops.read(file->user, buffer + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// A tile not stored is one colour, which its item's `used` field holds.
void fillUnstored(TileBand *band, const TileRect *rect, int32_t samples, uint32_t colour) {
    // Colour 0x102030 gives the bytes 10 20 30 for three samples. With one sample only the lowest
    // byte, 0x30, is copied, so it has to come first.
    uint8_t pixel[3] = {static_cast<uint8_t>(samples == 1 ? colour : colour >> 16), static_cast<uint8_t>(colour >> 8),
                        static_cast<uint8_t>(colour)};
    for (int32_t y = 0; y < rect->height; ++y) {
        uint8_t *row = band->rows + static_cast<size_t>(y) * band->stride + static_cast<size_t>(rect->x) * samples;
        for (int32_t x = 0; x < rect->width; ++x) memcpy(row + static_cast<size_t>(x) * samples, pixel, samples);
    }
}

int32_t decodeTile(TileBand *band, const TileDirectory *d, const JpegTileFormat *format, int32_t column,
                   int32_t tileRow, const uint8_t *bytes, size_t size, IhlError *error) {
    const TileRect rect = tileRect(d, column, tileRow);
    // The band holds a single row of tiles, so only x moves the start: x 512 in colour begins 1536
    // bytes into each line.
    uint8_t *out = band->rows + static_cast<size_t>(rect.x) * format->samples;
    // The decoder knows nothing of the tile's place, so its message is caught here and wrapped in
    // one that names the tile. The result code and system error pass through unchanged.
    IhlError inner;
    const int32_t result = jpegDecodeTile(format, bytes, size, rect.width, rect.height, out, band->stride, &inner);
    if (result == IHL_OK) return IHL_OK;
    return failWith(error, result, inner.systemError, "tile %d (column %d, row %d): %s",
                    tileRow * d->tilesAcross + column, column, tileRow, inner.message);
}

}  // namespace

int32_t jpegTileType(int32_t dataType) {
    return dataType == JPEG_TILE_GREY || dataType == JPEG_TILE_COLOUR ? 1 : 0;
}

int32_t jpegTilesOpen(const TileDirectory *d, const AttachedStream *file, JpegTileFormat *format, IhlError *error) {
    // A header of one block has no packet pointers: read as zeros, they
    // say there is no JPEG packet, and the default quality holds.
    const int64_t headerBytes = d->headerLength;
    // A header of 512 bytes gets a buffer of 548, the least jpegTileFormatFromHeader takes. It is
    // told this padded size, not headerLength.
    const int64_t given = headerBytes > JPEG_HEADER_WITH_POINTERS ? headerBytes : JPEG_HEADER_WITH_POINTERS;
    uint8_t *header = static_cast<uint8_t *>(calloc(static_cast<size_t>(given), 1));
    uint8_t directory[JPEG_DIRECTORY_BYTES];
    if (header == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    int32_t result = IHL_OK;
    if (readAt(file, 0, header, headerBytes) != headerBytes ||
        readAt(file, headerBytes, directory, JPEG_DIRECTORY_BYTES) != static_cast<int64_t>(JPEG_DIRECTORY_BYTES)) {
        result = failWith(error, FLT_READ_ERROR, 0, "cannot read the header's JPEG packets");
    } else {
        result = jpegTileFormatFromHeader(header, static_cast<size_t>(given), directory, JPEG_DIRECTORY_BYTES, format,
                                          error);
    }
    free(header);
    return result;
}

int32_t jpegTilesDecodeInMemory(TileBand *band, const TileDirectory *d, const JpegTileFormat *format, int32_t tileRow,
                                const TileRowBytes *data, IhlError *error) {
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) {
            const TileRect rect = tileRect(d, column, tileRow);
            fillUnstored(band, &rect, format->samples, d->tiles[index].used);
            continue;
        }
        // For a stored tile `used` is its size in bytes, so data must hold that many from
        // tileAt[column] on.
        const int32_t result = decodeTile(band, d, format, column, tileRow, data->bytes + data->tileAt[column],
                                          d->tiles[index].used, error);
        if (result != IHL_OK) return result;
    }
    return IHL_OK;
}

int32_t jpegTilesDecodeFromFile(TileBand *band, const TileDirectory *d, const JpegTileFormat *format, int32_t tileRow,
                                const AttachedStream *file, IhlError *error) {
    for (int32_t column = 0; column < d->tilesAcross; ++column) {
        const int32_t index = tileRow * d->tilesAcross + column;
        if (!tileIsStored(d, index)) {
            const TileRect rect = tileRect(d, column, tileRow);
            fillUnstored(band, &rect, format->samples, d->tiles[index].used);
            continue;
        }
        int64_t offset = 0, length = 0;
        tileByteRange(d, index, &offset, &length);
        // malloc may return null for 0 bytes, which would pass for lack of memory. An empty tile
        // gets one byte here and fails in the decoder instead, which finds no data.
        uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length > 0 ? length : 1)));
        if (bytes == nullptr) return failWithCode(error, FLT_NO_MEMORY);
        int32_t result = IHL_OK;
        if (readAt(file, offset, bytes, length) != length) {
            result = failWith(error, FLT_READ_ERROR, 0, "tile %d: cannot read its %lld bytes at byte %lld", index,
                              static_cast<long long>(length), static_cast<long long>(offset));
        } else {
            result = decodeTile(band, d, format, column, tileRow, bytes, static_cast<size_t>(length), error);
        }
        free(bytes);
        if (result != IHL_OK) return result;
    }
    return IHL_OK;
}
