// The GeoTIFF tags and keys the TIFF reader and writer use, over libtiff
// alone (geotiff_keys_libtiff.cpp) on every system: the few the converter
// needs do not call for libgeotiff, whose coordinate-system libraries
// (PROJ, and through it curl, TLS and SQLite) took longer to load than a
// small sheet takes to convert, and which Debian has not for Windows.
#ifndef INGRRLE_CONVERTER_GEOTIFF_KEYS_H
#define INGRRLE_CONVERTER_GEOTIFF_KEYS_H

#include <tiffio.h>

// The tags (GeoTIFF 1.1): ModelPixelScale, ModelTiepoint,
// ModelTransformation, GeoKeyDirectory.
enum : ttag_t {
    GEOTIFF_PIXEL_SCALE_TAG = 33550,
    GEOTIFF_TIEPOINT_TAG = 33922,
    GEOTIFF_TRANSFORMATION_TAG = 34264,
    GEOTIFF_KEY_DIRECTORY_TAG = 34735,
};

// GTRasterTypeGeoKey's values: a tie point on its pixel's corner, or centre.
enum : short { GEOTIFF_PIXEL_IS_AREA = 1, GEOTIFF_PIXEL_IS_POINT = 2 };

// Teaches libtiff the GeoTIFF tags, for every file opened after; once per
// process, before any thread opens a TIFF.
void geoTiffLearnTags();

// The file's raster type key; area when it has none.
short geoTiffRasterType(TIFF *tif);

// Writes the key directory of a file no key was set on, as libgeotiff's
// GTIFWriteKeys does: libgeotiff writes the directory only once a key has
// been set, so nothing is written (and the file's tie point and scale or
// transformation stand alone); false on failure.
bool geoTiffWriteKeys(TIFF *tif);

#endif
