// World files: six lines of text beside an image that place it on the
// ground, for formats with no place of their own for it (PNG, PBM). They
// hold the pixel size along x, the two rotation terms, the pixel size
// along y, and the ground position of the centre of the first pixel, while
// the geotransforms here (GDAL's six numbers) take its outer corner.
#ifndef INGRRLE_CONVERTER_WORLD_FILE_H
#define INGRRLE_CONVERTER_WORLD_FILE_H

#include <string>

// NAME.wld for an image NAME.EXT, as GDAL's WORLDFILE=YES names it.
std::string worldFilePathFor(const std::string &imagePath);

// The text of a world file for geoTransform, each number written so that
// it reads back exactly.
std::string worldFileText(const double geoTransform[6]);

// Looks beside imagePath for a world file by the names GDAL reads (NAME.XYw
// from the first and last letters of the extension, NAME.EXTw, NAME.wld;
// lower case, then upper case) and fills geoTransform from the first
// found. Returns 1 when one was read, 0 when there is none, -1 (with a
// message) when the one found cannot be read or is not a world file.
int readWorldFileBeside(const std::string &imagePath, double geoTransform[6], std::string *error);

#endif
