// The family's reading targets: an A0 sheet at 400 dpi (13248 x 18720) of
// 8-bit grey (type 2), colour (28) and their adaptive run-length codings
// (29, 27), and a sheet of JPEG colour tiles (type 65 holding tiles of
// 31), each read through the host layer (its pool decoding ahead, as the
// hosts read) into an uncompressed TIFF written with libtiff and synced;
// beside it, the layer's read of the rows alone. Against, in turns: the
// floor (reading the file, writing the TIFF's bytes, fsync), and for the
// JPEG sheet libjpeg-turbo's own decode of the same tiles on one thread
// divided by the cores used. Given the converter, its own decode of each
// sheet to an uncompressed TIFF (--compression none) against the same.
// Prints the medians, the ratios and each target, met or not.
// Usage: ingrrle_family_tiff_bench WORK_FOLDER [repetitions] [cores] [ingrrle]
// (cores: the layer's threads and decode's -j, 0 or none for every core
// the process may use). The work folder is removed at the end.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "bridge/ingrrle_host.h"
#include "bridge/jpeg_tiles.h"
#include "tests/support/jpeg_tile_coder.h"
#include "tests/support/tiled_writer.h"

namespace {

constexpr int32_t A0_WIDTH = 13248, A0_HEIGHT = 18720;
constexpr int32_t JPEG_TILE_SIZE = 256;
// Rows read from the layer and written as one TIFF strip at a time.
constexpr int32_t BAND_ROWS = 64;
constexpr size_t COPY_CHUNK = 1 << 20;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A scanned photograph's look: slow gradients and a little noise, so that
// the run-length types have short repeats among longer literal runs.
struct Picture {
    int32_t samples;
    uint32_t seed;
};

int32_t pictureRow(void *user, int32_t y, uint8_t *row) {
    Picture *picture = static_cast<Picture *>(user);
    const size_t bytes = static_cast<size_t>(A0_WIDTH) * static_cast<size_t>(picture->samples);
    for (size_t i = 0; i < bytes; ++i) {
        picture->seed = picture->seed * 1103515245u + 12345u;
        const uint32_t noise = (picture->seed >> 28) & 3;
        row[i] = static_cast<uint8_t>(i / (37 * static_cast<size_t>(picture->samples)) + static_cast<size_t>(y) / 29 +
                                      (noise == 3 ? 1 : 0));
    }
    return 1;
}

bool writeSheet(const std::string &path, int32_t dataType, int32_t samples) {
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, A0_WIDTH, A0_HEIGHT);
    options.dpi = 400;
    options.dataType = dataType;
    Picture picture = {samples, 7};
    IhlError error;
    if (ihlWriteFile(path.c_str(), &options, pictureRow, &picture, &error) == IHL_OK) return true;
    fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
    return false;
}

// The JPEG sheet: a handful of distinct tiles coded by libjpeg-turbo,
// reused over the sheet (coding every tile of its own would take longer
// than the decoding measured); their full streams kept for libjpeg-turbo's
// own decode.
struct JpegSheet {
    JpegTileFormat format;
    int32_t across;
    int32_t down;
    std::vector<JpegBytes> streams;  // one per tile, row by row
};

