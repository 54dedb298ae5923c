// The walk decodes every code of the stream but writes nothing: only the
// positions of the blocks matter. Any inconsistency (a code not in the
// tables, a read past the end, a stored length that does not check) ends
// the walk with -1, and the caller stores its input instead.
#include "converter/codecs/deflate_join.h"

#include <string.h>

namespace {

const int MAX_CODE_BITS = 15;
const uint16_t STORED_MOST = 65535;

struct BitReader {
    const uint8_t *data;
    size_t size;
    uint64_t pos;   // in bits
    uint64_t bits;  // size * 8
};

// The next 57 bits or more from `pos`, zeros past the end.
inline uint64_t peekBits(const BitReader *r) {
    const size_t at = static_cast<size_t>(r->pos >> 3);
    uint64_t word = 0;
    if (at + 8 <= r->size) {
        for (int k = 0; k < 8; ++k) word |= static_cast<uint64_t>(r->data[at + k]) << (8 * k);
    } else {
        for (size_t k = 0; at + k < r->size; ++k) word |= static_cast<uint64_t>(r->data[at + k]) << (8 * k);
    }
    return word >> (r->pos & 7);
}

inline uint32_t takeBits(BitReader *r, int count) {
    const uint32_t value = static_cast<uint32_t>(peekBits(r) & ((uint64_t(1) << count) - 1));
    r->pos += static_cast<uint64_t>(count);
    return value;
}

uint32_t reversed(uint32_t code, int length) {
    uint32_t out = 0;
    for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
    return out;
}

// A decoding table of 2^bits entries, from code lengths as deflate's
// canonical codes define them; *bits is the longest length (at least 1).
// Entries of no code stay 0, which the walk refuses. -1 for an
// oversubscribed set of lengths.
int buildTable(const uint8_t *lengths, int count, uint16_t *table, int *bits) {
    int perLength[MAX_CODE_BITS + 1] = {0};
    int longest = 1;
    for (int s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
        if (lengths[s] > longest) longest = lengths[s];
    }
    perLength[0] = 0;
    uint32_t next[MAX_CODE_BITS + 1];
    uint32_t code = 0;
    int left = 1;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        left = 2 * left - perLength[len];
        if (left < 0) return -1;
        code = (code + static_cast<uint32_t>(perLength[len - 1])) << 1;
        next[len] = code;
    }
    const uint32_t size = 1u << longest;
    memset(table, 0, size * sizeof *table);
    for (int s = 0; s < count; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        const uint16_t entry = static_cast<uint16_t>(s << 4 | len);
        for (uint32_t at = reversed(next[len]++, len); at < size; at += 1u << len) table[at] = entry;
    }
    *bits = longest;
    return 0;
}

struct Codes {
    uint16_t *lengths;
    int lengthBits;
    uint16_t *distances;
    int distanceBits;
};

// The symbol at the reader, or -1 for bits that are no code.
inline int decode(BitReader *r, const uint16_t *table, int bits) {
    const uint16_t entry = table[peekBits(r) & ((1u << bits) - 1)];
    if (entry == 0) return -1;
    r->pos += entry & 15u;
    return entry >> 4;
}

const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The codes of one Huffman block, up to and over its end code.
int walkCodes(BitReader *r, const Codes *codes) {
    for (;;) {
        const int symbol = decode(r, codes->lengths, codes->lengthBits);
        if (symbol < 0 || r->pos > r->bits) return -1;
        if (symbol < 256) continue;
        if (symbol == 256) return 0;
        if (symbol > 285) return -1;
        r->pos += LENGTH_EXTRA[symbol - 257];
        const int distance = decode(r, codes->distances, codes->distanceBits);
        if (distance < 0 || distance > 29) return -1;
        if (distance >= 4) r->pos += static_cast<uint64_t>(distance / 2 - 1);
    }
}

int fixedCodes(DeflateWalkTables *tables, Codes *codes) {
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    uint8_t distances[30];
    memset(distances, 5, sizeof distances);
    codes->lengths = tables->lengths;
    codes->distances = tables->distances;
    if (buildTable(lengths, 288, codes->lengths, &codes->lengthBits) != 0) return -1;
    return buildTable(distances, 30, codes->distances, &codes->distanceBits);
}

