// Tiled files: the directory, the tile geometry, the views handed to the
// module and the band that one row of tiles is decoded into.
#include "bridge/tiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "bridge/sample_tiles.h"
#include "module/format/run_lines.h"
#include "platform/platform_memory.h"

namespace {

constexpr size_t DIRECTORY_DATA_TYPE_AT = 18;
constexpr size_t DIRECTORY_TILE_SIZE_AT = 120;
// A view is read through the kernel's 32-bit offsets.
constexpr int64_t MAX_TILE_BYTES = INT32_MAX - TILE_VIEW_HEADER_SIZE;
// A0 at 1200 dots per inch in 1024-pixel tiles needs 5 MB.
constexpr uint64_t MAX_BAND_BYTES = 256u << 20;

int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// What the header itself must say for the directory to mean anything.
int32_t readTiledHeader(const uint8_t *header, size_t headerCount, TileDirectory *d, IhlError *error) {
    if (header == nullptr || headerCount < HEADER_BLOCK_SIZE) {
        return failWith(error, IHL_BAD_TILES, 0, "tiled file: header cut short (%zu bytes)", headerCount);
    }
    const uint32_t headerType = loadLe16(HEADER_FIELD(header, headerTypeCode));
    if (headerType != HEADER_TYPE_CODE || headerDataType(header) != DATA_TYPE_TILED) {
        return failWith(error, IHL_BAD_TILES, 0, "not a tiled file: header type 0x%04X, data type %u", headerType,
                        headerDataType(header));
    }
    const uint32_t flag = headerScannableFlag(header);
    if (flag > 1) return failWith(error, IHL_BAD_TILES, 0, "tiled file: scannable flag %u (0 or 1 expected)", flag);
    const uint32_t width = headerPixelsPerLine(header);
    const uint32_t height = headerNumberOfLines(header);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        return failWith(error, IHL_BAD_TILES, 0, "tiled file: image of %u x %u pixels", width, height);
    }
    d->imageWidth = static_cast<int32_t>(width);
    d->imageHeight = static_cast<int32_t>(height);
    d->lineHeaders = static_cast<int32_t>(flag);
    d->orientation = *HEADER_FIELD(header, scanlineOrientation);
    d->headerLength = headerLength(header);
    return IHL_OK;
}

// The grid the image needs, which the directory must hold items for.
int32_t readGrid(const uint8_t *directory, TileDirectory *d, IhlError *error) {
    const uint32_t dataType = loadLe16(directory + DIRECTORY_DATA_TYPE_AT);
    if (dataType != DATA_TYPE_RLE_BINARY && !sampleTilesRead(static_cast<int32_t>(dataType))) {
        const char *name = dataTypeName(dataType);
        return failWith(error, IHL_BAD_TILES, 0, "tiles of data type %u (%s), which are not read", dataType,
                        name != nullptr ? name : "unknown");
    }
    d->tileType = static_cast<int32_t>(dataType);
    const uint32_t tileSize = loadLe32(directory + DIRECTORY_TILE_SIZE_AT);
    if (tileSize == 0 || tileSize > INT32_MAX) {
        return failWith(error, IHL_BAD_TILES, 0, "tile directory: tile size %u", tileSize);
    }
    const int64_t across = ceilDiv(d->imageWidth, tileSize);
    const int64_t down = ceilDiv(d->imageHeight, tileSize);
    const int64_t needed = across * down;  // at most 2^62: no overflow in 64 bits
    const int64_t held = (d->directoryLength - TILE_DIRECTORY_ITEMS_AT) / TILE_ITEM_SIZE;
    if (needed > held || needed > INT32_MAX) {
        return failWith(error, IHL_BAD_TILES, 0,
                    "tile directory: %lld x %lld tiles of %u pixels needed for %d x %d pixels, items for %lld",
                    static_cast<long long>(across), static_cast<long long>(down), tileSize, d->imageWidth,
                    d->imageHeight, static_cast<long long>(held));
    }
    d->tileSize = static_cast<int32_t>(tileSize);
    d->tilesAcross = static_cast<int32_t>(across);
    d->tilesDown = static_cast<int32_t>(down);
    d->tileCount = static_cast<int32_t>(needed);
    return IHL_OK;
}

