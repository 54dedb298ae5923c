// GDAL driver for Intergraph raster files, reading every data type the host
// layer reads and writing type 9 (run-length bitonal), through the layer.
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

    // A transform in the header wins; the PAM one is consulted only when the header has none.
    CPLErr GetGeoTransform(double *geoTransform) override;

private:
    // Takes over openInfo's file handle by nulling fpL. On failure it returns false without
    // cleaning up, as Open then deletes the dataset and the destructor releases whatever was set.
    bool attach(GDALOpenInfo *openInfo);
    void describeHeader();

    // The destructor closes this file last, after reader_, which was opened on its stream.
    VsiStream vsi_;
    IhlReader *reader_ = nullptr;
    IhlInfo info_;
    RowCache cache_;
};

class IngrrleRasterBand final : public GDALPamRasterBand {
public:
    explicit IngrrleRasterBand(IngrrleDataset *dataset);

    // With 512-row blocks and a height of 1000, block row 1 starts at row 512, expands 488 rows
    // and leaves the last 24 zero.
    CPLErr IReadBlock(int blockX, int blockY, void *image) override;
    CPLErr IRasterIO(GDALRWFlag direction, int xOffset, int yOffset, int xSize, int ySize, void *buffer,
                     int bufferXSize, int bufferYSize, GDALDataType bufferType, GSpacing pixelSpace,
                     GSpacing lineSpace, GDALRasterIOExtraArg *extra) override;

    GDALColorInterp GetColorInterpretation() override;
    GDALColorTable *GetColorTable() override;

private:
    // Both callers cap count at rowCacheSpan, then read the rows back through rowCacheRow.
    CPLErr fetchRows(int32_t first, int32_t count);

    GDALColorTable colours_;
};

#endif
