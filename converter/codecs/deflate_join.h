// Whole raw deflate streams made into pieces of one longer stream. A
// compressor that writes only whole streams (its last block marked final,
// ending anywhere in a byte) gives pieces that cannot simply follow one
// another; walking the stream's blocks finds the bit that marks the last
// one final and where it ends, so that the mark can be cleared and an empty
// stored block appended, which ends the piece on a byte boundary as zlib's
// sync flush does.
#ifndef INGRRLE_CODECS_DEFLATE_JOIN_H
#define INGRRLE_CODECS_DEFLATE_JOIN_H

#include <stddef.h>
#include <stdint.h>

struct DeflateStreamEnd {
    uint64_t finalMarkBit;  // the first bit of the final block's header
    uint64_t endBit;        // the bit after the final block's end code
};

// Decoding tables for the walk, about 6 KB: codes of up to FAST_BITS in one
// lookup (symbol << 4 | code length), longer ones a bit at a time.
enum { DEFLATE_WALK_FAST_BITS = 10 };
struct DeflateCodeTable {
    uint16_t fast[1u << DEFLATE_WALK_FAST_BITS];
    int fastBits;
    uint16_t perLength[16];  // how many codes of each length
    uint16_t sorted[288];    // the symbols in the order of their codes
};
struct DeflateWalkTables {
    DeflateCodeTable lengths;    // literals, lengths and the end code
    DeflateCodeTable distances;  // also the code lengths' code, while it is read
};

// Walks the blocks of the whole raw deflate stream in `data`. 0 when it is
// one well-formed stream whose final block is the last thing in it, all
// bits after its end zero; -1 otherwise (the caller then stores its input).
int deflateFindEnd(const uint8_t *data, size_t size, DeflateWalkTables *tables, DeflateStreamEnd *end);

// The bytes a stream grows by in deflateMakeJoinable, at most.
enum { DEFLATE_JOIN_EXTRA = 5 };

// Clears the final mark and appends an empty stored block: the stream then
// ends on a byte boundary, and another may follow it. `data` has room for
// DEFLATE_JOIN_EXTRA bytes more; returns the new size.
size_t deflateMakeJoinable(uint8_t *data, size_t size, const DeflateStreamEnd *end);

// The bytes deflateStore writes for `size` bytes of input.
size_t deflateStoredSize(size_t size);
// `size` bytes as stored blocks (each starting on a byte boundary), the last
// marked final when `final` is true; returns deflateStoredSize(size).
size_t deflateStore(const uint8_t *input, size_t size, bool final, uint8_t *out);

#endif
