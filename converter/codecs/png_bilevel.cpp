// A bilevel PNG: signature, IHDR, optional pHYs, IDAT chunks of the
// parallel deflate's output, IEND. Rows are grey 1 bit with filter 0: on
// one-bit rows the byte predictors do not pay. A PNG of samples the same,
// with PLTE for a palette and rows filtered Up.
#include <libdeflate.h>
#include <string.h>

#include <new>
#include <vector>

#include "converter/codecs/codecs.h"

namespace {
// Data bytes in every IDAT chunk but the last, which holds what is left.
const size_t IDAT_SIZE = 256 * 1024;
}

struct PngBilevelWriter {
    PngOptions options;
    CodecSink sink;
    void *sinkContext;
    ParallelDeflate *deflater;
    std::vector<uint8_t> row;    // filter byte, then the row in PNG's sense (0 = black)
    std::vector<uint8_t> above;  // samples: the row before, unfiltered, in PNG's byte order
    std::vector<uint8_t> idat;   // compressed bytes not yet in a chunk
    std::vector<uint8_t> chunk;  // length, type, data and CRC of a chunk
    uint8_t lastMask;            // the bits of the last byte inside the image
    int32_t rowsIn;
    uint32_t piecesOut;
    int result;
};

namespace {

void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

int writeChunk(PngBilevelWriter *w, const char *type, const uint8_t *data, size_t size) {
    w->chunk.resize(size + 12);
    uint8_t *p = w->chunk.data();
    put32(p, static_cast<uint32_t>(size));
    memcpy(p + 4, type, 4);
    if (size > 0) memcpy(p + 8, data, size);
    // libdeflate's CRC, several times zlib's speed: it runs on the caller's thread.
    put32(p + 8 + size, libdeflate_crc32(0, p + 4, size + 4));
    if (w->sink(w->sinkContext, w->piecesOut++, p, size + 12) != 0) w->result = CODEC_SINK_FAILED;
    return w->result;
}

int flushIdat(PngBilevelWriter *w) {
    if (w->idat.empty()) return w->result;
    writeChunk(w, "IDAT", w->idat.data(), w->idat.size());
    w->idat.clear();
    return w->result;
}

// The deflater's sink: compressed bytes gathered into chunks.
int toIdat(void *context, uint32_t, const uint8_t *data, size_t size) {
    PngBilevelWriter *w = static_cast<PngBilevelWriter *>(context);
    // With 200 KB held and 100 KB arriving, 56 KB complete a chunk and 44 KB wait for the next.
    // The deflater calls this only inside its write and finish, on the thread that puts the rows,
    // so idat needs no lock.
    while (size > 0) {
        const size_t room = IDAT_SIZE - w->idat.size();
        const size_t take = size < room ? size : room;
        w->idat.insert(w->idat.end(), data, data + take);
        data += take;
        size -= take;
        // A nonzero return makes the deflater fail too, so it stops sending.
        if (w->idat.size() == IDAT_SIZE && flushIdat(w) != CODEC_OK) return 1;
    }
    return 0;
}

int writeHead(PngBilevelWriter *w) {
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (w->sink(w->sinkContext, w->piecesOut++, SIGNATURE, 8) != 0) return w->result = CODEC_SINK_FAILED;
    uint8_t ihdr[13];
    put32(ihdr, static_cast<uint32_t>(w->options.width));
    put32(ihdr + 4, static_cast<uint32_t>(w->options.height));
    ihdr[8] = static_cast<uint8_t>(w->options.bitDepth);
    ihdr[9] = static_cast<uint8_t>(w->options.colourType);
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering, every row filter 0
    ihdr[12] = 0;  // not interlaced
    if (writeChunk(w, "IHDR", ihdr, 13) != CODEC_OK) return w->result;
    if (w->options.colourType == 3 && w->options.palette != nullptr) {
        uint8_t plte[256 * 3];
        memcpy(plte, w->options.palette, sizeof plte);
        if (writeChunk(w, "PLTE", plte, sizeof plte) != CODEC_OK) return w->result;
    }
    if (w->options.pixelsPerMetre > 0) {
        uint8_t phys[9];
        put32(phys, w->options.pixelsPerMetre);
        put32(phys + 4, w->options.pixelsPerMetre);
        phys[8] = 1;  // the unit is the metre
        writeChunk(w, "pHYs", phys, 9);
    }
    return w->result;
}

}  // namespace

