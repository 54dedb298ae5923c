// The GeoTIFF keys through libgeotiff.
#include "converter/geotiff_keys.h"

#include <geotiffio.h>
#include <xtiffio.h>

// The header spells these numbers out without libgeotiff, so a mismatch has to stop the build
// here.
static_assert(GEOTIFF_PIXEL_SCALE_TAG == TIFFTAG_GEOPIXELSCALE && GEOTIFF_TIEPOINT_TAG == TIFFTAG_GEOTIEPOINTS &&
                  GEOTIFF_TRANSFORMATION_TAG == TIFFTAG_GEOTRANSMATRIX &&
                  GEOTIFF_KEY_DIRECTORY_TAG == TIFFTAG_GEOKEYDIRECTORY,
              "libgeotiff's tag numbers");
static_assert(GEOTIFF_PIXEL_IS_AREA == static_cast<short>(RasterPixelIsArea) &&
                  GEOTIFF_PIXEL_IS_POINT == static_cast<short>(RasterPixelIsPoint),
              "libgeotiff's raster types");

void geoTiffLearnTags() {
    XTIFFInitialize();
}

short geoTiffRasterType(TIFF *tif) {
    short type = RasterPixelIsArea;
    GTIF *keys = GTIFNew(tif);
    if (keys == nullptr) return type;
    // One value is asked for, from index 0; any count but 1, such as 0 for an absent key, falls
    // back to area.
    if (GTIFKeyGet(keys, GTRasterTypeGeoKey, &type, 0, 1) != 1) type = RasterPixelIsArea;
    GTIFFree(keys);
    return type;
}

bool geoTiffWriteKeys(TIFF *tif) {
    GTIF *keys = GTIFNew(tif);
    if (keys == nullptr) return false;
    // No key is set after GTIFNew, so libgeotiff has nothing to write and still returns 1: true
    // does not mean that the file has a key directory.
    const bool written = GTIFWriteKeys(keys) == 1;
    GTIFFree(keys);
    return written;
}
