#include "bridge/g4_decoder.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/g4_codes.h"
#include "bridge/messages.h"
#include "module/interface/ingrrle.h"

// Eight coded bytes are loaded at once and put in order by a byte swap.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads little-endian words");

namespace {

// ---- run-length code tables ---------------------------------------------

// A code's run (a make-up code's is 64 or more), or END_OF_LINE_RUN;
// length 0 where no code begins with the bits looked at.
struct RunEntry {
    int16_t run;
    uint8_t length;
};
enum { END_OF_LINE_RUN = -1, LONGEST_RUN_CODE = 13 };

// Two levels: codes that begin with ZEROS zero bits are looked up by the
// SECOND bits after those zeros, all others by their first FIRST bits.
// Each colour's codes are then found with one small table read.
template <int FIRST, int ZEROS, int SECOND>
struct RunTable {
    RunEntry first[1 << FIRST] = {};
    RunEntry second[1 << SECOND] = {};
    bool consistent = true;  // every code fitted, and no two overlap

    constexpr void fill(RunEntry *entries, int bits, uint32_t prefix, int length, RunEntry entry) {
        if (length > bits) {
            consistent = false;
            return;
        }
        const uint32_t spread = 1u << (bits - length);
        for (uint32_t i = 0; i < spread; ++i) {
            RunEntry &slot = entries[(prefix << (bits - length)) + i];
            if (slot.length != 0) consistent = false;
            slot = entry;
        }
    }

    constexpr void add(G4Code code, int run) {
        const RunEntry entry = {static_cast<int16_t>(run), code.length};
        if (code.length > ZEROS && (code.bits >> (code.length - ZEROS)) == 0) {
            fill(second, SECOND, code.bits, code.length - ZEROS, entry);
        } else {
            fill(first, FIRST, code.bits, code.length, entry);
        }
    }

