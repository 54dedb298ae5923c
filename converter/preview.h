// Previews: a sheet reduced to a PNG whose longer side is a given
// number of pixels, by area averaging, so that lines thinner than a preview
// pixel show as grey instead of vanishing, and an archive can be browsed
// without opening every sheet. Bitonal sheets give grey; grey, colour and
// grid files give grey or colour (preview.cpp says how).
#ifndef INGRRLE_CONVERTER_PREVIEW_H
#define INGRRLE_CONVERTER_PREVIEW_H

#include <stdint.h>

#include <string>
#include <vector>

#include "converter/convert.h"

// The longest side a preview may be asked for: the most a 16-bit count of
// pixels holds, far past any screen.
#define PREVIEW_MAX_SIDE 65535

// The reduction of one image: each preview pixel covers the source pixels
// [x0[X], x0[X + 1]) x [y0[Y], y0[Y + 1]), whole pixels, boxes differing by
// at most one pixel in size.
struct PreviewGrid {
    int32_t width = 0, height = 0;  // the preview's
    std::vector<int32_t> x0, y0;    // width + 1 and height + 1 bounds
};

// The grid for a `width` x `height` image whose longer side becomes `side`
// pixels; an image no larger than that keeps its size (a preview never
// enlarges).
PreviewGrid previewGrid(int32_t width, int32_t height, int32_t side);

// Decodes `in` into a preview PNG at `out`, through a safe output; the
// settings' invert swaps black and white, and their pixel budget holds for
// tiled files; the rest do not apply. With a `pool`, a large sheet is
// decoded in bands and its rows counted on the pool's workers.
Outcome decodePreview(const std::string &in, const std::string &out, int32_t side, const ConvertSettings &settings,
                      WorkerPool *pool = nullptr);

#endif
