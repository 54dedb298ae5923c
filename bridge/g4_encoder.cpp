// Group 4 coding (ITU T.6): every row coded against the row above it, the
// first against a white one. Bands of rows are coded on workers; a band's
// reference row is white for a TIFF strip, the previous band's last row for
// one continuous stream.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "bridge/g4_encoder.h"
#include "bridge/g4_codes.h"

namespace {

// The run codes are the decoder's too: one table of them (g4_codes.h).
using Code = G4Code;
const Code *const WHITE_TERMINATING = G4_WHITE_TERMINATING;
const Code *const BLACK_TERMINATING = G4_BLACK_TERMINATING;
const Code *const WHITE_MAKEUP = G4_WHITE_MAKEUP;
const Code *const BLACK_MAKEUP = G4_BLACK_MAKEUP;
// Vertical modes by a1 - b1 + 3: VL3 ... V0 ... VR3.
const Code VERTICAL[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x01, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7}};
const Code PASS = {0x1, 4};
const Code HORIZONTAL = {0x1, 3};
const Code END_OF_LINE = G4_END_OF_LINE;  // EOFB is two of them

// A band's coded bytes, kept from band to band. Allocated, not a vector:
// growing it writes nothing past the bytes coded, so that pages not yet
// reached cost neither time nor memory.
struct CodedBuffer {
    uint8_t *bytes;
    size_t capacity;
};
enum { CODED_FIRST_BYTES = 4096 };  // each band's to start with

// Bits out, most significant first, into a buffer grown as the bytes come:
// a row's coded size depends on its changes, not its width, so nothing is
// reserved ahead (two bytes a pixel of a wide row would be gigabytes).
// A row's coder works on a copy of its own, which stays in registers as long
// as no pointer to it leaves the inlined calls.
struct BitWriter {
    CodedBuffer *buffer;
    uint8_t *next;     // in buffer, past the whole bytes written
    uint8_t *roomEnd;  // where 8 bytes from `next` would pass the buffer's end
    uint64_t pending;  // the low `count` bits are not yet written
    int count;         // fewer than 8 between writes
};

size_t bytesWritten(const BitWriter *w) { return static_cast<size_t>(w->next - w->buffer->bytes); }