    // The entry for the code at the top of `bits`.
    RunEntry lookUp(uint64_t bits) const {
        if ((bits >> (64 - ZEROS)) != 0) return first[bits >> (64 - FIRST)];
        return second[(bits >> (64 - ZEROS - SECOND)) & ((1u << SECOND) - 1)];
    }
};

template <int FIRST, int ZEROS, int SECOND>
constexpr RunTable<FIRST, ZEROS, SECOND> runTableOf(const G4Code *terminating, const G4Code *makeup) {
    RunTable<FIRST, ZEROS, SECOND> table;
    for (int run = 0; run < G4_TERMINATING_RUNS; ++run) table.add(terminating[run], run);
    for (int n = 1; n < G4_MAKEUP_CODES; ++n) table.add(makeup[n], n * G4_MAKEUP_STEP);
    table.add(G4_END_OF_LINE, END_OF_LINE_RUN);
    return table;
}

// White codes are 4 to 9 bits but for the shared make-up codes and the end
// of line, which begin with seven zeros; black codes not beginning with four
// zeros are at most 6 bits, the others at most 13.
constexpr RunTable<9, 7, 5> WHITE_RUNS = runTableOf<9, 7, 5>(G4_WHITE_TERMINATING, G4_WHITE_MAKEUP);
constexpr RunTable<6, 4, 9> BLACK_RUNS = runTableOf<6, 4, 9>(G4_BLACK_TERMINATING, G4_BLACK_MAKEUP);
static_assert(WHITE_RUNS.consistent, "the white codes do not fit their table");
static_assert(BLACK_RUNS.consistent, "the black codes do not fit their table");

// ---- the coded bits ------------------------------------------------------

enum {
    // Bits held before a mode is read: the longest look, an end-of-block
    // code's 24 bits, fits.
    MODE_BITS_HELD = 32,
    RUN_BITS_HELD = LONGEST_RUN_CODE,
    // An extension code: seven bits, then three naming the extension.
    EXTENSION_LENGTH = 10,
    UNCOMPRESSED_EXTENSION = 7
};

inline uint8_t reversedByte(uint8_t x) {
    x = static_cast<uint8_t>(((x >> 1) & 0x55) | ((x & 0x55) << 1));
    x = static_cast<uint8_t>(((x >> 2) & 0x33) | ((x & 0x33) << 2));
    return static_cast<uint8_t>((x >> 4) | (x << 4));
}

// Eight bytes, the first coded bit in the top bit.
template <bool LSB_FIRST>
inline uint64_t loadCoded(const uint8_t *bytes) {
    uint64_t x;
    memcpy(&x, bytes, 8);
    if (LSB_FIRST) {
        x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
        x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
        x = ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
    }
    return __builtin_bswap64(x);
}

// Byte by byte to 57 bits or more, pulling chunks as they run out; past
// the end of the data, zeros (counted in padding) fill the word.
__attribute__((noinline)) void refillSlowly(G4Decoder *d) {
    G4Bits *in = &d->in;
    while (in->count <= 56) {
        if (in->next != in->end) {
            uint8_t byte = *in->next++;
            if (d->lsbFirst) byte = reversedByte(byte);
            in->bits |= static_cast<uint64_t>(byte) << (56 - in->count);
            in->count += 8;
            continue;
        }
        if (!d->ended) {
            const uint8_t *bytes = nullptr;
            size_t count = 0;
            const int32_t pulled = d->fill(d->user, &bytes, &count);
            if (pulled == 1) {
                in->next = bytes;
                in->end = bytes == nullptr ? bytes : bytes + count;
                continue;
            }
            d->ended = 1;
            if (pulled < 0) d->readFailure = pulled;
            in->next = in->end = nullptr;
        }
        if (in->count < in->padding) d->overran = 1;
        in->bits &= in->count == 0 ? 0 : ~0ull << (64 - in->count);
        in->padding = 64 - (in->count < in->padding ? 0 : in->count - in->padding);
        in->count = 64;
    }
}

// At least MODE_BITS_HELD bits: eight bytes at once where the chunk has
// them. The byte past the whole ones taken lands partly below `count`; it
// is taken again, to the same bits, by the next load.
template <bool LSB_FIRST>
inline void refill(G4Decoder *d, G4Bits *in) {
    if (in->end - in->next >= 8) {
        in->bits |= loadCoded<LSB_FIRST>(in->next) >> in->count;
        const int32_t taken = (63 - in->count) >> 3;
        in->next += taken;
        in->count += taken * 8;
        return;
    }
    d->in = *in;
    refillSlowly(d);
    *in = d->in;
}

inline void consume(G4Bits *in, int32_t length) {
    in->bits <<= length;
    in->count -= length;
}

// Real bits left: negative once the padding was used.
inline int32_t realBitsLeft(const G4Decoder *d, const G4Bits *in) {
    return d->overran ? -1 : in->count - in->padding;
}

// ---- failures ------------------------------------------------------------

// Keeps the failure for the calls after it and hands it to the caller.
int32_t keepFailure(G4Decoder *d, IhlError *error) {
    if (error != nullptr) *error = d->failure;
    return d->failure.code;
}

__attribute__((noinline, cold, format(INGRRLE_PRINTF_FORMAT, 3, 4)))
int32_t damaged(G4Decoder *d, IhlError *error, const char *format, ...) {
    char reason[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    failWith(&d->failure, FLT_BAD_FORMAT, 0, "Group 4 data damaged in row %d: %s", d->rows, reason);
    return keepFailure(d, error);
}

// The data ran out (or could not be read) before the row did.
__attribute__((noinline, cold)) int32_t endedEarly(G4Decoder *d, IhlError *error) {
    if (d->readFailure != 0) {
        failWith(&d->failure, d->readFailure, 0, "Group 4 data could not be read in row %d: %s", d->rows,
                 ihlDescribe(d->readFailure));
        return keepFailure(d, error);
    }
    return damaged(d, error, "the data end before the row does");
}

// A code that is not a run's: the end of the data where fewer bits were
// left than the longest code, else damage.
__attribute__((noinline, cold))
int32_t badRunCode(G4Decoder *d, const G4Bits *in, IhlError *error, RunEntry entry, int32_t at) {
    if (d->ended && realBitsLeft(d, in) < LONGEST_RUN_CODE) return endedEarly(d, error);
    if (entry.length != 0) return damaged(d, error, "an end-of-line code inside a run after pixel %d", at);
    return damaged(d, error, "an invalid run code after pixel %d", at);
}

// What begins with six or more zeros where a mode is due: an end-of-block
// code at a row's start, the end of the data where fewer bits are left than
// the longest mode code looked at, an end of line, an extension, or nothing.
__attribute__((noinline, cold)) int32_t badModeCode(G4Decoder *d, const G4Bits *in, IhlError *error, int32_t a0) {
    const int32_t at = a0 < 0 ? 0 : a0;
    const uint64_t endOfLine = G4_END_OF_LINE.bits;
    if ((in->bits >> (64 - 2 * G4_END_OF_LINE.length)) == ((endOfLine << G4_END_OF_LINE.length) | endOfLine) &&
        a0 < 0 && realBitsLeft(d, in) >= 2 * G4_END_OF_LINE.length) {
        return damaged(d, error, "the data end (an end-of-block code) before the row");
    }
    if (d->ended && realBitsLeft(d, in) < G4_END_OF_LINE.length) return endedEarly(d, error);
    if ((in->bits >> (64 - G4_END_OF_LINE.length)) == endOfLine) {
        return damaged(d, error, "an end-of-line code inside the row, after pixel %d", at);
    }
    if ((in->bits >> (64 - 7)) == 1) {
        const uint32_t extension = static_cast<uint32_t>(in->bits >> (64 - EXTENSION_LENGTH)) & 7;
        if (extension == UNCOMPRESSED_EXTENSION) {
            return damaged(d, error, "the data switch to uncompressed mode after pixel %d, which is not read", at);
        }
        return damaged(d, error, "an unknown extension code (%u) after pixel %d", extension, at);
    }
    return damaged(d, error, "an invalid mode code after pixel %d", at);
}

// Changes of modes that may not move a0 on at most: two a pixel, as
// many as empty runs of every pixel would give.
inline size_t g4ChangesHeld(int32_t width) { return 2 * static_cast<size_t>(width); }

// Only modes that add changes without moving a0 on (empty runs) can fill
// the list; the others add one change a pixel at most.
__attribute__((noinline, cold)) int32_t tooManyChanges(G4Decoder *d, const G4Bits *in, IhlError *error) {
    d->in = *in;
    return damaged(d, error, "more changes than a row of %d pixels can hold", d->width);
}

// ---- one row -------------------------------------------------------------

// A run of one colour's codes: make-up codes, then a terminating one. The
// run may not pass `limit`.
template <bool LSB_FIRST, typename Table>
inline int32_t readRun(G4Decoder *d, G4Bits *in, const Table &table, int32_t at, int32_t limit, int32_t *run,
                       IhlError *error) {
    int32_t total = 0;
    for (;;) {
        if (in->count < RUN_BITS_HELD) refill<LSB_FIRST>(d, in);
        const RunEntry entry = table.lookUp(in->bits);
        if (entry.length == 0 || entry.run < 0) return badRunCode(d, in, error, entry, at);
        consume(in, entry.length);
        total += entry.run;
        if (total > limit) {
            return damaged(d, error, "a run from pixel %d reaches past the row's end (%d pixels)", at, d->width);
        }
        if (entry.run < G4_TERMINATING_RUNS) break;
    }
    *run = total;
    return IHL_OK;
}

// A horizontal mode's two runs from `start`: a1 and a2 out, both in the row.
template <bool LSB_FIRST, typename FirstTable, typename SecondTable>
inline int32_t horizontalRuns(G4Decoder *d, G4Bits *in, const FirstTable &firstCodes, const SecondTable &secondCodes,
                              int32_t start, int32_t *a1, int32_t *a2, IhlError *error) {
    const int32_t width = d->width;
    int32_t run = 0;
    int32_t result = readRun<LSB_FIRST>(d, in, firstCodes, start, width - start, &run, error);
    if (result != IHL_OK) return result;
    *a1 = start + run;
    result = readRun<LSB_FIRST>(d, in, secondCodes, *a1, width - *a1, &run, error);
    if (result != IHL_OK) return result;
    *a2 = *a1 + run;
    return IHL_OK;
}

// Decodes the next row's changes into d->current (T.6 section 2.2). The
// changes alternate in colour, the first to black, so a0's colour is the
// parity of the changes found so far, and b1 (the first change of the
// reference right of a0 whose colour is the other one) has that parity in
// its list: b steps in pairs, and back one where a0's colour flips.
//
// A run of no pixels (some coders begin rows with a horizontal mode of two)
// is two changes at one place, kept in the list: the coder that wrote it
// took them for the next row's b1 and b2, and so does libtiff. Such modes
// need not move a0, so the list's room is what bounds a row.
template <bool LSB_FIRST>
int32_t decodeChanges(G4Decoder *d, IhlError *error) {
    G4Bits in = d->in;
    const int32_t width = d->width;
    const int32_t *b = d->reference + 1;
    int32_t *const first = d->current + 1;
    int32_t *a = first;
    int32_t *const full = first + g4ChangesHeld(width);
    int32_t a0 = -1;  // before the row: b1 may be pixel 0, and so may a1
    int32_t a1 = 0;
    for (;;) {
        if (in.count < MODE_BITS_HELD) refill<LSB_FIRST>(d, &in);
        // The commonest modes first, tested in turn: a table jump over all
        // of them is a guess missed more often.
        if (in.bits >> 63) {  // V0: 1
            consume(&in, 1);
            a1 = b[0];
        } else if (in.bits >> 62) {  // VR1 011, VL1 010
            a1 = b[0] + ((in.bits >> 61) & 1 ? 1 : -1);
            consume(&in, 3);
        } else switch (__builtin_clzll(in.bits | 1)) {
        case 4:  // VR2 000011, VL2 000010
            a1 = b[0] + ((in.bits >> 58) & 1 ? 2 : -2);
            consume(&in, 6);
            break;
        case 5:  // VR3 0000011, VL3 0000010
            a1 = b[0] + ((in.bits >> 57) & 1 ? 3 : -3);
            consume(&in, 7);
            break;
        case 3: {  // pass: 0001
            const int32_t b2 = b[1];
            if (b2 >= width) {
                d->in = in;
                return damaged(d, error, "a pass mode after pixel %d reaches the row's end", a0 < 0 ? 0 : a0);
            }
            consume(&in, 4);
            a0 = b2;
            b += 2;
            // (Before the row's first change, b1 stays where the pass left
            // it, as the coders have it.)
            if (a != first) {
                while (*b <= a0) b += 2;
            }
            continue;
        }
        case 2: {  // horizontal: 001, then a run of a0's colour and one of the other
            if (a >= full) return tooManyChanges(d, &in, error);
            consume(&in, 3);
            const int32_t start = a0 < 0 ? 0 : a0;
            const bool black = ((a - first) & 1) != 0;
            int32_t middle = 0;
            const int32_t result = black ? horizontalRuns<LSB_FIRST>(d, &in, BLACK_RUNS, WHITE_RUNS, start, &middle, &a0, error)
                                         : horizontalRuns<LSB_FIRST>(d, &in, WHITE_RUNS, BLACK_RUNS, start, &middle, &a0, error);
            if (result != IHL_OK) return result;
            if (middle < width) *a++ = middle;
            if (a0 >= width) goto rowEnd;
            *a++ = a0;
            while (*b <= a0) b += 2;
            continue;
        }
        default:
            d->in = in;
            return badModeCode(d, &in, error, a0);
        }
        // A vertical mode: a1 in the row, not left of a0.
        if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) {
            d->in = in;
            if (a1 > width) {
                return damaged(d, error, "a vertical mode after pixel %d points to pixel %d, past the row's end (%d pixels)",
                               a0 < 0 ? 0 : a0, a1, width);
            }
            return damaged(d, error, "a vertical mode after pixel %d points back to pixel %d", a0 < 0 ? 0 : a0, a1);
        }
        if (__builtin_expect(a1 == a0, 0) && a >= full) return tooManyChanges(d, &in, error);
        a0 = a1;
        if (a0 == width) break;
        *a++ = a0;
        // The other colour's b1: the change before the old one where it is
        // right of a1 (rare), else the one after it, or further on (rarer).
        // Tested so, each guess is mostly right; a loop from the change
        // before would turn once or twice, a guess missed on every row.
        --b;
        while (*b <= a0) b += 2;
    }
rowEnd:
    d->in = in;
    if (realBitsLeft(d, &in) < 0) return endedEarly(d, error);
    for (int k = 0; k < G4_CHANGES_PAST_END; ++k) a[k] = width;
    return IHL_OK;
}

// Black from pixel `from` up to `to` (from < to) in a row of `stride`
// bytes. A run within 63 bits of its first byte's start, as most are, is
// one 8-byte OR where the row has those bytes.
inline void paintBlack(uint8_t *row, size_t stride, int32_t from, int32_t to) {
    const size_t head = static_cast<size_t>(from) >> 3;
    const int32_t end = to - static_cast<int32_t>(head * 8);
    if (end < 64 && head + 8 <= stride) {
        const uint64_t bits = (~0ull >> (from & 7)) & ~(~0ull >> end);
        uint64_t word;
        memcpy(&word, row + head, 8);
        word |= __builtin_bswap64(bits);
        memcpy(row + head, &word, 8);
        return;
    }
    const size_t tail = static_cast<size_t>(to - 1) >> 3;
    const uint8_t headBits = static_cast<uint8_t>(0xff >> (from & 7));
    const uint8_t tailBits = static_cast<uint8_t>(0xff << (7 - ((to - 1) & 7)));
    if (head == tail) {
        row[head] |= static_cast<uint8_t>(headBits & tailBits);
        return;
    }
    row[head] |= headBits;
    for (size_t i = head + 1; i < tail; ++i) row[i] = 0xff;
    row[tail] |= tailBits;
}

// The row's pixels from its changes: black from each even change to the
// one after it (the width after the last).
void paintRow(uint8_t *row, const int32_t *changes, int32_t width) {
    const size_t stride = (static_cast<size_t>(width) + 7) / 8;
    memset(row, 0, stride);
    for (const int32_t *c = changes; c[0] < width; c += 2) {
        if (c[0] < c[1]) paintBlack(row, stride, c[0], c[1]);
    }
}

int32_t *changeList(int32_t width) {
    // The -1 in front; the changes: those of modes that may not move a0
    // are checked against the room, two more at most come past it, and
    // the others' are at most one a pixel; then the width after them.
    const size_t entries = 1 + g4ChangesHeld(width) + 2 + (static_cast<size_t>(width) + 1) + G4_CHANGES_PAST_END;
    if (entries > SIZE_MAX / sizeof(int32_t)) return nullptr;
    int32_t *list = static_cast<int32_t *>(malloc(entries * sizeof(int32_t)));
    if (list != nullptr) list[0] = -1;
    return list;
}

}  // namespace