// Every stored tile lies behind the directory and inside the file.
int32_t checkExtents(const TileDirectory *d, IhlError *error) {
    const int64_t dataBytes = d->fileSize - d->headerLength;
    for (int32_t i = 0; i < d->tileCount; ++i) {
        const TileItem &t = d->tiles[i];
        if (t.start == 0) continue;
        const int64_t end = static_cast<int64_t>(t.start) + t.used;
        if (t.start < d->directoryLength || end > dataBytes) {
            return failWith(error, IHL_BAD_TILES, 0,
                        "tile %d (column %d, row %d): bytes %u to %lld lie outside the tile data (%lld to %lld)", i,
                        i % d->tilesAcross, i / d->tilesAcross, t.start, static_cast<long long>(end),
                        static_cast<long long>(d->directoryLength), static_cast<long long>(dataBytes));
        }
        if (t.used > MAX_TILE_BYTES) {
            return failWith(error, IHL_BAD_TILES, 0, "tile %d: %u bytes of data, more than a tile can hold", i, t.used);
        }
        // Every line takes one run word at least, and its line header: a
        // tile cut short is found before any row is handed out.
        const TileRect rect = tileRect(d, i % d->tilesAcross, i / d->tilesAcross);
        const int64_t least =
            d->tileType != DATA_TYPE_RLE_BINARY
                ? sampleTileLeastBytes(d, &rect)
                : static_cast<int64_t>(rect.height) * (d->lineHeaders ? MIN_LINE_BYTES_WITH_HEADERS : MIN_LINE_BYTES);
        if (t.used < least) {
            return failWith(error, IHL_BAD_TILES, 0, "tile %d (column %d, row %d): %u bytes cannot hold its %d lines", i,
                        i % d->tilesAcross, i / d->tilesAcross, t.used, rect.height);
        }
    }
    return IHL_OK;
}

int compareStarts(const void *a, const void *b) {
    const TileItem *x = *static_cast<const TileItem *const *>(a);
    const TileItem *y = *static_cast<const TileItem *const *>(b);
    return x->start < y->start ? -1 : x->start > y->start ? 1 : 0;
}

// No two stored tiles share a byte: sorted by start, each ends before the next.
int32_t checkOverlaps(const TileDirectory *d, IhlError *error) {
    const TileItem **order = static_cast<const TileItem **>(malloc(sizeof(TileItem *) * (d->tileCount + 1u)));
    if (order == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory for the tile directory's checks");
    size_t stored = 0;
    for (int32_t i = 0; i < d->tileCount; ++i) {
        if (d->tiles[i].start != 0 && d->tiles[i].used != 0) order[stored++] = &d->tiles[i];
    }
    // Writers store tiles in order as a rule: sorted already, the sort's
    // comparisons (a millisecond and more for an A0 in small tiles) are left out.
    bool ascending = true;
    for (size_t k = 1; k < stored && ascending; ++k) ascending = order[k - 1]->start <= order[k]->start;
    if (!ascending) qsort(order, stored, sizeof order[0], compareStarts);
    int32_t result = IHL_OK;
    for (size_t k = 1; k < stored && result == IHL_OK; ++k) {
        const TileItem *before = order[k - 1];
        if (static_cast<int64_t>(before->start) + before->used > order[k]->start) {
            result = failWith(error, IHL_BAD_TILES, 0, "tiles %d and %d overlap (bytes %u and %u on)",
                          static_cast<int>(before - d->tiles), static_cast<int>(order[k] - d->tiles),
                          before->start, order[k]->start);
        }
    }
    free(order);
    return result;
}

}  // namespace

