// One zlib stream deflated on many workers. The input is cut into pieces at
// fixed offsets, so the output is the same for any number of workers; each
// piece is a whole stream from libdeflate, its last block's final mark
// cleared and an empty stored block appended (deflate_join.h) so that it
// ends on a byte boundary and the pieces join by plain concatenation, as
// pigz joins zlib's flushed blocks. libdeflate codes a piece two to four
// times faster than zlib; it takes no preset dictionary, so a piece cannot
// refer back into the one before, which costs about a hundredth of the
// size on a drawing (bench/codecs_bench.cpp measures both).
#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include <new>
#include <vector>

#include "converter/codecs/codecs.h"
#include "converter/codecs/deflate_join.h"

namespace {

const size_t MIN_BLOCK = 128 * 1024;
// The bytes of a piece counted, and compressed at its start and its end, to
// tell whether it is worth compressing.
const size_t SPREAD_SAMPLE = 4 * 1024;
const size_t START_SAMPLE = 16 * 1024;
const size_t END_SAMPLE = 8 * 1024;

struct DeflateBlock {
    ParallelDeflate *owner;
    std::vector<uint8_t> input;
    size_t inputLength;
    bool last;
    std::vector<uint8_t> output;
    size_t outputLength;
    uint32_t adler;
    int result;
    bool submitted;
    bool done;
    // The slot's own compressor and walk tables: one per piece in flight,
    // not per worker, so that a large pool costs no more memory.
    libdeflate_compressor *compressor;
    DeflateWalkTables *tables;
};

}  // namespace

struct ParallelDeflate {
    WorkerPool *pool;
    TaskTracker *tracker;
    DeflateOptions options;
    CodecSink sink;
    void *sinkContext;
    std::vector<DeflateBlock> ring;
    uint32_t nextBlock;
    uint32_t nextToEmit;
    uint32_t piecesOut;
    uLong adler;
    bool headerWritten;
    int result;
};

