#include "gdal/georeference.h"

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

}  // namespace

void geoTransformFromMatrix(const double matrix[16], int32_t orientation, double geoTransform[6]) {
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
}

void matrixFromGeoTransform(const double geoTransform[6], double matrix[16]) {
    for (int i = 0; i < 16; ++i) matrix[i] = 0.0;
    matrix[0] = geoTransform[1];
    matrix[1] = geoTransform[2];
    matrix[3] = geoTransform[0] + geoTransform[1] / 2;
    matrix[4] = geoTransform[4];
    matrix[5] = -geoTransform[5];
    matrix[7] = geoTransform[3] + geoTransform[5] / 2;
    matrix[10] = 1.0;
    matrix[15] = 1.0;
}

bool geoTransformIsSet(const double geoTransform[6]) {
    return !(geoTransform[0] == 0.0 && geoTransform[1] == 1.0 && geoTransform[2] == 0.0 &&
             geoTransform[3] == 0.0 && geoTransform[4] == 0.0 && geoTransform[5] == 1.0);
}

const char *orientationName(int32_t orientation) {
    static const char *const NAMES[8] = {
        "Upper Left Vertical",   "Upper Right Vertical",   "Lower Left Vertical",   "Lower Right Vertical",
        "Upper Left Horizontal", "Upper Right Horizontal", "Lower Left Horizontal", "Lower Right Horizontal"};
    return (orientation >= 0 && orientation <= 7) ? NAMES[orientation] : nullptr;
}