int32_t tileDirectoryLength(const uint8_t *prefix, size_t count, int64_t headerLength, int64_t fileSize,
                            int64_t *directoryLength, IhlError *error) {
    if (prefix == nullptr || count < TILE_DIRECTORY_PREFIX || fileSize < headerLength + TILE_DIRECTORY_PREFIX) {
        return failWith(error, IHL_BAD_TILES, 0, "tiled file: the file ends before the tile directory (%lld bytes)",
                    static_cast<long long>(fileSize));
    }
    const int64_t length = TILE_DIRECTORY_PREFIX + 2 * static_cast<int64_t>(loadLe32(prefix + 4));
    if (length < TILE_DIRECTORY_ITEMS_AT + TILE_ITEM_SIZE) {
        return failWith(error, IHL_BAD_TILES, 0, "tile directory of %lld bytes: too short for the tile size and one tile",
                    static_cast<long long>(length));
    }
    if (headerLength + length > fileSize) {
        return failWith(error, IHL_BAD_TILES, 0, "tile directory of %lld bytes at byte %lld runs past the end of the file (%lld bytes)",
                    static_cast<long long>(length), static_cast<long long>(headerLength),
                    static_cast<long long>(fileSize));
    }
    *directoryLength = length;
    return IHL_OK;
}

