/*
 * Run-length decoder: turns run data, fed chunk by chunk in file order, into
 * rows of one bit per pixel and hands each finished row to the host's
 * RowCallback. Everything that must survive the end of a chunk lives in the
 * DecodeState, so a line, a line header or even a 16-bit word may begin in
 * one chunk and end in a later one.
 *
 * The geometry comes from the host's bitmap, never from the file: a line is
 * complete at HostBitmap.width pixels, the image after HostBitmap.height rows.
 *
 * The decoder's own signals (go on, need more, done, refused) are a type of
 * their own, DecodeStatus, and never share the 32-bit range of the host's
 * answers: the RowCallback may return any int32_t, and an answer that stops
 * the load is kept in the DecodeState, not passed where a signal is looked
 * for.
 */
#ifndef INGRRLE_LOAD_DECODER_H
#define INGRRLE_LOAD_DECODER_H

#include <stdint.h>

#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

/*
 * What the next word of the run data is. Transitions, one word at a time:
 *
 *   STATE_SKIP_1 -> STATE_SKIP_2 -> STATE_SKIP_3 -> STATE_SKIP_4 -> STATE_RUNS
 *   STATE_RUNS -> STATE_RUNS    a run that leaves the line open
 *   STATE_RUNS -> line start    a run that completes the line: the row is delivered
 *
 * "Line start" is STATE_SKIP_1 when every line has a header (scannableFlag
 * non-zero), else STATE_RUNS. Set-up starts in STATE_SKIP_1 whatever the
 * flag says; without line headers a skip state turns into STATE_RUNS before
 * any word is read.
 */
enum NextWord : uint32_t {
    STATE_RUNS = 1000,   /* a run: the count of pixels of the line's next colour */
    STATE_SKIP_1 = 1001, /* word 1 of the four-word header in front of a line */
    STATE_SKIP_2 = 1002, /* word 2 of the line header */
    STATE_SKIP_3 = 1003, /* word 3 of the line header */
    STATE_SKIP_4 = 1004  /* word 4 of the line header; the line's first run follows */
};

/* How far a call of the decoder got. */
enum class DecodeStatus : uint8_t {
    GO_ON,          /* within a chunk: the words so far are decoded, more follow */
    NEED_MORE,      /* the chunk is used up and rows remain */
    IMAGE_DONE,     /* the last row has been delivered and accepted */
    RUN_PAST_WIDTH, /* a run would carry the line past HostBitmap.width */
    HOST_STOPPED    /* the RowCallback answered other than FLT_OK: see hostAnswer */
};

enum {
    /* The pixel-by-pixel decoder moves the cursor arithmetically over
       background runs this long or longer and steps over shorter ones; the
       fast decoder moves it arithmetically over every background run. */
    FAST_RUN_MIN = 16,
    /* The load driver reads the run data this many bytes at a time. */
    READ_CHUNK_SIZE = 2048
};

/* The row under construction and its write cursor. */
struct RowBits {
    uint8_t *row;       /* rowBufferSize bytes, zero at the start of every line */
    uint8_t bitIndex;   /* 0..7, 0 is the most significant bit */
    uint32_t byteIndex;
};

struct DecodeState {
    LoadRequest *request;   /* not owned */
    RowBits *rowBits;       /* owned */
    uint32_t rowBufferSize; /* HostBitmap.bytesPerLine, taken once */
    int32_t lineBits;       /* pixels decoded in the current line */
    int32_t rowsDone;       /* rows delivered to the host */
    uint32_t scannableFlag; /* non-zero: a line header precedes every line */
    NextWord state;         /* what the next word of the run data is */
    uint32_t nextIsBackground;
    /* A chunk of odd length leaves its last byte here, to be joined with the
       first byte of the next chunk into one word. */
    uint32_t hasPendingByte;
    uint8_t pendingByte;
    /* The RowCallback's answer after DecodeStatus::HOST_STOPPED: any value but
       FLT_OK, exactly as the host gave it. */
    int32_t hostAnswer;
};

/*
 * Sets up a load. Refuses with FLT_BAD_FORMAT, before allocating anything, a
 * bitmap the decoder cannot fill safely (height below 1, or a row buffer too
 * small for the width); FLT_NO_MEMORY when the row cannot be allocated.
 */
int32_t initDecodeState(DecodeState *state, LoadRequest *request, const uint8_t *header);
/*
 * Decodes one chunk and says how far it got: NEED_MORE, IMAGE_DONE,
 * RUN_PAST_WIDTH or HOST_STOPPED (never GO_ON). After anything but NEED_MORE
 * the state is only released.
 */
DecodeStatus decodeRunData(DecodeState *state, const uint8_t *chunk, uint32_t byteCount);
/*
 * decodeRunData as a result code: FLT_NEED_MORE, FLT_OK, FLT_BAD_FORMAT, or
 * the RowCallback's answer unchanged, except that an answer equal to
 * FLT_NEED_MORE comes back as FLT_BAD_FORMAT. The load driver looks at the
 * status itself, so that no answer of the host can read as a request for more.
 */
int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount);
void releaseDecodeState(DecodeState *state);

RowBits *allocRowBits(uint32_t rowBufferSize);
void freeRowBits(RowBits *rowBits);

#endif /* INGRRLE_LOAD_DECODER_H */
