// The header's transformation matrix and GDAL's geotransform, both ways.
//
// The matrix (16 doubles, row major) maps a pixel's position to the ground
// with the translation in elements 3 and 7 taken at the centre of the first
// pixel; GDAL's geotransform takes the outer corner of that pixel. The
// scanline orientation says in which direction the rows and the pixels of
// a row run, which flips the signs of the matrix's first two columns.
#ifndef INGRRLE_GDAL_GEOREFERENCE_H
#define INGRRLE_GDAL_GEOREFERENCE_H

#include <stdint.h>

// The orientation the writer stores (upper left, rows horizontal).
enum { ORIENTATION_UPPER_LEFT_HORIZONTAL = 4 };

// Fills geoTransform from matrix as read in a file of the given orientation.
void geoTransformFromMatrix(const double matrix[16], int32_t orientation, double geoTransform[6]);

// Fills matrix so that geoTransformFromMatrix gives geoTransform back, for a
// file written in ORIENTATION_UPPER_LEFT_HORIZONTAL.
void matrixFromGeoTransform(const double geoTransform[6], double matrix[16]);

// True unless geoTransform is GDAL's default (0, 1, 0, 0, 0, 1), which
// means "none" to GDAL and is not worth storing.
bool geoTransformIsSet(const double geoTransform[6]);

// A person's name for a scanline orientation, or null for an unknown value.
const char *orientationName(int32_t orientation);

#endif
