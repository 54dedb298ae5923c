// JPEG tiles as a writer of the format codes them, made with libjpeg-turbo
// for the tests and the benchmark: the full stream, and the tile the
// format stores (its scan data and end marker, nothing in front).
#ifndef INGRRLE_TESTS_JPEG_TILE_CODER_H
#define INGRRLE_TESTS_JPEG_TILE_CODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "bridge/jpeg_tiles.h"

using JpegBytes = std::vector<uint8_t>;

// A frame of format->tileSize squared coded with the format's tables,
// sampling and component ids: pixels holds tileSize rows of tileSize *
// samples bytes, stride bytes apart. Empty when libjpeg-turbo fails.
JpegBytes encodeJpegFrame(const JpegTileFormat *format, const uint8_t *pixels, size_t stride);
// The tile a file stores of a coded frame: what follows the scan header.
// Empty when the stream has no scan.
JpegBytes storedTileOf(const JpegBytes &stream);
// The whole frame decoded by libjpeg-turbo from the full stream, as RGB
// or grey, rows of tileSize * samples bytes. Empty when it fails.
JpegBytes decodeJpegFrame(const JpegBytes &stream, int32_t samples);

// A picture with edges, gradients and noise, the same for the same
// arguments: width * samples bytes a row.
std::vector<uint8_t> jpegTestPicture(int32_t width, int32_t height, int32_t samples, uint32_t seed);

// A tiled file's header (1024 bytes: the header words say 1024, data type
// 65) with a JPEG packet of `quality` at 1024... when quality is negative
// the packet pointer is 0. Room for the packet is added to the header.
std::vector<uint8_t> jpegTiledHeader(int32_t quality);
// A tile directory's first 128 bytes for tiles of dataType and tileSize.
std::vector<uint8_t> jpegTileDirectory(uint16_t dataType, uint32_t tileSize);

#endif
