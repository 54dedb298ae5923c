// Measures the parallel codecs on the A0 test sheets and writes the sheets
// for the conversion benchmark (scripts/bench).
//   codecs_bench sheets DIR            DIR/{drawing,dither,random}.pbm, the same
//                                      as uncompressed one-strip TIFFs
//   codecs_bench codecs DIR [WORKERS]  codec timings: libtiff's Group 4 and
//                                      ours, zlib and libdeflate per block, and
//                                      our PNG
//   codecs_bench g4 FILE.pbm [WORKERS] our Group 4 strips of a P4 file on
//                                      one worker and on WORKERS: seconds,
//                                      bytes and a hash of the coded bytes
//   codecs_bench group4 FILE.pbm OUT.cit OUT.tif [TILED.cit]
//                                      our one Group 4 stream of a P4 file as
//                                      a type-24 file (least significant bit
//                                      first) and as a one-strip TIFF: the
//                                      same data for the readers compared;
//                                      and the image in 1024-pixel tiles of
//                                      type 24, edge tiles cropped
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/codecs/codecs.h"
#include "examples/drawings.h"
#include "module/format/raster_format.h"
#include "tests/support/tiled_writer.h"

namespace {

// CLOCK_MONOTONIC does not jump when the system time is set, so the difference of two calls is a
// duration. One value alone means nothing.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The bits go out in one write, so the bitmap's stride must be exactly the width rounded up to
// whole bytes, as P4 rows are. Any wider stride would shift each row after the first. A set bit is
// black in P4.
bool writePbm(const std::string &path, const Bitmap &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fprintf(f, "P4\n%d %d\n", b.width, b.height);
    const bool ok = fwrite(b.bits.data(), 1, b.bits.size(), f) == b.bits.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may reach the disk only here.
    return fclose(f) == 0 && ok;
}

// Hands back an open TIFF with its tags set and no pixel data yet. The caller writes the strips
// and must call TIFFClose. MINISWHITE makes a 0 bit white, the same sense as the P4 files, so rows
// go in without being inverted.
TIFF *openBilevel(const std::string &path, const Bitmap &b, uint16_t compression, uint32_t rowsPerStrip) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return tif;
}