// Grows by half: a band's buffer is kept for the bands after it, and a
// dither's bands code larger than their rows, so doubling would leave up to
// twice the coded size resident in every band of the ring. Throws
// std::bad_alloc, which the band's task catches; the buffer stays as it was.
__attribute__((noinline, cold)) void growCoded(CodedBuffer *buffer, size_t used) {
    const size_t need = used + 4096;
    const size_t capacity = need + need / 2;
    void *grown = realloc(buffer->bytes, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    buffer->bytes = static_cast<uint8_t *>(grown);
    buffer->capacity = capacity;
}

// Where `next` is, 8 bytes can be stored. (Pointers rather than counts:
// fewer values for the coder to keep in registers.)
inline void makeRoom(BitWriter *w) {
    if (__builtin_expect(w->next <= w->roomEnd, 1)) return;
    const size_t used = bytesWritten(w);
    growCoded(w->buffer, used);
    w->next = w->buffer->bytes + used;
    w->roomEnd = w->buffer->bytes + w->buffer->capacity - 8;
}

// 1 to 32 bits at a time. With fewer than 8 pending before, the whole
// bytes go out by one 8-byte store whatever their number, with no branch
// on it, which a dither's codes of every length would make a guess (the
// bytes past them are written again later): room for 8 more is kept.
inline void putBits(BitWriter *w, uint32_t bits, int length) {
    w->pending = (w->pending << length) | bits;
    w->count += length;
    makeRoom(w);
    const uint64_t word = __builtin_bswap64(w->pending << (64 - w->count));
    memcpy(w->next, &word, 8);
    w->next += w->count >> 3;
    w->count &= 7;
}

inline void putCode(BitWriter *w, Code code) { putBits(w, code.bits, code.length); }

// Pads the last bits with zeros to a byte, which goes out.
void padToByte(BitWriter *w) {
    if (w->count != 0) putBits(w, 0, 8 - w->count);
}

inline void putRun(BitWriter *w, int32_t run, int colour) {
    const Code *terminating = colour ? BLACK_TERMINATING : WHITE_TERMINATING;
    const Code *makeup = colour ? BLACK_MAKEUP : WHITE_MAKEUP;
    while (run >= 2560 + 64) {
        putCode(w, makeup[40]);
        run -= 2560;
    }
    if (run >= 64) {
        putCode(w, makeup[run / 64]);
        run %= 64;
    }
    putCode(w, terminating[run]);
}

// Horizontal mode: its code and the two runs. Runs under 64 (nearly all of
// a dither's) are at most 3 + 8 + 12 bits together: one write.
inline void putHorizontal(BitWriter *w, int32_t first, int32_t second, int colour) {
    if ((first | second) < 64) {
        const Code a = (colour ? BLACK_TERMINATING : WHITE_TERMINATING)[first];
        const Code b = (colour ? WHITE_TERMINATING : BLACK_TERMINATING)[second];
        const uint32_t bits = (static_cast<uint32_t>(HORIZONTAL.bits) << (a.length + b.length)) |
                              (static_cast<uint32_t>(a.bits) << b.length) | b.bits;
        putBits(w, bits, HORIZONTAL.length + a.length + b.length);
        return;
    }
    putCode(w, HORIZONTAL);
    putRun(w, first, colour);
    putRun(w, second, 1 - colour);
}

// A row's changing elements (pixels unlike the one before them, white
// before the row), a stretch at a time: a fixed number is held whatever the
// width, and more are found as the coder passes them. The first
// CHANGES_BEFORE entries are the ones before the stretch (-1 before the
// row): b1 may step back one, and the vertical mode then looks at the one
// before it. `width` follows the last change, CHANGES_PAST_END times, as
// T.6's imaginary element at the end. Changes alternate in colour, the
// first to black, so an entry's colour is its index's parity: the coder
// only steps over them in pairs.
enum {
    CHANGES_HELD = 8192,
    CHANGES_BEFORE = 2,
    CHANGES_PAST_END = 8,
    CHANGE_SLOTS = CHANGES_HELD + CHANGES_PAST_END
};

struct ChangeList {
    int32_t *at;       // CHANGE_SLOTS entries
    int32_t count;     // entries held
    int32_t limit;     // count while more are to come; past any index once the row's end is held
    bool whole;        // every change of the row held, none dropped
    const uint8_t *row;
    int32_t width;
    size_t nextWord;   // the next 64 pixels to look at
    size_t words;      // the row's words of 64 pixels
    uint64_t carry;    // the last pixel looked at, in bit 0
};

// Pixel 8 k + b of a word loaded from byte k in bit 8 k + b: bytes as they
// come (little-endian words), the bits of each byte reversed.
inline uint64_t pixelsInOrder(const uint8_t *row, size_t word) {
    uint64_t x;
    memcpy(&x, row + word * 8, 8);
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
}

// Adds the changes of the next words until the stretch is full or the row
// ends. Reads whole 8-byte words up to the row's last byte: rows need 8
// bytes of slack. Bits past the width never count, whatever they are.
void findChanges(ChangeList *list) {
    while (list->nextWord < list->words && list->count <= CHANGES_HELD - 64) {
        const uint64_t pixels = pixelsInOrder(list->row, list->nextWord);
        uint64_t changes = pixels ^ ((pixels << 1) | list->carry);
        list->carry = pixels >> 63;
        const size_t base = list->nextWord * 64;
        const size_t left = static_cast<size_t>(list->width) - base;
        if (left < 64) changes &= (1ull << left) - 1;
        int32_t *out = list->at + list->count;
        while (changes != 0) {
            *out++ = static_cast<int32_t>(base + static_cast<size_t>(__builtin_ctzll(changes)));
            changes &= changes - 1;
        }
        list->count = static_cast<int32_t>(out - list->at);
        ++list->nextWord;
    }
    if (list->nextWord == list->words) {
        for (int k = 0; k < CHANGES_PAST_END; ++k) list->at[list->count + k] = list->width;
        list->count += CHANGES_PAST_END;
        list->limit = INT32_MAX;
    } else {
        list->limit = list->count;
    }
}

void startChanges(ChangeList *list, const uint8_t *row, int32_t width) {
    for (int k = 0; k < CHANGES_BEFORE; ++k) list->at[k] = -1;
    list->count = CHANGES_BEFORE;
    list->row = row;
    list->width = width;
    list->nextWord = 0;
    list->words = (static_cast<size_t>(width) + 63) / 64;
    list->carry = 0;
    list->whole = true;
    findChanges(list);
}

// The changes of an all-white row: none, the end at once.
void startWhite(ChangeList *list, int32_t width) {
    list->row = nullptr;
    list->width = width;
    list->nextWord = list->words = 0;
    for (int k = 0; k < CHANGES_BEFORE; ++k) list->at[k] = -1;
    list->count = CHANGES_BEFORE;
    list->whole = true;
    findChanges(list);
}

// Drops the entries before `keep` and finds more; returns how far the
// entries moved down. (A list that needs more is nearly full: there are
// far more than CHANGES_BEFORE entries before any index the coder holds.)
__attribute__((noinline)) int32_t moreChanges(ChangeList *list, int32_t keep) {
    memmove(list->at, list->at + keep, static_cast<size_t>(list->count - keep) * sizeof(int32_t));
    list->count -= keep;
    list->whole = false;
    findChanges(list);
    return keep;
}

// Where the coder must ask for more of a list's changes: past every slot
// once the row's end is held.
inline const int32_t *stopOf(const ChangeList *list) {
    return list->at + (list->limit == INT32_MAX ? static_cast<int32_t>(CHANGE_SLOTS) : list->limit);
}

// One row against its reference row (T.6 section 2.2), both as changes:
// a1 = a[0], a2 = a[1], b1 = b[0], b2 = b[1], where b[0] is the first
// change right of a0 of the colour opposite to a0's. Each mode moves a and
// b by a step known from the elements alone; only a horizontal mode's jump
// may pass several of the reference's changes. a0 starts on an imaginary
// white pixel before the row, counted from 0. a0's colour is a's parity
// in its list: a1 is an edge away from it, and the first change, at an
// even index, is to black. (Pointers, not indices, and locals for the
// lists' fields: fewer values for the coder to keep in registers, and none
// that the coded bytes written might be.)
void codeRow(BitWriter *shared, ChangeList *cur, ChangeList *ref, int32_t width) {
    BitWriter own = *shared;
    BitWriter *w = &own;
    int32_t a0 = 0;
    const int32_t *a = cur->at + CHANGES_BEFORE;
    const int32_t *b = ref->at + CHANGES_BEFORE;
    const int32_t *curStop = stopOf(cur);
    const int32_t *refStop = stopOf(ref);
    for (;;) {
        if (a + 1 >= curStop) {
            a -= moreChanges(cur, static_cast<int32_t>(a - cur->at) & ~1);  // (an even step keeps the colour)
            curStop = stopOf(cur);
        }
        if (b + 3 >= refStop) {
            b -= moreChanges(ref, static_cast<int32_t>(b - ref->at) - CHANGES_BEFORE);
            refStop = stopOf(ref);
        }
        const int32_t a1 = a[0];
        const int32_t b1 = b[0];
        const int32_t b2 = b[1];
        if (b2 < a1) {
            putCode(w, PASS);
            a0 = b2;  // b1's colour again right of it: two changes on
            b += 2;
        } else if (static_cast<uint32_t>(a1 - b1 + 3) <= 6) {
            putCode(w, VERTICAL[a1 - b1 + 3]);
            a0 = a1;
            ++a;
            if (a0 >= width) break;
            // The other colour now: the change before b1 where it is right
            // of a1 (a1 left of b1), else b2 where it is, else the one after.
            // (Counted, not chosen: which one is a guess the processor
            // misses on a dither.)
            b += -1 + 2 * static_cast<int32_t>(b[-1] <= a1) + 2 * static_cast<int32_t>(b2 <= a1);
        } else {
            const int32_t a2 = a[1];
            putHorizontal(w, a1 - a0, a2 - a1, static_cast<int>((a - cur->at) & 1));
            a0 = a2;
            a += 2;
            if (a0 >= width) break;
            while (true) {
                if (b + 3 >= refStop) {
                    b -= moreChanges(ref, static_cast<int32_t>(b - ref->at) - CHANGES_BEFORE);
                    refStop = stopOf(ref);
                }
                if (b[0] > a0) break;
                b += 2;
            }
        }
    }
    *shared = own;
}

// A band in the ring: rows in, coded bits out.
struct G4Band {
    G4Encoder *owner;
    std::vector<uint8_t> rows;       // rowCount rows of `stride` bytes, then slack
    std::vector<uint8_t> reference;  // the row above the first (continuous layout only)
    int32_t rowCount;
    uint32_t index;
    std::vector<int32_t> changes;    // two ChangeLists' slots, whatever the width
    CodedBuffer coded;
    size_t codedBytes;
    int codedBits;  // bits past the whole bytes (continuous layout only)
    uint8_t lastBits;
    bool submitted;
    bool done;
    bool outOfMemory;  // the coded bytes could not all be kept
};

}  // namespace