// A dynamic block's header: the code lengths, coded themselves.
int dynamicCodes(BitReader *r, DeflateWalkTables *tables, Codes *codes) {
    static const uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int lengthCount = static_cast<int>(takeBits(r, 5)) + 257;
    const int distanceCount = static_cast<int>(takeBits(r, 5)) + 1;
    const int metaCount = static_cast<int>(takeBits(r, 4)) + 4;
    if (lengthCount > 286 || distanceCount > 30) return -1;
    uint8_t meta[19] = {0};
    for (int i = 0; i < metaCount; ++i) meta[ORDER[i]] = static_cast<uint8_t>(takeBits(r, 3));
    uint16_t metaTable[1u << 7];
    int metaBits = 0;
    if (buildTable(meta, 19, metaTable, &metaBits) != 0) return -1;
    uint8_t lengths[286 + 30];
    const int total = lengthCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = decode(r, metaTable, metaBits);
        if (symbol < 0 || r->pos > r->bits) return -1;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            if (i == 0) return -1;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(takeBits(r, 2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(takeBits(r, 3));
        } else {
            repeat = 11 + static_cast<int>(takeBits(r, 7));
        }
        if (i + repeat > total) return -1;
        memset(lengths + i, value, static_cast<size_t>(repeat));
        i += repeat;
    }
    if (lengths[256] == 0) return -1;  // a block must be able to end
    codes->lengths = tables->lengths;
    codes->distances = tables->distances;
    if (buildTable(lengths, lengthCount, codes->lengths, &codes->lengthBits) != 0) return -1;
    return buildTable(lengths + lengthCount, distanceCount, codes->distances, &codes->distanceBits);
}

int skipStored(BitReader *r) {
    r->pos = (r->pos + 7) & ~uint64_t(7);
    if (r->pos + 32 > r->bits) return -1;
    const uint32_t length = takeBits(r, 16);
    const uint32_t check = takeBits(r, 16);
    if ((length ^ 0xFFFFu) != check) return -1;
    r->pos += uint64_t(length) * 8;
    return r->pos <= r->bits ? 0 : -1;
}

}  // namespace

int deflateFindEnd(const uint8_t *data, size_t size, DeflateWalkTables *tables, DeflateStreamEnd *end) {
    BitReader r = {data, size, 0, uint64_t(size) * 8};
    for (;;) {
        if (r.pos + 3 > r.bits) return -1;
        const uint64_t header = r.pos;
        const bool final = takeBits(&r, 1) != 0;
        const uint32_t type = takeBits(&r, 2);
        Codes codes;
        int walked = -1;
        if (type == 0) {
            walked = skipStored(&r);
        } else if (type == 1) {
            walked = fixedCodes(tables, &codes) == 0 ? walkCodes(&r, &codes) : -1;
        } else if (type == 2) {
            walked = dynamicCodes(&r, tables, &codes) == 0 ? walkCodes(&r, &codes) : -1;
        }
        if (walked != 0 || r.pos > r.bits) return -1;
        if (!final) continue;
        // Nothing after the final block but the zero bits that fill its byte.
        if ((r.pos + 7) / 8 != size) return -1;
        if ((r.pos & 7) != 0 && (data[size - 1] >> (r.pos & 7)) != 0) return -1;
        end->finalMarkBit = header;
        end->endBit = r.pos;
        return 0;
    }
}

size_t deflateMakeJoinable(uint8_t *data, size_t size, const DeflateStreamEnd *end) {
    data[end->finalMarkBit >> 3] &= static_cast<uint8_t>(~(1u << (end->finalMarkBit & 7)));
    // The empty stored block's header is three zero bits: in the zero bits
    // after the end when they are three or more, else in one byte more;
    // then, from the next byte boundary, the length 0 and its complement.
    const unsigned used = static_cast<unsigned>(end->endBit & 7);
    if (used == 0 || used > 5) data[size++] = 0;
    static const uint8_t EMPTY[4] = {0x00, 0x00, 0xFF, 0xFF};
    memcpy(data + size, EMPTY, sizeof EMPTY);
    return size + sizeof EMPTY;
}

size_t deflateStoredSize(size_t size) {
    const size_t blocks = size == 0 ? 1 : (size + STORED_MOST - 1) / STORED_MOST;
    return size + 5 * blocks;
}

size_t deflateStore(const uint8_t *input, size_t size, bool final, uint8_t *out) {
    uint8_t *at = out;
    do {
        const size_t take = size < STORED_MOST ? size : STORED_MOST;
        const bool last = take == size;
        *at++ = final && last ? 1 : 0;  // the header's three bits, then the rest of the byte
        at[0] = static_cast<uint8_t>(take);
        at[1] = static_cast<uint8_t>(take >> 8);
        at[2] = static_cast<uint8_t>(~take);
        at[3] = static_cast<uint8_t>(~take >> 8);
        at += 4;
        if (take > 0) memcpy(at, input, take);
        at += take;
        input += take;
        size -= take;
    } while (size > 0);
    return static_cast<size_t>(at - out);
}
