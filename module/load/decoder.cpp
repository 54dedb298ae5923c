// The run decoder: set-up and release, the walk through the states of the
// run data, row delivery, and the runs of a line. Runs of a line are decoded
// in one tight loop with the cursor held in locals. Background runs only
// move it; foreground runs are gathered in a register of pixels, one masked
// OR per run, and the words a long run covers whole are filled at once (see
// setRun). The row is all zeros at the start of a line and nothing is
// cleared within it, so only the bits of foreground runs change, and no byte
// past (width + 7) / 8 is touched.
#include "module/load/decoder.h"

#include <string.h>

#include "module/host/kernel.h"

namespace {

bool bitmapIsDecodable(const HostBitmap *bitmap) {
    if (bitmap->height < 1) return false;  // rows would be handed out past the bitmap
    if (bitmap->width > 0) {
        // (width + 7) / 8 without overflowing for widths near 2^31.
        const uint32_t width = static_cast<uint32_t>(bitmap->width);
        const uint32_t needed = width / 8u + (width % 8u != 0 ? 1u : 0u);
        if (bitmap->bytesPerLine < needed) return false;  // the row would be written past its end
    }
    return true;
}

// Where a line begins: at its header when the file has line headers.
NextWord lineStart(const DecodeState *state) { return state->scannableFlag != 0 ? STATE_SKIP_1 : STATE_RUNS; }

// Hands the finished row to the host and readies the next line. GO_ON when
// rows remain, IMAGE_DONE after the last, HOST_STOPPED with the answer kept
// when the host refused the row (which is then not cleared).
DecodeStatus deliverRow(DecodeState *state) {
    LoadRequest *request = state->request;
    HostBitmap *bitmap = request->bitmap;
    RowBits *bits = state->rowBits;

    state->state = lineStart(state);
    state->nextIsBackground = 1;
    bits->byteIndex = 0;
    state->lineBits = 0;
    bits->bitIndex = 0;

    ++state->rowsDone;
    const int32_t rowIndex = state->rowsDone - 1;
    int32_t flags = ROW_FLAGS_BASE;
    if (rowIndex == 0) flags += ROW_FIRST;
    if (state->rowsDone == bitmap->height) flags += ROW_LAST;

    const int32_t answer = request->rowCallback(request->callbackData, bitmap, bits->row, flags,
                                                rowIndex, 1, request->callbackParam);
    if (answer != FLT_OK) {
        state->hostAnswer = answer;
        return DecodeStatus::HOST_STOPPED;
    }
    memset(bits->row, 0, state->rowBufferSize);
    return state->rowsDone == bitmap->height ? DecodeStatus::IMAGE_DONE : DecodeStatus::GO_ON;
}

// The window is a register of the machine's own width: on a 32-bit
// processor a 64-bit shift is several instructions and a branch.
// INGRRLE_WORDS_32 asks for the 32-bit window anywhere, so that the tests
// here run the code the 32-bit DLL runs.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(INGRRLE_WORDS_32)
typedef uint64_t WindowBits;
inline WindowBits windowToMemoryOrder(WindowBits bits) { return __builtin_bswap64(bits); }
#else
typedef uint32_t WindowBits;
inline WindowBits windowToMemoryOrder(WindowBits bits) { return __builtin_bswap32(bits); }
#endif
constexpr uint32_t WINDOW_BYTES = sizeof(WindowBits);
constexpr uint32_t WINDOW_PIXELS = 8 * WINDOW_BYTES;
constexpr WindowBits ALL_PIXELS = ~static_cast<WindowBits>(0);

// Foreground pixels gathered in a register: pixel start + i is its bit
// WINDOW_PIXELS - 1 - i,
// so the window's bytes are the word's bytes from the top down. Every row
// byte past the window is still zero; the window's own bytes are OR-ed in
// when it moves on.
struct PixelWindow {
    uint32_t start;  // a multiple of WINDOW_PIXELS, at or before every run still to come
    WindowBits bits;
};

// Pixels p.. of a window, for p below WINDOW_PIXELS: a foreground run
// [from, to) inside one window is fromHere(from) ^ fromHere(to). Shift
// counts are taken modulo the window, so an absolute pixel number may be
// passed.
inline WindowBits fromHere(uint32_t p) { return ALL_PIXELS >> (p % WINDOW_PIXELS); }

inline void orWord(uint8_t *at, WindowBits bits) {
    WindowBits word;
    memcpy(&word, at, WINDOW_BYTES);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word |= windowToMemoryOrder(bits);
#else
    word |= bits;
#endif
    memcpy(at, &word, WINDOW_BYTES);
}

// ORs the window into a row of rowBytes bytes, clipped to them: the window
// that holds the line's last pixel may reach past them.
inline void flushWindow(uint8_t *row, uint32_t rowBytes, PixelWindow w) {
    if (w.bits == 0) return;
    uint8_t *at = row + w.start / 8;
    const uint32_t room = rowBytes - w.start / 8;
    if (room >= WINDOW_BYTES) {
        orWord(at, w.bits);
    } else {
        for (uint32_t i = 0; i < room; ++i) at[i] |= static_cast<uint8_t>(w.bits >> (WINDOW_PIXELS - 8 - 8 * i));
    }
}

// The window after setting pixels [from, to) for a run shorter than a
// window, as foreground runs of drawings and halftones are: the window is
// moved on to the one the run starts in, and when the run reaches into the
// next, that one is opened with its tail. The windows written out hold only
// pixels before `to`, which lies in the line, so all their bytes are
// in the row.
inline PixelWindow setShortRun(uint8_t *row, PixelWindow w, uint32_t from, uint32_t to) {
    if (from - w.start >= WINDOW_PIXELS) {
        orWord(row + w.start / 8, w.bits);
        w = {from & ~(WINDOW_PIXELS - 1), 0};
    }
    if (to - w.start < WINDOW_PIXELS) return {w.start, w.bits | (fromHere(from) ^ fromHere(to))};
    orWord(row + w.start / 8, w.bits | fromHere(from));
    return {w.start + WINDOW_PIXELS, ~fromHere(to)};
}

// The window after setting pixels [from, to) for any run: the window it
// starts in gets its head, the words it covers whole are filled, and the
// window of its last pixels is opened with its tail. from <= to <= width,
// from at or after the window's start and before the width; the windows
// written lie before `to`.
PixelWindow setRun(uint8_t *row, PixelWindow w, uint32_t from, uint32_t to) {
    if (from - w.start >= WINDOW_PIXELS) {
        orWord(row + w.start / 8, w.bits);
        w = {from & ~(WINDOW_PIXELS - 1), 0};
    }
    if (to - w.start < WINDOW_PIXELS) return {w.start, w.bits | (fromHere(from) ^ fromHere(to))};
    orWord(row + w.start / 8, w.bits | fromHere(from));
    const uint32_t whole = w.start + WINDOW_PIXELS;
    const uint32_t tail = to & ~(WINDOW_PIXELS - 1);
    memset(row + whole / 8, 0xFF, (tail - whole) / 8);
    return {tail, ~fromHere(to)};  // pixels tail..to - 1, none when to is a multiple of the window
}

// The first pixel past the window that a pair must end before to be taken
// whole within it: the window's end, or the line's.
inline uint32_t pairLimit(PixelWindow w, uint32_t width) {
    return w.start + WINDOW_PIXELS < width ? w.start + WINDOW_PIXELS : width;
}

// Decodes runs of the current line from `words` on, until the line is
// complete (and then delivers it), a run passes the width, or the words run
// out. *used tells how many words were taken. Runs come in background and
// foreground pairs, so the loop takes them in that rhythm; a line can end
// only after a background run.
DecodeStatus decodeRuns(DecodeState *state, const uint8_t *words, uint32_t wordCount, uint32_t *used) {
    const int32_t signedWidth = state->request->bitmap->width;
    uint32_t lineBits = static_cast<uint32_t>(state->lineBits);
    uint32_t nextIsBackground = state->nextIsBackground;
    DecodeStatus status = DecodeStatus::GO_ON;
    bool lineComplete = false;
    const uint8_t *word = words;
    const uint8_t *const end = words + 2 * wordCount;

    if (signedWidth < 0) {
        // No run fits a line of negative width, not even an empty one.
        *used = wordCount == 0 ? 0 : 1;
        return wordCount == 0 ? DecodeStatus::GO_ON : DecodeStatus::RUN_PAST_WIDTH;
    }
    // lineBits never passes the width and a run adds at most 65535, so the
    // sums below stay far from 2^32.
    const uint32_t width = static_cast<uint32_t>(signedWidth);
    uint8_t *const row = state->rowBits->row;
    const uint32_t rowBytes = width / 8 + (width % 8 != 0 ? 1 : 0);
    PixelWindow window = {lineBits & ~(WINDOW_PIXELS - 1), 0};

    if (nextIsBackground == 0) goto foreground;
    for (;;) {
        // Whole background and foreground pairs that leave the line open:
        // one test of the data left and none of the line's end per pair.
        // A pair that ends in the window, as the short runs of halftones and
        // lettering do, costs one test more and no branch on its lengths
        // (an empty run sets nothing); one whose foreground run is shorter
        // than a window, one more again. Any other pair is taken by the
        // steps below, one run at a time.
        for (uint32_t limit = pairLimit(window, width); end - word >= 4; word += 4) {
            const uint32_t backgroundEnd = lineBits + loadLe16(word);
            const uint32_t foregroundEnd = backgroundEnd + loadLe16(word + 2);
            if (foregroundEnd < limit) {
                window.bits |= fromHere(backgroundEnd) ^ fromHere(foregroundEnd);
            } else if (foregroundEnd >= width) {
                break;
            } else if (foregroundEnd - backgroundEnd < WINDOW_PIXELS) {
                window = setShortRun(row, window, backgroundEnd, foregroundEnd);
                limit = pairLimit(window, width);
            } else {
                window = setRun(row, window, backgroundEnd, foregroundEnd);
                limit = pairLimit(window, width);
            }
            lineBits = foregroundEnd;
        }
        {
            if (word == end) break;
            const uint32_t runEnd = lineBits + loadLe16(word);
            word += 2;
            nextIsBackground = 0;
            if (runEnd > width) {
                status = DecodeStatus::RUN_PAST_WIDTH;  // nothing of this run is written
                break;
            }
            lineBits = runEnd;
            if (runEnd == width) {
                lineComplete = true;
                break;
            }
        }
    foreground:
        {
            if (word == end) break;
            const uint32_t runEnd = lineBits + loadLe16(word);
            word += 2;
            nextIsBackground = 1;
            if (runEnd > width) {
                status = DecodeStatus::RUN_PAST_WIDTH;
                break;
            }
            window = setRun(row, window, lineBits, runEnd);
            lineBits = runEnd;
        }
    }

    flushWindow(row, rowBytes, window);
    state->lineBits = static_cast<int32_t>(lineBits);
    state->nextIsBackground = nextIsBackground;
    state->rowBits->byteIndex = lineBits / 8;
    state->rowBits->bitIndex = static_cast<uint8_t>(lineBits % 8);
    *used = static_cast<uint32_t>(word - words) / 2;
    return lineComplete ? deliverRow(state) : status;
}

// Decodes whole words, one state at a time; each state takes as many words
// as it can at once.
DecodeStatus decodeWords(DecodeState *state, const uint8_t *words, uint32_t wordCount) {
    while (wordCount != 0) {
        uint32_t used = 0;
        switch (state->state) {
        case STATE_SKIP_1:
        case STATE_SKIP_2:
        case STATE_SKIP_3:
        case STATE_SKIP_4: {
            if (state->scannableFlag == 0) {
                // Without line headers a skip state only marks the start of data.
                state->state = STATE_RUNS;
                break;
            }
            // The words still owed to the line header, passed over unread;
            // after the fourth the line's runs begin.
            const uint32_t owed = STATE_SKIP_4 + 1 - state->state;
            used = owed < wordCount ? owed : wordCount;
            state->state = used == owed ? STATE_RUNS : static_cast<NextWord>(state->state + used);
            break;
        }
        case STATE_RUNS: {
            // Runs up to the end of the line, where the row is delivered and
            // the state goes back to the line start, or to the end of the words.
            const DecodeStatus status = decodeRuns(state, words, wordCount, &used);
            if (status != DecodeStatus::GO_ON) return status;
            break;
        }
        }
        words += 2 * used;
        wordCount -= used;
    }
    return DecodeStatus::GO_ON;
}

}  // namespace

