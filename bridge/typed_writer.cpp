// Strips and tiles of every type the layer writes but type-9 strips
// (typed_writer.h).
#include "bridge/typed_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/codec_common.h"
#include "bridge/g4_encoder.h"
#include "bridge/header_fields.h"
#include "bridge/messages.h"
#include "bridge/process_pool.h"
#include "bridge/tiles.h"
#include "module/format/raster_format.h"
#include "module/save/save_state.h"

namespace {

// Type 24 has its own way through the code: writeG4Strip for strips, the Group 4 branch of
// codeBitonalTile for tiles. Both need the worker pool that g4Pool fetches.
constexpr int32_t DATA_TYPE_G4 = 24;
// Header block two: the colour table's kind and entry count, and where a
// table of 256 8-bit entries (the kind written here) lies.
constexpr size_t COLOUR_TABLE_KIND_AT = 532;
constexpr size_t COLOUR_TABLE_COUNT_AT = 536;
// 256 entries of 3 bytes are 768 bytes, so a full table ends exactly at 768 + 768 = 1536, the size
// of the longer header.
constexpr size_t COLOUR_TABLE_AT = 768;
constexpr uint16_t COLOUR_TABLE_8_BIT = 1;
// Three blocks: the table fills the second half of block two and block three.
constexpr size_t HEADER_WITH_TABLE_SIZE = 1536;
// Sizes the header buffer in writeTyped and the clearing in buildTypedHeader, so it must stay at
// least as large as any size headerSizeFor returns.
constexpr size_t HEADER_MOST = HEADER_WITH_TABLE_SIZE;
// The directory's fixed fields, as the tiled files we know carry them.
constexpr uint16_t DIRECTORY_APPLICATION = 1;
constexpr uint16_t DIRECTORY_SUBTYPE = 7;
constexpr uint16_t DIRECTORY_PACKET_VERSION = 1;
constexpr uint16_t DIRECTORY_IDENTIFIER = 1;
constexpr uint16_t DIRECTORY_PROPERTIES = 1;
constexpr size_t DIRECTORY_DATA_TYPE_AT = 18;
// This and the other directory positions must agree with the layout described in tiles.h.
constexpr size_t DIRECTORY_TILE_SIZE_AT = 120;
// Rows fed at a time into a strip file: about this many bytes.
constexpr size_t STRIP_FEED_BYTES = 256 * 1024;

// Each byte with its bits in the other order.
struct BitReversal {
    uint8_t of[256];
};

// Bit b of the index moves to bit 7 - b: 0x06 has bits 1 and 2 set, so its entry has bits 6 and 5
// set, which is 0x60.
BitReversal makeBitReversal() {
    BitReversal table;
    for (int v = 0; v < 256; ++v) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b) r = static_cast<uint8_t>(r | (((v >> b) & 1) << (7 - b)));
        table.of[v] = r;
    }
    return table;
}

// The table is built on the first call and lives until the program ends. The language makes
// threads that arrive together at a local static wait for one construction.
const uint8_t *reversedBits() {
    static const BitReversal table = makeBitReversal();
    return table.of;
}

// A dataType of 0 stands for type 9. Code that needs the type asks here, so that the default is
// settled in one place.
int32_t pixelType(const IhlWriteOptions *options) {
    return options->dataType == 0 ? DATA_TYPE_RLE_BINARY : options->dataType;
}

// A code that is not in the type table counts as not bitonal.
bool isBitonal(int32_t dataType) {
    const IhlDataType *type = ihlFindDataType(dataType);
    return type != nullptr && type->colour == IHL_COLOUR_BITONAL;
}

// The codes of the types written with `ability`, for a message: "2, 3, 9".
void listWritable(int32_t ability, char *out, size_t capacity) {
    size_t used = 0;
    out[0] = '\0';
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        if ((type->abilities & ability) == 0) continue;
        const int n = snprintf(out + used, capacity - used, "%s%d", used > 0 ? ", " : "", type->code);
        // snprintf returns the length it wanted, not what it wrote. A result that reaches the room
        // left means the entry was cut, so the list stops there, still terminated.
        if (n < 0 || static_cast<size_t>(n) >= capacity - used) break;
        used += static_cast<size_t>(n);
    }
}

