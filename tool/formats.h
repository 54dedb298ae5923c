// Image files the converter reads and writes, one row at a time: PBM (P4
// written, P4 and P1 read), PNG through libpng and TIFF through libtiff.
#ifndef INGRRLE_TOOL_FORMATS_H
#define INGRRLE_TOOL_FORMATS_H

#include <stdint.h>

#include <memory>
#include <string>

enum class ImageFormat { Unknown, Pbm, Png, Tiff };

// From the file name's extension.
ImageFormat formatOf(const std::string &path);

// Rows of an input image reduced to one bit per pixel. Bilevel inputs keep
// their bits as they are and say which colour bit value 0 stands for; all
// others are reduced by luminance (alpha composited on white) with 1 for
// pixels darker than the threshold, and bit value 0 stands for white.
class RowSource {
public:
    virtual ~RowSource() = default;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t zeroColour[3] = {255, 255, 255};
    // Fills (width + 7) / 8 bytes, pixel 0 in the top bit. Rows are asked
    // for in order.
    virtual bool readRow(uint8_t *bits, std::string *error) = 0;
};

// Rows of one bit per pixel, 1 = black, written in order.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool writeRow(const uint8_t *bits) = 0;
    // Completes the file; false if anything failed on the way.
    virtual bool finish() = 0;
};

std::unique_ptr<RowSource> openSource(const std::string &path, int threshold, std::string *error);
std::unique_ptr<RowSink> createSink(const std::string &path, int32_t width, int32_t height, std::string *error);

#endif
