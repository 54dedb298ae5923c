#include "gdal/ingrrle_driver.h"

#include "module/interface/ingrrle.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace {

// Rows decoded ahead of a block read that misses, so that GDAL's row-by-
// row readers (gdal_translate, viewers) cost one call of the layer per
// batch, not per row.
constexpr int32_t READ_AHEAD_ROWS = 64;

// The most bytes of one block (8 bits a pixel), whatever the width and the
// tiling: GDAL allocates and caches whole blocks, and a row of tiles of a
// wide tiled file, or one row of a very wide file, would be gigabytes.
constexpr int64_t BLOCK_BYTES_MOST = 16 << 20;

// The eight pixel values (0 or 1) of every byte of row bits, pixel 0 from
// the most significant bit.
struct ByteExpansion {
    uint8_t pixels[256][8];
};

constexpr ByteExpansion makeByteExpansion() {
    ByteExpansion table{};
    for (int value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit) table.pixels[value][bit] = static_cast<uint8_t>((value >> (7 - bit)) & 1);
    return table;
}

constexpr ByteExpansion BYTE_EXPANSION = makeByteExpansion();

inline uint8_t pixelAt(const uint8_t *bits, int64_t x) {
    return static_cast<uint8_t>((bits[x >> 3] >> (7 - (x & 7))) & 1);
}

// Writes pixels xOffset to xOffset + count - 1 of a row of bits as bytes of
// 0 and 1, pixelSpace bytes apart.
void expandRow(const uint8_t *bits, int64_t xOffset, int64_t count, uint8_t *out, GSpacing pixelSpace) {
    if (pixelSpace != 1) {
        for (int64_t i = 0; i < count; ++i) out[i * pixelSpace] = pixelAt(bits, xOffset + i);
        return;
    }
    int64_t x = xOffset;
    const int64_t end = xOffset + count;
    while ((x & 7) != 0 && x < end) *out++ = pixelAt(bits, x++);
    for (; x + 8 <= end; x += 8, out += 8) memcpy(out, BYTE_EXPANSION.pixels[bits[x >> 3]], 8);
    while (x < end) *out++ = pixelAt(bits, x++);
}

// The ring's bound, from the INGRRLE_CACHE_MB configuration option: small
// values let tests reach the rewinding paths with small images.
size_t rowCacheBytes() {
    const char *text = CPLGetConfigOption("INGRRLE_CACHE_MB", nullptr);
    const double megabytes = text ? CPLAtof(text) : 0.0;
    if (megabytes > 0 && megabytes < 1 << 20) return static_cast<size_t>(megabytes * (1 << 20));
    return ROW_CACHE_DEFAULT_BYTES;
}

// A person's name for a scanline orientation, or null for an unknown value.
const char *orientationName(int32_t orientation) {
    static const char *const NAMES[8] = {
        "Upper Left Vertical",   "Upper Right Vertical",   "Lower Left Vertical",   "Lower Right Vertical",
        "Upper Left Horizontal", "Upper Right Horizontal", "Lower Left Horizontal", "Lower Right Horizontal"};
    return (orientation >= 0 && orientation <= 7) ? NAMES[orientation] : nullptr;
}

void reportLayerError(const char *fileName, const IhlError &error) {
    const bool fileIO = error.code == IHL_SYSTEM_ERROR || error.code == FLT_READ_ERROR || error.systemError != 0;
    CPLError(CE_Failure, fileIO ? CPLE_FileIO : CPLE_AppDefined, "%s: %s", fileName, error.message);
}

}  // namespace

// ---- Dataset ---------------------------------------------------------------

IngrrleDataset::IngrrleDataset() {
    memset(&vsi_, 0, sizeof vsi_);
    memset(&info_, 0, sizeof info_);
    memset(&cache_, 0, sizeof cache_);
}

IngrrleDataset::~IngrrleDataset() {
    GDALPamDataset::FlushCache(true);
    ihlClose(reader_);
    rowCacheFree(&cache_);
    if (vsi_.file != nullptr) VSIFCloseL(vsi_.file);
}