int pngBilevelCreate(WorkerPool *pool, const PngOptions *options, CodecSink sink, void *sinkContext,
                     PngBilevelWriter **writer) {
    *writer = nullptr;
    if (pool == nullptr || sink == nullptr || options->width <= 0 || options->height <= 0) return CODEC_BAD_ARGUMENT;
    PngBilevelWriter *w = new (std::nothrow) PngBilevelWriter;
    if (w == nullptr) return CODEC_NO_MEMORY;
    w->options = *options;
    if (w->options.level <= 0) w->options.level = DEFLATE_DEFAULT_LEVEL;
    w->sink = sink;
    w->sinkContext = sinkContext;
    w->deflater = nullptr;
    w->rowsIn = 0;
    w->piecesOut = 0;
    w->result = CODEC_OK;
    const int32_t spare = options->width % 8;
    w->lastMask = spare == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - spare));
    const size_t samples = static_cast<size_t>(options->width) * (options->colourType == 2 ? 3 : 1);
    const size_t rowBytes =
        w->options.bitDepth <= 1 ? (static_cast<size_t>(options->width) + 7) / 8 : samples * (w->options.bitDepth / 8);
    try {
        w->row.assign(rowBytes + 1, 0);
        if (w->options.bitDepth > 1) w->above.assign(rowBytes, 0);
        w->idat.reserve(IDAT_SIZE);
    } catch (...) {
        delete w;
        return CODEC_NO_MEMORY;
    }
    DeflateOptions deflate = {w->options.level, 0};
    const int made = parallelDeflateCreate(pool, &deflate, toIdat, w, &w->deflater);
    if (made != CODEC_OK) {
        delete w;
        return made;
    }
    if (writeHead(w) != CODEC_OK) {
        const int failed = w->result;
        pngBilevelDestroy(w);
        return failed;
    }
    *writer = w;
    return CODEC_OK;
}

namespace {

bool machineIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    return first == 1;
}

// The row as PNG has it (16-bit samples big-endian), less the row above.
void filterUp(PngBilevelWriter *w, const uint8_t *row) {
    const size_t bytes = w->above.size();
    uint8_t *out = w->row.data() + 1;
    w->row[0] = 2;  // Up
    uint8_t *above = w->above.data();
    const bool swap = w->options.bitDepth == 16 && machineIsLittleEndian();
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t value = swap ? row[i ^ 1] : row[i];
        out[i] = static_cast<uint8_t>(value - above[i]);
        above[i] = value;
    }
}

}  // namespace

int pngBilevelPutRow(PngBilevelWriter *w, const uint8_t *row) {
    if (w->result != CODEC_OK) return w->result;
    if (w->rowsIn >= w->options.height) return CODEC_BAD_ARGUMENT;
    const size_t bytes = w->row.size() - 1;
    uint8_t *out = w->row.data() + 1;  // row[0] stays filter 0
    if (w->options.bitDepth > 1) {
        filterUp(w, row);
    } else {
        for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
        out[bytes - 1] &= w->lastMask;  // padding bits zero, so that equal images give equal files
    }
    ++w->rowsIn;
    const int written = parallelDeflateWrite(w->deflater, w->row.data(), w->row.size());
    if (written != CODEC_OK && w->result == CODEC_OK) w->result = written;
    return w->result;
}

int pngBilevelFinish(PngBilevelWriter *w) {
    if (w->result != CODEC_OK) return w->result;
    if (w->rowsIn != w->options.height) return w->result = CODEC_BAD_ARGUMENT;
    const int finished = parallelDeflateFinish(w->deflater);
    if (finished != CODEC_OK && w->result == CODEC_OK) w->result = finished;
    // Finishing the deflater sends its last blocks and checksum through toIdat, so the partial
    // chunk can be flushed only now, before IEND.
    if (w->result != CODEC_OK || flushIdat(w) != CODEC_OK) return w->result;
    return writeChunk(w, "IEND", nullptr, 0);
}

void pngBilevelDestroy(PngBilevelWriter *w) {
    if (w == nullptr) return;
    // This waits for blocks still being compressed and must come before the delete, as w is the
    // deflater's sink context.
    parallelDeflateDestroy(w->deflater);
    delete w;
}
