#include <tiffio.h>

#include "converter/codecs/codecs.h"

int tiffRawStripSink(void *tiff, uint32_t strip, const uint8_t *data, size_t size) {
    // libtiff takes a non-const buffer but only writes it out.
    const tmsize_t written = TIFFWriteRawStrip(static_cast<TIFF *>(tiff), strip, const_cast<uint8_t *>(data),
                                               static_cast<tmsize_t>(size));
    return written == static_cast<tmsize_t>(size) ? 0 : 1;
}
