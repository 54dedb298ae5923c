/*
 * Serves tile views from memory: each becomes a named entry in the test kernel's file map, either
 * a header plus bytes copied from the tiled file, or everything a reader yields from its start.
 * The counter in MemoryTileViews numbers both kinds, so one source never repeats a name. Detaching
 * erases the entry by that name.
 */
#include "tests/support/tile_views.h"

#include <stdio.h>
#include <stdlib.h>

#include "tests/support/random_rows.h"
#include "tests/support/test_kernel.h"

namespace {

int32_t attachView(void *user, int32_t, const uint8_t *header, int64_t offset, int64_t length, char *name, size_t capacity,
                   IhlError *) {
    MemoryTileViews *views = static_cast<MemoryTileViews *>(user);
    snprintf(name, capacity, "tile-view-%d", views->attached++);
    // Offset and length are not checked here: the range must lie inside the file in memory, and
    // the header must have TILE_VIEW_HEADER_SIZE bytes.
    Bytes view(header, header + TILE_VIEW_HEADER_SIZE);
    view.insert(view.end(), views->file + offset, views->file + offset + length);
    testKernel().files[name] = view;
    return IHL_OK;
}

// The whole view read at once into a test-kernel file.
int32_t attachReader(void *user, int64_t (*read)(void *, void *, int64_t), int32_t (*seek)(void *, int64_t),
                     void *readerUser, char *name, size_t capacity, IhlError *) {
    MemoryTileViews *views = static_cast<MemoryTileViews *>(user);
    snprintf(name, capacity, "tile-row-view-%d", views->attached++);
    Bytes view;
    if (seek(readerUser, 0) != 0) return IHL_SYSTEM_ERROR;
    uint8_t chunk[3000];  // not a multiple of a word: pieces split across reads
    for (int64_t got; (got = read(readerUser, chunk, sizeof chunk)) > 0;) view.insert(view.end(), chunk, chunk + got);
    testKernel().files[name] = view;
    return IHL_OK;
}

void detachView(void *, const char *name) { testKernel().files.erase(name); }

void freePalette(void *, FltPalette palette) {
    // The set is keyed by address, so the entry goes while the pointer is still valid.
    testKernel().palettes.erase(palette);
    free(palette);
}

}  // namespace

TileViewSource memoryTileViewSource(MemoryTileViews *views) {
    return TileViewSource{views, attachView, detachView, freePalette, attachReader};
}
