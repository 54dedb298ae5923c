/*
 * CCITT Group 4 (ITU T.6) decoding, a row at a time: the data of Intergraph
 * type 24, strips and tiles alike, and of TIFF's Compression 4. Memory is a
 * few words per pixel of one row, whatever the height; the coded bytes are
 * pulled from the caller a chunk at a time.
 *
 * Each row is decoded against the one above it (a white row above the
 * first) as a list of its changing elements: the pixels whose colour
 * differs from the pixel before them, white before the row (a run of no
 * pixels is two changes at one place). The list of
 * the row just decoded is the next row's reference as it stands: no row is
 * scanned for its changes, and the pixels are written from the list a run
 * at a time.
 */
#ifndef INGRRLE_BRIDGE_G4_DECODER_H
#define INGRRLE_BRIDGE_G4_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"

// Pulls the coded bytes: sets *bytes/*count to the next chunk (the decoder
// keeps no pointer past the next call). Returns 1 with a chunk, 0 at the end
// of the data, or a negative IHL_/FLT_ code (a read failure, passed on).
typedef int32_t (*G4Fill)(void *user, const uint8_t **bytes, size_t *count);

// The coded bits not yet used, the first in the top bit of `bits`. The low
// `padding` of the `count` are zeros put in past the end of the data, so
// that codes can be looked at whole; using one of them is running out.
typedef struct G4Bits {
    uint64_t bits;
    int32_t count;
    int32_t padding;
    const uint8_t *next;  // the caller's chunk, up to end
    const uint8_t *end;
} G4Bits;

typedef struct G4Decoder {
    int32_t width;
    int32_t lsbFirst;  // 1: the first bit of a byte is its least significant
    G4Fill fill;
    void *user;
    int32_t rows;      // decoded so far
    G4Bits in;
    int32_t ended;        // the fill said the data end, or failed
    int32_t overran;      // padding was used before more of it was put in
    int32_t readFailure;  // what the fill returned when it failed, else 0
    // Change lists of the row above and the row being decoded: a -1 first,
    // the changes in order, then the width repeated (G4_CHANGES_PAST_END
    // times), so that looking ahead never leaves the list.
    int32_t *reference;
    int32_t *current;
    // After a failure every later row fails alike: code and message.
    IhlError failure;
} G4Decoder;

enum { G4_CHANGES_PAST_END = 4 };

// Starts a decoder for an image `width` pixels wide (1..IHL_MAX_WIDTH),
// bytes least significant bit first when lsbFirst is 1 (Intergraph type 24),
// else most significant first (TIFF FillOrder 1). Allocates O(width).
int32_t g4DecoderStart(G4Decoder *decoder, int32_t width, int32_t lsbFirst, G4Fill fill, void *user, IhlError *error);
// Decodes the next row into row: (width + 7) / 8 bytes, pixel 0 in the most
// significant bit, 1 for black, bits past the width 0. IHL_OK, or a failure
// whose message names the row (counting from 0) where the data went wrong:
// FLT_BAD_FORMAT for damaged data, as for damaged run data, or the fill's
// own code when reading failed. The row is written only when it decoded.
int32_t g4DecodeRow(G4Decoder *decoder, uint8_t *row, IhlError *error);
// Rows decoded so far.
int32_t g4DecodedRows(const G4Decoder *decoder);
// Frees what Start took; safe on a decoder that failed to start or was never
// started (zero it first).
void g4DecoderEnd(G4Decoder *decoder);

#endif
