#include "gdal/ingrrle_driver.h"

namespace {

const char *const CREATION_OPTIONS =
    "<CreationOptionList>"
    "  <Option name='THRESHOLD' type='int' min='0' max='" IHL_TEXT(IHL_MAX_THRESHOLD) "' default='"
    IHL_TEXT(IHL_DEFAULT_THRESHOLD) "'"
    "   description='Sources that are not one-bit: pixels whose luminance is below this become foreground (black)'/>"
    "  <Option name='RESOLUTION' type='int' min='1' max='" IHL_TEXT(IHL_MAX_STORED_DPI) "'"
    "   description='Device resolution in dots per inch stored in the header (default: the source RESOLUTION metadata item, if any)'/>"
    "</CreationOptionList>";

}  // namespace

// Every Intergraph raster header, by the header bytes alone: Open then
// reads the data types the host layer reads, in strips or tiles, and
// refuses the others saying what they are, rather than GDAL's "not
// recognized as a supported file format".
int IngrrleDataset::Identify(GDALOpenInfo *openInfo) {
    if (openInfo->pabyHeader == nullptr || openInfo->nHeaderBytes <= 0) return FALSE;
    return ihlLooksIntergraph(openInfo->pabyHeader, static_cast<size_t>(openInfo->nHeaderBytes)) == 1;
}

void ingrrleRegisterDriver() {
    if (!GDAL_CHECK_VERSION("INGRRLE")) return;
    if (GDALGetDriverByName("INGRRLE") != nullptr) return;

    GDALDriver *driver = new GDALDriver();
    driver->SetDescription("INGRRLE");
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Intergraph raster");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "rle");
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "rle cot");
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, CREATION_OPTIONS);
    driver->pfnIdentify = IngrrleDataset::Identify;
    driver->pfnOpen = IngrrleDataset::Open;
    driver->pfnCreateCopy = IngrrleDataset::CreateCopy;
    GetGDALDriverManager()->RegisterDriver(driver);
}