// Rows per strip is set to the full height, which puts the whole sheet in one strip. Rows have to
// be written in order from the top, and the first one that fails ends the loop.
bool writeTiffScanlines(const std::string &path, const Bitmap &b, uint16_t compression) {
    TIFF *tif = openBilevel(path, b, compression, static_cast<uint32_t>(b.height));
    if (tif == nullptr) return false;
    std::vector<uint8_t> row(b.stride);
    bool ok = true;
    for (int32_t y = 0; y < b.height && ok; ++y) {
        // TIFFWriteScanline takes a non-const buffer and may alter it, so it gets a copy and the
        // bitmap stays as it was for the next run.
        memcpy(row.data(), b.row(y), b.stride);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// What a codec's output sink gathers. It starts afresh for each run, and the sinks receive it as
// their context pointer.
struct Counted {
    size_t bytes = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the bytes in order
};

// Sink that counts and hashes. The hash carries on from call to call, so it depends on the bytes
// and their order but not on how the codec splits them into calls. The same stream in 2 pieces or
// in 200 gives the same value.
int countBytes(void *context, uint32_t, const uint8_t *data, size_t size) {
    Counted *counted = static_cast<Counted *>(context);
    counted->bytes += size;
    for (size_t i = 0; i < size; ++i) counted->hash = (counted->hash ^ data[i]) * 1099511628211ull;
    return 0;
}

// Hashing is left out of the time: the sink only counts while timed.
int countOnly(void *context, uint32_t, const uint8_t *, size_t size) {
    static_cast<Counted *>(context)->bytes += size;
    return 0;
}

// Times one whole encode, from creating the encoder to destroying it. The pool belongs to the
// caller, so starting its workers is not in the time. Passing a hash pointer selects the hashing
// sink and makes the run slower; leave it null when the returned seconds matter.
double ourG4(const Bitmap &b, WorkerPool *pool, G4Layout layout, size_t *bytes, uint64_t *hash = nullptr) {
    const double start = now();
    Counted counted;
    G4Options options = {b.width, b.height, G4_DEFAULT_ROWS, layout};
    G4Encoder *encoder = nullptr;
    g4EncoderCreate(pool, &options, hash != nullptr ? countBytes : countOnly, &counted, &encoder);
    for (int32_t y = 0; y < b.height; ++y) g4EncoderPutRow(encoder, b.row(y));
    g4EncoderFinish(encoder);
    g4EncoderDestroy(encoder);
    *bytes = counted.bytes;
    if (hash != nullptr) *hash = counted.hash;
    return now() - start;
}

// Times one whole PNG from creating the writer to destroying it, on a pool the caller keeps. The
// rows are handed over just as the bitmap holds them.
double ourPng(const Bitmap &b, WorkerPool *pool, int level, size_t *bytes) {
    const double start = now();
    Counted counted;
    PngOptions options = {b.width, b.height, 0, level};
    PngBilevelWriter *writer = nullptr;
    pngBilevelCreate(pool, &options, countBytes, &counted, &writer);
    for (int32_t y = 0; y < b.height; ++y) pngBilevelPutRow(writer, b.row(y));
    pngBilevelFinish(writer);
    pngBilevelDestroy(writer);
    *bytes = counted.bytes;
    return now() - start;
}

// The PNG's filtered stream: filter byte 0, the row with 0 = black.
std::vector<uint8_t> filteredStream(const Bitmap &b) {
    std::vector<uint8_t> s;
    // One filter byte is added per row: a row of 24 bytes takes 25 in the stream.
    s.reserve((b.stride + 1) * static_cast<size_t>(b.height));
    for (int32_t y = 0; y < b.height; ++y) {
        s.push_back(0);
        for (size_t i = 0; i < b.stride; ++i) s.push_back(static_cast<uint8_t>(~b.row(y)[i]));
    }
    return s;
}

// One core, block after block, as one worker would do them.
double zlibBlocks(const std::vector<uint8_t> &s, size_t block, int level, size_t *bytes) {
    const double start = now();
    z_stream z;
    // Zeroed allocator fields make zlib use its own malloc and free.
    memset(&z, 0, sizeof z);
    // Negative window bits ask for raw deflate with no zlib header or checksum, with a window of
    // 2^15 = 32768 bytes.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is for one full block, with some room on top for the flush marker. The buffer is
    // used again for each block, as only the sizes are kept.
    std::vector<uint8_t> out(deflateBound(&z, block) + 64);
    *bytes = 0;
    for (size_t at = 0; at < s.size(); at += block) {
        const size_t n = std::min(block, s.size() - at);
        // Reset drops the history but keeps the level and the allocated memory, so each block is
        // compressed on its own, as a separate worker would.
        deflateReset(&z);
        // The dictionary is the 32768 bytes just before the block, which requires block to be at
        // least that large. With 100000 bytes in blocks of 40000, the blocks start at 0, 40000 and
        // 80000, and the dictionaries of the last two start at 7232 and 47232. The first block has
        // nothing before it.
        if (at > 0) deflateSetDictionary(&z, s.data() + at - 32768, 32768);
        z.next_in = const_cast<Bytef *>(s.data() + at);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // A sync flush ends a block on a byte boundary without marking the stream as ended, so the
        // pieces could be joined end to end. Only the last block gets Z_FINISH.
        deflate(&z, at + n == s.size() ? Z_FINISH : Z_SYNC_FLUSH);
        *bytes += out.size() - z.avail_out;
    }
    deflateEnd(&z);
    return now() - start;
}

// libdeflate per block on one core, each block a whole stream of its own:
// what the PNG writer's workers do before they join the blocks, the joining
// left out. zlib's blocks above start from the 32 KB before them, as the
// writer's did before: the size that takes back.
double libdeflateBlocks(const std::vector<uint8_t> &s, size_t block, int level, size_t *bytes) {
    const double start = now();
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    // Sized once for a full block, so the last, shorter one fits as well.
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, block));
    *bytes = 0;
    for (size_t at = 0; at < s.size(); at += block) {
        const size_t n = std::min(block, s.size() - at);
        *bytes += libdeflate_deflate_compress(c, s.data() + at, n, out.data(), out.size());
    }
    libdeflate_free_compressor(c);
    return now() - start;
}