RowBits *allocRowBits(uint32_t rowBufferSize) {
    RowBits *bits = static_cast<RowBits *>(hostAlloc(sizeof(RowBits)));
    if (bits == nullptr) return nullptr;
    bits->row = static_cast<uint8_t *>(hostAlloc(rowBufferSize));
    if (bits->row == nullptr) {
        hostFree(bits);
        return nullptr;
    }
    memset(bits->row, 0, rowBufferSize);
    bits->bitIndex = 0;
    bits->byteIndex = 0;
    return bits;
}

void freeRowBits(RowBits *bits) {
    if (bits->row != nullptr) {
        hostFree(bits->row);
        bits->row = nullptr;
    }
    hostFree(bits);
}

int32_t initDecodeState(DecodeState *state, LoadRequest *request, const uint8_t *header) {
    if (!bitmapIsDecodable(request->bitmap)) return FLT_BAD_FORMAT;
    state->lineBits = 0;
    state->rowsDone = 0;
    state->request = request;
    state->rowBufferSize = request->bitmap->bytesPerLine;
    state->rowBits = allocRowBits(state->rowBufferSize);
    if (state->rowBits == nullptr) return FLT_NO_MEMORY;
    state->scannableFlag = headerScannableFlag(header);
    state->state = STATE_SKIP_1;
    state->nextIsBackground = 1;
    state->hasPendingByte = 0;
    state->pendingByte = 0;
    state->hostAnswer = FLT_OK;
    return FLT_OK;
}