bool holdsColourTable(const IhlDataType *type) {
    return type->samplesPerPixel == 1 && type->bitsPerSample == 8 && type->colour == IHL_COLOUR_GREY;
}

// The rows' bit 0 is black when the zero colour is dark, by the module's
// own rule for type 9; type 24 stores 0 as white.
bool rowsAreZeroForBlack(const IhlWriteOptions *options) {
    // The three components are averaged in whole numbers: 10, 20 and 33 sum to 63 and give 21,
    // which is then compared with the module's threshold.
    const uint32_t sum = static_cast<uint32_t>(options->zeroColour[0]) + options->zeroColour[1] + options->zeroColour[2];
    return sum / 3u < static_cast<uint32_t>(BACKGROUND_AVERAGE_MIN);
}

// --- output -----------------------------------------------------------------

struct Output {
    AttachedStream *stream;
    // May be null. It is read only when a failure is reported, so it must stay valid for the whole
    // write.
    const int32_t *systemError;
    // Offset in the stream of the next byte. writeTileRow works out the tile starts from it, so
    // all output has to go through putBytes and seekTo.
    int64_t position;
    // Once set it stays set. g4Failure reads it to tell a failed write from a lack of memory.
    bool failed;
};

// A short write counts as a failure, and after one failure further calls write nothing. A count of
// 0 succeeds without calling the stream, and position moves only after a complete write.
bool putBytes(Output *out, const uint8_t *bytes, size_t count) {
    if (out->failed) return false;
    if (count > 0 && out->stream->ops.write(out->stream->user, bytes, static_cast<int64_t>(count)) !=
                         static_cast<int64_t>(count)) {
        out->failed = true;
        return false;
    }
    out->position += static_cast<int64_t>(count);
    return true;
}

bool seekTo(Output *out, int64_t offset) {
    if (out->stream->ops.seek(out->stream->user, offset) != 0) {
        out->failed = true;
        return false;
    }
    out->position = offset;
    return true;
}

// A system error of 0, or no place to read one from, leaves the message without its second half.
int32_t writeFailure(const Output *out, IhlError *error) {
    const int32_t failure = out->systemError != nullptr ? *out->systemError : 0;
    return failWith(error, FLT_WRITE_ERROR, failure, "cannot write the file%s%s", failure != 0 ? ": " : "",
                    failure != 0 ? strerror(failure) : "");
}

// Called for answers other than 1. A negative answer becomes the result code unchanged, so a
// source can stop the write with a code of its own; 0 or a number above 1 becomes
// IHL_BAD_ARGUMENT.
int32_t sourceFailure(int32_t answer, IhlError *error) {
    if (answer < 0) return failWith(error, answer, 0, "stopped by the row source (%d)", answer);
    return failWith(error, IHL_BAD_ARGUMENT, 0, "the row source answered %d", answer);
}

// --- header -------------------------------------------------------------------

size_t headerSizeFor(const IhlWriteOptions *options) {
    return options->colourCount > 0 ? HEADER_WITH_TABLE_SIZE : static_cast<size_t>(WRITTEN_HEADER_SIZE);
}

