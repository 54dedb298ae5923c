/*
 * Opens a tiled file and hands out its rows, decoding one row of tiles at a time. Opening reads
 * the directory, prepares the band and attaches a single view as a stream; a row request outside
 * the band then has the tile decoder call pointView to aim that view at a tile. Reads of the view
 * deliver a header from memory followed by file bytes, mostly by way of the read-ahead buffer. The
 * view keeps pointers to the caller's file and into the reader itself, so both must stay in place
 * until tiledClose.
 */
#include "hostlib/tiled_reader.h"

#include <stdlib.h>
#include <string.h>

#include "hostlib/messages.h"

namespace {

// Reads count bytes from offset through the file's stream; the bytes read.
int64_t readAt(const AttachedStream *file, int64_t offset, uint8_t *buffer, int64_t count) {
    if (file->ops.seek(file->user, offset) != 0) return -1;
    int64_t done = 0;
    // The stream may give fewer bytes than asked, so reading goes on until count is reached or a
    // read returns 0. A short result therefore means end of file, while an error discards what was
    // already read.
    while (done < count) {
        const int64_t got = file->ops.read(file->user, buffer + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// File bytes for a view, through the read-ahead: a read that falls outside
// it refills it from the read's own offset.
int64_t readThroughAhead(TileView *view, int64_t offset, uint8_t *out, int64_t count) {
    // A read this large gains nothing from the buffer, so it goes straight to the caller and
    // leaves the buffered bytes as they were.
    if (count >= TILE_READ_AHEAD) return readAt(view->file, offset, out, count);
    // The whole read must fit. With 65536 bytes held from offset 1000, a read of 200 at 66400
    // would end at 66600, past 66536, so the buffer is refilled from 66400.
    const bool inside = offset >= view->aheadOffset && offset + count <= view->aheadOffset + view->aheadLength;
    if (!inside) {
        const int64_t got = readAt(view->file, offset, view->ahead, TILE_READ_AHEAD);
        view->aheadOffset = offset;
        // After a failure the buffer may be partly overwritten, so its length drops to 0 and no
        // later read is served from it.
        view->aheadLength = got < 0 ? 0 : got;
        if (got < 0) return -1;
    }
    // Near the end of the file the refill can be shorter than the read, and only the bytes that
    // exist are copied.
    int64_t available = view->aheadOffset + view->aheadLength - offset;
    if (available > count) available = count;
    if (available < 0) available = 0;
    memcpy(out, view->ahead + (offset - view->aheadOffset), static_cast<size_t>(available));
    return available;
}

// One read may cross from header to file: 4 bytes before the header's end, a read of 10 takes 4
// from the header and 6 from the file starting at view->offset. At or past the view's end it
// returns 0.
int64_t readView(void *user, void *buffer, int64_t count) {
    TileView *view = static_cast<TileView *>(user);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const int64_t total = TILE_VIEW_HEADER_SIZE + view->length;
    if (count <= 0 || view->position >= total) return 0;
    const int64_t wanted = count < total - view->position ? count : total - view->position;
    int64_t done = 0;
    if (view->position < TILE_VIEW_HEADER_SIZE) {
        const int64_t fromHeader = TILE_VIEW_HEADER_SIZE - view->position;
        done = wanted < fromHeader ? wanted : fromHeader;
        memcpy(out, view->header + view->position, static_cast<size_t>(done));
        view->position += done;
    }
    if (done < wanted) {
        const int64_t got = readThroughAhead(view, view->offset + view->position - TILE_VIEW_HEADER_SIZE,
                                             out + done, wanted - done);
        // Header bytes already copied are reported as a short read. The position is past them, so
        // the next call goes to the file again and can report the error itself.
        if (got < 0) return done > 0 ? done : -1;
        view->position += got;
        done += got;
    }
    return done;
}

int32_t seekView(void *user, int64_t offset) {
    if (offset < 0) return -1;
    static_cast<TileView *>(user)->position = offset;
    return 0;
}

// The view is attached once; each tile only points it elsewhere.
int32_t pointView(void *user, const uint8_t *header, int64_t offset, int64_t length, char *name, size_t capacity,
                  IhlError *error) {
    TiledReader *tiled = static_cast<TiledReader *>(user);
    // The whole name array is copied below, so a smaller buffer is refused before the view
    // changes.
    if (capacity < sizeof tiled->viewStream.name) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no room for the tile view's name");
    }
    memcpy(tiled->view.header, header, TILE_VIEW_HEADER_SIZE);
    tiled->view.offset = offset;
    tiled->view.length = length;
    // Only the position restarts. The read-ahead is kept, being addressed by file offset, so a
    // tile stored close behind the last one is often in memory already.
    tiled->view.position = 0;
    memcpy(name, tiled->viewStream.name, sizeof tiled->viewStream.name);
    return IHL_OK;
}

// Does nothing, because the same view serves the next tile; tiledClose detaches it.
void keepView(void *, const char *) {}

void freePalette(void *, FltPalette palette) {
    standinFreePalette(palette);
}

int32_t readDirectory(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                      int64_t fileSize, IhlError *error) {
    // Bytes 2 and 3, low byte first, count 16-bit words after the first 4 bytes: a count of 254
    // puts the directory at offset 512.
    const int64_t headerLength = static_cast<int64_t>(header[2] | (header[3] << 8)) * 2 + 4;
    uint8_t prefix[TILE_DIRECTORY_PREFIX];
    // A fixed prefix is read first to learn the directory's length, then the whole directory from
    // the same offset. A file too short for the prefix gives tileDirectoryLength a count of 0.
    const int64_t got = fileSize >= headerLength + TILE_DIRECTORY_PREFIX
                            ? readAt(file, headerLength, prefix, TILE_DIRECTORY_PREFIX)
                            : 0;
    if (got < 0) return failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    int64_t length = 0;
    int32_t result = tileDirectoryLength(prefix, static_cast<size_t>(got), headerLength, fileSize, &length, error);
    if (result != IHL_OK) return result;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length)));
    if (bytes == nullptr) return failWith(error, FLT_NO_MEMORY, 0, "no memory for a tile directory of %lld bytes",
                                          static_cast<long long>(length));
    const int64_t read = readAt(file, headerLength, bytes, length);
    if (read < 0) {
        result = failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    } else {
        // The count passed is what was really read, which can be less than length.
        result = tileDirectoryParse(header, headerCount, bytes, static_cast<size_t>(read), fileSize,
                                    &tiled->directory, error);
    }
    free(bytes);
    return result;
}

}  // namespace