GDALDataset *IngrrleDataset::Open(GDALOpenInfo *openInfo) {
    if (!Identify(openInfo)) return nullptr;
    if (openInfo->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the INGRRLE driver opens files read-only; write a new file with CreateCopy "
                 "(gdal_translate -of INGRRLE) instead",
                 openInfo->pszFilename);
        return nullptr;
    }
    IngrrleDataset *dataset = new IngrrleDataset();
    if (!dataset->attach(openInfo)) {
        delete dataset;
        return nullptr;
    }
    return dataset;
}

bool IngrrleDataset::attach(GDALOpenInfo *openInfo) {
    const char *fileName = openInfo->pszFilename;
    VSILFILE *file = openInfo->fpL;
    openInfo->fpL = nullptr;  // ours from now on
    if (file == nullptr) file = VSIFOpenL(fileName, "rb");
    if (file == nullptr) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot open: %s", fileName, VSIStrerror(errno));
        return false;
    }
    vsiStreamInit(&vsi_, file);

    IhlError error;
    memset(&error, 0, sizeof error);
    if (ihlOpenStream(&vsi_.stream, &reader_, &info_, &error) != IHL_OK) {
        reader_ = nullptr;
        reportLayerError(fileName, error);
        return false;
    }
    if (!GDALCheckDatasetDimensions(info_.width, info_.height)) return false;
    if (rowCacheInit(&cache_, reader_, info_.width, info_.height, rowCacheBytes(), &error) != IHL_OK) {
        reportLayerError(fileName, error);
        return false;
    }
    nRasterXSize = info_.width;
    nRasterYSize = info_.height;
    SetBand(1, new IngrrleRasterBand(this));
    describeHeader();

    SetDescription(fileName);
    TryLoadXML(openInfo->GetSiblingFiles());
    oOvManager.Initialize(this, fileName);
    return true;
}

// What the header says beyond the pixels. Set on the base object, so that
// it never counts as a change to be saved in an .aux.xml file.
void IngrrleDataset::describeHeader() {
    if (info_.dpi > 0) {
        const char *dpi = CPLSPrintf("%.15g", info_.dpi);
        GDALMajorObject::SetMetadataItem("RESOLUTION", dpi, "");
        // The items GDAL's TIFF writer makes its resolution tags of.
        GDALMajorObject::SetMetadataItem("TIFFTAG_XRESOLUTION", dpi, "");
        GDALMajorObject::SetMetadataItem("TIFFTAG_YRESOLUTION", dpi, "");
        GDALMajorObject::SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", RESOLUTION_UNIT_INCH, "");
    }
    // How the pixels are coded, as the host layer's table names it ("CCITT
    // Group 4"): where GDAL's own drivers say theirs.
    const IhlDataType *type = ihlFindDataType(info_.pixelType);
    if (type != nullptr) GDALMajorObject::SetMetadataItem("COMPRESSION", type->compression, "IMAGE_STRUCTURE");
    const char *orientation = orientationName(info_.orientation);
    GDALMajorObject::SetMetadataItem("ORIENTATION",
                                     orientation ? orientation : CPLSPrintf("%d", info_.orientation), "");
}

CPLErr IngrrleDataset::GetGeoTransform(double *geoTransform) {
    if (!info_.hasGeoTransform) return GDALPamDataset::GetGeoTransform(geoTransform);
    memcpy(geoTransform, info_.geoTransform, sizeof info_.geoTransform);
    return CE_None;
}

// ---- Band ------------------------------------------------------------------

IngrrleRasterBand::IngrrleRasterBand(IngrrleDataset *dataset) {
    poDS = dataset;
    nBand = 1;
    eDataType = GDT_Byte;
    // Blocks span the row, or as much of it as the block bound allows. A
    // tiled file decodes a row of tiles at a time: a block is that row of
    // tiles, or as many of its rows as the bound allows.
    nBlockXSize = static_cast<int>(std::min<int64_t>(dataset->GetRasterXSize(), BLOCK_BYTES_MOST));
    const int32_t tileRows = std::min(dataset->info_.tileSize, dataset->GetRasterYSize());
    const int64_t rowsThatFit = BLOCK_BYTES_MOST / nBlockXSize;
    nBlockYSize = tileRows > 0 ? static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(tileRows, rowsThatFit))) : 1;

    // Entry 0 the background, white; entry 1 the foreground, black.
    const GDALColorEntry white = {255, 255, 255, 255};
    const GDALColorEntry black = {0, 0, 0, 255};
    colours_.SetColorEntry(0, &white);
    colours_.SetColorEntry(1, &black);
    GDALMajorObject::SetMetadataItem("NBITS", "1", "IMAGE_STRUCTURE");
}