// The buffer must have room for HEADER_MOST bytes even when no colour table is written, because
// all of it is cleared first.
void buildTypedHeader(const IhlWriteOptions *options, uint8_t *header) {
    memset(header, 0, HEADER_MOST);
    buildHeader(header, static_cast<uint32_t>(options->width), static_cast<uint32_t>(options->height));
    const size_t size = headerSizeFor(options);
    // Replaces what buildHeader left, since the count depends on the table: a 1536-byte header
    // gives (1536 - 4) / 2 = 766 words.
    storeLe16(HEADER_FIELD(header, wordsToFollow), static_cast<uint16_t>((size - 4) / 2));
    // A tiled file names the tiled type here; the type of the pixels themselves goes into the tile
    // directory, by fillDirectoryFields.
    storeLe16(HEADER_FIELD(header, dataTypeCode),
              static_cast<uint16_t>(options->tileSize > 0 ? DATA_TYPE_TILED : pixelType(options)));
    // Type-10 lines carry their line headers, as the files we know do.
    if (pixelType(options) == 10) *HEADER_FIELD(header, scannableFlag) = 1;
    fillWrittenFields(header, options);
    if (options->colourCount > 0) {
        storeLe16(header + COLOUR_TABLE_KIND_AT, COLOUR_TABLE_8_BIT);
        storeLe32(header + COLOUR_TABLE_COUNT_AT, static_cast<uint32_t>(options->colourCount));
        // Three bytes for each entry. checkTypedOptions has limited the count to 256, which keeps
        // the copy inside the header; unused entries stay 0.
        memcpy(header + COLOUR_TABLE_AT, options->colourTable, 3 * static_cast<size_t>(options->colourCount));
    }
}

// --- Group 4 ---------------------------------------------------------------------

// The encoder's bytes, most significant bit first, stored least first.
struct G4Out {
    Output *out;
    ByteBuffer *memory;  // a tile's stream, or null: straight to the file
};

// The encoder calls this with each piece of its stream. A return other than 0 reports failure to
// it, either of the memory buffer or of the file.
int g4Sink(void *context, uint32_t, const uint8_t *data, size_t size) {
    G4Out *g4 = static_cast<G4Out *>(context);
    const uint8_t *reverse = reversedBits();
    if (g4->memory != nullptr) {
        if (!byteBufferReserve(g4->memory, size)) return 1;
        uint8_t *to = g4->memory->bytes + g4->memory->size;
        for (size_t i = 0; i < size; ++i) to[i] = reverse[data[i]];
        g4->memory->size += size;
        return 0;
    }
    // The encoder's bytes are const, so they are reversed in a copy, 4096 at a time: 10000 bytes
    // go out as 4096, 4096 and 1808.
    uint8_t chunk[4096];
    for (size_t done = 0; done < size;) {
        const size_t n = size - done < sizeof chunk ? size - done : sizeof chunk;
        for (size_t i = 0; i < n; ++i) chunk[i] = reverse[data[done + i]];
        if (!putBytes(g4->out, chunk, n)) return 1;
        done += n;
    }
    return 0;
}

int32_t g4Failure(int result, const Output *out, IhlError *error) {
    // A sink failure has two causes. If the output is marked failed it was the file; otherwise
    // g4Sink could not grow the memory buffer, which the next line reports as a lack of memory.
    if (result == CODEC_SINK_FAILED && out->failed) return writeFailure(out, error);
    if (result == CODEC_NO_MEMORY || result == CODEC_SINK_FAILED) return failWithCode(error, FLT_NO_MEMORY);
    return failWith(error, IHL_BAD_ARGUMENT, 0, "the Group 4 encoder refused the image (%d)", result);
}