struct G4Encoder {
    WorkerPool *pool;
    TaskTracker *tracker;
    G4Options options;
    CodecSink sink;
    void *sinkContext;
    size_t stride;
    std::vector<G4Band> ring;
    uint32_t nextBand;     // the band being filled
    uint32_t nextToEmit;
    int32_t rowsIn;        // rows of the band being filled
    int32_t totalRows;
    std::vector<uint8_t> previousLast;  // last row of the last band submitted
    // Continuous layout: the stream's bits that do not yet fill a byte.
    uint8_t carry;
    int carryBits;
    std::vector<uint8_t> joined;
    int result;
};

namespace {

void codeBand(void *context, int) {
    G4Band *band = static_cast<G4Band *>(context);
    G4Encoder *e = band->owner;
    const int32_t width = e->options.width;
    BitWriter w = {&band->coded, band->coded.bytes, band->coded.bytes + band->coded.capacity - 8, 0, 0};
    // A strip starts from a white row, and so does the first band of one
    // stream; any other band from the row before it.
    const bool fromWhite = e->options.layout == G4_STRIPS || band->index == 0;
    ChangeList first = {}, second = {};
    first.at = band->changes.data();
    second.at = first.at + CHANGE_SLOTS;
    ChangeList *cur = &first, *ref = &second;
    band->outOfMemory = false;
    try {
        if (fromWhite) {
            startWhite(ref, width);
        } else {
            startChanges(ref, band->reference.data(), width);
        }
        for (int32_t r = 0; r < band->rowCount; ++r) {
            const uint8_t *row = band->rows.data() + static_cast<size_t>(r) * e->stride;
            if (r > 0) {
                // The row just coded is the reference now: its changes are
                // still whole where they all fitted, else found again.
                if (cur->whole) {
                    ChangeList *held = ref;
                    ref = cur;
                    cur = held;
                } else {
                    startChanges(ref, row - e->stride, width);
                }
            }
            startChanges(cur, row, width);
            codeRow(&w, cur, ref, width);
        }
        if (e->options.layout == G4_STRIPS) {
            putCode(&w, END_OF_LINE);
            putCode(&w, END_OF_LINE);
            padToByte(&w);
        }
    } catch (const std::bad_alloc &) {
        band->outOfMemory = true;  // a worker must not throw: the owner reports it
    }
    if (e->options.layout == G4_STRIPS) {
        band->codedBits = 0;
        band->lastBits = 0;
    } else {
        band->codedBits = w.count;
        band->lastBits = static_cast<uint8_t>(w.pending << (8 - w.count));
    }
    band->codedBytes = bytesWritten(&w);
    taskTrackerMarkDone(e->tracker, &band->done);
}

int sendJoined(G4Encoder *e, uint32_t part) {
    if (e->joined.empty()) return CODEC_OK;
    const int sent = e->sink(e->sinkContext, part, e->joined.data(), e->joined.size());
    e->joined.clear();
    return sent == 0 ? CODEC_OK : CODEC_SINK_FAILED;
}

// Appends a band's bits to the one stream at whatever bit it has reached.
void joinBits(G4Encoder *e, const uint8_t *bytes, size_t count, uint8_t lastBits, int lastCount) {
    const size_t start = e->joined.size();
    e->joined.resize(start + count + 1);
    uint8_t *out = e->joined.data() + start;
    const int shift = e->carryBits;
    if (shift == 0) {
        if (count > 0) memcpy(out, bytes, count);  // (a band of a few bits has no whole byte, nor a buffer)
        out += count;
    } else {
        uint8_t carry = e->carry;
        for (size_t i = 0; i < count; ++i) {
            *out++ = static_cast<uint8_t>(carry | (bytes[i] >> shift));
            carry = static_cast<uint8_t>(bytes[i] << (8 - shift));
        }
        e->carry = carry;
    }
    // The band's own partial byte, lastCount bits at the top of lastBits.
    if (lastCount > 0) {
        const uint8_t carry = shift == 0 ? 0 : e->carry;
        const int total = shift + lastCount;
        const uint8_t merged = static_cast<uint8_t>(carry | (lastBits >> shift));
        if (total >= 8) {
            *out++ = merged;
            e->carry = static_cast<uint8_t>(lastBits << (8 - shift));
            e->carryBits = total - 8;
        } else {
            e->carry = merged;
            e->carryBits = total;
        }
    }
    e->joined.resize(static_cast<size_t>(out - e->joined.data()));
}

int emitOldest(G4Encoder *e) {
    G4Band *band = &e->ring[e->nextToEmit % e->ring.size()];
    taskTrackerWait(e->tracker, &band->done);
    band->submitted = false;
    ++e->nextToEmit;
    if (e->result != CODEC_OK) return e->result;
    if (band->outOfMemory) return e->result = CODEC_NO_MEMORY;
    if (e->options.layout == G4_STRIPS) {
        if (e->sink(e->sinkContext, band->index, band->coded.bytes, band->codedBytes) != 0) {
            e->result = CODEC_SINK_FAILED;
        }
        return e->result;
    }
    try {
        joinBits(e, band->coded.bytes, band->codedBytes, band->lastBits, band->codedBits);
    } catch (const std::bad_alloc &) {
        return e->result = CODEC_NO_MEMORY;
    }
    e->result = sendJoined(e, band->index);
    return e->result;
}

int submitBand(G4Encoder *e) {
    G4Band *band = &e->ring[e->nextBand % e->ring.size()];
    band->rowCount = e->rowsIn;
    band->index = e->nextBand;
    band->done = false;
    if (e->options.layout == G4_CONTINUOUS) {
        memcpy(band->reference.data(), e->previousLast.data(), e->stride);
        memcpy(e->previousLast.data(), band->rows.data() + static_cast<size_t>(e->rowsIn - 1) * e->stride, e->stride);
    }
    if (!workerPoolSubmit(e->pool, codeBand, band)) return e->result = CODEC_NO_MEMORY;
    band->submitted = true;
    ++e->nextBand;
    e->rowsIn = 0;
    return CODEC_OK;
}

}  // namespace