int32_t tileDirectoryParse(const uint8_t *header, size_t headerCount, const uint8_t *directory,
                           size_t directoryCount, int64_t fileSize, TileDirectory *result, IhlError *error) {
    TileDirectory d;
    memset(&d, 0, sizeof d);
    d.fileSize = fileSize;
    int32_t status = readTiledHeader(header, headerCount, &d, error);
    if (status != IHL_OK) return status;
    status = tileDirectoryLength(directory, directoryCount, d.headerLength, fileSize, &d.directoryLength, error);
    if (status != IHL_OK) return status;
    if (static_cast<int64_t>(directoryCount) < d.directoryLength) {
        return failWith(error, IHL_BAD_TILES, 0, "tile directory cut short: %zu of %lld bytes", directoryCount,
                    static_cast<long long>(d.directoryLength));
    }
    status = readGrid(directory, &d, error);
    if (status != IHL_OK) return status;

    d.tiles = static_cast<TileItem *>(malloc(sizeof(TileItem) * static_cast<size_t>(d.tileCount)));
    if (d.tiles == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory for %d tile items", d.tileCount);
    for (int32_t i = 0; i < d.tileCount; ++i) {
        const uint8_t *item = directory + TILE_DIRECTORY_ITEMS_AT + static_cast<size_t>(i) * TILE_ITEM_SIZE;
        d.tiles[i].start = loadLe32(item);
        d.tiles[i].allocated = loadLe32(item + 4);
        d.tiles[i].used = loadLe32(item + 8);
    }
    status = checkExtents(&d, error);
    if (status == IHL_OK) status = checkOverlaps(&d, error);
    if (status != IHL_OK) {
        tileDirectoryRelease(&d);
        return status;
    }
    *result = d;
    return IHL_OK;
}

void tileDirectoryRelease(TileDirectory *directory) {
    if (directory == nullptr) return;
    free(directory->tiles);
    directory->tiles = nullptr;
    directory->tileCount = 0;
}

TileRect tileRect(const TileDirectory *d, int32_t column, int32_t row) {
    TileRect rect;
    const int64_t x = static_cast<int64_t>(column) * d->tileSize;
    const int64_t y = static_cast<int64_t>(row) * d->tileSize;
    rect.x = static_cast<int32_t>(x);
    rect.y = static_cast<int32_t>(y);
    rect.width = static_cast<int32_t>(d->imageWidth - x < d->tileSize ? d->imageWidth - x : d->tileSize);
    rect.height = static_cast<int32_t>(d->imageHeight - y < d->tileSize ? d->imageHeight - y : d->tileSize);
    return rect;
}

int32_t tileIsStored(const TileDirectory *d, int32_t index) {
    return d->tiles[index].start != 0 ? 1 : 0;
}

void tileByteRange(const TileDirectory *d, int32_t index, int64_t *offset, int64_t *length) {
    *offset = d->headerLength + d->tiles[index].start;
    *length = d->tiles[index].used;
}

void runViewHeader(int32_t width, int32_t height, int32_t lineHeaders, uint8_t orientation,
                   uint8_t header[TILE_VIEW_HEADER_SIZE]) {
    buildHeader(header, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    *HEADER_FIELD(header, scanlineOrientation) = orientation;
    *HEADER_FIELD(header, scannableFlag) = static_cast<uint8_t>(lineHeaders);
}

void tileViewHeader(const TileDirectory *d, const TileRect *rect, uint8_t header[TILE_VIEW_HEADER_SIZE]) {
    runViewHeader(rect->width, rect->height, d->lineHeaders, d->orientation, header);
}

int32_t tileBandPlan(TileBand *band, const TileDirectory *d, IhlError *error) {
    memset(band, 0, sizeof *band);
    const int32_t pixelBytes = tileBandPixelBytes(d);
    band->rowBytes = pixelBytes > 0 ? static_cast<size_t>(d->imageWidth) * static_cast<size_t>(pixelBytes)
                                    : (static_cast<size_t>(d->imageWidth) + 7) / 8;
    band->stride = (band->rowBytes + TILE_BAND_ALIGN - 1) / TILE_BAND_ALIGN * TILE_BAND_ALIGN;
    band->capacityRows = d->tileSize < d->imageHeight ? d->tileSize : d->imageHeight;
    band->tileRow = -1;
    // Tiles that are not stored cost the file 12 bytes each, so a small file
    // can claim a vast row of tiles: refuse what no drawing needs.
    const uint64_t bandBytes = static_cast<uint64_t>(band->capacityRows) * band->stride;
    if (bandBytes > MAX_BAND_BYTES) {
        return failWith(error, IHL_IMPLAUSIBLE, 0, "a row of tiles of %d x %d pixels would need %llu bytes", d->imageWidth,
                    band->capacityRows, static_cast<unsigned long long>(bandBytes));
    }
    return IHL_OK;
}

int32_t tileBandAllocate(TileBand *band, IhlError *error) {
    if (band->rows != nullptr) return IHL_OK;
    const size_t bandBytes = static_cast<size_t>(band->capacityRows) * band->stride;
    band->rows = static_cast<uint8_t *>(platformAlignedAlloc(TILE_BAND_ALIGN, bandBytes));
    if (band->rows != nullptr) memset(band->rows, 0, bandBytes);
    if (band->rows == nullptr) {
        return failWith(error, FLT_NO_MEMORY, 0, "no memory for a row of tiles (%d rows of %zu bytes)", band->capacityRows,
                    band->stride);
    }
    return IHL_OK;
}

int32_t tileBandInit(TileBand *band, const TileDirectory *d, IhlError *error) {
    const int32_t planned = tileBandPlan(band, d, error);
    return planned == IHL_OK ? tileBandAllocate(band, error) : planned;
}

void tileBandRelease(TileBand *band) {
    if (band == nullptr) return;
    platformAlignedFree(band->rows);
    band->rows = nullptr;
}

void tileBandStart(TileBand *band, const TileDirectory *d, int32_t tileRow) {
    const TileRect first = tileRect(d, 0, tileRow);
    band->tileRow = tileRow;
    band->firstRow = first.y;
    band->rowCount = first.height;
}

void tileBandPlace(TileBand *band, int32_t x, int32_t rowInTile, const uint8_t *bits, int32_t width) {
    uint8_t *row = band->rows + static_cast<size_t>(rowInTile) * band->stride + static_cast<size_t>(x) / 8;
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    const unsigned shift = static_cast<unsigned>(x) % 8;
    // Only the tile's own pixels: the module leaves bits past its width 0,
    // and the mask keeps the neighbour's pixels clean whatever it is handed.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    if (shift == 0) {
        // The band is clear to the right of x: whole bytes may be copied.
        // A tile line is a few bytes: eight at a time with fixed-size copies
        // the compiler turns into single moves, not a call to memcpy; the
        // last byte masked only when the tile ends inside it.
        const size_t whole = lastMask == 0xFF ? bytes : bytes - 1;
        size_t i = 0;
        for (; i + 8 <= whole; i += 8) memcpy(row + i, bits + i, 8);
        for (; i < whole; ++i) row[i] = bits[i];
        if (whole != bytes) row[whole] = static_cast<uint8_t>(bits[whole] & lastMask);
        return;
    }
    // Pixels from x + width on are still clear, so a spill of zero bits
    // past the end of the tile's last pixel changes nothing.
    const size_t spanBytes = (shift + static_cast<size_t>(width) + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t b = i + 1 == bytes ? static_cast<uint8_t>(bits[i] & lastMask) : bits[i];
        row[i] = static_cast<uint8_t>(row[i] | (b >> shift));
        if (i + 1 < spanBytes) row[i + 1] = static_cast<uint8_t>(row[i + 1] | (b << (8 - shift)));
    }
}

namespace {

int32_t failBadTile(const TileDirectory *d, int32_t column, int32_t tileRow, IhlError *error) {
    const int32_t index = tileRow * d->tilesAcross + column;
    const TileRect rect = tileRect(d, column, tileRow);
    int64_t offset = 0, length = 0;
    tileByteRange(d, index, &offset, &length);
    return failWith(error, IHL_BAD_TILES, 0,
                    "tile %d (column %d, row %d, %d x %d pixels at byte %lld): its %lld bytes of runs end before "
                    "its last line or carry a line past its width",
                    index, column, tileRow, rect.width, rect.height, static_cast<long long>(offset),
                    static_cast<long long>(length));
}

// The module's bitmap for one tile, and where its rows go.
struct TileLoad {
    HostBitmap bitmap;  // first: the module hands this pointer back
    TileBand *band;
    int32_t x;
};

// Decodes the view attached as `name` into `bitmap` (the first member of
// the caller's load record, which `callback` casts back), then lets the
// view go, and any palette the module made; fltLoad's status.
int32_t loadAttachedView(const TileViewSource *source, const char *name, HostBitmap *bitmap, RowCallback callback) {
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = name;
    request.bitmap = bitmap;
    request.rowCallback = callback;
    const int32_t status = fltLoad(&request);
    if (bitmap->palette != nullptr) source->freePalette(source->user, bitmap->palette);
    source->detach(source->user, name);
    return status;
}

int32_t FLT_CALL placeTileRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t rowIndex, int32_t,
                              uint32_t) {
    TileLoad *load = reinterpret_cast<TileLoad *>(bitmap);
    tileBandPlace(load->band, load->x, rowIndex, row, bitmap->width);
    return FLT_OK;
}

int32_t decodeTile(TileBand *band, const TileDirectory *d, int32_t column, const TileViewSource *source,
                   IhlError *error) {
    const int32_t index = band->tileRow * d->tilesAcross + column;
    if (!tileIsStored(d, index)) return IHL_OK;  // background: the band is clear
    const TileRect rect = tileRect(d, column, band->tileRow);
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    tileViewHeader(d, &rect, header);
    int64_t offset = 0, length = 0;
    tileByteRange(d, index, &offset, &length);
    char name[256];
    int32_t status = source->attach(source->user, index, header, offset, length, name, sizeof name, error);
    if (status != IHL_OK) return status;

    TileLoad load;
    memset(&load, 0, sizeof load);
    load.bitmap.width = rect.width;
    load.bitmap.height = rect.height;
    load.bitmap.bytesPerLine = static_cast<uint32_t>((rect.width + 7) / 8);
    load.band = band;
    load.x = rect.x;
    status = loadAttachedView(source, name, &load.bitmap, placeTileRow);
    if (status == FLT_OK) return IHL_OK;
    if (status == FLT_BAD_FORMAT) return failBadTile(d, column, band->tileRow, error);
    return failWith(error, status, 0, "tile %d (column %d, row %d): %s", index, column, band->tileRow,
                    describeLoadResult(status));
}

}  // namespace

