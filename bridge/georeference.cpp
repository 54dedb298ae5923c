// The header's transformation matrix and GDAL's geotransform, both ways:
// the one place the rule is written, for every host.
#include <math.h>

#include "bridge/header_fields.h"
#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"

namespace {

// Sign of the matrix's column 0 (pixels along a row) and column 1 (rows)
// for each orientation: 0-3 are the vertical scan directions upper left,
// upper right, lower left, lower right, 4-7 the same horizontal. Only the
// corner matters here; vertical and horizontal differ in column 2 alone.
void orientationSigns(int32_t orientation, double *alongRow, double *acrossRows) {
    const int32_t corner = (orientation >= 0 && orientation <= 7) ? orientation % 4 : 0;
    *alongRow = (corner == 2 || corner == 3) ? -1.0 : 1.0;
    *acrossRows = (corner == 1 || corner == 3) ? -1.0 : 1.0;
}

// GDAL's default (0, 1, 0, 0, 0, 1) means "none" to GDAL: not worth
// storing. Nor is a transformation that is not finite or folds the image
// onto a line or a point: no reader can use it.
bool placesImage(const double geoTransform[6]) {
    for (int i = 0; i < 6; ++i) {
        if (!isfinite(geoTransform[i])) return false;
    }
    if (geoTransform[1] * geoTransform[5] - geoTransform[2] * geoTransform[4] == 0.0) return false;
    return !(geoTransform[0] == 0.0 && geoTransform[1] == 1.0 && geoTransform[2] == 0.0 &&
             geoTransform[3] == 0.0 && geoTransform[4] == 0.0 && geoTransform[5] == 1.0);
}

}  // namespace

bool matrixIsZeroOrIdentity(const double *matrix) {
    bool zero = true, identity = true;
    for (int i = 0; i < 16; ++i) {
        if (matrix[i] != 0.0) zero = false;
        if (matrix[i] != (i % 5 == 0 ? 1.0 : 0.0)) identity = false;
    }
    return zero || identity;
}

int32_t ihlGeoTransformFromMatrix(const double matrix[16], int32_t orientation, double geoTransform[6]) {
    if (matrixIsZeroOrIdentity(matrix)) {
        const double none[6] = {0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 6; ++i) geoTransform[i] = none[i];
        return 0;
    }
    double alongRow, acrossRows;
    orientationSigns(orientation, &alongRow, &acrossRows);
    const double pixelWidth = alongRow * matrix[0];
    const double rowRotation = acrossRows * matrix[1];
    const double columnRotation = alongRow * matrix[4];
    const double rowHeight = acrossRows * matrix[5];  // positive: ground y grows upwards
    geoTransform[0] = matrix[3] - pixelWidth / 2;
    geoTransform[1] = pixelWidth;
    geoTransform[2] = rowRotation;
    geoTransform[3] = matrix[7] + rowHeight / 2;
    geoTransform[4] = columnRotation;
    geoTransform[5] = -rowHeight;
    return placesImage(geoTransform) ? 1 : 0;
}

int32_t ihlMatrixFromGeoTransform(const double geoTransform[6], double matrix[16]) {
    static_assert(WRITTEN_ORIENTATION == 4, "the matrix below is for rows from the upper left, horizontal");
    for (int i = 0; i < MATRIX_ELEMENTS; ++i) matrix[i] = 0.0;
    matrix[0] = geoTransform[1];
    matrix[1] = geoTransform[2];
    matrix[3] = geoTransform[0] + geoTransform[1] / 2;
    matrix[4] = geoTransform[4];
    matrix[5] = -geoTransform[5];
    matrix[7] = geoTransform[3] + geoTransform[5] / 2;
    matrix[10] = 1.0;
    matrix[15] = 1.0;
    return placesImage(geoTransform) ? 1 : 0;
}