bool writeJpegSheet(const std::string &path, JpegSheet *sheet) {
    sheet->format = {JPEG_TILE_COLOUR, JPEG_QUALITY_HALVED, JPEG_TILE_SIZE, 3};
    sheet->across = (A0_WIDTH + JPEG_TILE_SIZE - 1) / JPEG_TILE_SIZE;
    sheet->down = (A0_HEIGHT + JPEG_TILE_SIZE - 1) / JPEG_TILE_SIZE;
    std::vector<JpegBytes> distinct;
    for (uint32_t seed = 0; seed < 16; ++seed) {
        const std::vector<uint8_t> picture = jpegTestPicture(JPEG_TILE_SIZE, JPEG_TILE_SIZE, 3, seed);
        distinct.push_back(encodeJpegFrame(&sheet->format, picture.data(), static_cast<size_t>(JPEG_TILE_SIZE) * 3));
        if (distinct.back().empty()) return false;
    }
    // The writer cuts tiles from rows; the tiles' bytes are the coded ones
    // above whatever the rows hold, so one shared row of zeros serves.
    const std::vector<Bytes> rows(A0_HEIGHT, Bytes(static_cast<size_t>(A0_WIDTH) * 3, 0));
    TiledLayout layout;
    layout.tileSize = JPEG_TILE_SIZE;
    layout.fullEdgeTiles = true;
    size_t next = 0;
    const TiledFile file = writeTiledSamples(rows, A0_WIDTH, 3, JPEG_TILE_COLOUR, layout, [&](const std::vector<Bytes> &) {
        const JpegBytes &stream = distinct[(next++ * 7) % distinct.size()];
        sheet->streams.push_back(stream);
        return storedTileOf(stream);
    });
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    return static_cast<bool>(out.flush());
}

// --- ours: the layer's rows into an uncompressed TIFF ------------------------

struct TiffTarget {
    TIFF *tif;
    int fd;
};

bool openTiff(const std::string &path, const IhlInfo &info, TiffTarget *target) {
    target->tif = TIFFOpen(path.c_str(), "w");
    if (target->tif == nullptr) return false;
    TIFF *tif = target->tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(info.bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(info.samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, info.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(BAND_ROWS));
    target->fd = TIFFFileno(tif);
    return true;
}

// Seconds to read the file through the layer into the TIFF and sync it; -1
// on failure.
double decodeToTiff(const std::string &in, const std::string &out, int32_t threads) {
    const auto start = std::chrono::steady_clock::now();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(in.c_str(), &reader, &info, &error) != IHL_OK) {
        fprintf(stderr, "%s: %s\n", in.c_str(), error.message);
        return -1;
    }
    ihlSetThreads(reader, threads);
    TiffTarget target = {nullptr, -1};
    bool ok = openTiff(out, info, &target);
    std::vector<uint8_t> band(static_cast<size_t>(info.rowBytes) * BAND_ROWS);
    for (int32_t y = 0, strip = 0; ok && y < info.height; y += BAND_ROWS, ++strip) {
        const int32_t rows = std::min(BAND_ROWS, info.height - y);
        ok = ihlReadRows(reader, band.data(), rows, static_cast<size_t>(info.rowBytes), &error) == IHL_OK &&
             TIFFWriteEncodedStrip(target.tif, static_cast<uint32_t>(strip), band.data(),
                                   static_cast<tmsize_t>(info.rowBytes) * rows) >= 0;
    }
    if (!ok) fprintf(stderr, "%s: %s\n", in.c_str(), error.message);
    ihlClose(reader);
    if (target.tif != nullptr) {
        ok = ok && TIFFFlush(target.tif) == 1 && fsync(target.fd) == 0;
        TIFFClose(target.tif);
    }
    return ok ? seconds(start) : -1;
}

// Seconds to read the file's rows through the layer and drop them: the
// decode's own share, without the output.
double readOnly(const std::string &in, int32_t threads) {
    const auto start = std::chrono::steady_clock::now();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(in.c_str(), &reader, &info, &error) != IHL_OK) return -1;
    ihlSetThreads(reader, threads);
    std::vector<uint8_t> band(static_cast<size_t>(info.rowBytes) * BAND_ROWS);
    bool ok = true;
    for (int32_t y = 0; ok && y < info.height; y += BAND_ROWS)
        ok = ihlReadRows(reader, band.data(), std::min(BAND_ROWS, info.height - y), static_cast<size_t>(info.rowBytes),
                         &error) == IHL_OK;
    ihlClose(reader);
    return ok ? seconds(start) : -1;
}

extern "C" char **environ;

