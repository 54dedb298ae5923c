// The walk decodes every code of the stream but writes nothing: only the
// positions of the blocks matter. Any inconsistency (a code not in the
// tables, a read past the end, a stored length that does not check) ends
// the walk with -1, and the caller stores its input instead.
#include "converter/codecs/deflate_join.h"

#include <string.h>

namespace {

const int MAX_CODE_BITS = 15;
const uint16_t STORED_MOST = 65535;

// Bits taken lowest first from a buffer refilled a word at a time; past the
// end of the data it is filled with zeros, which position() tells apart.
struct BitReader {
    const uint8_t *data;
    size_t size;
    size_t next;      // the next byte to load, past the end for the zeros
    uint64_t buffer;  // loaded bits not yet taken
    unsigned count;   // how many there are
    uint64_t bits;    // size * 8
};

// The bits taken so far.
inline uint64_t position(const BitReader *r) { return uint64_t(r->next) * 8 - r->count; }

inline uint64_t load64(const uint8_t *p) {
    uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= static_cast<uint64_t>(p[k]) << (8 * k);
    return word;
}

// At least 56 bits in the buffer: enough for a length, a distance and
// their extra bits.
inline void refill(BitReader *r) {
    if (r->next + 8 <= r->size) {
        r->buffer |= load64(r->data + r->next) << r->count;
        r->next += (63 - r->count) >> 3;
        r->count |= 56;
        return;
    }
    while (r->count < 56) {
        const uint64_t byte = r->next < r->size ? r->data[r->next] : 0;
        ++r->next;
        r->buffer |= byte << r->count;
        r->count += 8;
    }
}

inline void skipBits(BitReader *r, unsigned count) {
    r->buffer >>= count;
    r->count -= count;
}

// Up to 32 bits; the buffer must hold them.
inline uint32_t takeBits(BitReader *r, unsigned count) {
    const uint32_t value = static_cast<uint32_t>(r->buffer & ((uint64_t(1) << count) - 1));
    skipBits(r, count);
    return value;
}

inline uint32_t readBits(BitReader *r, unsigned count) {
    refill(r);
    return takeBits(r, count);
}

void seekBits(BitReader *r, uint64_t pos) {
    r->next = static_cast<size_t>(pos >> 3);
    r->buffer = 0;
    r->count = 0;
    refill(r);
    skipBits(r, static_cast<unsigned>(pos & 7));
}

uint32_t reversed(uint32_t code, int length) {
    uint32_t out = 0;
    for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
    return out;
}

const int FAST_BITS = DEFLATE_WALK_FAST_BITS;

// Builds a table from code lengths as deflate's canonical codes define
// them: codes up to FAST_BITS long in one lookup, longer ones counted for
// decodeSlowly. -1 for an oversubscribed set of lengths; an incomplete one
// is taken, and a code it lacks is refused when met.
int buildTable(const uint8_t *lengths, int count, DeflateCodeTable *table) {
    uint16_t *perLength = table->perLength;
    memset(perLength, 0, sizeof table->perLength);
    int longest = 1;
    for (int s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
        if (lengths[s] > longest) longest = lengths[s];
    }
    perLength[0] = 0;
    uint32_t next[MAX_CODE_BITS + 1];
    uint16_t offsets[MAX_CODE_BITS + 2];
    uint32_t code = 0;
    int left = 1;
    offsets[1] = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        left = 2 * left - perLength[len];
        if (left < 0) return -1;
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
        offsets[len + 1] = static_cast<uint16_t>(offsets[len] + perLength[len]);
    }
    table->fastBits = longest < FAST_BITS ? longest : FAST_BITS;
    const uint32_t size = 1u << table->fastBits;
    memset(table->fast, 0, size * sizeof table->fast[0]);
    for (int s = 0; s < count; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        table->sorted[offsets[len]++] = static_cast<uint16_t>(s);
        const uint32_t mine = next[len]++;
        if (len > table->fastBits) continue;
        const uint16_t entry = static_cast<uint16_t>(s << 4 | len);
        for (uint32_t at = reversed(mine, len); at < size; at += 1u << len) table->fast[at] = entry;
    }
    return 0;
}

// A code longer than the fast table's, a bit at a time from the lowest of
// `bits`, in the canonical order: symbol << 4 | code length as in the fast
// table, or 0 for bits that are no code.
uint16_t decodeSlowly(uint64_t bits, const DeflateCodeTable *table) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        code |= static_cast<int>((bits >> (len - 1)) & 1u);
        const int count = table->perLength[len];
        if (code - first < count) return static_cast<uint16_t>(table->sorted[index + code - first] << 4 | len);
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return 0;
}