void releaseDecodeState(DecodeState *state) {
    freeRowBits(state->rowBits);
    state->rowBits = nullptr;
}

DecodeStatus decodeRunData(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    uint32_t at = 0;
    if (state->hasPendingByte != 0 && byteCount > 0) {
        // The last byte of the previous chunk and the first of this one.
        const uint8_t joined[2] = {state->pendingByte, chunk[0]};
        state->hasPendingByte = 0;
        at = 1;
        const DecodeStatus status = decodeWords(state, joined, 1);
        if (status != DecodeStatus::GO_ON) return status;
    }
    const uint32_t wordCount = (byteCount - at) / 2;
    const DecodeStatus status = decodeWords(state, chunk + at, wordCount);
    if (status != DecodeStatus::GO_ON) return status;
    at += 2 * wordCount;
    if (at < byteCount) {
        state->pendingByte = chunk[at];
        state->hasPendingByte = 1;
    }
    return DecodeStatus::NEED_MORE;
}

int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount) {
    switch (decodeRunData(state, chunk, byteCount)) {
    case DecodeStatus::NEED_MORE:
        return FLT_NEED_MORE;
    case DecodeStatus::IMAGE_DONE:
        return FLT_OK;
    case DecodeStatus::HOST_STOPPED:
        // An answer that reads as "need more" would have a caller skip data.
        return state->hostAnswer == FLT_NEED_MORE ? FLT_BAD_FORMAT : state->hostAnswer;
    case DecodeStatus::GO_ON:
    case DecodeStatus::RUN_PAST_WIDTH:
        break;
    }
    return FLT_BAD_FORMAT;
}
