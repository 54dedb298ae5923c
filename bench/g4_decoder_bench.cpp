// The host layer's Group 4 decoder against libtiff's on the same data, one
// core each: A0 sheets (13248 x 18720) coded as one stream by our encoder,
// as a type-24 file holds them, decoded into an image in memory. libtiff
// reads the stream as a one-strip TIFF in memory (TIFFReadEncodedStrip), so
// that neither side reads a file. Target: the drawing in at most half of
// libtiff's time.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <map>
#include <string>
#include <vector>

#include "bridge/g4_decoder.h"
#include "converter/codecs/codecs.h"
#include "examples/drawings.h"

namespace {

// Builds three synthetic sheets, keeps each as a bitmap, a coded stream and an in-memory TIFF
// around that stream, then times both decoders on them with Google Benchmark. Coding and wrapping
// finish before the first run, so the timed loops hold only decoding. Each decoder's image is
// compared with the source bitmap, and a difference turns the run into an error. A reporter
// collects times by benchmark name, and main looks them up afterwards for the ratio table.
enum { SHEET_WIDTH = 13248, SHEET_HEIGHT = 18720 };

struct Sheet {
    std::string name;
    Bitmap bitmap;
    std::vector<uint8_t> coded;  // one stream, most significant bit first
    std::vector<uint8_t> tiff;   // the stream as a one-strip TIFF
};

int appendCoded(void *context, uint32_t, const uint8_t *data, size_t size) {
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}

// An empty result stands for failure; main tests for it before the sheet is kept.
std::vector<uint8_t> encode(const Bitmap &b) {
    WorkerPool *pool = workerPoolCreate(0);
    std::vector<uint8_t> out;
    G4Options options = {b.width, b.height, G4_DEFAULT_ROWS, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    g4EncoderCreate(pool, &options, appendCoded, &out, &encoder);
    for (int32_t y = 0; y < b.height; ++y) g4EncoderPutRow(encoder, b.row(y));
    const bool ok = g4EncoderFinish(encoder) == CODEC_OK;
    g4EncoderDestroy(encoder);
    workerPoolDestroy(pool);
    return ok ? out : std::vector<uint8_t>();
}

// ---- a TIFF in memory ------------------------------------------------------

struct MemoryFile {
    std::vector<uint8_t> *bytes;
    toff_t at;
};

tmsize_t memoryRead(thandle_t h, void *buffer, tmsize_t size) {
    MemoryFile *f = static_cast<MemoryFile *>(h);
    // A position at or past the end leaves 0 bytes, and a read across the end is cut short: with
    // 10 bytes held, position 8 and size 4, n is 2.
    const toff_t left = f->at < f->bytes->size() ? f->bytes->size() - f->at : 0;
    const toff_t n = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    memcpy(buffer, f->bytes->data() + f->at, n);
    f->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t h, void *buffer, tmsize_t size) {
    MemoryFile *f = static_cast<MemoryFile *>(h);
    // Grows only when the write passes the end, so libtiff can go back and overwrite header bytes
    // in place. A gap left by an earlier seek is filled with zeros by resize.
    if (f->at + static_cast<toff_t>(size) > f->bytes->size()) f->bytes->resize(f->at + static_cast<toff_t>(size));
    memcpy(f->bytes->data() + f->at, buffer, static_cast<size_t>(size));
    f->at += static_cast<toff_t>(size);
    return size;
}

toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
    MemoryFile *f = static_cast<MemoryFile *>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : f->bytes->size();
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back. The
    // vector does not grow here, only on a write.
    f->at = base + offset;
    return f->at;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<MemoryFile *>(h)->bytes->size(); }
// Returning 0 tells libtiff that no mapping is available, so it goes through memoryRead.
int memoryMap(thandle_t, void **, toff_t *) { return 0; }
void memoryUnmap(thandle_t, void *, toff_t) {}

TIFF *openMemory(MemoryFile *f, const char *mode) {
    return TIFFClientOpen("memory", mode, f, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize, memoryMap,
                          memoryUnmap);
}

std::vector<uint8_t> tiffHolding(const Sheet &s) {
    std::vector<uint8_t> bytes;
    MemoryFile f = {&bytes, 0};
    TIFF *t = openMemory(&f, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.bitmap.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.bitmap.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // One strip spans the whole height, so strip 0 is the entire stream and one read call decodes
    // the sheet.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(s.bitmap.height));
    // The raw call stores the coded bytes as they are, without running libtiff's own encoder over
    // them.
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(s.coded.data()), static_cast<tmsize_t>(s.coded.size()));
    // Closing writes the TIFF directory through memoryWrite, so the vector is complete only after
    // this call.
    TIFFClose(t);
    return bytes;
}

// ---- the two decoders ------------------------------------------------------

struct Stream {
    const std::vector<uint8_t> *bytes;
    bool given;
};

// Hands over the whole stream on the first call and 0 on later ones. The pointer refers to the
// sheet's own vector, which must stay unchanged while decoding.
int32_t giveAll(void *user, const uint8_t **bytes, size_t *count) {
    Stream *s = static_cast<Stream *>(user);
    if (s->given) return 0;
    s->given = true;
    *bytes = s->bytes->data();
    *count = s->bytes->size();
    return 1;
}

bool decodeOurs(const Sheet &s, uint8_t *image) {
    Stream stream = {&s.coded, false};
    G4Decoder d;
    memset(&d, 0, sizeof d);
    IhlError error;
    bool ok = g4DecoderStart(&d, s.bitmap.width, 0, giveAll, &stream, &error) == IHL_OK;
    for (int32_t y = 0; ok && y < s.bitmap.height; ++y) {
        // Rows are decoded in order, each placed by the bitmap's stride so that the image can be
        // compared with bits directly.
        ok = g4DecodeRow(&d, image + static_cast<size_t>(y) * s.bitmap.stride, &error) == IHL_OK;
    }
    if (!ok) fprintf(stderr, "%s: %s\n", s.name.c_str(), error.message);
    g4DecoderEnd(&d);
    return ok;
}

bool decodeLibtiff(const Sheet &s, uint8_t *image) {
    // The const_cast serves the shared callback struct; the file is opened for reading.
    MemoryFile f = {const_cast<std::vector<uint8_t> *>(&s.tiff), 0};
    TIFF *t = openMemory(&f, "rm");
    if (t == nullptr) return false;
    const tmsize_t size = static_cast<tmsize_t>(s.bitmap.bits.size());
    // A short strip counts as failure. The equality also needs bitmap rows without extra padding:
    // 13248 / 8 = 1656 bytes a row, times 18720 rows is 31000320 bytes.
    const bool ok = TIFFReadEncodedStrip(t, 0, image, size) == size;
    TIFFClose(t);
    return ok;
}

// Registered benchmarks keep pointers to these elements, so nothing may be added once registration
// has begun.
std::vector<Sheet> &sheets() {
    static std::vector<Sheet> all;
    return all;
}

void ourDecoder(benchmark::State &state, const Sheet *s) {
    std::vector<uint8_t> image(s->bitmap.bits.size());
    for (auto _ : state) {
        if (!decodeOurs(*s, image.data())) state.SkipWithError("our decoder failed");
        benchmark::DoNotOptimize(image.data());
    }
    // Compared once, outside the timed loop, so it checks the image left by the last iteration.
    if (image != s->bitmap.bits) state.SkipWithError("our decoder's rows differ from the sheet's");
    // Throughput counts coded bytes, not decoded pixels, and both decoders use the same figure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->coded.size()));
}

void libtiffDecoder(benchmark::State &state, const Sheet *s) {
    std::vector<uint8_t> image(s->bitmap.bits.size());
    for (auto _ : state) {
        if (!decodeLibtiff(*s, image.data())) state.SkipWithError("libtiff failed");
        benchmark::DoNotOptimize(image.data());
    }
    if (image != s->bitmap.bits) state.SkipWithError("libtiff's rows differ from the sheet's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->coded.size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
                medians[run.run_name.function_name] = true;
            } else if (run.run_type == Run::RT_Iteration && !medians[run.run_name.function_name]) {
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);
    for (const char *name : {"drawing", "dither", "random"}) {
        Sheet s;
        s.name = name;
        s.bitmap = makeCorpus(name, SHEET_WIDTH, SHEET_HEIGHT);
        s.coded = encode(s.bitmap);
        if (s.coded.empty()) {
            fprintf(stderr, "cannot code the %s sheet\n", name);
            return 1;
        }
        sheets().push_back(std::move(s));
    }
    // A second loop, because the vector must have stopped growing before &s is handed out.
    for (Sheet &s : sheets()) {
        s.tiff = tiffHolding(s);
        benchmark::RegisterBenchmark(("ours/" + s.name).c_str(), ourDecoder, &s)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("libtiff/" + s.name).c_str(), libtiffDecoder, &s)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%-8s %10s %10s %12s %8s  %s\n", "sheet", "coded B", "ours ms", "libtiff ms", "ratio", "target");
    for (const Sheet &s : sheets()) {
        // The key must equal the registered name. A benchmark that was filtered out or failed has
        // no entry, so operator[] yields 0 and the row is skipped below.
        const double ours = reporter.seconds["ours/" + s.name];
        const double theirs = reporter.seconds["libtiff/" + s.name];
        if (ours <= 0 || theirs <= 0) continue;
        // Below 1 means ours is faster: 40 ms against 100 ms prints 0.40x, which meets the
        // drawing's 0.5x.
        printf("%-8s %10zu %10.1f %12.1f %7.2fx", s.name.c_str(), s.coded.size(), ours, theirs, ours / theirs);
        if (s.name == "drawing") printf("  0.5x %s", ours / theirs <= 0.5 ? "met" : "NOT MET");
        printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
