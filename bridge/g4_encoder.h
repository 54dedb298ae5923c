// Group 4 coding in the host layer, so that every host writing Group 4 (the
// converter's TIFF and PDF outputs, Intergraph type 24 through the layer)
// codes it the same way.
#ifndef INGRRLE_BRIDGE_G4_ENCODER_H
#define INGRRLE_BRIDGE_G4_ENCODER_H

#include "bridge/codec_common.h"

// --- Group 4 (ITU T.6) ---------------------------------------------------

// Strips: each strip a stream of its own, starting from a white reference
// row, ended with EOFB on a byte boundary: what TIFFWriteRawStrip takes.
// Continuous: one stream for the whole image (a PDF image with K -1). Bands
// are still coded in parallel, each from the last row of the band before, and
// joined bit by bit; the stream ends with EOFB.
enum G4Layout { G4_STRIPS, G4_CONTINUOUS };

struct G4Options {
    int32_t width;
    int32_t height;
    // Also the band size in continuous layout; <= 0: G4_DEFAULT_ROWS. Fewer
    // for very wide rows: g4EncoderRowsPerStrip says what the encoder took.
    int32_t rowsPerStrip;
    G4Layout layout;
};
enum { G4_DEFAULT_ROWS = 64 };  // an A0 sheet at 400 dpi gives 293 strips

struct G4Encoder;
// Rows are (width + 7) / 8 bytes, 1 = black, pixel 0 in the top bit; bits
// past the width are ignored.
int g4EncoderCreate(WorkerPool *pool, const G4Options *options, CodecSink sink, void *sinkContext,
                    G4Encoder **encoder);
// The rows in each strip (the last may have fewer): RowsPerStrip of a TIFF.
int32_t g4EncoderRowsPerStrip(const G4Encoder *encoder);
int g4EncoderPutRow(G4Encoder *encoder, const uint8_t *row);
// After the last row: codes and hands over what is left.
int g4EncoderFinish(G4Encoder *encoder);
// Waits for tasks still running (after a failure), then frees everything.
void g4EncoderDestroy(G4Encoder *encoder);
int32_t g4StripCount(int32_t height, int32_t rowsPerStrip);

#endif