int32_t g4StripCount(int32_t height, int32_t rowsPerStrip) {
    if (rowsPerStrip <= 0) rowsPerStrip = G4_DEFAULT_ROWS;
    return (height + rowsPerStrip - 1) / rowsPerStrip;
}

namespace {

// Rows a band holds: the caller's strip height, fewer where the rows are so
// wide that the largest ring's row bytes would pass CODEC_ROW_BYTES_MOST,
// one at least. The largest ring's, not this pool's: a file's strips are
// the same at any -j.
int32_t bandRowsFor(size_t stride, int32_t requested) {
    const size_t perBand = CODEC_ROW_BYTES_MOST / static_cast<size_t>(CODEC_MOST_IN_FLIGHT + 2);
    const size_t fit = perBand / stride;
    if (fit < 1) return 1;
    return fit < static_cast<size_t>(requested) ? static_cast<int32_t>(fit) : requested;
}

// Bands in the ring: enough to keep the workers busy, as many as the row
// bytes allow, one at least (a row wider than the whole budget is coded in
// turn with the reading).
size_t ringBandsFor(const WorkerPool *pool, size_t bandBytes) {
    const size_t busy = static_cast<size_t>(codecRingSize(pool));
    const size_t fit = CODEC_ROW_BYTES_MOST / bandBytes;
    if (fit < 1) return 1;
    return fit < busy ? fit : busy;
}

}  // namespace

