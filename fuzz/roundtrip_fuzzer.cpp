// A round trip of an arbitrary bitmap through fltSave and fltLoad. The first
// bytes choose the width (0 to MAX_SIDE), the height (0 to MAX_SIDE, and at
// most MAX_PIXELS / width) and the colour that bit value 0 stands for; the
// rest fills the rows. The loaded rows must equal the saved ones, inverted
// when that colour is dark.
//
// The time of a run grows with the pixels, so the image is kept small and a
// campaign makes millions of runs. What only large images reach (rows wider
// than 65535 pixels, split across empty runs; more than 65535 rows) is
// covered by the round-trip unit tests.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t MAX_SIDE = 1024;
constexpr uint32_t MAX_PIXELS = 4096;

void roundTrip(const uint8_t *data, size_t size) {
    const uint32_t widthBits = data[0] | (data[1] << 8) | ((data[2] & 1) << 16);
    const uint32_t heightBits = data[3] | (((data[2] >> 1) & 3) << 8);
    const uint32_t side = widthBits % (MAX_SIDE + 1);
    const uint32_t tallest = side <= MAX_PIXELS / MAX_SIDE ? MAX_SIDE : MAX_PIXELS / side;
    const int32_t width = static_cast<int32_t>(side);
    const int32_t height = static_cast<int32_t>(heightBits % (tallest + 1));
    const uint8_t colour = data[4];
    const uint8_t *pixels = data + 5;
    const size_t pixelBytes = size - 5;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;

    resetTestKernel();
    SaveHost host;
    prepareSaveHost(&host, width, height, colour);
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(rowBytes, 0);
        for (size_t i = 0; i < rowBytes && pixelBytes != 0; ++i) row[i] = pixels[(static_cast<size_t>(y) * rowBytes + i) % pixelBytes];
        host.rows.push_back(row);
    }
    SaveRequest save = saveRequestFor(&host, "out");
    if (fltSave(&save) != FLT_OK || host.endCalls != 1 || !ledgerEmpty()) abort();
    if (height == 0) return;  // a header alone: nothing to load back

    RowRecorder recorder;
    prepareRecorder(&recorder, width, height, static_cast<uint32_t>(rowBytes));
    LoadRequest load = loadRequestFor(&recorder, "out");
    if (fltLoad(&load) != FLT_OK || recorder.rows.size() != static_cast<size_t>(height) || !ledgerEmpty()) abort();

    const bool inverted = (colour * 3u) / 3u < 127;  // the average of three equal bytes
    for (int32_t y = 0; y < height; ++y) {
        Bytes want = host.rows[static_cast<size_t>(y)];
        if (inverted) {
            for (uint8_t &b : want) b = static_cast<uint8_t>(~b);
        }
        if (width % 8 != 0 && !want.empty()) want.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        if (recorder.rows[static_cast<size_t>(y)] != want) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    roundTrip(data, size);
    // What the test kernel gathered is freed within the run, so that the
    // fuzzer sees as many frees as allocations and does not run the input
    // again to look for a leak.
    resetTestKernel();
    return 0;
}
