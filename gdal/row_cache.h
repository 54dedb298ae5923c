// Decoded rows as the layer hands them over, in a ring behind the decoder.
//
// The decoder only runs forward. The ring holds the `rowCount` rows just
// before the decoder's next row, so rows read in order are decoded once,
// rows a little behind are served from memory, and a row behind the ring
// restarts the decode from the top. The ring is bounded (a few MB), never
// the image at GDAL's eight bits a bitonal pixel.
#ifndef INGRRLE_GDAL_ROW_CACHE_H
#define INGRRLE_GDAL_ROW_CACHE_H

#include "bridge/ingrrle_host.h"

#include <stddef.h>
#include <stdint.h>

// Default bound of the ring: about 10 000 rows of an A0 sheet at 400 dpi.
enum { ROW_CACHE_DEFAULT_BYTES = 16 << 20 };

struct RowCache {
    IhlReader *reader;  // not owned
    int32_t height;
    size_t rowBytes;
    int32_t capacity;   // rows the ring can hold, 1 to height
    uint8_t *ring;      // capacity * rowBytes
    int32_t firstRow;   // oldest row held
    int32_t rowCount;   // rows held: firstRow to firstRow + rowCount - 1
    int32_t firstSlot;  // ring slot of firstRow
    bool mustRewind;    // a failed read left the decoder where it is unknown
};

// Sets up a ring of at most cacheBytes (at least one row) for a reader of an
// image of `height` rows of `rowBytes` each (IhlInfo.rowBytes). Returns
// IHL_OK, or IHL_BAD_ARGUMENT when the ring cannot be allocated.
int32_t rowCacheInit(RowCache *cache, IhlReader *reader, size_t rowBytes, int32_t height, size_t cacheBytes,
                     IhlError *error);
void rowCacheFree(RowCache *cache);

// Rows a caller may ask for at once with rowCacheFetch and still find all
// of them held.
int32_t rowCacheSpan(const RowCache *cache);

// Makes rows first to first + count - 1 (count at most rowCacheSpan) held,
// decoding forward or from the top as needed. IHL_OK or the layer's error.
int32_t rowCacheFetch(RowCache *cache, int32_t first, int32_t count, IhlError *error);

// Whether row is held now (and can be read without decoding).
bool rowCacheHolds(const RowCache *cache, int32_t row);

// The bytes of a held row.
const uint8_t *rowCacheRow(const RowCache *cache, int32_t row);

#endif
