/*
 * JPEG tiles: tiled files (data type 65) whose tiles are of data type 30
 * (grey) or 31 (colour). A tile holds only the entropy-coded data of one
 * baseline scan and the end-of-image marker; everything in front of it is
 * implied:
 *   - the frame: 8-bit samples, the directory's tile size across and down,
 *     edge tiles too (what lies past the image is coded and dropped);
 *   - grey: one component (id 0, sampling 2 x 1, which alone changes
 *     nothing); colour: YCbCr, Y (id 0) sampled 2 x 1 and Cb, Cr (ids 1,
 *     2) 1 x 1, with table 0 for Y and table 1 for Cb and Cr, delivered as
 *     RGB by the usual conversion;
 *   - the Huffman tables: the common luminance and chrominance ones;
 *   - the quantisation tables: a luminance and a chrominance table of the
 *     format's own, halved for the quality 30. The quality is kept in the
 *     header's application packet of type 2, sub-type 12 (a 16-bit value
 *     10 bytes into it), which the header's words at 540 (where, from the
 *     start of the file) and 544 (bytes) point to; a file without that
 *     packet means 30. Files of other qualities get the tables unscaled,
 *     as the old reader gave them: 30 is the only value files are known
 *     to hold.
 * Application packets begin with type (16 bit), sub-type (16 bit) and the
 * bytes that follow those four (32 bit).
 */
#ifndef INGRRLE_BRIDGE_JPEG_TILES_H
#define INGRRLE_BRIDGE_JPEG_TILES_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"

enum {
    JPEG_TILE_GREY = 30,
    JPEG_TILE_COLOUR = 31,
    JPEG_QUALITY_HALVED = 30,     /* the quality whose tables are halved, and the default */
    JPEG_MAX_TILE_SIZE = 65535    /* a frame's dimensions are 16 bits */
};

/* What a JPEG tile needs besides its bytes, from the header and directory. */
typedef struct JpegTileFormat {
    int32_t dataType;  /* JPEG_TILE_GREY or JPEG_TILE_COLOUR */
    int32_t quality;   /* from the header's JPEG packet, JPEG_QUALITY_HALVED without one */
    int32_t tileSize;  /* the frame's width and height */
    int32_t samples;   /* bytes per pixel delivered: 1 grey, 3 RGB */
} JpegTileFormat;

/* Reads what a tiled file's header (headerBytes bytes: the whole header,
   which holds the application packets) and tile directory (at least its
   first 124 bytes) say about its JPEG tiles. IHL_UNSUPPORTED for tiles of
   another data type (32, CMYK, included); IHL_BAD_TILES for a tile size
   no frame can have or a JPEG packet that lies outside the header. */
int32_t jpegTileFormatFromHeader(const uint8_t *header, size_t headerBytes, const uint8_t *directory,
                                 size_t directoryBytes, JpegTileFormat *format, IhlError *error);

/* The quantisation tables tiles of this format were coded with, in
   natural (row by row) order: for the quality 30 the format's own halved,
   the fraction dropped. For encoders of test and benchmark tiles. */
void jpegTileQuantTables(const JpegTileFormat *format, uint16_t luminance[64], uint16_t chrominance[64]);

/* Decodes one tile of `size` bytes into out: height rows of width *
   format->samples bytes, rows at out + y * stride; width and height are
   the tile's part of the image (1 to tileSize each), taken from the top
   left of the frame. A damaged tile (cut short, a marker inside its data,
   data past its frame, anything libjpeg-turbo warns of) gives
   IHL_BAD_TILES with libjpeg-turbo's words for it; the rows written
   before may be partly filled. Memory: what libjpeg-turbo needs for one
   frame row of blocks and one line of the frame. */
int32_t jpegDecodeTile(const JpegTileFormat *format, const uint8_t *bytes, size_t size, int32_t width,
                       int32_t height, uint8_t *out, size_t stride, IhlError *error);

#endif /* INGRRLE_BRIDGE_JPEG_TILES_H */
