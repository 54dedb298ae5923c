// Strips or tiles of a bilevel TIFF decoded ahead on the workers. libtiff's
// handles are not shared between threads, so each worker opens the file
// once for itself, on the caller's descriptor through positioned reads (a
// descriptor's own offset would be shared by all); the caller's thread only
// copies finished bands out.
#include <string.h>
#include <tiffio.h>

#include <new>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "platform/platform_files.h"
#include "converter/codecs/codecs.h"

namespace {

struct ReadBand {
    TiffReadAhead *owner;
    uint32_t index;  // strip, or row of tiles
    int32_t rowCount;
    std::vector<uint8_t> rows;  // rowCount rows of the reader's stride
    int result;
    bool submitted;
    bool done;
};

}  // namespace

struct TiffReadAhead {
    WorkerPool *pool;
    TaskTracker *tracker;
    int fd;
    int32_t width;
    int32_t height;
    bool tiled;
    uint32_t bandRows;  // rows per strip or tile length
    uint32_t tileWidth;
    uint32_t bands;
    size_t stride;
    std::vector<TIFF *> handles;  // one per worker, opened on first use
    std::vector<ReadBand> ring;
    uint32_t nextToSubmit;
    uint32_t nextToRead;  // the band rows are being read from
    int32_t rowInBand;
    int result;
};

namespace {

void quiet(const char *, const char *, va_list) {}

// A handle's view of the descriptor: its own position, reads with pread.
struct PositionedFile {
    int fd;
    toff_t position;
};

tmsize_t readAt(thandle_t handle, void *buffer, tmsize_t size) {
    PositionedFile *f = static_cast<PositionedFile *>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const tmsize_t n = static_cast<tmsize_t>(platformReadAt(f->fd, static_cast<uint8_t *>(buffer) + done,
                                                                size - done, static_cast<int64_t>(f->position)));
        if (n <= 0) break;
        done += n;
        f->position += static_cast<toff_t>(n);
    }
    return done;
}

tmsize_t refuseWrite(thandle_t, void *, tmsize_t) { return -1; }

toff_t fileSize(thandle_t handle) {
    int64_t size = 0;
    if (platformFileKind(static_cast<PositionedFile *>(handle)->fd, &size) != PLATFORM_REGULAR_FILE) return 0;
    return static_cast<toff_t>(size);
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    PositionedFile *f = static_cast<PositionedFile *>(handle);
    if (whence == SEEK_SET) f->position = offset;
    else if (whence == SEEK_CUR) f->position += offset;
    else f->position = fileSize(handle) + offset;
    return f->position;
}

int closeView(thandle_t handle) {
    delete static_cast<PositionedFile *>(handle);
    return 0;
}

int noMap(thandle_t, void **, toff_t *) { return 0; }
void noUnmap(thandle_t, void *, toff_t) {}

TIFF *openView(int fd) {
    PositionedFile *f = new (std::nothrow) PositionedFile{fd, 0};
    if (f == nullptr) return nullptr;
    TIFF *tif = TIFFClientOpen("image", "rm", f, readAt, refuseWrite, seekTo, closeView, fileSize, noMap, noUnmap);
    if (tif == nullptr) delete f;  // a failed open does not call closeView
    return tif;
}

TIFF *handleFor(TiffReadAhead *r, int worker) {
    TIFF *&handle = r->handles[static_cast<size_t>(worker)];
    if (handle == nullptr) handle = openView(r->fd);
    return handle;
}

bool readStrip(TIFF *tif, ReadBand *band, size_t stride) {
    const tmsize_t want = static_cast<tmsize_t>(stride * static_cast<size_t>(band->rowCount));
    return TIFFReadEncodedStrip(tif, band->index, band->rows.data(), want) == want;
}

bool readTileRow(TIFF *tif, ReadBand *band, const TiffReadAhead *r) {
    const size_t tileStride = r->tileWidth / 8;  // tile widths are multiples of 16
    const tmsize_t tileSize = TIFFTileSize(tif);
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    const uint32_t y = band->index * r->bandRows;
    for (uint32_t x = 0; x < static_cast<uint32_t>(r->width); x += r->tileWidth) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
        const size_t offset = x / 8;
        const size_t bytes = offset + tileStride <= r->stride ? tileStride : r->stride - offset;
        for (int32_t row = 0; row < band->rowCount; ++row) {
            memcpy(band->rows.data() + static_cast<size_t>(row) * r->stride + offset,
                   tile.data() + static_cast<size_t>(row) * tileStride, bytes);
        }
    }
    return true;
}

void decodeBand(void *context, int worker) {
    ReadBand *band = static_cast<ReadBand *>(context);
    TiffReadAhead *r = band->owner;
    TIFF *tif = handleFor(r, worker);
    bool ok = tif != nullptr;
    try {
        if (ok) ok = r->tiled ? readTileRow(tif, band, r) : readStrip(tif, band, r->stride);
    } catch (...) {
        ok = false;
    }
    band->result = ok ? CODEC_OK : CODEC_READ_FAILED;
    taskTrackerMarkDone(r->tracker, &band->done);
}

int submitNext(TiffReadAhead *r) {
    ReadBand *band = &r->ring[r->nextToSubmit % r->ring.size()];
    band->index = r->nextToSubmit;
    const uint32_t first = band->index * r->bandRows;
    const uint32_t left = static_cast<uint32_t>(r->height) - first;
    band->rowCount = static_cast<int32_t>(left < r->bandRows ? left : r->bandRows);
    band->done = false;
    if (!workerPoolSubmit(r->pool, decodeBand, band)) return r->result = CODEC_NO_MEMORY;
    band->submitted = true;
    ++r->nextToSubmit;
    return CODEC_OK;
}

