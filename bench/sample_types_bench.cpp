// The types the layer decodes itself: an A0 sheet at 400 dpi (13248 x
// 18720) of 8-bit grey (type 2), colour (28), adaptive run-length grey and
// colour (29, 27), and grey in 256-pixel tiles, each read through the host
// layer into an image in memory, against reading the file's bytes alone
// (the floor, with the file in the page cache as the layer sees it too);
// median of several runs. The layer's own share: the ratio less one.
// Usage: ingrrle_sample_types_bench [work folder] [repetitions]
// The work folder is removed at the end.
#include <fcntl.h>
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

#include "bridge/ingrrle_host.h"
#include "tests/support/tiled_writer.h"

namespace {

constexpr int32_t A0_WIDTH = 13248, A0_HEIGHT = 18720;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. With an even count the upper of the
// two middle values comes back: index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A scanned photograph's look: slow gradients and a little noise, so that
// the run-length types have short repeats among longer literal runs.
Bytes pictureRow(int32_t y, size_t samples, uint32_t *seed) {
    // The seed belongs to the caller and runs on from row to row, so a sheet's noise depends on
    // its rows being made in order from the first.
    Bytes row(static_cast<size_t>(A0_WIDTH) * samples);
    for (size_t i = 0; i < row.size(); ++i) {
        *seed = *seed * 1103515245u + 12345u;
        // Two bits from the upper part of the state, since the low bits of such a generator repeat
        // after short periods. The value 3, about one sample in four, lifts the sample by one.
        const uint32_t noise = (*seed >> 28) & 3;
        // The grey level climbs by one every 37 pixels across and every 29 rows down, and wraps
        // past 255. In grey, sample 74 of row 58 is 2 + 2 = 4, or 5 with noise. Dividing by
        // samples too keeps all samples of a pixel on the same step.
        row[i] = static_cast<uint8_t>(i / (37 * samples) + static_cast<size_t>(y) / 29 + (noise == 3 ? 1 : 0));
    }
    return row;
}

// Atoms of a run of bytes: repeats of three and more, literals between.
void putAtoms(const Bytes &bytes, Bytes *out) {
    for (size_t i = 0; i < bytes.size();) {
        size_t same = 1;
        while (i + same < bytes.size() && same < 128 && bytes[i + same] == bytes[i]) ++same;
        if (same >= 3) {
            // A repeat's count is stored negated as a signed byte, then the value once: five equal
            // bytes give 0xFB. The cap of 128 above is the largest count that still fits, as 0x80.
            out->push_back(static_cast<uint8_t>(-static_cast<int>(same)));
            out->push_back(bytes[i]);
            i += same;
            continue;
        }
        // A literal's count must stay positive as a signed byte, hence at most 127. It ends where
        // three equal bytes begin, which the next pass codes as a repeat: 1 2 2 2 2 becomes 01 01,
        // FC 02. The first byte cannot start such a triple here, so n is at least 1 and the loop
        // moves on.
        size_t n = 0;
        while (i + n < bytes.size() && n < 127) {
            if (i + n + 2 < bytes.size() && bytes[i + n] == bytes[i + n + 1] && bytes[i + n] == bytes[i + n + 2]) break;
            ++n;
        }
        out->push_back(static_cast<uint8_t>(n));
        out->insert(out->end(), bytes.begin() + i, bytes.begin() + i + n);
        i += n;
    }
}

Bytes header(int32_t dataType) {
    Bytes h(1024, 0);
    h[0] = 0x08;
    h[1] = 0x09;
    h[2] = 0xfe;
    h[3] = 0x01;
    h[4] = static_cast<uint8_t>(dataType);
    for (int i = 0; i < 4; ++i) {
        // Width and height go in as four bytes each, lowest first: 13248 is C0 33 00 00 and 18720
        // is 20 49 00 00.
        h[184 + i] = static_cast<uint8_t>(A0_WIDTH >> (8 * i));
        h[188 + i] = static_cast<uint8_t>(A0_HEIGHT >> (8 * i));
    }
    h[194] = 4;
    h[511] = 3;
    return h;
}

void writeStrips(const std::string &path, int32_t dataType) {
    std::ofstream out(path, std::ios::binary);
    const Bytes h = header(dataType);
    out.write(reinterpret_cast<const char *>(h.data()), static_cast<std::streamsize>(h.size()));
    const size_t samples = dataType == 28 || dataType == 27 ? 3 : 1;
    // The same start as in writeGreyTiles, so that both files hold the same grey picture; main's
    // comparison of tiles with strips rests on it.
    uint32_t seed = 7;
    for (int32_t y = 0; y < A0_HEIGHT; ++y) {
        Bytes row = pictureRow(y, samples, &seed);
        if (dataType == 27 || dataType == 29) {
            // The run-length types take a row plane by plane: all first samples, then all second,
            // then all third. In colour, sample 2 of pixel 1 moves from row[5] to planes[26497].
            Bytes planes(row.size());
            for (size_t s = 0; s < samples; ++s)
                for (int32_t x = 0; x < A0_WIDTH; ++x) planes[s * A0_WIDTH + x] = row[x * samples + s];
            Bytes atoms;
            putAtoms(planes, &atoms);
            // With the atoms swapped into row, the one write below serves plain and run-length
            // types alike.
            row.swap(atoms);
        }
        out.write(reinterpret_cast<const char *>(row.data()), static_cast<std::streamsize>(row.size()));
    }
}

void writeGreyTiles(const std::string &path) {
    // The tiled writer is handed the whole sheet at once, so all rows, about 248 MB, are in memory
    // before the file is written.
    std::vector<Bytes> rows;
    uint32_t seed = 7;
    for (int32_t y = 0; y < A0_HEIGHT; ++y) rows.push_back(pictureRow(y, 1, &seed));
    TiledLayout layout;
    layout.tileSize = 256;
    const TiledFile file = writeTiledSamples(rows, A0_WIDTH, 1, 2, layout, [](const std::vector<Bytes> &tile) {
        Bytes joined;
        for (const Bytes &row : tile) joined.insert(joined.end(), row.begin(), row.end());
        return joined;
    });
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
}

// Times opening, reading to the end in 1 MiB pieces and closing, with the bytes dropped. readRows
// likewise counts its opening and closing.
double readBytes(const std::string &path) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    return seconds(start);
}