// Seconds the converter takes to decode the file to an uncompressed TIFF.
double converterDecode(const char *tool, const std::string &in, const std::string &out, int32_t cores) {
    const std::string jobs = std::to_string(cores);
    const char *args[] = {tool, "decode", "-q", "--compression", "none", "-j", jobs.c_str(), in.c_str(), out.c_str(),
                          nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child;
    if (posix_spawn(&child, tool, nullptr, nullptr, const_cast<char **>(args), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds(start);
}

// --- the floor: read the input, write the output's bytes, sync --------------

bool readAll(const std::string &path, std::vector<uint8_t> *chunk) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t got;
    while ((got = read(fd, chunk->data(), chunk->size())) > 0) {
    }
    close(fd);
    return got == 0;
}

double floorOf(const std::string &in, uintmax_t outBytes, const std::string &out) {
    std::vector<uint8_t> chunk(COPY_CHUNK, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    if (!readAll(in, &chunk)) return -1;
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    bool ok = true;
    for (uintmax_t left = outBytes; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uintmax_t>(left, chunk.size()));
        ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        left -= n;
    }
    ok = ok && fsync(fd) == 0;
    close(fd);
    return ok ? seconds(start) : -1;
}

// --- libjpeg-turbo's own decode of the tiles ------------------------------

struct Failure {
    jpeg_error_mgr manager;
    jmp_buf back;
};
void failed(j_common_ptr cinfo) { longjmp(reinterpret_cast<Failure *>(cinfo->err)->back, 1); }

// Every tile's full stream decoded by one decompressor on one thread, as a
// program of its own would, each frame's rows into one reused frame buffer.
double decodeStreams(const JpegSheet &sheet) {
    std::vector<uint8_t> frame(static_cast<size_t>(JPEG_TILE_SIZE) * JPEG_TILE_SIZE * 3);
    jpeg_decompress_struct cinfo;
    Failure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failed;
    const auto start = std::chrono::steady_clock::now();
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    for (const JpegBytes &stream : sheet.streams) {
        jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW line = frame.data() + static_cast<size_t>(cinfo.output_scanline) * JPEG_TILE_SIZE * 3;
            jpeg_read_scanlines(&cinfo, &line, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return seconds(start);
}

// --- the report ----------------------------------------------------------

struct Target {
    char line[200];
};
std::vector<Target> targets;

void noteTarget(const char *label, double ours, double baseline, double limit) {
    const double ratio = baseline > 0 ? ours / baseline : 0;
    Target target;
    snprintf(target.line, sizeof target.line, "%-50s %7.3f / %7.3f = %5.2f  (at most %.1f: %s)", label, ours,
             baseline, ratio, limit, ratio <= limit ? "met" : "NOT MET");
    targets.push_back(target);
}

int32_t coresOfProcess() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
}

struct Sheet {
    const char *label;
    const char *file;
    int32_t dataType;  // 0: the JPEG sheet
    int32_t samples;
    double limit;      // against the floor
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: ingrrle_family_tiff_bench WORK_FOLDER [repetitions] [cores] [ingrrle]\n");
        return 2;
    }
    const char *tool = argc > 4 ? argv[4] : nullptr;
    const std::string work = argv[1];
    const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
    int32_t cores = argc > 3 ? atoi(argv[3]) : 0;
    if (repetitions < 1 || cores < 0) {
        fprintf(stderr, "usage: ingrrle_family_tiff_bench WORK_FOLDER [repetitions >= 1] [cores >= 0]\n");
        return 2;
    }
    if (cores == 0) cores = coresOfProcess();
    std::filesystem::create_directories(work);

    const Sheet sheets[] = {
        {"grey (type 2)", "grey.cot", 2, 1, 1.5},
        {"colour (type 28)", "colour.cot", 28, 3, 1.5},
        {"run-length grey (type 29)", "grey29.cot", 29, 1, 2.0},
        {"run-length colour (type 27)", "colour27.cot", 27, 3, 2.0},
        {"JPEG colour tiles (65 of 31)", "jpeg31.cot", 0, 3, 0},
    };
    JpegSheet jpeg;
    printf("A0 at 400 dpi (%d x %d) to uncompressed TIFF, %d cores, medians of %d runs in turns\n", A0_WIDTH,
           A0_HEIGHT, cores, repetitions);
    printf("%-30s %8s %8s %8s %8s %8s %7s\n", "sheet", "file MB", "read s", "ours s", "floor s", "TIFF MB",
           "ratio");
    int status = 0;
    for (const Sheet &sheet : sheets) {
        const std::string in = work + "/" + sheet.file, out = work + "/out.tif", floorOut = work + "/floor.tif";
        if (!(sheet.dataType != 0 ? writeSheet(in, sheet.dataType, sheet.samples) : writeJpegSheet(in, &jpeg))) {
            status = 1;
            continue;
        }
        std::vector<double> ours, floors, libjpeg, reads, decodes, decodeFloors;
        const std::string decoded = work + "/decoded.tif";
        for (int r = 0; r < repetitions; ++r) {
            ours.push_back(decodeToTiff(in, out, cores));
            floors.push_back(floorOf(in, std::filesystem::file_size(out), floorOut));
            reads.push_back(readOnly(in, cores));
            if (sheet.dataType == 0) libjpeg.push_back(decodeStreams(jpeg));
            if (tool != nullptr) {
                decodes.push_back(converterDecode(tool, in, decoded, cores));
                decodeFloors.push_back(decodes.back() < 0 ? -1
                                                          : floorOf(in, std::filesystem::file_size(decoded), floorOut));
            }
        }
        const double a = median(ours), b = median(floors);
        if (a < 0 || b < 0) {
            status = 1;
            continue;
        }
        printf("%-30s %8.1f %8.3f %8.3f %8.3f %8.1f %7.2f\n", sheet.label,
               static_cast<double>(std::filesystem::file_size(in)) / 1e6, median(reads), a, b,
               static_cast<double>(std::filesystem::file_size(out)) / 1e6, a / b);
        char label[80];
        const double d = tool != nullptr ? median(decodes) : -1, df = tool != nullptr ? median(decodeFloors) : -1;
        if (tool != nullptr && (d < 0 || df < 0)) status = 1;
        if (d >= 0 && df >= 0)
            printf("%-30s %8s %8s %8.3f %8.3f %8.1f %7.2f  (decode --compression none)\n", "", "", "", d, df,
                   static_cast<double>(std::filesystem::file_size(decoded)) / 1e6, d / df);
        if (sheet.dataType != 0) {
            snprintf(label, sizeof label, "%s / its floor", sheet.label);
            noteTarget(label, a, b, sheet.limit);
            if (d >= 0 && df >= 0) {
                snprintf(label, sizeof label, "decode, %s / its floor", sheet.label);
                noteTarget(label, d, df, sheet.limit);
            }
        } else {
            const double one = median(libjpeg);
            printf("%-30s libjpeg-turbo's decode of the %zu tiles on one thread %.3f s, / %d cores %.3f s;\n"
                   "%-30s the layer's read of the rows alone, no output, %.3f s (%.2f times that)\n",
                   "", jpeg.streams.size(), one, cores, one / cores, "", median(reads),
                   median(reads) / (one / cores));
            snprintf(label, sizeof label, "JPEG tiles / (libjpeg-turbo / %d cores)", cores);
            noteTarget(label, a, one / cores, 1.2);
            if (d >= 0) {
                snprintf(label, sizeof label, "decode, JPEG tiles / (libjpeg-turbo / %d)", cores);
                noteTarget(label, d, one / cores, 1.2);
            }
        }
        std::filesystem::remove(in);
    }
    std::filesystem::remove_all(work);
    printf("\ntargets (ours / baseline = ratio):\n");
    for (const Target &target : targets) printf("  %s\n", target.line);
    return status;
}
