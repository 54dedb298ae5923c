#include "gdal/ingrrle_driver.h"

namespace {

// The creation options, the types TYPE takes listed from the layer's table.
std::string creationOptions() {
    std::string types;
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        if ((type->abilities & IHL_CAN_WRITE) != 0) types += "    <Value>" + std::to_string(type->code) + "</Value>";
    }
    return "<CreationOptionList>"
           "  <Option name='TYPE' type='string-select'"
           "   description='Intergraph data type written; default: the type that holds the source (1-bit 9, 8-bit "
           "grey or palette 2, RGB 28, Int16 3, UInt16 and Int32 4, Float32 5, UInt32 and Float64 6)'>" +
           types +
           "  </Option>"
           "  <Option name='TILED' type='boolean' default='NO' description='Write the tiled form (data type 65)'/>"
           "  <Option name='BLOCKSIZE' type='int' min='" IHL_TEXT(IHL_MIN_TILE_SIZE) "' max='" IHL_TEXT(
               IHL_MAX_TILE_SIZE) "' default='256' description='Tile edge in pixels, with TILED=YES'/>"
           "  <Option name='THRESHOLD' type='int' min='0' max='" IHL_TEXT(IHL_MAX_THRESHOLD) "' default='" IHL_TEXT(
               IHL_DEFAULT_THRESHOLD) "'"
           "   description='Types 9 and 24, sources that are not one-bit: pixels whose luminance is below this become "
           "foreground (black); given alone, it asks for type 9'/>"
           "  <Option name='RESOLUTION' type='int' min='1' max='" IHL_TEXT(IHL_MAX_STORED_DPI) "'"
           "   description='Device resolution in dots per inch stored in the header (default: the source RESOLUTION "
           "metadata item, if any)'/>"
           "</CreationOptionList>";
}

}  // namespace

// Every Intergraph raster header, by the header bytes alone: Open then
// reads the data types the host layer reads and refuses the others saying
// what they are, rather than GDAL's "not recognized as a supported file
// format".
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
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte Int16 UInt16 Int32 UInt32 Float32 Float64");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, creationOptions().c_str());
    driver->pfnIdentify = IngrrleDataset::Identify;
    driver->pfnOpen = IngrrleDataset::Open;
    driver->pfnCreateCopy = IngrrleDataset::CreateCopy;
    GetGDALDriverManager()->RegisterDriver(driver);
}