// Background under the columns' tiles, bits past the image width included.
static void clearColumns(TileBand *band, const TileDirectory *d, int32_t firstColumn, int32_t endColumn) {
    if (firstColumn >= endColumn) return;
    const size_t from = static_cast<size_t>(static_cast<int64_t>(firstColumn) * d->tileSize / 8);
    const size_t to = endColumn >= d->tilesAcross ? band->stride
                                                  : static_cast<size_t>(static_cast<int64_t>(endColumn) * d->tileSize / 8);
    if (to <= from) return;
    for (int32_t r = 0; r < band->rowCount; ++r) memset(band->rows + static_cast<size_t>(r) * band->stride + from, 0, to - from);
}

int32_t tileBandDecodeColumns(TileBand *band, const TileDirectory *d, int32_t firstColumn, int32_t endColumn,
                              const TileViewSource *source, IhlError *error) {
    clearColumns(band, d, firstColumn, endColumn);
    for (int32_t column = firstColumn; column < endColumn; ++column) {
        const int32_t status = decodeTile(band, d, column, source, error);
        if (status != IHL_OK) return status;
    }
    return IHL_OK;
}

int32_t tileBandDecode(TileBand *band, const TileDirectory *d, int32_t tileRow, const TileViewSource *source,
                       IhlError *error) {
    tileBandStart(band, d, tileRow);
    const int32_t status = tileBandDecodeColumns(band, d, 0, d->tilesAcross, source, error);
    if (status != IHL_OK) {
        band->tileRow = -1;  // what the band holds is not a whole row of tiles
        band->rowCount = 0;
    }
    return status;
}

