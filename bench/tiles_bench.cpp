// Tiled against strip files: an A0 drawing stored both ways, each decoded
// to a PBM image in memory through the host layer, median of several runs.
// The tiled file should take at most 1.3 times as long as the strip file.
// Usage: ingrrle_tiles_bench [work folder] [repetitions]
// The work folder is removed at the end, unless INGRRLE_KEEP_BENCH_FILES is
// set: then the two files stay there, for timing other readers on them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "examples/drawings.h"
#include "bridge/ingrrle_host.h"
#include "tests/support/tiled_writer.h"

namespace {

// A whole PBM file in memory: the text header, then the packed rows. Row y starts at headerBytes +
// y * stride.
struct Pbm {
    std::vector<uint8_t> bytes;
    size_t headerBytes = 0;
    size_t stride = 0;
};

// Places each row by its index, so the result doesn't depend on the order of the calls. The buffer
// must already have its full size, which decodeToPbm sees to before reading.
int32_t putRow(void *user, int32_t rowIndex, const uint8_t *row) {
    Pbm *pbm = static_cast<Pbm *>(user);
    memcpy(pbm->bytes.data() + pbm->headerBytes + static_cast<size_t>(rowIndex) * pbm->stride, row, pbm->stride);
    return 1;
}

// Seconds to decode `path` into a PBM image, or a negative value on failure.
double decodeToPbm(const std::string &path, Pbm *pbm) {
    // The clock starts before the open, so the cost of opening the file and reading its header is
    // part of the result.
    const auto start = std::chrono::steady_clock::now();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(path.c_str(), &reader, &info, &error) != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return -1;
    }
    const std::string header = "P4\n" + std::to_string(info.width) + " " + std::to_string(info.height) + "\n";
    pbm->headerBytes = header.size();
    pbm->stride = (static_cast<size_t>(info.width) + 7) / 8;
    // For 189 x 135 pixels the header takes 11 bytes and the stride is 196 / 8 = 24, so the image
    // needs 11 + 24 * 135 = 3251 bytes. A Pbm reused for the same size keeps its memory, so later
    // runs don't allocate it again.
    pbm->bytes.resize(header.size() + pbm->stride * static_cast<size_t>(info.height));
    memcpy(pbm->bytes.data(), header.data(), header.size());
    const int32_t result = ihlReadAll(reader, putRow, pbm, &error);
    // Closed before the result is checked, so the reader is released on success and failure alike.
    // The message stays readable because it lives in the local error.
    ihlClose(reader);
    if (result != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty; with 7
// values the result is the one at index 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The stream is flushed and closed when it goes out of scope, so the file is complete before
// anything decodes or measures it.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv) {
    const std::filesystem::path work = argc > 1 ? argv[1] : "tiles_bench_work";
    const int repetitions = argc > 2 ? atoi(argv[2]) : 7;
    std::filesystem::create_directories(work);

    const Bitmap drawing = makeCorpus("drawing");
    std::vector<Bytes> rows;
    // Each entry is a copy of one packed row. Both writers get this same list, so the two files
    // differ only in how the pixels are stored.
    for (int32_t y = 0; y < drawing.height; ++y) rows.emplace_back(drawing.row(y), drawing.row(y) + drawing.stride);
    const std::string strips = (work / "a0-strips.cot").string();
    const std::string tiles = (work / "a0-tiles128.cot").string();
    writeFile(strips, writeStripFile(rows, static_cast<uint32_t>(drawing.width), false));
    TiledLayout layout;
    layout.tileSize = 128;
    layout.splitRuns = false;
    writeFile(tiles, writeTiledFile(rows, static_cast<uint32_t>(drawing.width), layout).bytes);

    Pbm fromStrips, fromTiles;
    std::vector<double> stripTimes, tileTimes;
    // The two files take turns within each repetition, so a slow drift in the machine's speed
    // falls on both alike.
    for (int i = 0; i < repetitions; ++i) {
        stripTimes.push_back(decodeToPbm(strips, &fromStrips));
        tileTimes.push_back(decodeToPbm(tiles, &fromTiles));
        if (stripTimes.back() < 0 || tileTimes.back() < 0) return 1;
    }
    // The ratio means something only if both files hold the same picture. The comparison covers
    // the headers and the unused bits at the row ends as well.
    if (fromStrips.bytes != fromTiles.bytes) {
        fprintf(stderr, "the two files decode to different images\n");
        return 1;
    }
    const double stripSeconds = median(stripTimes), tileSeconds = median(tileTimes);
    const double megapixels = static_cast<double>(drawing.width) * drawing.height / 1e6;
    printf("A0 drawing, %d x %d pixels, to PBM in memory, median of %d\n", drawing.width, drawing.height,
           repetitions);
    printf("  strips:          %8.1f ms  %7.0f Mpixel/s  %10llu bytes\n", stripSeconds * 1e3,
           megapixels / stripSeconds, static_cast<unsigned long long>(std::filesystem::file_size(strips)));
    // The tile counts round up, so a partly filled tile at the edge counts: a width of 1000 gives
    // 1127 / 128 = 8 tiles.
    printf("  128-pixel tiles: %8.1f ms  %7.0f Mpixel/s  %10llu bytes  (%d x %d tiles)\n", tileSeconds * 1e3,
           megapixels / tileSeconds, static_cast<unsigned long long>(std::filesystem::file_size(tiles)),
           (drawing.width + 127) / 128, (drawing.height + 127) / 128);
    printf("  tiles / strips:  %8.2f  (goal: at most 1.30)\n", tileSeconds / stripSeconds);
    // The decoded size of 128 full rows, one bit per pixel.
    printf("  row of tiles:    %8zu bytes\n", fromTiles.stride * 128);
    // Removal comes last because the report above still asks for the sizes of both files.
    if (getenv("INGRRLE_KEEP_BENCH_FILES") == nullptr) std::filesystem::remove_all(work);
    return 0;
}
