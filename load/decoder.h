/*
 * Run-length decoder: turns run data, fed chunk by chunk in file order, into
 * rows of one bit per pixel and hands each finished row to the host's
 * RowCallback. Everything that must survive the end of a chunk lives in the
 * DecodeState, so a line, a line header or even a 16-bit word may begin in
 * one chunk and end in a later one.
 *
 * The geometry comes from the host's bitmap, never from the file: a line is
 * complete at HostBitmap.width pixels, the image after HostBitmap.height rows.
 */
#ifndef INGRRLE_LOAD_DECODER_H
#define INGRRLE_LOAD_DECODER_H

#include <stdint.h>

#include "format/raster_format.h"
#include "interface/ingrrle.h"

/* What the next word of the run data is. */
enum DecoderState {
    STATE_RUNS = 1000,   /* a run length */
    STATE_SKIP_1 = 1001, /* word 1 of a line header */
    STATE_SKIP_2 = 1002, /* word 2 of a line header */
    STATE_SKIP_3 = 1003, /* word 3 of a line header */
    STATE_SKIP_4 = 1004  /* word 4 of a line header */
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
    uint32_t state;         /* a DecoderState */
    uint32_t nextIsBackground;
    /* A chunk of odd length leaves its last byte here, to be joined with the
       first byte of the next chunk into one word. */
    uint32_t hasPendingByte;
    uint8_t pendingByte;
};

/*
 * Sets up a load. Refuses with FLT_BAD_FORMAT, before allocating anything, a
 * bitmap the decoder cannot fill safely (height below 1, or a row buffer too
 * small for the width); FLT_NO_MEMORY when the row cannot be allocated.
 */
int32_t initDecodeState(DecodeState *state, LoadRequest *request, const uint8_t *header);
/*
 * Decodes one chunk. FLT_NEED_MORE: the chunk is used up and rows remain;
 * FLT_OK: the last row has been delivered; FLT_BAD_FORMAT: a run passes the
 * width; otherwise the RowCallback's result, unchanged, except that a
 * callback result equal to FLT_NEED_MORE comes back as FLT_BAD_FORMAT.
 */
int32_t decodeChunk(DecodeState *state, const uint8_t *chunk, uint32_t byteCount);
void releaseDecodeState(DecodeState *state);

RowBits *allocRowBits(uint32_t rowBufferSize);
void freeRowBits(RowBits *rowBits);

/* For the decoder's own use. deliverRow hands the finished row to the host,
   clears it and readies the next line: DECODE_GO_ON when rows remain, FLT_OK
   after the last one, otherwise the refusal to return. */
constexpr int32_t DECODE_GO_ON = 0x7fffffff;
int32_t deliverRow(DecodeState *state);

#endif /* INGRRLE_LOAD_DECODER_H */