// --- a row of tiles in memory, through one load ---------------------------

namespace {

// The next line of a stored tile, its line header passed over: where its
// runs start and how many words they take; the tile's cursor moves past it.
// False when the tile's runs end early or pass its width.
bool nextTileLine(bool lineHeaders, TileColumnRuns *tile, const uint8_t **runs, int64_t *runWords) {
    int64_t at = tile->cursor;
    if (lineHeaders) {
        if (tile->count - at < LINE_HEADER_WORDS) return false;
        at += LINE_HEADER_WORDS;
    }
    LineCursor line = lineCursorAt(tile->width);
    size_t used = 0;
    if (followLine(&line, tile->words + 2 * at, static_cast<size_t>(tile->count - at), &used) != LINE_COMPLETE)
        return false;
    *runs = tile->words + 2 * at;
    *runWords = static_cast<int64_t>(used);
    tile->cursor = at + *runWords;
    return true;
}

// The view of a row of tiles as one image: the header, then its lines made
// of the tiles' lines, produced as the module reads them.
struct RowView {
    const TileDirectory *d;
    const TileRowBytes *data;
    int32_t tileRow;
    int32_t lines;
    uint8_t header[TILE_VIEW_HEADER_SIZE];
    int64_t position;
    // The tile line to take next, and what is left of the one being handed over.
    int32_t line;
    int32_t column;
    bool joinOwed;  // the 0-pixel foreground run in front of a tile line after the first
    const uint8_t *runs;
    int64_t runBytes;
    uint32_t backgroundLeft;  // of a tile that is not stored
    uint8_t piece[4];         // words made here: a join, or runs of background
    int32_t pieceBytes;
    int32_t pieceAt;
    // The first tile line met whose runs end early or pass its width.
    int32_t faultColumn;  // -1 for none
    int32_t faultLine;
};

void restartRowView(RowView *view) {
    view->line = 0;
    view->column = 0;
    view->joinOwed = false;
    view->runBytes = 0;
    view->backgroundLeft = 0;
    view->pieceBytes = view->pieceAt = 0;
    view->faultColumn = view->faultLine = -1;
    const TileDirectory *d = view->d;
    for (int32_t c = 0; c < d->tilesAcross; ++c) {
        TileColumnRuns *tile = &view->data->columns[c];
        const int32_t index = view->tileRow * d->tilesAcross + c;
        const bool stored = tileIsStored(d, index) != 0;
        tile->words = stored ? view->data->bytes + view->data->tileAt[c] : nullptr;
        tile->count = stored ? d->tiles[index].used / 2 : 0;
        tile->cursor = 0;
        tile->width = static_cast<uint32_t>(tileRect(d, c, view->tileRow).width);
    }
}

void putPiece(RowView *view, uint32_t first, int32_t words, uint32_t second) {
    view->piece[0] = static_cast<uint8_t>(first);
    view->piece[1] = static_cast<uint8_t>(first >> 8);
    view->piece[2] = static_cast<uint8_t>(second);
    view->piece[3] = static_cast<uint8_t>(second >> 8);
    view->pieceBytes = 2 * words;
    view->pieceAt = 0;
}

// Readies the next piece of run data; false at the end of the row's lines
// or at a fault.
bool nextPiece(RowView *view) {
    if (view->backgroundLeft > 0) {
        // Background wider than a run holds goes as runs joined by empty foreground runs.
        constexpr uint32_t RUN_MAX = 0xFFFF;
        if (view->backgroundLeft > RUN_MAX) {
            putPiece(view, RUN_MAX, 2, 0);
            view->backgroundLeft -= RUN_MAX;
        } else {
            putPiece(view, view->backgroundLeft, 1, 0);
            view->backgroundLeft = 0;
        }
        return true;
    }
    if (view->line == view->lines || view->faultColumn >= 0) return false;
    if (view->joinOwed) {
        view->joinOwed = false;
        putPiece(view, 0, 1, 0);
        return true;
    }
    const TileDirectory *d = view->d;
    TileColumnRuns *tile = &view->data->columns[view->column];
    if (tile->words != nullptr) {
        if (!nextTileLine(d->lineHeaders != 0, tile, &view->runs, &view->runBytes)) {
            view->faultColumn = view->column;
            view->faultLine = view->line;
            view->runBytes = 0;
            return false;
        }
        view->runBytes *= 2;
    } else {
        view->backgroundLeft = tile->width;
    }
    if (++view->column == d->tilesAcross) {
        view->column = 0;
        ++view->line;
    }
    view->joinOwed = view->column != 0;
    return true;
}

// The words of one whole line of a stored tile from `from` on, when the
// line ends within `limit` words: 0 when it does not, or its runs pass the
// width (a fault), which nextPiece then takes on.
inline int64_t wholeLineWords(const uint8_t *from, int64_t limit, uint32_t width) {
    if (limit <= 0) return 0;  // a line header may reach past the tile's words
    LineCursor line = lineCursorAt(width);
    size_t used = 0;
    return followLine(&line, from, static_cast<size_t>(limit), &used) == LINE_COMPLETE ? static_cast<int64_t>(used) : 0;
}

// Whole tile lines straight into the module's buffer while they fit and
// nothing is left half handed over: the bytes written. The view's fields
// are held in locals, as every byte written could alias them.
int64_t putWholeLines(RowView *view, uint8_t *out, int64_t room) {
    if (view->runBytes > 0 || view->pieceAt < view->pieceBytes || view->backgroundLeft > 0 || view->faultColumn >= 0)
        return 0;
    const int64_t headerWords = view->d->lineHeaders != 0 ? LINE_HEADER_WORDS : 0;
    const int32_t across = view->d->tilesAcross;
    const int32_t lines = view->lines;
    TileColumnRuns *const columns = view->data->columns;
    int32_t line = view->line, column = view->column;
    bool join = view->joinOwed;
    uint8_t *to = out;
    uint8_t *const end = out + room;
    while (line < lines) {
        TileColumnRuns *tile = &columns[column];
        const int64_t joinBytes = join ? 2 : 0;
        if (tile->words != nullptr) {
            const int64_t at = tile->cursor + headerWords;
            int64_t limit = tile->count - at;
            const int64_t fit = (end - to - joinBytes) / 2;
            if (limit > fit) limit = fit;
            const uint8_t *from = tile->words + 2 * at;
            const int64_t words = wholeLineWords(from, limit, tile->width);
            if (words == 0) break;
            if (join) to[0] = to[1] = 0;
            to += joinBytes;
            if (words == 1) {
                to[0] = from[0];
                to[1] = from[1];
            } else {
                memcpy(to, from, static_cast<size_t>(2 * words));
            }
            to += 2 * words;
            tile->cursor = at + words;
        } else {
            const uint32_t width = tile->width;
            if (width > 0xFFFF || end - to < 4) break;
            if (join) to[0] = to[1] = 0;
            to += joinBytes;
            to[0] = static_cast<uint8_t>(width);
            to[1] = static_cast<uint8_t>(width >> 8);
            to += 2;
        }
        if (++column == across) {
            column = 0;
            ++line;
        }
        join = column != 0;
    }
    view->line = line;
    view->column = column;
    view->joinOwed = join;
    return to - out;
}

int64_t readRowView(void *user, void *buffer, int64_t count) {
    RowView *view = static_cast<RowView *>(user);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    if (view->position < TILE_VIEW_HEADER_SIZE && count > 0) {
        int64_t n = TILE_VIEW_HEADER_SIZE - view->position;
        if (n > count) n = count;
        memcpy(out, view->header + view->position, static_cast<size_t>(n));
        done = n;
    }
    while (done < count) {
        const int64_t whole = putWholeLines(view, out + done, count - done);
        done += whole;
        if (done == count) break;
        if (view->runBytes > 0) {
            const int64_t n = view->runBytes < count - done ? view->runBytes : count - done;
            memcpy(out + done, view->runs, static_cast<size_t>(n));
            view->runs += n;
            view->runBytes -= n;
            done += n;
        } else if (view->pieceAt < view->pieceBytes) {
            out[done++] = view->piece[view->pieceAt++];
        } else if (!nextPiece(view)) {
            break;
        }
    }
    view->position += done;
    return done;
}

// The module seeks to the start of the run data after the header, and the
// kernel to 0 at an open: any offset within the header starts the lines over.
int32_t seekRowView(void *user, int64_t offset) {
    RowView *view = static_cast<RowView *>(user);
    if (offset == view->position) return 0;
    if (offset < 0 || offset > TILE_VIEW_HEADER_SIZE) return -1;
    restartRowView(view);
    view->position = offset;
    return 0;
}

// The first column from the left whose tile fails in this row, the runs of
// `view` having met a fault in faultColumn at faultLine: columns to its left
// have had their lines up to faultLine followed, and their rest is followed here.
int32_t firstFailingColumn(const RowView *view) {
    const TileDirectory *d = view->d;
    for (int32_t c = 0; c < view->faultColumn; ++c) {
        TileColumnRuns tile = view->data->columns[c];
        if (tile.words == nullptr) continue;
        for (int32_t line = view->faultLine + 1; line < view->lines; ++line) {
            const uint8_t *runs = nullptr;
            int64_t words = 0;
            if (!nextTileLine(d->lineHeaders != 0, &tile, &runs, &words)) return c;
        }
    }
    return view->faultColumn;
}

struct RowLoad {
    HostBitmap bitmap;  // first: the module hands this pointer back
    TileBand *band;
};

int32_t FLT_CALL keepRowOfTiles(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t rowIndex, int32_t,
                                uint32_t) {
    TileBand *band = reinterpret_cast<RowLoad *>(bitmap)->band;
    memcpy(band->rows + static_cast<size_t>(rowIndex) * band->stride, row, band->rowBytes);
    return FLT_OK;
}

}  // namespace

