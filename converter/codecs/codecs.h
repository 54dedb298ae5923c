// The converter's codecs, spread over worker threads: Group 4 for TIFF strips
// and PDF, deflate for PNG, and read-ahead of TIFF input. Each takes rows in
// order and hands bytes, in order, to a sink on the caller's thread, so a
// format writer only calls it and keeps the file to itself. Memory is a band
// per worker, up to a fixed number and a fixed count of row bytes, whatever
// the image size, and coded bytes grown as they come.
#ifndef INGRRLE_CODECS_CODECS_H
#define INGRRLE_CODECS_CODECS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/worker_pool.h"

// Results of every function here.
enum {
    CODEC_OK = 0,
    CODEC_NO_MEMORY = -1,
    CODEC_SINK_FAILED = -2,   // the sink said no; nothing more is written
    CODEC_BAD_ARGUMENT = -3,
    CODEC_READ_FAILED = -4,   // the input file is damaged or cannot be read
    CODEC_NOT_HANDLED = -5,   // an input the read-ahead does not take: read it otherwise
};

// --- Worker pool ------------------------------------------------------------

// The most strips or blocks one encoder has in flight, whatever the pool's
// size, so that its memory stays bounded on a machine of any core count.
const int CODEC_MOST_IN_FLIGHT = 16;
// The bands an encoder keeps: one being filled, and one more waiting than
// the workers it can keep busy.
inline int codecRingSize(const WorkerPool *pool) {
    const int busy = workerPoolSize(pool);
    return (busy < CODEC_MOST_IN_FLIGHT ? busy : CODEC_MOST_IN_FLIGHT) + 2;
}
// The most bytes of rows one Group 4 encoder or TIFF read-ahead keeps in its
// bands, all bands together: the encoder gives rows so wide that the ring
// would pass it bands of fewer rows, and fewer bands, down to one band of
// one row; the read-ahead keeps fewer bands, or leaves such a file to be
// read in order.
const size_t CODEC_ROW_BYTES_MOST = 8u << 20;

// Where coded bytes go, in order, always on the thread that feeds the rows.
// `part` is the strip number for Group 4 strips (one call per whole strip)
// and a running count of pieces otherwise. Anything but 0 stops the encoder.
typedef int (*CodecSink)(void *context, uint32_t part, const uint8_t *data, size_t size);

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

// A whole PNG file (grey, 1 bit, no filter) from rows of 1 = black.
struct PngOptions {
    int32_t width;
    int32_t height;
    uint32_t pixelsPerMetre;  // 0: no pHYs chunk
    int level;                // 0: DEFLATE_DEFAULT_LEVEL
};
struct PngBilevelWriter;
int pngBilevelCreate(WorkerPool *pool, const PngOptions *options, CodecSink sink, void *sinkContext,
                     PngBilevelWriter **writer);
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