int g4EncoderCreate(WorkerPool *pool, const G4Options *options, CodecSink sink, void *sinkContext,
                    G4Encoder **encoder) {
    *encoder = nullptr;
    if (pool == nullptr || options->width <= 0 || options->height <= 0 || sink == nullptr) return CODEC_BAD_ARGUMENT;
    G4Encoder *e = new (std::nothrow) G4Encoder;
    if (e == nullptr) return CODEC_NO_MEMORY;
    e->pool = pool;
    e->tracker = taskTrackerCreate(pool);
    e->options = *options;
    e->stride = (static_cast<size_t>(options->width) + 7) / 8;
    if (e->options.rowsPerStrip <= 0) e->options.rowsPerStrip = G4_DEFAULT_ROWS;
    e->options.rowsPerStrip = bandRowsFor(e->stride, e->options.rowsPerStrip);
    if (e->options.rowsPerStrip > e->options.height) e->options.rowsPerStrip = e->options.height;
    e->sink = sink;
    e->sinkContext = sinkContext;
    e->nextBand = e->nextToEmit = 0;
    e->rowsIn = e->totalRows = 0;
    e->carry = 0;
    e->carryBits = 0;
    e->result = CODEC_OK;
    const bool continuous = e->options.layout == G4_CONTINUOUS;
    const size_t bandBytes = e->stride * static_cast<size_t>(e->options.rowsPerStrip);
    try {
        e->ring.resize(ringBandsFor(pool, bandBytes));
        for (G4Band &band : e->ring) {
            band.owner = e;
            // Slack after the last row: changes are found a word at a time.
            band.rows.assign(bandBytes + 8, 0);
            if (continuous) band.reference.assign(e->stride + 8, 0);
            band.changes.resize(2 * CHANGE_SLOTS);
            band.coded.bytes = static_cast<uint8_t *>(malloc(CODED_FIRST_BYTES));
            if (band.coded.bytes == nullptr) throw std::bad_alloc();
            band.coded.capacity = CODED_FIRST_BYTES;
            band.submitted = band.done = band.outOfMemory = false;
        }
        if (continuous) e->previousLast.assign(e->stride, 0);
    } catch (...) {
        for (G4Band &band : e->ring) free(band.coded.bytes);
        taskTrackerDestroy(e->tracker);
        delete e;
        return CODEC_NO_MEMORY;
    }
    if (e->tracker == nullptr) {
        for (G4Band &band : e->ring) free(band.coded.bytes);
        delete e;
        return CODEC_NO_MEMORY;
    }
    *encoder = e;
    return CODEC_OK;
}