namespace {

// The slot's compressor and buffers, made on first use, on the caller's
// thread: a worker that allocates gets an allocator arena of its own (64 MB
// of address space each in glibc), which across many workers would take
// more than the pieces themselves.
bool prepareSlot(DeflateBlock *block) {
    if (block->compressor == nullptr) block->compressor = libdeflate_alloc_compressor(block->owner->options.level);
    if (block->compressor == nullptr) return false;
    if (block->tables == nullptr) block->tables = new (std::nothrow) DeflateWalkTables;
    if (block->tables == nullptr) return false;
    const size_t most = block->input.size();
    const size_t bound = libdeflate_deflate_compress_bound(block->compressor, most);
    const size_t stored = deflateStoredSize(most);
    const size_t room = (bound > stored ? bound : stored) + DEFLATE_JOIN_EXTRA;
    if (block->output.size() >= room) return true;
    try {
        block->output.resize(room);
    } catch (...) {
        return false;
    }
    return true;
}

// Whether the bytes' frequencies are near even, as in random data, where
// Huffman codes gain nothing: the sum of the squared counts within twice
// that of an even spread.
bool evenlySpread(const uint8_t *bytes, size_t n) {
    uint32_t counts[256] = {0};
    for (size_t i = 0; i < n; ++i) ++counts[bytes[i]];
    uint64_t squares = 0;
    for (uint32_t c : counts) squares += static_cast<uint64_t>(c) * c;
    return squares * 256 < static_cast<uint64_t>(n) * n * 2;
}

bool shrinks(DeflateBlock *block, size_t at, size_t n) {
    const size_t size = libdeflate_deflate_compress(block->compressor, block->input.data() + at, n,
                                                    block->output.data(), block->output.size());
    return size != 0 && size < n - n / 64;
}

// Rows of random pixels (a noisy scan, a hostile file) do not shrink, and
// compressing them costs the compressor's whole time for nothing: a piece
// whose bytes are evenly spread and whose start and end deflate does not
// shrink by a sixty-fourth is stored as it is, as zlib and pigz store what
// does not shrink, but without the attempt. The start's sample finds rows
// repeated up to 16 KB apart (131072 pixels wide).
bool worthCompressing(DeflateBlock *block) {
    const size_t n = block->inputLength;
    if (n < 2 * START_SAMPLE || !evenlySpread(block->input.data(), SPREAD_SAMPLE)) return true;
    return shrinks(block, 0, START_SAMPLE) || shrinks(block, n - END_SAMPLE, END_SAMPLE);
}

// A piece as a whole stream, then made to end on a byte boundary unless it
// is the last; stored as it is when the walk does not find the end.
size_t codePiece(DeflateBlock *block) {
    const uint8_t *in = block->input.data();
    const size_t n = block->inputLength;
    uint8_t *out = block->output.data();
    if (!worthCompressing(block)) return deflateStore(in, n, block->last, out);
    const size_t size = libdeflate_deflate_compress(block->compressor, in, n, out, block->output.size());
    if (size == 0) return deflateStore(in, n, block->last, out);
    if (block->last) return size;
    DeflateStreamEnd end;
    if (deflateFindEnd(out, size, block->tables, &end) != 0) return deflateStore(in, n, false, out);
    return deflateMakeJoinable(out, size, &end);
}

void deflateBlock(void *context, int) {
    DeflateBlock *block = static_cast<DeflateBlock *>(context);
    ParallelDeflate *d = block->owner;
    block->result = CODEC_OK;
    block->adler = libdeflate_adler32(1, block->input.data(), block->inputLength);
    block->outputLength = codePiece(block);
    taskTrackerMarkDone(d->tracker, &block->done);
}

int send(ParallelDeflate *d, const uint8_t *data, size_t size) {
    if (d->sink(d->sinkContext, d->piecesOut++, data, size) != 0) d->result = CODEC_SINK_FAILED;
    return d->result;
}

int writeHeader(ParallelDeflate *d) {
    d->headerWritten = true;
    // Compression method 8, 32 KB window; the level hint; check bits make the
    // two bytes a multiple of 31.
    const int level = d->options.level;
    const unsigned hint = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (hint << 6);
    header += 31 - header % 31;
    const uint8_t bytes[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
    return send(d, bytes, 2);
}

int emitOldest(ParallelDeflate *d) {
    DeflateBlock *block = &d->ring[d->nextToEmit % d->ring.size()];
    taskTrackerWait(d->tracker, &block->done);
    block->submitted = false;
    ++d->nextToEmit;
    if (d->result != CODEC_OK) return d->result;
    if (block->result != CODEC_OK) return d->result = block->result;
    d->adler = adler32_combine(d->adler, block->adler, static_cast<z_off_t>(block->inputLength));
    block->inputLength = 0;  // the slot is free to fill again
    return send(d, block->output.data(), block->outputLength);
}

int submitBlock(ParallelDeflate *d, bool last) {
    DeflateBlock *block = &d->ring[d->nextBlock % d->ring.size()];
    block->last = last;
    block->done = false;
    if (!prepareSlot(block)) return d->result = CODEC_NO_MEMORY;
    if (!workerPoolSubmit(d->pool, deflateBlock, block)) return d->result = CODEC_NO_MEMORY;
    block->submitted = true;
    ++d->nextBlock;
    return CODEC_OK;
}

DeflateBlock *fillingBlock(ParallelDeflate *d) {
    DeflateBlock *block = &d->ring[d->nextBlock % d->ring.size()];
    if (block->submitted && emitOldest(d) != CODEC_OK) return nullptr;
    return block;
}

}  // namespace

int parallelDeflateCreate(WorkerPool *pool, const DeflateOptions *options, CodecSink sink, void *sinkContext,
                          ParallelDeflate **deflater) {
    *deflater = nullptr;
    if (pool == nullptr || sink == nullptr || options->level < 1 || options->level > 9) return CODEC_BAD_ARGUMENT;
    ParallelDeflate *d = new (std::nothrow) ParallelDeflate;
    if (d == nullptr) return CODEC_NO_MEMORY;
    d->pool = pool;
    d->tracker = taskTrackerCreate(pool);
    d->options = *options;
    if (d->options.blockSize < MIN_BLOCK) d->options.blockSize = DEFLATE_DEFAULT_BLOCK;
    d->sink = sink;
    d->sinkContext = sinkContext;
    d->nextBlock = d->nextToEmit = d->piecesOut = 0;
    d->adler = adler32(0, nullptr, 0);
    d->headerWritten = false;
    d->result = CODEC_OK;
    try {
        d->ring.resize(static_cast<size_t>(codecRingSize(pool)));
        for (DeflateBlock &block : d->ring) {
            block.owner = d;
            block.compressor = nullptr;
            block.tables = nullptr;
            block.input.resize(d->options.blockSize);
            block.inputLength = 0;
            block.submitted = block.done = false;
        }
    } catch (...) {
        taskTrackerDestroy(d->tracker);
        delete d;
        return CODEC_NO_MEMORY;
    }
    if (d->tracker == nullptr) {
        delete d;
        return CODEC_NO_MEMORY;
    }
    *deflater = d;
    return CODEC_OK;
}

int parallelDeflateWrite(ParallelDeflate *d, const uint8_t *data, size_t size) {
    if (d->result != CODEC_OK) return d->result;
    if (!d->headerWritten && writeHeader(d) != CODEC_OK) return d->result;
    while (size > 0) {
        DeflateBlock *block = fillingBlock(d);
        if (block == nullptr) return d->result;
        // A block is submitted once the data after it begins, so that the
        // last one can still be the one marked last.
        if (block->inputLength == d->options.blockSize) {
            if (submitBlock(d, false) != CODEC_OK) return d->result;
            continue;
        }
        const size_t room = d->options.blockSize - block->inputLength;
        const size_t take = size < room ? size : room;
        memcpy(block->input.data() + block->inputLength, data, take);
        block->inputLength += take;
        data += take;
        size -= take;
    }
    return CODEC_OK;
}

int parallelDeflateFinish(ParallelDeflate *d) {
    if (d->result != CODEC_OK) return d->result;
    if (!d->headerWritten && writeHeader(d) != CODEC_OK) return d->result;
    DeflateBlock *block = fillingBlock(d);
    if (block == nullptr || submitBlock(d, true) != CODEC_OK) return d->result;
    while (d->nextToEmit != d->nextBlock) {
        if (emitOldest(d) != CODEC_OK) return d->result;
    }
    const uLong a = d->adler;
    const uint8_t trailer[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    return send(d, trailer, 4);
}

void parallelDeflateDestroy(ParallelDeflate *d) {
    if (d == nullptr) return;
    for (DeflateBlock &block : d->ring) {
        if (block.submitted) taskTrackerWait(d->tracker, &block.done);
    }
    for (DeflateBlock &block : d->ring) {
        if (block.compressor != nullptr) libdeflate_free_compressor(block.compressor);
        delete block.tables;
    }
    taskTrackerDestroy(d->tracker);
    delete d;
}