int32_t tileBandDecodeInMemory(TileBand *band, const TileDirectory *d, int32_t tileRow, const TileRowBytes *data,
                               const TileViewSource *source, IhlError *error) {
    tileBandStart(band, d, tileRow);
    RowView view;
    memset(&view, 0, sizeof view);
    view.d = d;
    view.data = data;
    view.tileRow = tileRow;
    view.lines = band->rowCount;
    runViewHeader(d->imageWidth, band->rowCount, 0, d->orientation, view.header);
    restartRowView(&view);
    char name[256];
    int32_t status = source->attachReader(source->user, readRowView, seekRowView, &view, name, sizeof name, error);
    if (status == IHL_OK) {
        RowLoad load;
        memset(&load, 0, sizeof load);
        load.bitmap.width = d->imageWidth;
        load.bitmap.height = band->rowCount;
        load.bitmap.bytesPerLine = static_cast<uint32_t>(band->rowBytes);
        load.band = band;
        status = loadAttachedView(source, name, &load.bitmap, keepRowOfTiles);
        if (status == FLT_OK) {
            status = IHL_OK;
        } else if (view.faultColumn >= 0) {
            status = failBadTile(d, firstFailingColumn(&view), tileRow, error);
        } else {
            status = failWith(error, status, 0, "row %d of tiles: %s", tileRow, describeLoadResult(status));
        }
    }
    if (status != IHL_OK) {
        band->tileRow = -1;
        band->rowCount = 0;
    }
    return status;
}
