// Loading and saving speed through the public entry points, driven by the
// host layer as every host drives them, against the floor (the bytes that
// must move whatever the method) and against the pixel-by-pixel reference
// module, all in one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "examples/drawings.h"
#include "bridge/ingrrle_host.h"
#include "standin_kernel/standin_kernel.h"

namespace {

struct Corpus {
    std::string name;
    Bitmap bitmap;
    std::string file;
    uint64_t fileBytes = 0;
    uint64_t runs = 0;
};

// --- a load: rows copied into the host's bitmap -----------------------------

struct LoadTarget {
    uint8_t *pixels;
    size_t stride;
};

int32_t copyRowIn(void *user, int32_t rowIndex, const uint8_t *row) {
    LoadTarget *target = static_cast<LoadTarget *>(user);
    memcpy(target->pixels + static_cast<size_t>(rowIndex) * target->stride, row, target->stride);
    return 1;
}

// Through the host layer's push path, which hands the module's rows on as
// they come: the cost is the module's, plus one open and probe per load.
// One thread measures the module alone; 0 decodes in bands on every core.
int32_t loadInto(const IhlEntryPoints *module, const Corpus &corpus, std::vector<uint8_t> &pixels, int32_t threads = 1) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    int32_t result = ihlOpenFileWith(module, corpus.file.c_str(), &reader, &info, &error);
    if (result != IHL_OK) return result;
    ihlSetThreads(reader, threads);
    LoadTarget target = {pixels.data(), corpus.bitmap.stride};
    result = ihlReadAll(reader, copyRowIn, &target, &error);
    ihlClose(reader);
    return result;
}

int32_t loadInBands(const Corpus &corpus, std::vector<uint8_t> &pixels, int32_t band) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    int32_t result = ihlOpenFile(corpus.file.c_str(), &reader, &info, &error);
    while (result == IHL_OK && ihlNextRow(reader) < info.height) {
        const int32_t count = std::min(band, info.height - ihlNextRow(reader));
        result = ihlReadRows(reader, pixels.data() + static_cast<size_t>(ihlNextRow(reader)) * corpus.bitmap.stride, count,
                             corpus.bitmap.stride, &error);
    }
    ihlClose(reader);
    return result;
}

// --- a save: rows copied out of the host's bitmap ----------------------------

int32_t copyRowOut(void *user, int32_t rowIndex, uint8_t *row) {
    const Bitmap *bitmap = static_cast<const Bitmap *>(user);
    memcpy(row, bitmap->row(rowIndex), bitmap->stride);
    return 1;
}

// A plain file for the saves that are measured: the safe output's flush to
// disk is not the module's cost.
struct BenchFile {
    int fd;
    int64_t position;
};

int64_t benchWrite(void *user, const void *buffer, int64_t count) {
    BenchFile *file = static_cast<BenchFile *>(user);
    const ssize_t put = pwrite(file->fd, buffer, static_cast<size_t>(count), file->position);
    if (put > 0) file->position += put;
    return put;
}

int32_t benchSeek(void *user, int64_t offset) {
    static_cast<BenchFile *>(user)->position = offset;
    return 0;
}

// One thread measures the module alone; 0 saves in bands on every core.
int32_t saveFrom(const IhlEntryPoints *module, const Bitmap &bitmap, const std::string &path, int32_t threads = 1) {
    BenchFile file = {open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0};
    if (file.fd < 0) return IHL_SYSTEM_ERROR;
    const IhlStream stream = {&file, nullptr, benchWrite, benchSeek, nullptr};
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, bitmap.width, bitmap.height);
    options.threads = threads;
    IhlError error;
    const int32_t result = ihlWriteStreamWith(module, &stream, &options, copyRowOut, const_cast<Bitmap *>(&bitmap), &error);
    close(file.fd);
    return result;
}

// --- the floors -----------------------------------------------------------

// The floors move the bytes in blocks of this size, as the stand-in kernel's
// streams do: what the bytes cost, not what one system call per chunk costs.
constexpr size_t FLOOR_BLOCK = 256 * 1024;

