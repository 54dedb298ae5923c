// Arbitrary files into the viewer page's host: probed, decoded (strips or
// tiles) over the page's own kernel, and, when they open, drawn in a few
// views from 1:1 to far out, their values looked up, as the page would.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "viewer/page_host.h"

namespace {

// The page's file: the input being run (the import carries no context).
const uint8_t *input = nullptr;

}  // namespace

extern "C" void pageReadFile(uint32_t offset, uint8_t *out, uint32_t count) {
    memcpy(out, input + offset, count);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    PageHost *host = pageCreate();
    input = data;
    const int32_t result = pageOpen(host, static_cast<uint32_t>(size));
    input = nullptr;
    if (result == IHL_OK && pageFrame(host, 37, 23) != nullptr) {
        const double width = pageWidth(host), height = pageHeight(host);
        const double fit = 37 / width < 23 / height ? 37 / width : 23 / height;
        const double scales[] = {fit, fit / 3, 0.3, 1.0, 5.0};
        for (const double scale : scales) pageDraw(host, width / 2 - 18 / scale, height / 2 - 11 / scale, scale, 0);
        pageDraw(host, -3.5, -2.25, 0.7, 1);
        // The values under a pointer, at the corners and past them, and a
        // picture's row as it is saved.
        const int32_t right = pageWidth(host) - 1, bottom = pageHeight(host) - 1;
        const int32_t points[][2] = {{0, 0}, {right, bottom}, {right / 2, bottom / 2}, {-1, 0}, {right + 1, bottom}};
        for (const auto &point : points) pageValueAt(host, point[0], point[1]);
        pagePictureRow(host, bottom);
    }
    pageDestroy(host);
    return 0;
}
