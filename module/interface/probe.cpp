#include "module/format/raster_format.h"
#include "module/host/kernel.h"
#include "module/interface/ingrrle.h"
#include "module/interface/platform.h"

namespace {

// Bytes of the image with every row padded to a multiple of 4 bytes. The
// arithmetic wraps modulo 2^32 the way the host computes it.
uint32_t paddedImageSize(uint32_t width, uint32_t bitsPerPixel, uint32_t height) {
    const uint32_t bitsPlusPad = width * bitsPerPixel + 31u;
    const uint32_t rowBytes = (bitsPlusPad >> 3) & ~3u;
    return rowBytes * height;
}

}  // namespace

int32_t FLT_CALL fltInfo(InfoRequest *request) {
    const int32_t handle = static_cast<int32_t>(request->fileHandle);
    uint8_t header[HEADER_READ_SIZE];

    hostSeek(handle, 0, HOST_SEEK_SET);
    if (hostRead(handle, header, HEADER_READ_SIZE) != HEADER_READ_SIZE) return FLT_READ_ERROR;
    const int32_t valid = validateHeader(header);
    if (valid != FLT_OK) return valid;

    // Written only now, so that a refused file leaves the record as it was.
    FileInfo *info = request->fileInfo;
    info->formatCode = FORMAT_CODE;
    info->width = headerPixelsPerLine(header);
    info->height = headerNumberOfLines(header);
    info->bitsPerPixel = 1;
    info->auxInfo2 = 0;
    info->auxInfo1 = 0;
    info->imageSize = paddedImageSize(info->width, info->bitsPerPixel, info->height);
    lstrcpyA(info->compressionName, "Run Length");
    return FLT_OK;
}