// Calls run `repeats` times and returns the middle of the seconds it gave back; repeats must be at
// least 1. Whatever run stores through its captures is left as the last call set it, which is how
// the callers below get their byte counts.
template <typename F>
double median(F run, int repeats = 3) {
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) t.push_back(run());
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Stops at the first sheet that cannot be written; those written before it stay in the folder.
int sheets(const std::string &dir) {
    for (const char *name : {"drawing", "dither", "random"}) {
        const Bitmap b = makeCorpus(name);
        if (!writePbm(dir + "/" + name + ".pbm", b) ||
            !writeTiffScanlines(dir + "/" + name + "_raw.tif", b, COMPRESSION_NONE)) {
            fprintf(stderr, "cannot write the %s sheet in %s\n", name, dir.c_str());
            return 1;
        }
    }
    return 0;
}

// Runs each sheet through the codecs on the same two pools, so thread start-up is paid once and
// outside the timings. The printed worker count is asked of the pool, since the argument may be 0
// when none was given.
int codecs(const std::string &dir, int workers) {
    WorkerPool *one = workerPoolCreate(1);
    WorkerPool *many = workerPoolCreate(workers);
    printf("A0 sheets %d x %d, %d workers; seconds (median of 3) and bytes\n", A0_WIDTH, A0_HEIGHT,
           workerPoolSize(many));
    for (const char *name : {"drawing", "dither", "random"}) {
        const Bitmap b = makeCorpus(name);
        const std::string scratch = dir + "/codec_bench.tif";
        // The libtiff time includes writing the scratch file, while our encoders hand their bytes
        // to a sink in memory.
        const double tiff = median([&] { const double s = now(); writeTiffScanlines(scratch, b, COMPRESSION_CCITTFAX4); return now() - s; });
        // This is the size of the whole file, so TIFF's header and directory are counted with the
        // strip; our byte counts are of coded data only.
        const long tiffBytes = [&] { FILE *f = fopen(scratch.c_str(), "rb"); fseek(f, 0, SEEK_END); long n = ftell(f); fclose(f); return n; }();
        remove(scratch.c_str());
        size_t bytes1 = 0, bytesN = 0, bytesC = 0;
        const double g1 = median([&] { return ourG4(b, one, G4_STRIPS, &bytes1); });
        const double gN = median([&] { return ourG4(b, many, G4_STRIPS, &bytesN); });
        const double gC = median([&] { return ourG4(b, many, G4_CONTINUOUS, &bytesC); });
        printf("%-8s G4  libtiff 1 strip %.3f s %ld B | ours 1 worker %.3f s %zu B | ours %d workers strips %.3f s %zu B, continuous %.3f s %zu B\n",
               name, tiff, tiffBytes, g1, bytes1, workerPoolSize(many), gN, bytesN, gC, bytesC);

        // Built once per sheet and outside the timings: the per-block figures cover compression
        // only, while the PNG writer starts from the bitmap's rows.
        const std::vector<uint8_t> s = filteredStream(b);
        for (int level : {1, 3, 6, 9}) {
            size_t zb = 0, pb = 0;
            const double zt = median([&] { return zlibBlocks(s, DEFLATE_DEFAULT_BLOCK, level, &zb); });
            const double pt = median([&] { return ourPng(b, many, level, &pb); });
            printf("%-8s zlib level %d: per block on one core %.3f s %zu B | PNG on %d workers %.3f s %zu B\n", name, level,
                   zt, zb, workerPoolSize(many), pt, pb);
        }
        // libdeflate's levels go up to 12, where zlib's stop at 9.
        for (int level : {1, 6, 9, 12}) {
            size_t lb = 0;
            const double lt = median([&] { return libdeflateBlocks(s, DEFLATE_DEFAULT_BLOCK, level, &lb); });
            printf("%-8s libdeflate level %2d: per block on one core %.3f s %zu B (no dictionary)\n", name,
                   level, lt, lb);
        }
    }
    workerPoolDestroy(one);
    workerPoolDestroy(many);
    return 0;
}