// readRows sets rowBytes and sizes bytes before any row arrives; putRow relies on both and checks
// neither.
struct Image {
    std::vector<uint8_t> bytes;
    size_t rowBytes = 0;
};

int32_t putRow(void *user, int32_t rowIndex, const uint8_t *row) {
    Image *image = static_cast<Image *>(user);
    memcpy(image->bytes.data() + static_cast<size_t>(rowIndex) * image->rowBytes, row, image->rowBytes);
    return 1;
}

// Gives the seconds taken, or -1 once the error is printed.
double readRows(const std::string &path, Image *image) {
    const auto start = std::chrono::steady_clock::now();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    if (ihlOpenFile(path.c_str(), &reader, &info, &error) != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return -1;
    }
    image->rowBytes = static_cast<size_t>(info.rowBytes);
    // Only the first repetition of a case allocates here; later ones find the image at its size
    // already.
    image->bytes.resize(image->rowBytes * static_cast<size_t>(info.height));
    const int32_t result = ihlReadAll(reader, putRow, image, &error);
    // Closed before the result is looked at, so that a failed read releases the reader too.
    ihlClose(reader);
    if (result != IHL_OK) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return -1;
    }
    return seconds(start);
}

}  // namespace

int main(int argc, char **argv) {
    const std::filesystem::path work = argc > 1 ? argv[1] : "sample_types_bench_work";
    const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
    std::filesystem::create_directories(work);
    // The order matters: type 2 in strips must come before the tiled case, which is compared with
    // the picture it leaves in reference.
    const struct {
        const char *name;
        int32_t dataType;
        bool tiled;
    } cases[] = {
        {"type 2, 8-bit grey", 2, false},     {"type 28, colour", 28, false},
        {"type 29, run-length grey", 29, false}, {"type 27, run-length colour", 27, false},
        {"type 2 in 256-pixel tiles", 2, true},
    };
    printf("A0 at 400 dpi, %d x %d pixels, read into memory, median of %d (file in the page cache)\n", A0_WIDTH,
           A0_HEIGHT, repetitions);
    int status = 0;
    Image reference;
    for (const auto &c : cases) {
        const std::string path = (work / "sheet.cot").string();
        if (c.tiled) {
            writeGreyTiles(path);
        } else {
            writeStrips(path, c.dataType);
        }
        std::vector<double> floors, reads;
        Image image;
        for (int i = 0; i < repetitions; ++i) {
            floors.push_back(readBytes(path));
            reads.push_back(readRows(path, &image));
            // A failed read marks the run as failed, but the remaining repetitions and cases still
            // go ahead.
            if (reads.back() < 0) status = 1;
        }
        // Each picture is the same in strips and tiles, and in both codings.
        if (c.dataType == 2 && !c.tiled) reference = image;
        if (c.tiled && image.bytes != reference.bytes) {
            fprintf(stderr, "the tiled sheet reads unlike its strips\n");
            status = 1;
        }
        const double floorSeconds = median(floors), readSeconds = median(reads);
        printf("  %-28s %10llu bytes  bytes %7.1f ms  rows %7.1f ms  ratio %5.2f\n", c.name,
               static_cast<unsigned long long>(std::filesystem::file_size(path)), floorSeconds * 1e3,
               readSeconds * 1e3, readSeconds / floorSeconds);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(work);
    return status;
}
