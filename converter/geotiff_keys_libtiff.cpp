// The GeoTIFF keys over libtiff alone: the tags
// declared as libgeotiff declares them (so that libtiff writes them alike),
// and the key directory read by hand. The directory is a list of shorts: a
// header (version 1, revision 1.0, the number of keys), then four per key
// (its number; where its value is, 0 for "right here"; the count; the
// value).
#include "converter/geotiff_keys.h"

namespace {

constexpr int KEY_DIRECTORY_HEADER = 4;
constexpr int KEY_ENTRY = 4;
constexpr uint16_t RASTER_TYPE_KEY = 1025;
constexpr ttag_t DOUBLE_PARAMS_TAG = 34736;
constexpr ttag_t ASCII_PARAMS_TAG = 34737;

// Any number of values, counted (passcount), as libgeotiff has them.
const TIFFFieldInfo GEOTIFF_FIELDS[] = {
    {GEOTIFF_PIXEL_SCALE_TAG, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoPixelScale")},
    {GEOTIFF_TRANSFORMATION_TAG, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoTransformationMatrix")},
    {GEOTIFF_TIEPOINT_TAG, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoTiePoints")},
    {GEOTIFF_KEY_DIRECTORY_TAG, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoKeyDirectory")},
    {DOUBLE_PARAMS_TAG, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoDoubleParams")},
    {ASCII_PARAMS_TAG, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("GeoASCIIParams")},
};

TIFFExtendProc previousExtender = nullptr;

void addGeoTiffFields(TIFF *tif) {
    TIFFMergeFieldInfo(tif, GEOTIFF_FIELDS, sizeof GEOTIFF_FIELDS / sizeof GEOTIFF_FIELDS[0]);
    if (previousExtender != nullptr) previousExtender(tif);
}

}  // namespace

void geoTiffLearnTags() {
    previousExtender = TIFFSetTagExtender(addGeoTiffFields);
}

short geoTiffRasterType(TIFF *tif) {
    uint16_t count = 0;
    const uint16_t *directory = nullptr;
    if (TIFFGetField(tif, GEOTIFF_KEY_DIRECTORY_TAG, &count, &directory) != 1 || count < KEY_DIRECTORY_HEADER) {
        return GEOTIFF_PIXEL_IS_AREA;
    }
    const int keys = directory[3];
    for (int i = 0; i < keys && KEY_DIRECTORY_HEADER + KEY_ENTRY * (i + 1) <= count; ++i) {
        const uint16_t *key = directory + KEY_DIRECTORY_HEADER + KEY_ENTRY * i;
        if (key[0] == RASTER_TYPE_KEY && key[1] == 0 && key[2] == 1) return static_cast<short>(key[3]);
    }
    return GEOTIFF_PIXEL_IS_AREA;
}

// No key is ever set here, so there is no directory to write.
bool geoTiffWriteKeys(TIFF *) {
    return true;
}
