// fltInfo and fltLoad of arbitrary bytes. The input's last 13 bytes choose
// the bitmap (width, height, bytesPerLine) and the kernel's read size; the
// rest is the file. The row buffer comes from the test kernel at exactly the
// size asked, with guard bytes behind it, and AddressSanitizer watches both.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/fixtures.h"

namespace {

int32_t FLT_CALL acceptRow(uint32_t, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t index, int32_t, uint32_t) {
    // Touch every byte the module hands over: ASan reports a short buffer.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < bitmap->bytesPerLine; ++i) sum = static_cast<uint8_t>(sum + row[i]);
    (void)sum;
    return index % 97 == 96 ? -3 : FLT_OK;  // now and then the host says stop
}

uint32_t take32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t PARAMETERS = 13;
    if (size < PARAMETERS) return 0;
    const uint8_t *p = data + size - PARAMETERS;
    const int32_t width = static_cast<int32_t>(take32(p));
    const int32_t height = static_cast<int32_t>(take32(p + 4));
    // Row buffers up to 64 KiB keep each run short.
    const uint32_t bytesPerLine = take32(p + 8) % (1u << 16);
    const uint32_t readCap = p[12] == 0 ? 0 : p[12] * 17u;

    resetTestKernel();
    testKernel().files["in"] = Bytes(data, data + size - PARAMETERS);
    testKernel().faults.readCap = readCap;

    FileInfo info;
    memset(&info, 0, sizeof info);
    const int32_t probed = probeTestFile("in", &info);

    HostBitmap bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bytesPerLine = bytesPerLine;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = "in";
    request.bitmap = &bitmap;
    request.rowCallback = acceptRow;
    const int32_t loaded = fltLoad(&request);

    // Only the documented answers; and everything given back, nothing overrun.
    const bool probeOk = probed == FLT_OK || probed == FLT_READ_ERROR || probed == FLT_BAD_FORMAT;
    const bool loadOk = loaded == FLT_OK || loaded == FLT_READ_ERROR || loaded == FLT_BAD_FORMAT ||
                        loaded == FLT_NO_MEMORY || loaded == -3;
    if (!probeOk || !loadOk || !ledgerEmpty()) abort();
    return 0;
}
