// Where a Group 4 file's coded data lie: the one stream behind a strip
// file's header, or each tile's behind a tiled file's directory, checked
// against the file's size. Hosts copy them into other Group 4 containers.
#include "bridge/coded_data.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "bridge/g4_decoder.h"
#include "bridge/header_fields.h"
#include "bridge/messages.h"
#include "bridge/tiles.h"
#include "module/format/raster_format.h"
#include "platform/platform_files.h"

namespace {

// Reads count bytes at offset; the bytes read (fewer at the end), -1 on failure.
int64_t readAt(const IhlStream *stream, int64_t offset, uint8_t *bytes, int64_t count) {
    if (stream->seek(stream->user, offset) != 0) return -1;
    int64_t got = 0;
    while (got < count) {
        const int64_t n = stream->read(stream->user, bytes + got, count - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

int32_t notGroup4(int32_t dataType, IhlError *error, const char *what) {
    const IhlDataType *type = ihlFindDataType(dataType);
    return failWith(error, IHL_UNSUPPORTED, 0, "%s of data type %d (%s), not Group 4 coded", what, dataType,
                    type != nullptr ? type->name : "unknown");
}

int32_t allocateStreams(IhlCodedData *data, int32_t count, IhlError *error) {
    data->streams = static_cast<IhlCodedStream *>(calloc(static_cast<size_t>(count), sizeof(IhlCodedStream)));
    if (data->streams == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    data->streamCount = count;
    return IHL_OK;
}

// ---- How edge tiles are stored ------------------------------------------

// Bytes a tile decoded the way it was stored may leave unread (its end of
// block, a writer's rounding): never a row of another layout's.
constexpr int64_t TILE_SLACK_BYTES = 8;
// An edge tile larger than this is not read to judge it: its tiles are
// then taken as cropped, and decoded rather than copied.
constexpr int64_t MOST_JUDGED_TILE_BYTES = 64 << 20;

struct WholeTile {
    const uint8_t *bytes;
    size_t count;
    int32_t given;
};

int32_t giveWholeTile(void *user, const uint8_t **bytes, size_t *count) {
    WholeTile *tile = static_cast<WholeTile *>(user);
    if (tile->given) return 0;
    tile->given = 1;
    *bytes = tile->bytes;
    *count = tile->count;
    return 1;
}

// Whether the tile's bytes decode as `rows` rows of `width` pixels; *left
// is the bytes they did not use.
bool decodesAs(const uint8_t *bytes, size_t count, int32_t width, int32_t rows, int64_t *left) {
    WholeTile tile = {bytes, count, 0};
    G4Decoder decoder;
    memset(&decoder, 0, sizeof decoder);
    IhlError ignored;
    std::vector<uint8_t> row((static_cast<size_t>(width) + 7) / 8);
    bool decoded = g4DecoderStart(&decoder, width, 1, giveWholeTile, &tile, &ignored) == IHL_OK;
    for (int32_t y = 0; decoded && y < rows; ++y) decoded = g4DecodeRow(&decoder, row.data(), &ignored) == IHL_OK;
    const G4Bits &in = decoder.in;
    *left = ((in.end - in.next) * 8 + (decoder.overran ? 0 : in.count - in.padding)) / 8;
    g4DecoderEnd(&decoder);
    return decoded;
}

// 1 when the tile, which crosses an edge, is stored at the full tile size,
// by the tiled reader's rule: not when it decodes at its cropped size using
// all but a few of its bytes, and when it then decodes at the full size.
int32_t storedFull(const IhlStream *stream, const IhlCodedStream *tile, int32_t tileSize) {
    if (tile->length > MOST_JUDGED_TILE_BYTES) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(tile->length));
    if (readAt(stream, tile->offset, bytes.data(), tile->length) != tile->length) return 0;
    int64_t left = 0;
    if (decodesAs(bytes.data(), bytes.size(), tile->width, tile->height, &left) && left <= TILE_SLACK_BYTES) return 0;
    // Every row codes in a bit at least: bytes too few for the full tile's
    // rows cannot be it (and a tile size a header makes up is never
    // allocated for).
    if (tile->length * 8 < tileSize) return 0;
    return decodesAs(bytes.data(), bytes.size(), tileSize, tileSize, &left) ? 1 : 0;
}

// Every stored tile that crosses the image's edge is judged: edgeTilesFull
// is 1 when all of them are stored full size (their streams' sizes then
// the tile's), else 0.
void judgeEdgeTiles(const IhlStream *stream, IhlCodedData *data) {
    data->edgeTilesFull = 0;
    // A tile past the pixel budget every host applies by default is never
    // decoded here (its rows would cost memory by the tile's width): its
    // edge tiles are taken as cropped, for the reader to judge or refuse.
    if (ihlCheckPixels(data->tileSize, data->tileSize, IHL_DEFAULT_MAX_PIXELS, nullptr) != IHL_OK) return;
    int32_t full = 0, judged = 0;
    for (int32_t i = 0; i < data->streamCount; ++i) {
        const IhlCodedStream *tile = &data->streams[i];
        const bool edge = tile->width != data->tileSize || tile->height != data->tileSize;
        if (!edge || tile->length == 0) continue;
        ++judged;
        full += storedFull(stream, tile, data->tileSize);
    }
    data->edgeTilesFull = judged > 0 && full == judged ? 1 : 0;
    for (int32_t i = 0; data->edgeTilesFull && i < data->streamCount; ++i) {
        data->streams[i].width = data->tileSize;
        data->streams[i].height = data->tileSize;
    }
}

// A strip file: one stream from the end of the header to the end of the
// file (the decoder stops at the last row; what pads the data is copied
// with it and ignored there as well).
int32_t locateStrip(const IhlInfo *info, IhlCodedData *data, IhlError *error) {
    if (info->fileSize < 0) return failWith(error, IHL_BAD_ARGUMENT, 0, "the stream cannot tell its size");
    if (info->fileSize <= info->headerLength) {
        return failWith(error, IHL_IMPLAUSIBLE, 0, "the file's %lld bytes end with its %d-byte header: no coded data",
                        static_cast<long long>(info->fileSize), info->headerLength);
    }
    const int32_t made = allocateStreams(data, 1, error);
    if (made != IHL_OK) return made;
    IhlCodedStream *only = &data->streams[0];
    only->offset = info->headerLength;
    only->length = info->fileSize - info->headerLength;
    only->width = info->width;
    only->height = info->height;
    return IHL_OK;
}

// A tiled file: the directory behind the header, each tile's stream.
int32_t locateTiles(const IhlStream *stream, const uint8_t *header, const IhlInfo *info, IhlCodedData *data,
                    IhlError *error) {
    uint8_t prefix[TILE_DIRECTORY_PREFIX];
    const int64_t gotPrefix = readAt(stream, info->headerLength, prefix, sizeof prefix);
    if (gotPrefix < 0) return failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    int64_t directoryLength = 0;
    int32_t result = tileDirectoryLength(prefix, static_cast<size_t>(gotPrefix), info->headerLength, info->fileSize,
                                         &directoryLength, error);
    if (result != IHL_OK) return result;
    std::vector<uint8_t> directoryBytes(static_cast<size_t>(directoryLength));
    if (readAt(stream, info->headerLength, directoryBytes.data(), directoryLength) != directoryLength) {
        return failWith(error, FLT_READ_ERROR, 0, "cannot read the tile directory");
    }
    TileDirectory directory;
    memset(&directory, 0, sizeof directory);
    result = tileDirectoryParse(header, HEADER_READ_SIZE, directoryBytes.data(), directoryBytes.size(), info->fileSize,
                                &directory, error);
    if (result != IHL_OK) return result;
    if (directory.tileType != CODED_DATA_TYPE) {
        tileDirectoryRelease(&directory);
        return notGroup4(directory.tileType, error, "tiles");
    }
    result = allocateStreams(data, directory.tileCount, error);
    data->tileSize = directory.tileSize;
    data->tilesAcross = directory.tilesAcross;
    data->tilesDown = directory.tilesDown;
    for (int32_t i = 0; result == IHL_OK && i < directory.tileCount; ++i) {
        const TileRect rect = tileRect(&directory, i % directory.tilesAcross, i / directory.tilesAcross);
        IhlCodedStream *tile = &data->streams[i];
        tile->x = rect.x;
        tile->y = rect.y;
        tile->width = rect.width;
        tile->height = rect.height;
        if (tileIsStored(&directory, i)) tileByteRange(&directory, i, &tile->offset, &tile->length);
    }
    tileDirectoryRelease(&directory);
    if (result == IHL_OK) judgeEdgeTiles(stream, data);
    return result;
}

int64_t fdRead(void *user, void *buffer, int64_t count) {
    for (;;) {
        const ssize_t n = read(*static_cast<int *>(user), buffer, static_cast<size_t>(count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

int32_t fdSeek(void *user, int64_t offset) {
    return lseek(*static_cast<int *>(user), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t fdSize(void *user) {
    int64_t size = -1;
    return platformFileKind(*static_cast<int *>(user), &size) == PLATFORM_REGULAR_FILE ? size : -1;
}

}  // namespace

int32_t locateCodedData(const IhlStream *stream, IhlCodedData *data, IhlError *error) {
    uint8_t header[HEADER_READ_SIZE];
    const int64_t got = readAt(stream, 0, header, sizeof header);
    if (got < 0) return failWith(error, FLT_READ_ERROR, 0, "cannot read the header");
    if (!ihlLooksIntergraph(header, static_cast<size_t>(got)) || got < HEADER_READ_SIZE) {
        return explainRefusedHeader(header, static_cast<size_t>(got), IHL_UNSUPPORTED, error);
    }
    IhlInfo info;
    readHeaderFields(header, stream->size != nullptr ? stream->size(stream->user) : -1, &info);
    if (info.width < 1 || info.height < 1 || info.width > IHL_MAX_WIDTH) {
        return failWith(error, IHL_UNSUPPORTED, 0, "image size %d x %d cannot be read", info.width, info.height);
    }
    data->pixelType = CODED_DATA_TYPE;
    data->lsbFirst = 1;
    data->width = info.width;
    data->height = info.height;
    if (info.dataType == DATA_TYPE_TILED) return locateTiles(stream, header, &info, data, error);
    if (info.dataType != CODED_DATA_TYPE) return notGroup4(info.dataType, error, "an image");
    return locateStrip(&info, data, error);
}

extern "C" int32_t ihlCodedDataStream(const IhlStream *stream, IhlCodedData *data, IhlError *error) {
    if (data == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no record for the coded data");
    memset(data, 0, sizeof *data);
    if (stream == nullptr || stream->read == nullptr || stream->seek == nullptr) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no stream to read");
    }
    const int32_t result = locateCodedData(stream, data, error);
    if (result != IHL_OK) ihlCodedDataRelease(data);
    return result;
}

extern "C" int32_t ihlCodedDataFile(const char *path, IhlCodedData *data, IhlError *error) {
    if (data != nullptr) memset(data, 0, sizeof *data);
    if (path == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no file name given");
    int fd = platformOpenForReading(path);
    if (fd < 0) {
        const int why = errno;
        return failWith(error, IHL_SYSTEM_ERROR, why, "cannot open: %s", strerror(why));
    }
    const IhlStream stream = {&fd, fdRead, nullptr, fdSeek, fdSize};
    const int32_t result = ihlCodedDataStream(&stream, data, error);
    close(fd);
    return result;
}

extern "C" void ihlCodedDataRelease(IhlCodedData *data) {
    if (data == nullptr) return;
    free(data->streams);
    data->streams = nullptr;
    data->streamCount = 0;
}