// Reads only plain headers: fscanf skips white space but not # comments, so a file that has them
// is refused. On failure the bitmap may already be resized or partly filled, and must not be used.
bool readPbm(const std::string &path, Bitmap *b) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    int width = 0, height = 0;
    // The fgetc takes exactly the one white-space byte that ends the header. A space at the end of
    // the format would instead skip every such byte, and pixel bytes such as 0x20 or 0x0A would be
    // lost.
    const bool header = fscanf(f, "P4 %d %d", &width, &height) == 2 && fgetc(f) != EOF && width > 0 && height > 0;
    if (header) {
        b->width = width;
        b->height = height;
        // Rounded up to whole bytes: 189 pixels give (189 + 7) / 8 = 24.
        b->stride = (static_cast<size_t>(width) + 7) / 8;
        b->bits.resize(b->stride * static_cast<size_t>(height));
    }
    const bool ok = header && fread(b->bits.data(), 1, b->bits.size(), f) == b->bits.size();
    fclose(f);
    return ok;
}

int g4File(const std::string &path, int workers) {
    Bitmap b;
    if (!readPbm(path, &b)) {
        fprintf(stderr, "cannot read %s as a P4 file\n", path.c_str());
        return 1;
    }
    WorkerPool *one = workerPoolCreate(1);
    WorkerPool *many = workerPoolCreate(workers);
    size_t bytes = 0;
    uint64_t hash = 0;
    // An untimed run for the hash, so that the timed ones below can use the sink that only counts.
    // The hash printed is therefore that of the one-worker strips, while the byte count is left by
    // the last run on many workers.
    ourG4(b, one, G4_STRIPS, &bytes, &hash);
    const double t1 = median([&] { return ourG4(b, one, G4_STRIPS, &bytes); }, 5);
    const double tN = median([&] { return ourG4(b, many, G4_STRIPS, &bytes); }, 5);
    printf("%s %d x %d: G4 strips 1 worker %.3f s, %d workers %.3f s, %zu B, hash %016llx\n", path.c_str(), b.width,
           b.height, t1, workerPoolSize(many), tN, bytes, static_cast<unsigned long long>(hash));
    workerPoolDestroy(one);
    workerPoolDestroy(many);
    return 0;
}

// Sink that appends each piece in the order it arrives to a vector the caller owns; it does not
// clear what the vector held.
int collectBytes(void *context, uint32_t, const uint8_t *data, size_t size) {
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}

// The type-24 file: the header our files have, retyped, and the stream in
// the bit order type 24 stores.
bool writeGroup4File(const std::string &path, const Bitmap &b, std::vector<uint8_t> stream) {
    uint8_t header[WRITTEN_HEADER_SIZE];
    buildHeader(header, static_cast<uint32_t>(b.width), static_cast<uint32_t>(b.height));
    storeLe16(HEADER_FIELD(header, dataTypeCode), 24);
    // The stream is a parameter by value, so this reverses a private copy. The caller's stays most
    // significant bit first, as the TIFF written after it needs.
    reverseBitOrder(stream.data(), stream.size());
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(header, 1, sizeof header, f) == sizeof header &&
                    fwrite(stream.data(), 1, stream.size(), f) == stream.size();
    return fclose(f) == 0 && ok;
}

bool writeGroup4Tiff(const std::string &path, const Bitmap &b, std::vector<uint8_t> stream) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(b.height));
    // A raw strip is stored as given, without passing through libtiff's encoder. No fill order tag
    // is set, which leaves TIFF's default of most significant bit first, the order codeStream
    // produces.
    const bool ok = TIFFWriteRawStrip(tif, 0, stream.data(), static_cast<tmsize_t>(stream.size())) ==
                    static_cast<tmsize_t>(stream.size());
    TIFFClose(tif);
    return ok;
}

// One Group 4 stream of rows, most significant bit first.
bool codeStream(WorkerPool *pool, const Bitmap &b, std::vector<uint8_t> *stream) {
    // The continuous layout gives one stream for the whole image instead of separate strips. The
    // output is appended, so the vector should come in empty. Rows stop at the first error,
    // finishing is tried only if all were taken, and the encoder is destroyed either way.
    G4Options options = {b.width, b.height, G4_DEFAULT_ROWS, G4_CONTINUOUS};
    G4Encoder *encoder = nullptr;
    bool ok = g4EncoderCreate(pool, &options, collectBytes, stream, &encoder) == CODEC_OK;
    for (int32_t y = 0; ok && y < b.height; ++y) ok = g4EncoderPutRow(encoder, b.row(y)) == CODEC_OK;
    ok = ok && g4EncoderFinish(encoder) == CODEC_OK;
    g4EncoderDestroy(encoder);
    return ok;
}

