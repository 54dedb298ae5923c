// The one symbol GDAL looks for in a plugin named gdal_INGRRLE.so.
#include "gdal/ingrrle_driver.h"

extern "C" __attribute__((visibility("default"))) void GDALRegister_INGRRLE() { ingrrleRegisterDriver(); }