GDALColorInterp IngrrleRasterBand::GetColorInterpretation() { return GCI_PaletteIndex; }

GDALColorTable *IngrrleRasterBand::GetColorTable() { return &colours_; }

CPLErr IngrrleRasterBand::fetchRows(int32_t first, int32_t count) {
    IngrrleDataset *dataset = static_cast<IngrrleDataset *>(poDS);
    IhlError error;
    memset(&error, 0, sizeof error);
    if (rowCacheFetch(&dataset->cache_, first, count, &error) != IHL_OK) {
        reportLayerError(dataset->GetDescription(), error);
        return CE_Failure;
    }
    return CE_None;
}

CPLErr IngrrleRasterBand::IReadBlock(int blockX, int blockY, void *image) {
    IngrrleDataset *dataset = static_cast<IngrrleDataset *>(poDS);
    RowCache *cache = &dataset->cache_;
    uint8_t *out = static_cast<uint8_t *>(image);
    const int32_t first = blockY * nBlockYSize;
    const int32_t rows = std::min(nBlockYSize, nRasterYSize - first);
    const int64_t x0 = static_cast<int64_t>(blockX) * nBlockXSize;
    const int64_t columns = std::min<int64_t>(nBlockXSize, nRasterXSize - x0);
    // Blocks that reach past the image (the last of a tiled file's rows of
    // tiles, the last across a very wide one) show background there.
    if (rows < nBlockYSize || columns < nBlockXSize) {
        memset(out, 0, static_cast<size_t>(nBlockXSize) * static_cast<size_t>(nBlockYSize));
    }
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t y = first + i;
        if (!rowCacheHolds(cache, y)) {
            const int32_t count = std::min({READ_AHEAD_ROWS, nRasterYSize - y, rowCacheSpan(cache)});
            if (fetchRows(y, count) != CE_None) return CE_Failure;
        }
        expandRow(rowCacheRow(cache, y), x0, columns, out + static_cast<size_t>(i) * nBlockXSize, 1);
    }
    return CE_None;
}

// Reads at full resolution into Byte buffers go from the decoder's rows
// straight into the caller's buffer: no GDAL blocks, no copy at eight bits.
// Anything else (scaled reads, other buffer types, writes) takes GDAL's way
// through IReadBlock.
CPLErr IngrrleRasterBand::IRasterIO(GDALRWFlag direction, int xOffset, int yOffset, int xSize, int ySize,
                                    void *buffer, int bufferXSize, int bufferYSize, GDALDataType bufferType,
                                    GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg *extra) {
    if (direction != GF_Read || bufferType != GDT_Byte || bufferXSize != xSize || bufferYSize != ySize)
        return GDALPamRasterBand::IRasterIO(direction, xOffset, yOffset, xSize, ySize, buffer, bufferXSize,
                                            bufferYSize, bufferType, pixelSpace, lineSpace, extra);

    IngrrleDataset *dataset = static_cast<IngrrleDataset *>(poDS);
    RowCache *cache = &dataset->cache_;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const int32_t span = rowCacheSpan(cache);
    for (int32_t done = 0; done < ySize;) {
        const int32_t count = std::min(span, ySize - done);
        if (fetchRows(yOffset + done, count) != CE_None) return CE_Failure;
        for (int32_t i = 0; i < count; ++i)
            expandRow(rowCacheRow(cache, yOffset + done + i), xOffset, xSize, out + (done + i) * lineSpace,
                      pixelSpace);
        done += count;
        if (extra != nullptr && extra->pfnProgress != nullptr &&
            !extra->pfnProgress(static_cast<double>(done) / ySize, "", extra->pProgressData)) {
            CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated RasterIO()");
            return CE_Failure;
        }
    }
    return CE_None;
}