int32_t g4DecoderStart(G4Decoder *d, int32_t width, int32_t lsbFirst, G4Fill fill, void *user, IhlError *error) {
    if (d == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no Group 4 decoder given");
    memset(d, 0, sizeof *d);
    if (width < 1 || width > IHL_MAX_WIDTH) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "a Group 4 image %d pixels wide (1 to %d)", width, IHL_MAX_WIDTH);
    }
    if (fill == nullptr) return failWith(error, IHL_BAD_ARGUMENT, 0, "no source of Group 4 data given");
    d->width = width;
    d->lsbFirst = lsbFirst != 0;
    d->fill = fill;
    d->user = user;
    d->reference = changeList(width);
    d->current = changeList(width);
    if (d->reference == nullptr || d->current == nullptr) {
        g4DecoderEnd(d);
        return failWith(error, FLT_NO_MEMORY, 0, "no memory to decode Group 4 rows of %d pixels", width);
    }
    // The first row's reference is white: no changes.
    for (int k = 0; k < G4_CHANGES_PAST_END; ++k) d->reference[1 + k] = width;
    clearError(&d->failure);
    return IHL_OK;
}

int32_t g4DecodeRow(G4Decoder *d, uint8_t *row, IhlError *error) {
    if (d == nullptr || row == nullptr || d->reference == nullptr) {
        return failWith(error, IHL_BAD_ARGUMENT, 0, "no started Group 4 decoder or no row given");
    }
    if (d->failure.code != IHL_OK) return keepFailure(d, error);
    if (d->rows == INT32_MAX) return failWith(error, IHL_BAD_ARGUMENT, 0, "rows asked for past %d", INT32_MAX);
    const int32_t decoded = d->lsbFirst ? decodeChanges<true>(d, error) : decodeChanges<false>(d, error);
    if (decoded != IHL_OK) return decoded;
    paintRow(row, d->current + 1, d->width);
    int32_t *above = d->reference;
    d->reference = d->current;
    d->current = above;
    ++d->rows;
    return IHL_OK;
}

int32_t g4DecodedRows(const G4Decoder *d) { return d == nullptr ? 0 : d->rows; }

void g4DecoderEnd(G4Decoder *d) {
    if (d == nullptr) return;
    free(d->reference);
    free(d->current);
    d->reference = d->current = nullptr;
}