// Flips rowBytes whole bytes of each row in place, so padding bits past the width change too.
// Bytes between rowBytes and stride are left alone.
void invertRows(uint8_t *rows, int32_t count, size_t rowBytes, size_t stride) {
    for (int32_t r = 0; r < count; ++r) {
        uint8_t *row = rows + static_cast<size_t>(r) * stride;
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
}

// One Group 4 stream of `height` rows, `stride` apart, width pixels each.
int32_t codeG4Rows(WorkerPool *pool, const uint8_t *rows, size_t stride, int32_t width, int32_t height, G4Out *sink,
                   IhlError *error) {
    G4Options g4 = {width, height, 0, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    int result = g4EncoderCreate(pool, &g4, g4Sink, sink, &encoder);
    for (int32_t r = 0; r < height && result == CODEC_OK; ++r) {
        result = g4EncoderPutRow(encoder, rows + static_cast<size_t>(r) * stride);
    }
    if (result == CODEC_OK) result = g4EncoderFinish(encoder);
    // Reached after success and failure alike, so the encoder is given back on every path. The
    // first failing result is kept, as later steps run only on CODEC_OK.
    g4EncoderDestroy(encoder);
    return result == CODEC_OK ? IHL_OK : g4Failure(result, sink->out, error);
}

// Returns null with error already filled, so callers only pass on FLT_NO_MEMORY. None of the
// callers here gives the pool back.
WorkerPool *g4Pool(const IhlWriteOptions *options, IhlError *error) {
    WorkerPool *pool = hostWorkerPool(options->threads);
    if (pool == nullptr) failWith(error, FLT_NO_MEMORY, 0, "no worker thread could be started for the Group 4 encoder");
    return pool;
}

// --- strips ------------------------------------------------------------------------

int32_t rowsPerFeed(size_t rowBytes, int32_t height) {
    // With rows of 1000 bytes this is 262144 / 1000 = 262 rows. A row longer than the whole budget
    // gives 0, which the next line lifts to 1 so that the feeding loops advance.
    size_t rows = STRIP_FEED_BYTES / (rowBytes > 0 ? rowBytes : 1);
    if (rows < 1) rows = 1;
    return rows < static_cast<size_t>(height) ? static_cast<int32_t>(rows) : height;
}

// The whole image is one Group 4 stream, written to the file as the encoder produces it. Rows come
// in bands only to limit memory; band limits leave no trace in the stream.
int32_t writeG4Strip(Output *out, const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    WorkerPool *pool = g4Pool(options, error);
    if (pool == nullptr) return FLT_NO_MEMORY;
    const size_t rowBytes = typedRowBytes(options);
    const int32_t band = rowsPerFeed(rowBytes, options->height);
    uint8_t *rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(band) * rowBytes));
    if (rows == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    G4Out sink = {out, nullptr};
    G4Options g4 = {options->width, options->height, 0, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    int coded = g4EncoderCreate(pool, &g4, g4Sink, &sink, &encoder);
    // Two results run side by side: result for the row source and coded for the encoder. Either
    // one ends the loop, and each has its own way of being turned into an error.
    int32_t result = IHL_OK;
    const bool invert = rowsAreZeroForBlack(options);
    for (int32_t first = 0; first < options->height && coded == CODEC_OK && result == IHL_OK; first += band) {
        // The last band takes what is left: 600 rows in bands of 262 are fed as 262, 262 and 76.
        const int32_t count = band < options->height - first ? band : options->height - first;
        const int32_t answer = feedRows(feed, first, count, rows, rowBytes);
        if (answer != 1) {
            result = sourceFailure(answer, error);
            break;
        }
        if (invert) invertRows(rows, count, rowBytes, rowBytes);
        for (int32_t r = 0; r < count && coded == CODEC_OK; ++r) {
            coded = g4EncoderPutRow(encoder, rows + static_cast<size_t>(r) * rowBytes);
        }
    }
    // The stream is finished only when every row went in; after a failure the encoder is just
    // destroyed.
    if (result == IHL_OK && coded == CODEC_OK) coded = g4EncoderFinish(encoder);
    g4EncoderDestroy(encoder);
    free(rows);
    // A failure of the source comes first, because its message is already in error and coded may
    // still be CODEC_OK.
    if (result != IHL_OK) return result;
    return coded == CODEC_OK ? IHL_OK : g4Failure(coded, out, error);
}

int32_t writeSampleStrip(Output *out, const IhlWriteOptions *options, const RowFeed *feed, IhlError *error) {
    const int32_t type = pixelType(options);
    const size_t rowBytes = typedRowBytes(options);
    const int32_t band = rowsPerFeed(rowBytes, options->height);
    uint8_t *rows = static_cast<uint8_t *>(malloc(static_cast<size_t>(band) * rowBytes));
    ByteBuffer coded = {nullptr, 0, 0};
    const size_t most = mostCodedRowBytes(type, options->width);
    // Room for the worst case of a whole band is reserved once, before any coding. codeSampleRow
    // returns nothing that is checked here, so this reservation has to be enough.
    int32_t result = rows != nullptr && byteBufferReserve(&coded, most * static_cast<size_t>(band))
                         ? IHL_OK
                         : failWithCode(error, FLT_NO_MEMORY);
    for (int32_t first = 0; first < options->height && result == IHL_OK; first += band) {
        const int32_t count = band < options->height - first ? band : options->height - first;
        const int32_t answer = feedRows(feed, first, count, rows, rowBytes);
        if (answer != 1) {
            result = sourceFailure(answer, error);
            break;
        }
        // Only the size is reset; the memory reserved above serves every band.
        coded.size = 0;
        for (int32_t r = 0; r < count; ++r) {
            // The row number counts from the top of the image here, whereas codeSampleTile counts
            // from the top of the tile.
            codeSampleRow(type, rows + static_cast<size_t>(r) * rowBytes, options->width, first + r, &coded);
        }
        if (!putBytes(out, coded.bytes, coded.size)) result = writeFailure(out, error);
    }
    byteBufferRelease(&coded);
    free(rows);
    return result;
}

// --- tiles ---------------------------------------------------------------------------

struct TiledWrite {
    const IhlWriteOptions *options;
    const RowFeed *feed;
    // Codes bitonal tiles of types other than 24; it comes from the caller of writeTyped.
    RunTileCoder runCoder;
    WorkerPool *pool;   // type 24's encoder
    int32_t type;       // the tiles' data type
    int32_t across;
    int32_t down;
    size_t rowBytes;    // of a whole image row
    // The directory itself begins here, so the first tile's start equals directoryBytes. No start
    // can be 0, which would mark a tile that is not stored.
    int64_t dataStart;  // the header's end: tile starts count from here
    // Built in memory and written twice: first to take up its room, then with its items filled in.
    uint8_t *directory;
    size_t directoryBytes;
    uint8_t *band;      // one row of tiles
    // Sized for a full tile and used again for each one; null for sample types, which are coded
    // straight from the band.
    uint8_t *tileRows;  // one tile's packed rows (bitonal types)
    // Holds one coded tile at a time. writeTileRow resets its size for each tile, and writeTiles
    // releases its memory.
    ByteBuffer coded;
};

// Pixels x to x + width - 1 of a packed row, from bit 0 of `to`; bits past
// the width 0.
void copyBits(const uint8_t *row, int32_t x, int32_t width, uint8_t *to) {
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t first = static_cast<size_t>(x) / 8;
    const int shift = x % 8;
    if (shift == 0) {
        memcpy(to, row + first, bytes);
    } else {
        // First byte past those holding the wanted pixels. For x 10 and width 12, first is 1,
        // shift is 2 and rowEnd is 3: the second output byte takes its low bits as 0 instead of
        // reading row[3], which could lie past the band.
        const size_t rowEnd = first + (static_cast<size_t>(shift + width) + 7) / 8;
        for (size_t i = 0; i < bytes; ++i) {
            const uint8_t high = row[first + i];
            const uint8_t low = first + i + 1 < rowEnd ? row[first + i + 1] : 0;
            to[i] = static_cast<uint8_t>((high << shift) | (low >> (8 - shift)));
        }
    }
    // For a width of 12 the mask is 0xf0, which keeps the 4 pixels of the last byte and clears
    // what was copied from the neighbouring tile.
    if (width % 8 != 0) to[bytes - 1] &= static_cast<uint8_t>(0xff << (8 - width % 8));
}

// The rows are first cut out of the band and packed at the tile's own width, so a cropped edge
// tile has shorter rows. Both coders then append to t->coded; nothing reaches the file from here.
int32_t codeBitonalTile(TiledWrite *t, int32_t x, int32_t width, int32_t height, Output *out, IhlError *error) {
    const size_t tileBytes = (static_cast<size_t>(width) + 7) / 8;
    for (int32_t r = 0; r < height; ++r) {
        copyBits(t->band + static_cast<size_t>(r) * t->rowBytes, x, width, t->tileRows + static_cast<size_t>(r) * tileBytes);
    }
    if (t->type == DATA_TYPE_G4) {
        if (rowsAreZeroForBlack(t->options)) invertRows(t->tileRows, height, tileBytes, tileBytes);
        // out is passed only so that g4Failure can look at its failed mark; with a memory buffer
        // set, g4Sink does not write to it.
        G4Out sink = {out, &t->coded};
        return codeG4Rows(t->pool, t->tileRows, tileBytes, width, height, &sink, error);
    }
    IhlWriteOptions tile;
    ihlDefaultWriteOptions(&tile, width, height);
    // The tile is coded under options of its own, so the zero colour has to be carried over for
    // the run coder to see the same meaning of bit 0 as the whole image has.
    memcpy(tile.zeroColour, t->options->zeroColour, sizeof tile.zeroColour);
    tile.threads = 1;
    return t->runCoder(&tile, t->tileRows, tileBytes, &t->coded, error);
}

int32_t codeSampleTile(TiledWrite *t, int32_t x, int32_t width, int32_t height, IhlError *error) {
    const IhlDataType *type = ihlFindDataType(t->type);
    // Counts whole bytes per sample, so a column's first pixel can be reached by a plain byte
    // offset.
    const size_t pixelBytes = static_cast<size_t>(type->samplesPerPixel) * static_cast<size_t>(type->bitsPerSample / 8);
    if (!byteBufferReserve(&t->coded, mostCodedRowBytes(t->type, width) * static_cast<size_t>(height))) {
        return failWithCode(error, FLT_NO_MEMORY);
    }
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *row = t->band + static_cast<size_t>(r) * t->rowBytes + static_cast<size_t>(x) * pixelBytes;
        codeSampleRow(t->type, row, width, r, &t->coded);
    }
    return IHL_OK;
}

// Changes the directory in memory only. Item 5 lies at 128 + 5 x 12 = 188. Allocated and used get
// the same number, as no spare room is left behind a tile.
void putItem(TiledWrite *t, int32_t index, uint32_t start, uint32_t used) {
    uint8_t *item = t->directory + TILE_DIRECTORY_ITEMS_AT + static_cast<size_t>(index) * TILE_ITEM_SIZE;
    storeLe32(item, start);
    storeLe32(item + 4, used);
    storeLe32(item + 8, used);
}

// Feeds one row of tiles into the band, then codes and writes its tiles from left to right. Tiles
// are stored in the order of their indexes, one directly after another.
int32_t writeTileRow(TiledWrite *t, int32_t tileRow, Output *out, IhlError *error) {
    const int32_t size = t->options->tileSize;
    const int32_t y = tileRow * size;
    const int32_t height = size < t->options->height - y ? size : t->options->height - y;
    const int32_t answer = feedRows(t->feed, y, height, t->band, t->rowBytes);
    if (answer != 1) return sourceFailure(answer, error);
    for (int32_t column = 0; column < t->across; ++column) {
        const int32_t x = column * size;
        // An image 1000 pixels wide in tiles of 256 has its last column at x 768 with 232 pixels
        // left.
        const int32_t width = size < t->options->width - x ? size : t->options->width - x;
        t->coded.size = 0;
        const int32_t result = isBitonal(t->type) ? codeBitonalTile(t, x, width, height, out, error)
                                                  : codeSampleTile(t, x, width, height, error);
        if (result != IHL_OK) return result;
        // Taken before putBytes moves the position on. The check below looks at the tile's end, so
        // both the start and the length fit 32 bits when they are cast.
        const int64_t start = out->position - t->dataStart;
        if (start + static_cast<int64_t>(t->coded.size) > UINT32_MAX) {
            return failWith(error, IHL_BAD_ARGUMENT, 0,
                            "the tiles pass 4 GiB, more than a tile directory can point to");
        }
        putItem(t, tileRow * t->across + column, static_cast<uint32_t>(start), static_cast<uint32_t>(t->coded.size));
        if (!putBytes(out, t->coded.bytes, t->coded.size)) return writeFailure(out, error);
    }
    return IHL_OK;
}

void fillDirectoryFields(TiledWrite *t) {
    uint8_t *d = t->directory;
    storeLe16(d, DIRECTORY_APPLICATION);
    storeLe16(d + 2, DIRECTORY_SUBTYPE);
    // Eight tiles make a directory of 128 + 8 x 12 = 224 bytes and (224 - 8) / 2 = 108 words, from
    // which a reader gets back 8 + 2 x 108 = 224.
    storeLe32(d + 4, static_cast<uint32_t>((t->directoryBytes - TILE_DIRECTORY_PREFIX) / 2));
    storeLe16(d + 8, DIRECTORY_PACKET_VERSION);
    storeLe16(d + 10, DIRECTORY_IDENTIFIER);
    storeLe16(d + 16, DIRECTORY_PROPERTIES);
    storeLe16(d + DIRECTORY_DATA_TYPE_AT, static_cast<uint16_t>(t->type));
    storeLe32(d + DIRECTORY_TILE_SIZE_AT, static_cast<uint32_t>(t->options->tileSize));
}

// Expects the header to have been written already, with the output standing at its end. The stream
// must allow seeking back, since tile lengths are known only after coding. On success it is left
// just behind the directory, not at the end of the file.
int32_t writeTiles(Output *out, const IhlWriteOptions *options, const RowFeed *feed, RunTileCoder runCoder,
                   IhlError *error) {
    TiledWrite t;
    // Zeroed pointers and an empty buffer let the clean-up at the end run whichever allocations
    // succeeded.
    memset(&t, 0, sizeof t);
    t.options = options;
    t.feed = feed;
    t.runCoder = runCoder;
    t.type = pixelType(options);
    // Rounds up, so a partly filled last column counts: (1000 + 255) / 256 = 4.
    t.across = (options->width + options->tileSize - 1) / options->tileSize;
    t.down = (options->height + options->tileSize - 1) / options->tileSize;
    t.rowBytes = typedRowBytes(options);
    t.dataStart = out->position;
    const int64_t items = static_cast<int64_t>(t.across) * t.down;
    t.directoryBytes = TILE_DIRECTORY_ITEMS_AT + static_cast<size_t>(items) * TILE_ITEM_SIZE;
    // The word count has to fit its 32-bit field. This also keeps the number of tiles below 2^31,
    // so the int32_t index given to putItem cannot overflow.
    if ((t.directoryBytes - TILE_DIRECTORY_PREFIX) / 2 > UINT32_MAX) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "%lld tiles are more than a tile directory holds",
                        static_cast<long long>(items));
    }
    // g4Pool has filled error by then, and nothing has been allocated yet, so returning directly
    // leaks nothing.
    if (t.type == DATA_TYPE_G4 && (t.pool = g4Pool(options, error)) == nullptr) return FLT_NO_MEMORY;
    const size_t tileBytes = (static_cast<size_t>(options->tileSize) + 7) / 8 * static_cast<size_t>(options->tileSize);
    // calloc, because fillDirectoryFields sets only some of the bytes in front of the items and
    // the rest are written as zeros.
    t.directory = static_cast<uint8_t *>(calloc(t.directoryBytes, 1));
    t.band = static_cast<uint8_t *>(malloc(t.rowBytes * static_cast<size_t>(options->tileSize)));
    t.tileRows = isBitonal(t.type) ? static_cast<uint8_t *>(malloc(tileBytes)) : nullptr;
    int32_t result = IHL_OK;
    if (t.directory == nullptr || t.band == nullptr || (isBitonal(t.type) && t.tileRows == nullptr)) {
        result = failWithCode(error, FLT_NO_MEMORY);
    }
    if (result == IHL_OK) {
        fillDirectoryFields(&t);
        // The directory's room first; its items once the tiles are written.
        if (!putBytes(out, t.directory, t.directoryBytes)) result = writeFailure(out, error);
    }
    for (int32_t row = 0; row < t.down && result == IHL_OK; ++row) result = writeTileRow(&t, row, out, error);
    // The seek must come after the last tile, when every item is filled in. Until then the file
    // holds a directory whose items are all 0.
    if (result == IHL_OK && (!seekTo(out, t.dataStart) || !putBytes(out, t.directory, t.directoryBytes))) {
        result = writeFailure(out, error);
    }
    byteBufferRelease(&t.coded);
    free(t.tileRows);
    free(t.band);
    free(t.directory);
    return result;
}

}  // namespace