int32_t tiledOpen(TiledReader *tiled, const AttachedStream *file, const uint8_t *header, size_t headerCount,
                  int64_t fileSize, IhlInfo *info, IhlError *error) {
    // Zeroed first, so that when a later step fails tiledClose finds null or zero in whatever was
    // not yet set up.
    memset(tiled, 0, sizeof *tiled);
    if (fileSize < 0) {
        return failWith(error, IHL_BAD_TILES, 0, "a tiled file needs a stream that tells its size");
    }
    int32_t result = readDirectory(tiled, file, header, headerCount, fileSize, error);
    if (result != IHL_OK) return result;
    result = tileBandInit(&tiled->band, &tiled->directory, error);
    if (result == IHL_OK) {
        tiled->view.ahead = static_cast<uint8_t *>(malloc(TILE_READ_AHEAD));
        if (tiled->view.ahead == nullptr) result = failWith(error, FLT_NO_MEMORY, 0, "no memory to read tiles");
    }
    if (result == IHL_OK) {
        tiled->view.file = file;
        tiled->viewStream.ops.read = readView;
        tiled->viewStream.ops.seek = seekView;
        tiled->viewStream.user = &tiled->view;
        if (!attachStream(&tiled->viewStream)) {
            result = failWith(error, IHL_SYSTEM_ERROR, 0, "too many files open in the layer");
        }
    }
    if (result != IHL_OK) {
        tiledClose(tiled);
        return result;
    }
    // info is filled only once every step has succeeded, so a failed open leaves it untouched.
    info->tileSize = tiled->directory.tileSize;
    info->tilesAcross = tiled->directory.tilesAcross;
    info->tilesDown = tiled->directory.tilesDown;
    tiled->active = 1;
    return IHL_OK;
}

int32_t tiledRow(TiledReader *tiled, int32_t row, const uint8_t **bits, IhlError *error) {
    TileBand *band = &tiled->band;
    const int32_t tileRow = row / tiled->directory.tileSize;
    // With tileSize 256, row 600 lies in tile row 2, and rows 512 to 767 share one decode as long
    // as they are asked for together. Jumping between tile rows decodes again each time.
    if (band->tileRow != tileRow) {
        const TileViewSource source = {tiled, pointView, keepView, freePalette};
        const int32_t result = tileBandDecode(band, &tiled->directory, tileRow, &source, error);
        if (result != IHL_OK) return result;
    }
    *bits = band->rows + static_cast<size_t>(row - band->firstRow) * band->stride;
    return IHL_OK;
}

void tiledClose(TiledReader *tiled) {
    // The stream is detached before the buffer its reads use is freed. The caller's file is not
    // closed here.
    detachStream(&tiled->viewStream);
    free(tiled->view.ahead);
    tiled->view.ahead = nullptr;
    tileBandRelease(&tiled->band);
    tileDirectoryRelease(&tiled->directory);
    tiled->active = 0;
}