// Submits every band that has a free slot.
int fillAhead(TiffReadAhead *r) {
    while (r->nextToSubmit < r->bands && r->nextToSubmit < r->nextToRead + r->ring.size()) {
        if (submitNext(r) != CODEC_OK) return r->result;
    }
    return CODEC_OK;
}

}  // namespace

int tiffReadAheadOpen(WorkerPool *pool, int fd, TiffReadAhead **reader) {
    *reader = nullptr;
    if (pool == nullptr) return CODEC_BAD_ARGUMENT;
    TIFFSetWarningHandler(quiet);
    TIFF *tif = openView(fd);
    if (tif == nullptr) return CODEC_READ_FAILED;
    uint32_t w = 0, h = 0, bandRows = 0, tileWidth = 0;
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool tiled = TIFFIsTiled(tif) != 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    if (bandRows > h) bandRows = h;
    const uint32_t bands = bandRows == 0 ? 0 : (h + bandRows - 1) / bandRows;
    TIFFClose(tif);
    // Only what gains: one strip is read as well in order, and anything but
    // one bit a pixel goes through the caller's own conversion.
    if (w == 0 || h == 0 || w > IHL_MAX_WIDTH || h > INT32_MAX || bps != 1 || spp != 1 ||
        planar != PLANARCONFIG_CONTIG || bands < 2 || (tiled && (tileWidth == 0 || tileWidth % 8 != 0))) {
        return CODEC_NOT_HANDLED;
    }
    // Strips or tiles so tall and wide that two bands would pass the row
    // budget are read in order instead, a scanline at a time: the header's
    // claims alone never size the memory.
    const size_t bandBytes = (static_cast<size_t>(w) + 7) / 8 * bandRows;
    const size_t fit = CODEC_ROW_BYTES_MOST / bandBytes;
    if (fit < 2) return CODEC_NOT_HANDLED;
    // Each worker holds a tile sized from the tile's width: one wider than
    // the image needs (its width rounded up to TIFF's 16) would be sized
    // from the header's claim alone.
    if (tiled && tileWidth > (w + 15) / 16 * 16) return CODEC_NOT_HANDLED;
    const size_t wanted = static_cast<size_t>(workerPoolSize(pool)) + 2;  // one a worker, two ahead
    TiffReadAhead *r = new (std::nothrow) TiffReadAhead;
    if (r == nullptr) return CODEC_NO_MEMORY;
    r->pool = pool;
    r->tracker = taskTrackerCreate(pool);
    r->width = static_cast<int32_t>(w);
    r->height = static_cast<int32_t>(h);
    r->fd = fd;
    r->tiled = tiled;
    r->bandRows = bandRows;
    r->tileWidth = tileWidth;
    r->bands = bands;
    r->stride = (static_cast<size_t>(w) + 7) / 8;
    r->nextToSubmit = r->nextToRead = 0;
    r->rowInBand = 0;
    r->result = CODEC_OK;
    try {
        r->handles.assign(static_cast<size_t>(workerPoolSize(pool)), nullptr);
        r->ring.resize(wanted < fit ? wanted : fit);
        for (ReadBand &band : r->ring) {
            band.owner = r;
            band.rows.resize(r->stride * r->bandRows);
            band.submitted = band.done = false;
        }
    } catch (...) {
        taskTrackerDestroy(r->tracker);
        delete r;
        return CODEC_NO_MEMORY;
    }
    if (r->tracker == nullptr) {
        delete r;
        return CODEC_NO_MEMORY;
    }
    if (fillAhead(r) != CODEC_OK) {
        const int failed = r->result;
        tiffReadAheadClose(r);
        return failed;
    }
    *reader = r;
    return CODEC_OK;
}

int32_t tiffReadAheadWidth(const TiffReadAhead *r) { return r->width; }
int32_t tiffReadAheadHeight(const TiffReadAhead *r) { return r->height; }

int tiffReadAheadRow(TiffReadAhead *r, uint8_t *row) {
    if (r->result != CODEC_OK) return r->result;
    if (r->nextToRead >= r->bands) return CODEC_BAD_ARGUMENT;
    ReadBand *band = &r->ring[r->nextToRead % r->ring.size()];
    if (r->rowInBand == 0) {
        taskTrackerWait(r->tracker, &band->done);
        if (band->result != CODEC_OK) return r->result = band->result;
    }
    memcpy(row, band->rows.data() + static_cast<size_t>(r->rowInBand) * r->stride, r->stride);
    if (++r->rowInBand == band->rowCount) {
        band->submitted = false;
        r->rowInBand = 0;
        ++r->nextToRead;
        return fillAhead(r);
    }
    return CODEC_OK;
}

void tiffReadAheadClose(TiffReadAhead *r) {
    if (r == nullptr) return;
    for (ReadBand &band : r->ring) {
        if (band.submitted) taskTrackerWait(r->tracker, &band.done);
    }
    // Every task is over, so no worker touches its handle any more.
    for (TIFF *handle : r->handles) {
        if (handle != nullptr) TIFFClose(handle);
    }
    taskTrackerDestroy(r->tracker);
    delete r;
}
