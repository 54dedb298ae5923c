// GDAL driver for Intergraph raster files: reads every data type the host
// layer reads (bitonal, grey, palette, colour, grids), writes type 9.
#ifndef INGRRLE_GDAL_INGRRLE_DRIVER_H
#define INGRRLE_GDAL_INGRRLE_DRIVER_H

#include "gdal/row_cache.h"
#include "gdal/vsi_stream.h"
#include "bridge/ingrrle_host.h"

#include "gdal_pam.h"

// TIFFTAG_RESOLUTIONUNIT as GDAL's TIFF driver reports an inch: 2.
#define RESOLUTION_UNIT_INCH "2 (pixels/inch)"

// Registers the driver with GDAL's driver manager, once.
void ingrrleRegisterDriver();

class IngrrleDataset final : public GDALPamDataset {
    friend class IngrrleRasterBand;

public:
    IngrrleDataset();
    ~IngrrleDataset() override;

    static int Identify(GDALOpenInfo *openInfo);
    static GDALDataset *Open(GDALOpenInfo *openInfo);
    static GDALDataset *CreateCopy(const char *fileName, GDALDataset *source, int strict, char **options,
                                   GDALProgressFunc progress, void *progressData);

    CPLErr GetGeoTransform(double *geoTransform) override;

private:
    bool attach(GDALOpenInfo *openInfo);
    bool makeBands(const char *fileName);
    void describeHeader();

    VsiStream vsi_;
    IhlReader *reader_ = nullptr;
    IhlInfo info_;
    RowCache cache_;
};

class IngrrleRasterBand final : public GDALPamRasterBand {
public:
    IngrrleRasterBand(IngrrleDataset *dataset, int band, GDALDataType type);

    CPLErr IReadBlock(int blockX, int blockY, void *image) override;
    CPLErr IRasterIO(GDALRWFlag direction, int xOffset, int yOffset, int xSize, int ySize, void *buffer,
                     int bufferXSize, int bufferYSize, GDALDataType bufferType, GSpacing pixelSpace,
                     GSpacing lineSpace, GDALRasterIOExtraArg *extra) override;

    GDALColorInterp GetColorInterpretation() override;
    GDALColorTable *GetColorTable() override;

private:
    CPLErr fetchRows(int32_t first, int32_t count);
    // Pixels xOffset to xOffset + count - 1 of this band from a decoded
    // row, as GDAL values pixelSpace bytes apart.
    void copyRow(const uint8_t *row, int64_t xOffset, int64_t count, uint8_t *out, GSpacing pixelSpace) const;

    bool bitonal_;         // rows packed one bit a pixel, read as 0 and 1
    int32_t sampleBytes_;  // bytes of one sample in the layer's rows (0 when bitonal)
    int32_t samples_;      // samples per pixel in the layer's rows
    GDALColorInterp interpretation_;
    GDALColorTable colours_;  // empty when the band has none
};

#endif
