// Where cutting a strip file into bands starts to pay: drawings and dithers
// of growing heights at A0's width, each decoded through the host layer on
// one thread (one fltLoad) and on every core, median of several runs. Below
// BANDED_FILE_MIN_BYTES a file is not cut whatever the threads, so to see
// the bands' cost under it, build with that threshold at 0 (for measuring
// only) and run again.
// Usage: ingrrle_bands_bench [work folder] [repetitions]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "bridge/strip_bands.h"
#include "examples/drawings.h"
#include "tests/support/tiled_writer.h"

namespace {

int32_t keepNothing(void *, int32_t, const uint8_t *) {
    return 1;
}

// Seconds to decode `path` on `threads` threads (0: every core), or a negative value on failure.
double decode(const std::string &path, int32_t threads) {
    const auto start = std::chrono::steady_clock::now();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    int32_t result = ihlOpenFile(path.c_str(), &reader, &info, &error);
    if (result == IHL_OK) result = ihlSetThreads(reader, threads);
    if (result == IHL_OK) result = ihlReadAll(reader, keepNothing, nullptr, &error);
    ihlClose(reader);
    if (result != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const std::filesystem::path work = argc > 1 ? argv[1] : "bands_bench_work";
    const int repetitions = argc > 2 ? atoi(argv[2]) : 9;
    std::filesystem::create_directories(work);
    printf("strip files at A0's width, decoded in memory, median of %d; bands from %d bytes\n", repetitions,
           BANDED_FILE_MIN_BYTES);
    printf("%-8s %7s %12s %10s %10s %7s\n", "image", "rows", "bytes", "one ms", "cores ms", "ratio");
    for (const char *name : {"drawing", "dither"}) {
        const char *only = getenv("INGRRLE_BANDS_BENCH_ROWS");  // one height alone, for profiling
        for (int32_t height : {32, 64, 128, 256, 512, 1024, 2048, 4096, 6144, 8192, 12288}) {
            if (only != nullptr && atoi(only) != height) continue;
            const Bitmap image = makeCorpus(name, A0_WIDTH, height);
            std::vector<Bytes> rows;
            for (int32_t y = 0; y < image.height; ++y) rows.emplace_back(image.row(y), image.row(y) + image.stride);
            const Bytes bytes = writeStripFile(rows, static_cast<uint32_t>(image.width), false);
            const std::string path = (work / (std::string(name) + ".rle")).string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            std::vector<double> one, cores;
            for (int i = 0; i < repetitions; ++i) {
                one.push_back(decode(path, 1));
                cores.push_back(decode(path, 0));
                if (one.back() < 0 || cores.back() < 0) return 1;
            }
            printf("%-8s %7d %12zu %10.3f %10.3f %7.2f\n", name, height, bytes.size(), median(one) * 1e3,
                   median(cores) * 1e3, median(cores) / median(one));
        }
    }
    std::filesystem::remove_all(work);
    return 0;
}
