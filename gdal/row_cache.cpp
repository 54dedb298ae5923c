/*
 * Serves image rows at random from a forward-only reader by keeping the latest decoded rows in a
 * ring. A fetch rewinds if it must, then decodes forward until its last row is held; the lookups
 * afterwards only compute on the ring's indices. The reader's next row must equal firstRow +
 * rowCount, and after a failed read or rewind mustRewind marks that this no longer holds. Set-up
 * does not rewind, so the reader has to stand at row 0 then.
 */
#include "gdal/row_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// In a full ring this is firstSlot itself, the slot of the oldest row. The sum is taken in 64 bits
// because it can pass the int32_t range.
int32_t slotAfterLast(const RowCache *cache) {
    return static_cast<int32_t>((static_cast<int64_t>(cache->firstSlot) + cache->rowCount) % cache->capacity);
}

int32_t restartFromTop(RowCache *cache, IhlError *error) {
    cache->firstRow = 0;
    cache->rowCount = 0;
    cache->firstSlot = 0;
    const int32_t result = ihlRewind(cache->reader, error);
    cache->mustRewind = result != IHL_OK;
    return result;
}

// Decodes rows forward until `last` is held, straight into the ring, as
// many rows per call of the layer as fit before the ring wraps.
int32_t decodeThrough(RowCache *cache, int32_t last, IhlError *error) {
    int32_t next = cache->firstRow + cache->rowCount;
    while (next <= last) {
        const int32_t slot = slotAfterLast(cache);
        int32_t count = last + 1 - next;
        // With capacity 4, rows 2 to 5 held from slot 2 and last = 8, the first pass reads rows 6
        // and 7 into slots 2 and 3, the second row 8 into slot 0.
        if (count > cache->capacity - slot) count = cache->capacity - slot;
        // The rows these slots hold now are the oldest ones: let them go.
        const int32_t evicted = cache->rowCount + count - cache->capacity;
        if (evicted > 0) {
            cache->firstRow += evicted;
            cache->rowCount -= evicted;
            cache->firstSlot = static_cast<int32_t>((static_cast<int64_t>(cache->firstSlot) + evicted) % cache->capacity);
        }
        uint8_t *rows = cache->ring + static_cast<size_t>(slot) * cache->rowBytes;
        const int32_t result = ihlReadRows(cache->reader, rows, count, cache->rowBytes, error);
        if (result != IHL_OK) {
            // The oldest rows are already given up and the slots may be partly overwritten, so
            // nothing is kept.
            cache->rowCount = 0;
            cache->mustRewind = true;
            return result;
        }
        cache->rowCount += count;
        next += count;
    }
    return IHL_OK;
}

}  // namespace

int32_t rowCacheInit(RowCache *cache, IhlReader *reader, size_t rowBytes, int32_t height, size_t cacheBytes,
                     IhlError *error) {
    memset(cache, 0, sizeof *cache);
    cache->reader = reader;
    cache->height = height;
    cache->rowBytes = rowBytes;
    // Rows of zero bytes would otherwise divide by zero here.
    size_t capacity = cacheBytes / (cache->rowBytes ? cache->rowBytes : 1);
    if (capacity > static_cast<size_t>(height)) capacity = static_cast<size_t>(height);
    if (capacity < 1) capacity = 1;
    cache->capacity = static_cast<int32_t>(capacity);
    cache->ring = static_cast<uint8_t *>(calloc(capacity, cache->rowBytes ? cache->rowBytes : 1));
    if (cache->ring == nullptr) {
        if (error) {
            error->code = IHL_BAD_ARGUMENT;
            error->systemError = 0;
            snprintf(error->message, sizeof error->message, "cannot allocate %zu rows of %zu bytes", capacity,
                     cache->rowBytes);
        }
        return IHL_BAD_ARGUMENT;
    }
    return IHL_OK;
}

void rowCacheFree(RowCache *cache) {
    free(cache->ring);
    cache->ring = nullptr;
}

int32_t rowCacheSpan(const RowCache *cache) { return cache->capacity; }

int32_t rowCacheFetch(RowCache *cache, int32_t first, int32_t count, IhlError *error) {
    // A count above the capacity would evict the request's own first rows.
    const int32_t last = first + count - 1;
    if (cache->mustRewind || first < cache->firstRow) {
        const int32_t result = restartFromTop(cache, error);
        if (result != IHL_OK) return result;
    }
    // Everything from `first` on may be held already; decode what is not.
    return decodeThrough(cache, last, error);
}

bool rowCacheHolds(const RowCache *cache, int32_t row) {
    return !cache->mustRewind && row >= cache->firstRow && row < cache->firstRow + cache->rowCount;
}

// The row must be held: the modulo would map another row to a wrong slot. A later fetch may
// overwrite the bytes.
const uint8_t *rowCacheRow(const RowCache *cache, int32_t row) {
    const int64_t slot = (static_cast<int64_t>(cache->firstSlot) + (row - cache->firstRow)) % cache->capacity;
    return cache->ring + static_cast<size_t>(slot) * cache->rowBytes;
}