// The symbol at the reader, whose buffer holds at least 15 bits; -1 for
// bits that are no code.
inline int decode(BitReader *r, const DeflateCodeTable *table) {
    uint16_t entry = table->fast[r->buffer & ((1u << table->fastBits) - 1)];
    if (entry == 0) entry = decodeSlowly(r->buffer, table);
    if (entry == 0) return -1;
    skipBits(r, entry & 15u);
    return entry >> 4;
}

const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

inline int walkCodesOf(BitReader *r, const DeflateWalkTables *tables) {
    for (;;) {
        refill(r);
        if (position(r) > r->bits) return -1;
        int symbol = decode(r, &tables->lengths);
        // Literals as long as the buffer holds another code: most of the walk.
        while (symbol >= 0 && symbol < 256 && r->count >= MAX_CODE_BITS) symbol = decode(r, &tables->lengths);
        if (symbol < 0) return -1;
        if (symbol < 256) continue;
        if (symbol == 256) return 0;
        if (symbol > 285) return -1;
        if (r->count < 5 + MAX_CODE_BITS + 13) refill(r);  // a length's extra bits, a distance and its own
        skipBits(r, LENGTH_EXTRA[symbol - 257]);
        const int distance = decode(r, &tables->distances);
        if (distance < 0 || distance > 29) return -1;
        if (distance >= 4) skipBits(r, static_cast<unsigned>(distance / 2 - 1));
    }
}

// The codes of one Huffman block, up to and over its end code.
int walkCodes(BitReader *reader, const DeflateWalkTables *tables) {
    // A copy of the reader's state that the compiler can keep in registers:
    // through the pointer, each byte read could alias it.
    BitReader copy = *reader;
    BitReader *r = &copy;
    const int walked = walkCodesOf(r, tables);
    *reader = copy;
    return walked;
}

int fixedCodes(DeflateWalkTables *tables) {
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    uint8_t distances[30];
    memset(distances, 5, sizeof distances);
    if (buildTable(lengths, 288, &tables->lengths) != 0) return -1;
    return buildTable(distances, 30, &tables->distances);
}

// A dynamic block's header: the code lengths, coded themselves.
int dynamicCodes(BitReader *r, DeflateWalkTables *tables) {
    static const uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int lengthCount = static_cast<int>(readBits(r, 5)) + 257;
    const int distanceCount = static_cast<int>(readBits(r, 5)) + 1;
    const int metaCount = static_cast<int>(readBits(r, 4)) + 4;
    if (lengthCount > 286 || distanceCount > 30) return -1;
    uint8_t meta[19] = {0};
    for (int i = 0; i < metaCount; ++i) meta[ORDER[i]] = static_cast<uint8_t>(readBits(r, 3));
    DeflateCodeTable *metaTable = &tables->distances;  // free until the lengths are read
    if (buildTable(meta, 19, metaTable) != 0) return -1;
    uint8_t lengths[286 + 30];
    const int total = lengthCount + distanceCount;
    for (int i = 0; i < total;) {
        refill(r);
        const int symbol = decode(r, metaTable);
        if (symbol < 0 || position(r) > r->bits) return -1;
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
    if (buildTable(lengths, lengthCount, &tables->lengths) != 0) return -1;
    return buildTable(lengths + lengthCount, distanceCount, &tables->distances);
}

int skipStored(BitReader *r) {
    const uint64_t start = (position(r) + 7) & ~uint64_t(7);
    if (start + 32 > r->bits) return -1;
    seekBits(r, start);
    const uint32_t length = takeBits(r, 16);
    const uint32_t check = takeBits(r, 16);
    if ((length ^ 0xFFFFu) != check) return -1;
    const uint64_t after = position(r) + uint64_t(length) * 8;
    if (after > r->bits) return -1;
    seekBits(r, after);
    return 0;
}

}  // namespace

int deflateFindEnd(const uint8_t *data, size_t size, DeflateWalkTables *tables, DeflateStreamEnd *end) {
    BitReader r = {data, size, 0, 0, 0, uint64_t(size) * 8};
    for (;;) {
        const uint64_t header = position(&r);
        if (header + 3 > r.bits) return -1;
        const bool final = readBits(&r, 1) != 0;
        const uint32_t type = takeBits(&r, 2);
        int walked = -1;
        if (type == 0) {
            walked = skipStored(&r);
        } else if (type == 1) {
            walked = fixedCodes(tables) == 0 ? walkCodes(&r, tables) : -1;
        } else if (type == 2) {
            walked = dynamicCodes(&r, tables) == 0 ? walkCodes(&r, tables) : -1;
        }
        const uint64_t at = position(&r);
        if (walked != 0 || at > r.bits) return -1;
        if (!final) continue;
        // Nothing after the final block but the zero bits that fill its byte.
        if ((at + 7) / 8 != size) return -1;
        if ((at & 7) != 0 && (data[size - 1] >> (at & 7)) != 0) return -1;
        end->finalMarkBit = header;
        end->endBit = at;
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
