// JPEG tiles: an A0 sheet at 400 dpi (13250 x 18720) cut into tiles coded
// by libjpeg-turbo as the format codes them, grey and colour. Each sheet's
// tiles are decoded into one row of tiles at a time, as a reader holds
// them: by jpegDecodeTile from the stored tiles, and by libjpeg-turbo
// itself from the same tiles as full streams (tables, frame and scan
// header in front). One thread each; median of several runs. Our decode
// should take at most 1.2 times libjpeg-turbo's own.
// Usage: ingrrle_jpeg_tiles_bench [tile size] [repetitions]
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <jpeglib.h>

#include "bridge/jpeg_tiles.h"
#include "tests/support/jpeg_tile_coder.h"

namespace {

constexpr int32_t SHEET_WIDTH = 13250;
constexpr int32_t SHEET_HEIGHT = 18720;
constexpr double TARGET_RATIO = 1.2;

struct Sheet {
    JpegTileFormat format;
    int32_t across;
    int32_t down;
    std::vector<JpegBytes> streams;  // full streams, row by row
    std::vector<JpegBytes> tiles;    // what the file stores of each
};

// Distinct pictures for a handful of tiles, reused over the sheet: coding
// every tile of its own would take longer than the decoding measured.
Sheet makeSheet(int32_t dataType, int32_t tileSize) {
    Sheet sheet;
    sheet.format = {dataType, JPEG_QUALITY_HALVED, tileSize, dataType == JPEG_TILE_COLOUR ? 3 : 1};
    sheet.across = (SHEET_WIDTH + tileSize - 1) / tileSize;
    sheet.down = (SHEET_HEIGHT + tileSize - 1) / tileSize;
    std::vector<JpegBytes> distinct;
    for (uint32_t seed = 0; seed < 16; ++seed) {
        const std::vector<uint8_t> picture = jpegTestPicture(tileSize, tileSize, sheet.format.samples, seed);
        distinct.push_back(
            encodeJpegFrame(&sheet.format, picture.data(), static_cast<size_t>(tileSize) * sheet.format.samples));
    }
    for (int32_t t = 0; t < sheet.across * sheet.down; ++t) {
        const JpegBytes &stream = distinct[static_cast<size_t>(t * 7) % distinct.size()];
        sheet.streams.push_back(stream);
        sheet.tiles.push_back(storedTileOf(stream));
    }
    return sheet;
}

struct Band {
    std::vector<uint8_t> rows;
    size_t stride;
};

Band bandFor(const Sheet &sheet) {
    Band band;
    band.stride = static_cast<size_t>(SHEET_WIDTH) * sheet.format.samples;
    band.rows.resize(band.stride * sheet.format.tileSize);
    return band;
}

void tileRect(const Sheet &sheet, int32_t t, int32_t *x, int32_t *w, int32_t *h) {
    const int32_t size = sheet.format.tileSize;
    *x = (t % sheet.across) * size;
    const int32_t y = (t / sheet.across) * size;
    *w = std::min(size, SHEET_WIDTH - *x);
    *h = std::min(size, SHEET_HEIGHT - y);
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double decodeOurs(const Sheet &sheet, Band *band) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t < sheet.tiles.size(); ++t) {
        int32_t x, w, h;
        tileRect(sheet, static_cast<int32_t>(t), &x, &w, &h);
        IhlError error;
        const JpegBytes &tile = sheet.tiles[t];
        if (jpegDecodeTile(&sheet.format, tile.data(), tile.size(), w, h,
                           band->rows.data() + static_cast<size_t>(x) * sheet.format.samples, band->stride,
                           &error) != IHL_OK) {
            fprintf(stderr, "tile %zu: %s\n", t, error.message);
            return -1;
        }
    }
    return seconds(start);
}

// libjpeg-turbo as a program of its own would use it on a full stream:
// one decompressor, rows of the frame straight into the band where they
// fit, the rest through a line of its own.
struct Failure {
    jpeg_error_mgr manager;
    jmp_buf back;
};
void failed(j_common_ptr cinfo) { longjmp(reinterpret_cast<Failure *>(cinfo->err)->back, 1); }

int decodeStreams(const Sheet *sheet, Band *band) {
    jpeg_decompress_struct cinfo;
    Failure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failed;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    const size_t frameRow = static_cast<size_t>(sheet->format.tileSize) * sheet->format.samples;
    JSAMPARRAY spare = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT,
                                                  static_cast<JDIMENSION>(frameRow), 1);
    for (size_t t = 0; t < sheet->streams.size(); ++t) {
        int32_t x, w, h;
        tileRect(*sheet, static_cast<int32_t>(t), &x, &w, &h);
        const JpegBytes &stream = sheet->streams[t];
        jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = sheet->format.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        const size_t rowBytes = static_cast<size_t>(w) * sheet->format.samples;
        uint8_t *out = band->rows.data() + static_cast<size_t>(x) * sheet->format.samples;
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION y = cinfo.output_scanline;
            JSAMPROW line = rowBytes == frameRow && y < static_cast<JDIMENSION>(h) ? out + y * band->stride : spare[0];
            jpeg_read_scanlines(&cinfo, &line, 1);
            if (line == spare[0] && y < static_cast<JDIMENSION>(h)) memcpy(out + y * band->stride, line, rowBytes);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

double decodeLibjpeg(const Sheet &sheet, Band *band) {
    const auto start = std::chrono::steady_clock::now();
    if (!decodeStreams(&sheet, band)) return -1;
    return seconds(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int32_t tileSize = argc > 1 ? atoi(argv[1]) : 256;
    const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
    if (tileSize < 8 || tileSize > 4096 || repetitions < 1) {
        fprintf(stderr, "usage: ingrrle_jpeg_tiles_bench [tile size 8 to 4096] [repetitions]\n");
        return 2;
    }
    printf("A0 at 400 dpi (%d x %d), tiles of %d, median of %d runs, one thread\n", SHEET_WIDTH, SHEET_HEIGHT,
           tileSize, repetitions);
    int status = 0;
    for (int32_t dataType : {JPEG_TILE_GREY, JPEG_TILE_COLOUR}) {
        const Sheet sheet = makeSheet(dataType, tileSize);
        size_t stored = 0;
        for (const JpegBytes &tile : sheet.tiles) stored += tile.size();
        Band ours = bandFor(sheet), theirs = bandFor(sheet);
        std::vector<double> oursTimes, theirTimes;
        // In turns, so that a machine whose speed drifts meets both alike.
        for (int r = 0; r < repetitions; ++r) {
            oursTimes.push_back(decodeOurs(sheet, &ours));
            theirTimes.push_back(decodeLibjpeg(sheet, &theirs));
        }
        const double a = median(oursTimes), b = median(theirTimes);
        if (a < 0 || b < 0) return 1;
        const bool same = ours.rows == theirs.rows;
        const double ratio = a / b;
        printf("%-6s %zu tiles, %.1f MB stored: jpegDecodeTile %.3f s, libjpeg-turbo %.3f s, ratio %.2f "
               "(target %.1f: %s)%s\n",
               dataType == JPEG_TILE_GREY ? "grey" : "colour", sheet.tiles.size(), static_cast<double>(stored) / 1e6,
               a, b, ratio, TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "missed",
               same ? "" : "; THE LAST ROWS OF TILES DIFFER");
        if (!same) status = 1;
    }
    return status;
}
