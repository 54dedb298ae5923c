// One zlib stream deflated on many workers. Blocks are cut at fixed input
// offsets, so the output is the same for any number of workers; each block
// starts from the 32 KB before it as dictionary and ends on a byte boundary
// (an empty stored block), so blocks join by plain concatenation.
//
// zlib rather than libdeflate: libdeflate codes a 128 KB block two to three
// times faster on one core, but has neither a preset dictionary nor a flush
// to a byte boundary, so its blocks cannot be joined into one stream, and
// without the dictionary they lose what repeats across blocks. On every
// core zlib's blocks already take a fraction of gzip's time
// (bench/codecs_bench.cpp measures both).
#include <string.h>
#include <zlib.h>

#include <new>
#include <vector>

#include "converter/codecs/codecs.h"

namespace {

const size_t WINDOW = 32 * 1024;
const size_t MIN_BLOCK = 128 * 1024;

struct DeflateBlock {
    ParallelDeflate *owner;
    std::vector<uint8_t> dictionary;
    size_t dictionaryLength;
    std::vector<uint8_t> input;
    size_t inputLength;
    bool last;
    uint32_t index;
    std::vector<uint8_t> output;
    size_t outputLength;
    uLong adler;
    int result;
    bool submitted;
    bool done;
    // The slot's own deflate state, made on first use: one per block in
    // flight, not per worker, so that a large pool costs no more memory.
    z_stream *stream;
};

}  // namespace

struct ParallelDeflate {
    WorkerPool *pool;
    TaskTracker *tracker;
    DeflateOptions options;
    CodecSink sink;
    void *sinkContext;
    std::vector<DeflateBlock> ring;
    std::vector<uint8_t> tail;        // the last WINDOW bytes submitted so far
    size_t tailLength;
    uint32_t nextBlock;
    uint32_t nextToEmit;
    uint32_t piecesOut;
    uLong adler;
    bool headerWritten;
    int result;
};

namespace {

z_stream *streamFor(DeflateBlock *block) {
    const ParallelDeflate *d = block->owner;
    z_stream *&stream = block->stream;
    if (stream != nullptr) {
        deflateReset(stream);
        return stream;
    }
    stream = new (std::nothrow) z_stream;
    if (stream == nullptr) return nullptr;
    memset(stream, 0, sizeof *stream);
    // Raw deflate: the zlib header and trailer are written once, around all blocks.
    if (deflateInit2(stream, d->options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete stream;
        stream = nullptr;
    }
    return stream;
}

void deflateBlock(void *context, int) {
    DeflateBlock *block = static_cast<DeflateBlock *>(context);
    ParallelDeflate *d = block->owner;
    block->result = CODEC_OK;
    block->adler = adler32(adler32(0, nullptr, 0), block->input.data(), static_cast<uInt>(block->inputLength));
    z_stream *stream = streamFor(block);
    if (stream == nullptr) {
        block->result = CODEC_NO_MEMORY;
        taskTrackerMarkDone(d->tracker, &block->done);
        return;
    }
    if (block->dictionaryLength > 0) {
        deflateSetDictionary(stream, block->dictionary.data(), static_cast<uInt>(block->dictionaryLength));
    }
    // The output buffer grows as needed: bilevel rows shrink a lot, and a
    // buffer of the worst case for every block in flight would be the
    // largest part of the memory.
    if (block->output.size() < block->inputLength / 8 + 64) block->output.resize(block->inputLength / 8 + 64);
    stream->next_in = block->input.data();
    stream->avail_in = static_cast<uInt>(block->inputLength);
    const int flush = block->last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t used = 0;
    for (;;) {
        stream->next_out = block->output.data() + used;
        stream->avail_out = static_cast<uInt>(block->output.size() - used);
        const int status = deflate(stream, flush);
        used = block->output.size() - stream->avail_out;
        if (status == Z_STREAM_ERROR) {
            block->result = CODEC_NO_MEMORY;
            break;
        }
        // Done when deflate stopped short of the end of the buffer (a sync
        // flush) or ended the stream.
        if (status == Z_STREAM_END || (!block->last && stream->avail_out != 0)) break;
        try {
            block->output.resize(block->output.size() * 2);
        } catch (...) {
            block->result = CODEC_NO_MEMORY;
            break;
        }
    }
    block->outputLength = used;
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
    block->index = d->nextBlock;
    block->done = false;
    block->dictionaryLength = d->tailLength;
    memcpy(block->dictionary.data(), d->tail.data(), d->tailLength);
    // The next block's dictionary: the window's end, from this block and,
    // when it is short, the old tail before it.
    if (block->inputLength >= WINDOW) {
        memcpy(d->tail.data(), block->input.data() + block->inputLength - WINDOW, WINDOW);
        d->tailLength = WINDOW;
    } else {
        const size_t keep = d->tailLength + block->inputLength > WINDOW ? WINDOW - block->inputLength : d->tailLength;
        memmove(d->tail.data(), d->tail.data() + d->tailLength - keep, keep);
        memcpy(d->tail.data() + keep, block->input.data(), block->inputLength);
        d->tailLength = keep + block->inputLength;
    }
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
    d->tailLength = 0;
    d->nextBlock = d->nextToEmit = d->piecesOut = 0;
    d->adler = adler32(0, nullptr, 0);
    d->headerWritten = false;
    d->result = CODEC_OK;
    try {
        d->ring.resize(static_cast<size_t>(codecRingSize(pool)));
        for (DeflateBlock &block : d->ring) {
            block.owner = d;
            block.stream = nullptr;
            block.dictionary.resize(WINDOW);
            block.input.resize(d->options.blockSize);
            block.inputLength = 0;
            block.submitted = block.done = false;
        }
        d->tail.resize(WINDOW);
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
        if (block.stream == nullptr) continue;
        deflateEnd(block.stream);
        delete block.stream;
    }
    taskTrackerDestroy(d->tracker);
    delete d;
}