int32_t g4EncoderRowsPerStrip(const G4Encoder *e) { return e->options.rowsPerStrip; }

int g4EncoderPutRow(G4Encoder *e, const uint8_t *row) {
    if (e->result != CODEC_OK) return e->result;
    if (e->totalRows >= e->options.height) return CODEC_BAD_ARGUMENT;
    G4Band *band = &e->ring[e->nextBand % e->ring.size()];
    if (e->rowsIn == 0 && band->submitted && emitOldest(e) != CODEC_OK) return e->result;
    memcpy(band->rows.data() + static_cast<size_t>(e->rowsIn) * e->stride, row, e->stride);
    ++e->rowsIn;
    ++e->totalRows;
    if (e->rowsIn == e->options.rowsPerStrip || e->totalRows == e->options.height) return submitBand(e);
    return CODEC_OK;
}

int g4EncoderFinish(G4Encoder *e) {
    if (e->result != CODEC_OK) return e->result;
    if (e->totalRows != e->options.height) return e->result = CODEC_BAD_ARGUMENT;
    while (e->nextToEmit != e->nextBand) {
        if (emitOldest(e) != CODEC_OK) return e->result;
    }
    if (e->options.layout == G4_CONTINUOUS) {
        uint8_t eofb[4] = {0x00, 0x10, 0x01, 0x00};  // two EOL codes, 24 bits
        joinBits(e, eofb, 3, 0, 0);
        if (e->carryBits > 0) e->joined.push_back(e->carry);
        e->carryBits = 0;
        e->result = sendJoined(e, e->nextBand);
    }
    return e->result;
}

void g4EncoderDestroy(G4Encoder *e) {
    if (e == nullptr) return;
    // Bands still on a worker point into this record.
    for (G4Band &band : e->ring) {
        if (band.submitted) taskTrackerWait(e->tracker, &band.done);
    }
    for (G4Band &band : e->ring) free(band.coded.bytes);
    taskTrackerDestroy(e->tracker);
    delete e;
}
