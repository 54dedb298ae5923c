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
    Bytes view(header, header + TILE_VIEW_HEADER_SIZE);
    view.insert(view.end(), views->file + offset, views->file + offset + length);
    testKernel().files[name] = view;
    return IHL_OK;
}

void detachView(void *, const char *name) { testKernel().files.erase(name); }

void freePalette(void *, FltPalette palette) {
    testKernel().palettes.erase(palette);
    free(palette);
}

}  // namespace

TileViewSource memoryTileViewSource(MemoryTileViews *views) {
    return TileViewSource{views, attachView, detachView, freePalette};
}