// The image in tiles of type 24, each its own stream as type 24 stores it.
bool writeGroup4Tiles(const std::string &path, const Bitmap &b, WorkerPool *pool) {
    // The tile writer works on samples, so the packed bits are first spread to one byte per pixel,
    // 0 or 1. Pixel 10 of a row is in byte 1, shifted down by 7 - 2 = 5. This takes eight times
    // the bitmap's memory.
    std::vector<Bytes> pixels(static_cast<size_t>(b.height), Bytes(static_cast<size_t>(b.width)));
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) pixels[y][x] = (b.row(y)[x / 8] >> (7 - x % 8)) & 1;
    TiledLayout layout;
    layout.tileSize = 1024;
    bool ok = true;
    const TiledFile file = writeTiledSamples(pixels, static_cast<uint32_t>(b.width), 1, 24, layout,
                                             [&](const std::vector<Bytes> &tile) {
        // Each tile is packed back into a bitmap of its own. Its size comes from the samples
        // received, not from tileSize, because tiles at the right and bottom edges are cropped.
        Bitmap t;
        t.width = static_cast<int32_t>(tile[0].size());
        t.height = static_cast<int32_t>(tile.size());
        t.stride = (tile[0].size() + 7) / 8;
        t.bits.assign(t.stride * tile.size(), 0);
        // The reverse of the unpacking above: pixel 10 sets 0x80 >> 2 = 0x20 in byte 1. Only set
        // pixels are written, which relies on the bits having been cleared.
        for (size_t y = 0; y < tile.size(); ++y)
            for (size_t x = 0; x < tile[y].size(); ++x)
                if (tile[y][x]) t.bits[y * t.stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        std::vector<uint8_t> stream;
        // The callback can only return bytes, so a failure is kept in the captured ok. Later tiles
        // are then not coded, and the file's bytes are not written.
        ok = ok && codeStream(pool, t, &stream);
        reverseBitOrder(stream.data(), stream.size());
        return Bytes(stream.begin(), stream.end());
    });
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    ok = ok && fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    return fclose(f) == 0 && ok;
}

int group4Files(const std::string &pbm, const std::string &cit, const std::string &tif, const char *tiled) {
    Bitmap b;
    if (!readPbm(pbm, &b)) {
        fprintf(stderr, "cannot read %s as a P4 file\n", pbm.c_str());
        return 1;
    }
    WorkerPool *pool = workerPoolCreate(0);
    std::vector<uint8_t> stream;
    // The stream is coded once and both files get a copy of it, so readers compared on them decode
    // the same data. Each step runs only if the one before it succeeded.
    bool ok = codeStream(pool, b, &stream) && writeGroup4File(cit, b, stream) && writeGroup4Tiff(tif, b, stream);
    if (ok && tiled != nullptr) ok = writeGroup4Tiles(tiled, b, pool);
    workerPoolDestroy(pool);
    if (!ok) fprintf(stderr, "cannot write the Group 4 files of %s\n", pbm.c_str());
    return ok ? 0 : 1;
}

}  // namespace

// A mode given too few arguments falls through to the usage text and exit code 2; 1 means that the
// work itself failed. A worker count left out is passed on as 0.
int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "sheets") == 0) return sheets(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "codecs") == 0) return codecs(argv[2], argc >= 4 ? atoi(argv[3]) : 0);
    if (argc >= 3 && strcmp(argv[1], "g4") == 0) return g4File(argv[2], argc >= 4 ? atoi(argv[3]) : 0);
    if (argc >= 5 && strcmp(argv[1], "group4") == 0) return group4Files(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
    fprintf(stderr, "usage: codecs_bench sheets DIR | codecs DIR [WORKERS] | g4 FILE.pbm [WORKERS] | group4 FILE.pbm "
                    "OUT.cit OUT.tif [TILED.cit]\n");
    return 2;
}