// Reading the file once, and for every row clearing a row buffer and
// copying it to the host.
void loadFloor(const Corpus &corpus, std::vector<uint8_t> &pixels) {
    const int fd = open(corpus.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> block(FLOOR_BLOCK);
    while (read(fd, block.data(), block.size()) > 0) benchmark::DoNotOptimize(block.data());
    close(fd);
    std::vector<uint8_t> row(corpus.bitmap.stride);
    for (int32_t y = 0; y < corpus.bitmap.height; ++y) {
        memset(row.data(), 0, row.size());
        benchmark::ClobberMemory();
        memcpy(pixels.data() + static_cast<size_t>(y) * corpus.bitmap.stride, row.data(), row.size());
    }
}

// Copying every row out of the host's bitmap, and writing the file's bytes.
void saveFloor(const Corpus &corpus, const std::vector<uint8_t> &fileBytes, const std::string &path) {
    std::vector<uint8_t> row(corpus.bitmap.stride);
    for (int32_t y = 0; y < corpus.bitmap.height; ++y) {
        memcpy(row.data(), corpus.bitmap.row(y), row.size());
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (size_t at = 0; at < fileBytes.size(); at += FLOOR_BLOCK) {
        if (write(fd, fileBytes.data() + at, std::min(FLOOR_BLOCK, fileBytes.size() - at)) < 0) break;
    }
    close(fd);
}

// --- reporting --------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                milliseconds[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                milliseconds[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
    std::set<std::string> medians;
};

void setCounters(benchmark::State &state, const Corpus &corpus) {
    const double pixels = static_cast<double>(corpus.bitmap.width) * corpus.bitmap.height;
    state.counters["pixels/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["runs/s"] = benchmark::Counter(static_cast<double>(corpus.runs), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.fileBytes));
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

IhlEntryPoints openReference(const std::string &self) {
    const std::string path = (std::filesystem::path(self).parent_path().parent_path() / "libingrrle_reference.so").string();
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "cannot load the reference module: %s\n", dlerror());
        exit(1);
    }
    return {dlsym(library, "fltInfo"), dlsym(library, "fltLoad"), dlsym(library, "fltSave")};
}

}  // namespace

