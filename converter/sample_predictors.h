// The differencing writers apply to rows of samples before deflating them,
// so that smooth images compress: TIFF's horizontal predictor (2, for
// integers) and floating point predictor (3), and PNG's Up filter. Each
// works on one row in place, as libtiff's predictors do.
#ifndef INGRRLE_CONVERTER_SAMPLE_PREDICTORS_H
#define INGRRLE_CONVERTER_SAMPLE_PREDICTORS_H

#include <stddef.h>
#include <stdint.h>

#include "converter/pixel_layout.h"

// Each sample less the same sample of the pixel before (modulo its width),
// the row in the machine's byte order, as TIFF's predictor 2 stores it.
void tiffHorizontalDifference(uint8_t *row, size_t bytes, const PixelLayout &layout);
// TIFF's predictor 3: the samples' bytes laid out most significant first,
// byte plane after byte plane, then each byte less the byte samplesPerPixel
// before it. `scratch` holds `bytes` bytes.
void tiffFloatingPointDifference(uint8_t *row, size_t bytes, const PixelLayout &layout, uint8_t *scratch);
// The predictor of rows of `layout` (TIFF's Predictor tag value).
inline int tiffPredictorFor(const PixelLayout &layout) { return layout.sampleFormat == IHL_SAMPLE_FLOAT ? 3 : 2; }

#endif
