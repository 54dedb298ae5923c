#include "gdal/ingrrle_driver.h"

namespace {

const char *const CREATION_OPTIONS =
    "<CreationOptionList>"
    "  <Option name='THRESHOLD' type='int' min='0' max='256' default='128'"
    "   description='Sources that are not one-bit: pixels whose luminance is below this become foreground (black)'/>"
    "  <Option name='RESOLUTION' type='int' min='1' max='" IHL_TEXT(IHL_MAX_STORED_DPI) "'"
    "   description='Device resolution in dots per inch stored in the header (default: the source RESOLUTION metadata item, if any)'/>"
    "</CreationOptionList>";

}  // namespace

// The header bytes alone, by the same rules as the layer's probe.
int IngrrleDataset::Identify(GDALOpenInfo *openInfo) {
    if (openInfo->pabyHeader == nullptr || openInfo->nHeaderBytes <= 0) return FALSE;
    const int32_t kind = ihlIdentify(openInfo->pabyHeader, static_cast<size_t>(openInfo->nHeaderBytes));
    return kind == IHL_KIND_STRIPS || kind == IHL_KIND_TILED;
}

void ingrrleRegisterDriver() {
    if (!GDAL_CHECK_VERSION("INGRRLE")) return;
    if (GDALGetDriverByName("INGRRLE") != nullptr) return;

    GDALDriver *driver = new GDALDriver();
    driver->SetDescription("INGRRLE");
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Intergraph raster type 9 (run-length bitonal)");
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