// Answers 0 only for type 9, given or by default, without tiles. Any tileSize other than 0 counts,
// even a negative one, which checkTypedOptions then refuses.
int32_t isTypedWrite(const IhlWriteOptions *options) {
    return options->tileSize != 0 || pixelType(options) != DATA_TYPE_RLE_BINARY ? 1 : 0;
}

// Rounds up to whole bytes: 1001 pixels of one bit take 126 bytes, and 1001 pixels of three 8-bit
// samples take 3003. An unknown type gives 0.
size_t typedRowBytes(const IhlWriteOptions *options) {
    const IhlDataType *type = ihlFindDataType(pixelType(options));
    if (type == nullptr) return 0;
    const uint64_t bits = static_cast<uint64_t>(options->width) * static_cast<uint64_t>(type->samplesPerPixel) *
                          static_cast<uint64_t>(type->bitsPerSample);
    return static_cast<size_t>((bits + 7) / 8);
}

int32_t checkTypedOptions(const IhlWriteOptions *options, IhlError *error) {
    const IhlDataType *type = ihlFindDataType(pixelType(options));
    // Writing strips and writing tiles are separate abilities, so a type may be accepted for one
    // and refused for the other. The message lists the types for the form that was asked for.
    const int32_t ability = options->tileSize != 0 ? IHL_CAN_WRITE_TILES : IHL_CAN_WRITE;
    if (type == nullptr || (type->abilities & ability) == 0) {
        char list[256];
        listWritable(ability, list, sizeof list);
        return failWith(error, IHL_BAD_ARGUMENT, 0, "data type %d%s%s%s cannot be written%s; the types written%s are %s",
                        options->dataType, type != nullptr ? " (" : "", type != nullptr ? type->name : "",
                        type != nullptr ? ")" : "", options->tileSize != 0 ? " in tiles" : "",
                        options->tileSize != 0 ? " in tiles" : "", list);
    }
    if (options->tileSize != 0 && (options->tileSize < IHL_MIN_TILE_SIZE || options->tileSize > IHL_MAX_TILE_SIZE)) {
        return failWith(error, IHL_BAD_ARGUMENT, 0,
                        "tiles of %d pixels cannot be written (" IHL_TEXT(IHL_MIN_TILE_SIZE) " to " IHL_TEXT(
                            IHL_MAX_TILE_SIZE) ")",
                        options->tileSize);
    }
    // A count of 0 passes and means that no table is written.
    if (options->colourCount < 0 || options->colourCount > 256) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "a colour table of %d entries cannot be stored (1 to 256)",
                        options->colourCount);
    }
    if (options->colourCount > 0 && !holdsColourTable(type)) {
        return failWith(error, IHL_BAD_ARGUMENT, 0,
                        "data type %d (%s) holds no colour table: only one 8-bit sample per pixel does",
                        type->code, type->name);
    }
    return IHL_OK;
}

// The options are checked before the stream is touched, so a refused write leaves the file as it
// was. The header goes out first in every case, and the position behind it is where strip data or
// the tile directory begins.
int32_t writeTyped(AttachedStream *stream, const int32_t *systemError, const IhlWriteOptions *options,
                   const RowFeed *feed, RunTileCoder runCoder, IhlError *error) {
    clearError(error);
    const int32_t checked = checkTypedOptions(options, error);
    if (checked != IHL_OK) return checked;
    Output out = {stream, systemError, 0, false};
    uint8_t header[HEADER_MOST];
    buildTypedHeader(options, header);
    if (!seekTo(&out, 0) || !putBytes(&out, header, headerSizeFor(options))) return writeFailure(&out, error);
    // Tiles are tested before the type, because writeTiles handles type 24 itself; the line below
    // is for type-24 strips only.
    if (options->tileSize > 0) return writeTiles(&out, options, feed, runCoder, error);
    if (pixelType(options) == DATA_TYPE_G4) return writeG4Strip(&out, options, feed, error);
    return writeSampleStrip(&out, options, feed, error);
}
