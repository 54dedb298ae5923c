// The converter's codecs, spread over worker threads: Group 4 for TIFF strips
// and PDF (coded by the host layer's encoder), deflate for PNG, and
// read-ahead of TIFF input. Each takes rows in
// order and hands bytes, in order, to a sink on the caller's thread, so a
// format writer only calls it and keeps the file to itself. Memory is a band
// per worker, up to a fixed number and a fixed count of row bytes, whatever
// the image size, and coded bytes grown as they come.
#ifndef INGRRLE_CODECS_CODECS_H
#define INGRRLE_CODECS_CODECS_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/g4_encoder.h"
#include "platform/worker_pool.h"

// --- Group 4 into TIFF strips (the coder itself: bridge/g4_encoder.h) -----

// A sink for G4_STRIPS that hands each strip to TIFFWriteRawStrip; the
// context is the TIFF handle, its tags set (RowsPerStrip the encoder's).
int tiffRawStripSink(void *tiff, uint32_t strip, const uint8_t *data, size_t size);

// --- Group 4 copied --------------------------------------------------------

// Copies `length` bytes of `fd` from `offset` (positioned reads: the
// descriptor's offset is left alone) to the sink, in pieces of at most
// CODED_COPY_PIECE bytes, `part` counting them; with reverseBits every
// byte's bits are reversed on the way, which turns a stream stored least
// significant bit first into the order PDF and TIFF's default FillOrder
// read. CODEC_READ_FAILED when the file holds fewer bytes than that.
enum { CODED_COPY_PIECE = 256 * 1024 };
int codedCopy(int fd, int64_t offset, int64_t length, bool reverseBits, CodecSink sink, void *context);
// Reverses the bits of each of `count` bytes, in place.
void reverseBitOrder(uint8_t *bytes, size_t count);

// --- Deflate (a zlib stream, RFC 1950) -------------------------------------

// The stream cut into blocks, each deflated on a worker by libdeflate on its
// own and ended on a byte boundary (stored as it is when that is smaller);
// Adler-32 combined from the blocks'. The output does not depend on the
// number of workers.
struct DeflateOptions {
    int level;         // 1 - 9, libdeflate's levels of those numbers
    size_t blockSize;  // bytes of input per block; < 128 KB: DEFLATE_DEFAULT_BLOCK
};
enum { DEFLATE_DEFAULT_BLOCK = 128 * 1024, DEFLATE_DEFAULT_LEVEL = 6 };

struct ParallelDeflate;
int parallelDeflateCreate(WorkerPool *pool, const DeflateOptions *options, CodecSink sink, void *sinkContext,
                          ParallelDeflate **deflater);
int parallelDeflateWrite(ParallelDeflate *deflater, const uint8_t *data, size_t size);
int parallelDeflateFinish(ParallelDeflate *deflater);
void parallelDeflateDestroy(ParallelDeflate *deflater);

// --- Bilevel PNG ----------------------------------------------------------

// A whole PNG file (grey, 1 bit, no filter) from rows of 1 = black; or,
// with a bit depth of 8 or 16, of samples: grey, RGB or palette values,
// each row filtered Up (the cheapest predictor, and the one that pays on
// scans), 16-bit samples in the machine's order.
struct PngOptions {
    int32_t width;
    int32_t height;
    uint32_t pixelsPerMetre;  // 0: no pHYs chunk
    int level;                // 0: DEFLATE_DEFAULT_LEVEL
    int bitDepth = 1;         // 1: bilevel rows; 8 or 16: samples
    int colourType = 0;       // PNG's: 0 grey, 2 RGB, 3 palette
    const uint8_t (*palette)[3] = nullptr;  // 256 colours, for colour type 3
};
struct PngBilevelWriter;
int pngBilevelCreate(WorkerPool *pool, const PngOptions *options, CodecSink sink, void *sinkContext,
                     PngBilevelWriter **writer);
// A row of 1 = black, or of samples for a writer of samples.
int pngBilevelPutRow(PngBilevelWriter *writer, const uint8_t *row);
int pngBilevelFinish(PngBilevelWriter *writer);
void pngBilevelDestroy(PngBilevelWriter *writer);

// --- TIFF read-ahead --------------------------------------------------------

// Strips or tiles of a 1-bit, one-sample TIFF decoded ahead on the workers,
// each worker through a libtiff handle of its own on `fd` (positioned reads:
// the descriptor's offset is left alone; it stays the caller's, open until
// the reader is closed). Rows come back as stored (the caller reads
// Photometric itself); CODEC_NOT_HANDLED for one strip or any other layout,
// which the caller then reads its own way.
struct TiffReadAhead;
int tiffReadAheadOpen(WorkerPool *pool, int fd, TiffReadAhead **reader);
int32_t tiffReadAheadWidth(const TiffReadAhead *reader);
int32_t tiffReadAheadHeight(const TiffReadAhead *reader);
// The next row, (width + 7) / 8 bytes.
int tiffReadAheadRow(TiffReadAhead *reader, uint8_t *row);
void tiffReadAheadClose(TiffReadAhead *reader);

#endif