int main(int argc, char **argv) {
    const IhlEntryPoints fast = {nullptr, nullptr, nullptr};  // the module the layer is linked with
    const IhlEntryPoints pixelwise = openReference(argv[0]);
    // Flags first: a bad one ends the program here, before anything is made.
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path work = std::filesystem::temp_directory_path() / ("ingrrle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    // The corpora go with the folder on every way out.
    struct RemovedAtExit {
        std::filesystem::path folder;
        ~RemovedAtExit() { std::filesystem::remove_all(folder); }
    } removed = {work};

    // The corpora, saved once with the module itself.
    std::vector<Corpus> corpora;
    for (const std::string &name : corpusNames()) {
        Corpus c;
        c.name = name;
        c.bitmap = makeCorpus(name);
        c.file = (work / (name + ".rle")).string();
        IhlWriteOptions options;
        ihlDefaultWriteOptions(&options, c.bitmap.width, c.bitmap.height);
        IhlError error;
        if (ihlWriteFile(c.file.c_str(), &options, copyRowOut, &c.bitmap, &error) != IHL_OK) {
            fprintf(stderr, "cannot write %s\n", c.file.c_str());
            return 1;
        }
        corpora.push_back(std::move(c));
    }
    const char *samples = getenv("INGRRLE_SAMPLES_DIR");
    const std::string sample = std::string(samples != nullptr ? samples : "../shared/samples") + "/frmt09.cot";
    if (std::filesystem::exists(sample)) {
        Corpus c;
        c.name = "frmt09";
        c.file = sample;
        c.bitmap.width = 189;
        c.bitmap.height = 135;
        c.bitmap.stride = 24;
        c.bitmap.bits.assign(24 * 135, 0);
        IhlError error;
        if (ihlReadImageFile(sample.c_str(), c.bitmap.bits.data(), c.bitmap.stride, &error) == IHL_OK) {
            corpora.push_back(std::move(c));
        }
    } else {
        fprintf(stderr, "sample %s not found: left out\n", sample.c_str());
    }

    for (Corpus &c : corpora) {
        c.fileBytes = std::filesystem::file_size(c.file);
        IhlInfo info;
        IhlError error;
        if (ihlProbeFile(c.file.c_str(), &info, &error) != IHL_OK) {
            fprintf(stderr, "%s: %s\n", c.file.c_str(), error.message);
            return 1;
        }
        c.runs = (c.fileBytes - static_cast<uint64_t>(info.headerLength)) / 2;  // line headers included for the sample
    }

    // What the module itself allocates, from the stand-in kernel's ledger.
    printf("%-8s %12s %14s %14s %16s %16s\n", "corpus", "width", "height", "file bytes", "load peak alloc", "save peak alloc");
    for (const Corpus &c : corpora) {
        std::vector<uint8_t> pixels(c.bitmap.bits.size());
        StandinLedger ledger;
        standinResetAllocationPeak();
        loadInto(&fast, c, pixels);
        standinAllocationLedger(&ledger);
        const int64_t loadPeak = ledger.peakBytes;
        standinResetAllocationPeak();
        saveFrom(&fast, c.bitmap, (work / "ledger.rle").string());
        standinAllocationLedger(&ledger);
        printf("%-8s %12d %14d %14llu %16lld %16lld\n", c.name.c_str(), c.bitmap.width, c.bitmap.height,
               static_cast<unsigned long long>(c.fileBytes), static_cast<long long>(loadPeak),
               static_cast<long long>(ledger.peakBytes));
    }
    fflush(stdout);

    for (Corpus &c : corpora) {
        const Corpus *corpus = &c;
        auto pixels = std::make_shared<std::vector<uint8_t>>(c.bitmap.bits.size());
        auto fileBytes = std::make_shared<std::vector<uint8_t>>(readFile(c.file));
        const std::string out = (work / (c.name + "-out.rle")).string();
        const struct { const char *kind; IhlEntryPoints module; } variants[] = {{"fast", fast}, {"pixelwise", pixelwise}};
        for (const auto &v : variants) {
            const IhlEntryPoints module = v.module;
            benchmark::RegisterBenchmark(("module/load/" + std::string(v.kind) + "/" + c.name).c_str(), [=](benchmark::State &state) {
                for (auto _ : state) {
                    if (loadInto(&module, *corpus, *pixels) != IHL_OK) state.SkipWithError("load failed");
                }
                setCounters(state, *corpus);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
        // The same load in bands on every core.
        benchmark::RegisterBenchmark(("module/load/cores/" + c.name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                if (loadInto(&fast, *corpus, *pixels, 0) != IHL_OK) state.SkipWithError("load failed");
            }
            setCounters(state, *corpus);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        // The same rows pulled 64 at a time, the way the GDAL driver and the
        // Python package read large sheets: the module on the reader's
        // worker thread, the rows handed over.
        benchmark::RegisterBenchmark(("module/load/bands/" + c.name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                if (loadInBands(*corpus, *pixels, 64) != IHL_OK) state.SkipWithError("load failed");
            }
            setCounters(state, *corpus);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("module/load/floor/" + c.name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) loadFloor(*corpus, *pixels);
            setCounters(state, *corpus);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        for (const auto &v : variants) {
            const IhlEntryPoints module = v.module;
            benchmark::RegisterBenchmark(("module/save/" + std::string(v.kind) + "/" + c.name).c_str(), [=](benchmark::State &state) {
                for (auto _ : state) {
                    if (saveFrom(&module, corpus->bitmap, out) != IHL_OK) state.SkipWithError("save failed");
                }
                setCounters(state, *corpus);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
        benchmark::RegisterBenchmark(("module/save/cores/" + c.name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) {
                if (saveFrom(&fast, corpus->bitmap, out, 0) != IHL_OK) state.SkipWithError("save failed");
            }
            setCounters(state, *corpus);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("module/save/floor/" + c.name).c_str(), [=](benchmark::State &state) {
            for (auto _ : state) saveFloor(*corpus, *fileBytes, out);
            setCounters(state, *corpus);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The targets: a load within 1.5 times its floor and a save within 2
    // times, on the generated sheets that hold runs. No load target for the
    // dither and the random sheet: a loop taking one run after another
    // costs at least a cycle a run, about twice the floor for their 124
    // million runs.
    const std::set<std::string> targeted = {"drawing", "solid", "dither", "random"};
    const std::set<std::string> loadUntargeted = {"dither", "random"};
    printf("\n%-6s %-8s %10s %10s %12s %12s %16s %12s %12s %14s\n", "", "corpus", "fast ms", "floor ms", "fast/floor", "pixelwise ms",
           "speed-up", "bands/fast", "cores/fast", "target");
    for (const char *side : {"load", "save"}) {
        for (const Corpus &c : corpora) {
            auto time = [&](const char *kind) {
                auto it = reporter.milliseconds.find(std::string("module/") + side + "/" + kind + "/" + c.name);
                return it == reporter.milliseconds.end() ? 0.0 : it->second;
            };
            const double f = time("fast"), floor = time("floor"), p = time("pixelwise");
            if (f == 0.0) continue;
            const double bands = time("bands");
            printf("%-6s %-8s %10.2f %10.2f %11.2fx %12.2f %15.2fx", side, c.name.c_str(), f, floor,
                   floor > 0 ? f / floor : 0.0, p, p / f);
            for (const double other : {bands, time("cores")}) {
                if (other > 0) {
                    printf(" %11.2fx", other / f);
                } else {
                    printf(" %12s", "");
                }
            }
            const bool load = std::string(side) == "load";
            if (targeted.count(c.name) != 0 && floor > 0 && !(load && loadUntargeted.count(c.name) != 0)) {
                const double target = load ? 1.5 : 2.0;
                printf(" %5.1fx %s", target, f / floor <= target ? "met" : "NOT MET");
            }
            printf("\n");
        }
    }
    return 0;
}
