// Arbitrary bytes as a file in /vsimem/, opened by the INGRRLE driver alone
// and read the ways GDAL's readers do: the whole band at once, rows from the
// bottom up, single blocks and a scaled overview. The row cache is kept
// small so that the rewinding paths are taken.
#include "gdal/ingrrle_driver.h"

#include "cpl_error.h"
#include "cpl_vsi.h"
#include "gdal.h"

#include <stdint.h>

#include <vector>

namespace {

// Bounds on what one input may make us allocate.
constexpr int64_t MAX_WHOLE_PIXELS = 4 << 20;
constexpr int32_t MAX_ROW_PIXELS = 1 << 20;

void readEveryWay(GDALDatasetH dataset) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    const int width = GDALGetRasterXSize(dataset);
    const int height = GDALGetRasterYSize(dataset);
    if (band == nullptr || width > MAX_ROW_PIXELS) return;

    std::vector<uint8_t> row(static_cast<size_t>(width));
    if (static_cast<int64_t>(width) * height <= MAX_WHOLE_PIXELS) {
        std::vector<uint8_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
        CPLErr ignored = GDALRasterIO(band, GF_Read, 0, 0, width, height, image.data(), width, height, GDT_Byte, 0, 0);
        (void)ignored;
    }
    for (int y = height - 1; y >= 0 && y >= height - 80; --y)
        if (GDALRasterIO(band, GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0) != CE_None) break;
    // A block is a row of a strip file and a row of tiles of a tiled one.
    int blockWidth = 0, blockHeight = 0;
    GDALGetBlockSize(band, &blockWidth, &blockHeight);
    CPLErr ignored = CE_None;
    if (blockHeight >= 1 && static_cast<int64_t>(blockWidth) * blockHeight <= MAX_WHOLE_PIXELS) {
        // A block holds the band's own type: 8 bytes a pixel for Float64.
        const size_t pixelBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band)));
        std::vector<uint8_t> block(static_cast<size_t>(blockWidth) * static_cast<size_t>(blockHeight) * pixelBytes);
        const int blocksDown = (height + blockHeight - 1) / blockHeight;
        ignored = GDALReadBlock(band, 0, blocksDown / 2, block.data());
        ignored = GDALReadBlock(band, 0, blocksDown - 1, block.data());
        ignored = GDALReadBlock(band, 0, 0, block.data());
    }
    uint8_t overview[32 * 32];
    ignored = GDALRasterIO(band, GF_Read, 0, 0, width, height, overview, 32, 32, GDT_Byte, 0, 0);
    (void)ignored;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    CPLSetConfigOption("INGRRLE_CACHE_MB", "0.01");
    ingrrleRegisterDriver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *const path = "/vsimem/fuzz_input.rle";
    VSIFCloseL(VSIFileFromMemBuffer(path, const_cast<GByte *>(data), size, FALSE));
    const char *const drivers[] = {"INGRRLE", nullptr};
    GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (dataset != nullptr) {
        readEveryWay(dataset);
        GDALClose(dataset);
    }
    VSIUnlink(path);
    return 0;
}
