// The types the layer decodes itself, through its public calls: the real
// samples at GDAL's checksums, and files made here of every layout (odd
// widths, every sample size, colour tables of both kinds), read by path,
// stream and descriptor, and refused when their headers lie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "module/interface/ingrrle.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path samplePath(const char *name) { return fs::path(INGRRLE_SAMPLES_DIR) / name; }

#define SKIP_WITHOUT_SAMPLE(path) \
    if (!fs::exists(path)) GTEST_SKIP() << "sample " << (path) << " not found: the samples folder is absent"

Bytes readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// GDAL's checksum of one band (GDALChecksumImage): every value, as a 32-bit
// integer (floats rounded half up, NaN and infinities the most negative),
// taken modulo the next of eleven primes, summed in 16 bits.
struct Checksum {
    int32_t sum = 0;
    int prime = 0;
    void add(double value) {
        static const int32_t primes[11] = {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};
        int32_t v;
        if (!std::isfinite(value)) {
            v = INT32_MIN;
        } else {
            const double rounded = floor(value + 0.5);
            v = rounded < -2147483647.0 ? -2147483647 : rounded > 2147483647.0 ? 2147483647 : static_cast<int32_t>(rounded);
        }
        sum = (sum + v % primes[prime]) & 0xffff;
        prime = (prime + 1) % 11;
    }
};

// Sample `sample` of pixel x of a row as IhlInfo describes it.
double sampleValue(const IhlInfo &info, const uint8_t *row, int32_t x, int32_t sample) {
    const size_t bytes = static_cast<size_t>(info.bitsPerSample / 8);
    const uint8_t *p = row + (static_cast<size_t>(x) * info.samplesPerPixel + sample) * bytes;
    if (info.sampleFormat == IHL_SAMPLE_FLOAT) {
        if (bytes == 4) {
            float f;
            memcpy(&f, p, 4);
            return f;
        }
        double d;
        memcpy(&d, p, 8);
        return d;
    }
    if (bytes == 1) return *p;
    if (bytes == 2) {
        int16_t s;
        uint16_t u;
        memcpy(&s, p, 2);
        memcpy(&u, p, 2);
        return info.sampleFormat == IHL_SAMPLE_SIGNED ? s : u;
    }
    int32_t s;
    memcpy(&s, p, 4);
    return s;
}

// Every row of a reader, in order.
std::vector<Bytes> readAllRows(IhlReader *reader, const IhlInfo &info) {
    std::vector<Bytes> rows;
    IhlError error;
    for (int32_t y = 0; y < info.height; ++y) {
        Bytes row(static_cast<size_t>(info.rowBytes));
        EXPECT_EQ(ihlReadRows(reader, row.data(), 1, row.size(), &error), IHL_OK) << y << ": " << error.message;
        rows.push_back(row);
    }
    return rows;
}

int32_t bandChecksum(const IhlInfo &info, const std::vector<Bytes> &rows, int32_t sample) {
    Checksum checksum;
    for (const Bytes &row : rows)
        for (int32_t x = 0; x < info.width; ++x) checksum.add(sampleValue(info, row.data(), x, sample));
    return checksum.sum;
}

TEST(SampleTypesChecksum, MatchesGdalOnKnownValues) {
    // Figures GDAL 3.6's checksum gave for these values in a 5 x 3 band.
    const double ints[] = {-5, -300, 7, 8, 9, 100, -1, 0, 3, 4, -32768, 32767, 1, 2, 3};
    Checksum a;
    for (double v : ints) a.add(v);
    EXPECT_EQ(a.sum, 34);
    const double floats[] = {-5.5, -300.2, 7.5, 8.49, 9, 100, -1, 0, 3, 4, -2.5, 1e6, 1, 2, NAN};
    Checksum b;
    for (double v : floats) b.add(static_cast<float>(v));
    EXPECT_EQ(b.sum, 24);
}

struct SampleCase {
    const char *file;
    int32_t pixelType;
    int32_t colour;
    int32_t band;  // 1 first, as GDAL counts
    int32_t checksum;
};

const SampleCase SAMPLE_CASES[] = {
    {"frmt02.cot", 2, IHL_COLOUR_GREY, 1, 26968},
    {"8bit_pal.cot", 2, IHL_COLOUR_PALETTE, 1, 4855},
    {"uint32.cot", 4, IHL_COLOUR_GREY, 1, 4672},
    {"8bit_rgb.cot", 28, IHL_COLOUR_RGB, 2, 4855},
    {"frmt28.cot", 28, IHL_COLOUR_RGB, 2, 45616},
};

TEST(SampleTypesSamples, EachReadsAtGdalsChecksumByPathStreamAndDescriptor) {
    for (const SampleCase &c : SAMPLE_CASES) {
        SCOPED_TRACE(c.file);
        const fs::path path = samplePath(c.file);
        SKIP_WITHOUT_SAMPLE(path);
        IhlReader *reader = nullptr;
        IhlInfo info;
        IhlError error;
        ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
        EXPECT_EQ(info.pixelType, c.pixelType);
        EXPECT_EQ(info.colour, c.colour);
        const std::vector<Bytes> byPath = readAllRows(reader, info);
        EXPECT_EQ(bandChecksum(info, byPath, c.band - 1), c.checksum);
        ihlClose(reader);

        const Bytes bytes = readBytes(path);
        MemoryView view = {bytes.data(), static_cast<int64_t>(bytes.size()), 0};
        const IhlStream stream = streamOverMemory(&view);
        ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
        EXPECT_EQ(readAllRows(reader, info), byPath);
        ihlClose(reader);

        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ihlOpenDescriptor(fd, &reader, &info, &error), IHL_OK) << error.message;
        close(fd);
        EXPECT_EQ(readAllRows(reader, info), byPath);
        ihlClose(reader);
    }
}

TEST(SampleTypesSamples, ThePaletteSampleCarriesItsEnvironVTable) {
    const fs::path path = samplePath("8bit_pal.cot");
    SKIP_WITHOUT_SAMPLE(path);
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlProbeFile(path.c_str(), &info, &error), IHL_OK) << error.message;
    // Its table ramps slot n to intensity 256 n of 65280: grey level n.
    ASSERT_EQ(info.colourCount, 256);
    for (int i = 0; i < 256; i += 51) {
        EXPECT_EQ(info.colourTable[i][0], i);
        EXPECT_EQ(info.colourTable[i][2], i);
    }
}

// ---- files made here ------------------------------------------------------

struct Made {
    int32_t dataType;
    int32_t width, height;
    int32_t headerBlocks = 2;
    uint16_t tableKind = 0;  // 0 none, 1 IGDS, 2 Environ-V
    uint32_t tableEntries = 0;
    int16_t resolution = 0;
};

Bytes madeHeader(const Made &m) {
    Bytes h(static_cast<size_t>(512 * m.headerBlocks), 0);
    auto put16 = [&](size_t at, uint32_t v) { h[at] = static_cast<uint8_t>(v); h[at + 1] = static_cast<uint8_t>(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xffff); put16(at + 2, v >> 16); };
    put16(0, 0x0908);
    put16(2, static_cast<uint32_t>(h.size() / 2 - 2));
    put16(4, static_cast<uint32_t>(m.dataType));
    put32(184, static_cast<uint32_t>(m.width));
    put32(188, static_cast<uint32_t>(m.height));
    put16(192, static_cast<uint16_t>(m.resolution));
    h[194] = 4;
    h[511] = 3;
    if (h.size() >= 540) {
        put16(532, m.tableKind);
        put32(536, m.tableEntries);
    }
    return h;
}

// Stored bytes: sample values little-endian, made from a seed so that
// every byte of every sample differs from its neighbours'.
Bytes madeData(const IhlDataType *type, int32_t width, int32_t height, uint32_t seed) {
    const size_t bytes = static_cast<size_t>(width) * height * type->samplesPerPixel * (type->bitsPerSample / 8);
    Bytes data(bytes);
    uint32_t x = seed;
    for (uint8_t &b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stored samples turned to the machine's order, as the rows hand them over.
Bytes inMachineOrder(Bytes data, int32_t sampleBytes) {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    if (first == 1) return data;
    for (size_t i = 0; i + sampleBytes <= data.size(); i += sampleBytes)
        std::reverse(data.begin() + i, data.begin() + i + sampleBytes);
    return data;
}

TEST(SampleTypesMade, EveryUncompressedTypeAndOddWidthReadsAsStored) {
    const std::string folder = scratchFolder();
    for (int32_t code : {2, 3, 4, 5, 6, 28}) {
        const IhlDataType *type = ihlFindDataType(code);
        ASSERT_NE(type, nullptr);
        for (int32_t width : {1, 3, 7, 13, 64, 255}) {
            SCOPED_TRACE(std::to_string(code) + " x " + std::to_string(width));
            const int32_t height = 5;
            const Bytes data = madeData(type, width, height, static_cast<uint32_t>(code * 1000 + width));
            const fs::path path = fs::path(folder) / "made.cot";
            writeBytes(path, concat(madeHeader({code, width, height}), data));
            IhlReader *reader = nullptr;
            IhlInfo info;
            IhlError error;
            ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
            EXPECT_EQ(info.pixelType, code);
            EXPECT_EQ(info.width, width);
            EXPECT_EQ(info.samplesPerPixel, type->samplesPerPixel);
            EXPECT_EQ(info.rowBytes, static_cast<int64_t>(width) * type->samplesPerPixel * type->bitsPerSample / 8);
            Bytes rows(static_cast<size_t>(info.rowBytes) * height);
            ASSERT_EQ(ihlReadRows(reader, rows.data(), height, static_cast<size_t>(info.rowBytes), &error), IHL_OK)
                << error.message;
            EXPECT_EQ(rows, inMachineOrder(data, type->bitsPerSample / 8));
            ihlClose(reader);
        }
    }
}

int32_t collectRow(void *user, int32_t, const uint8_t *row) {
    auto *rows = static_cast<std::pair<Bytes *, size_t> *>(user);
    rows->first->insert(rows->first->end(), row, row + rows->second);
    return 1;
}

TEST(SampleTypesMade, RewindReadAllAndAStreamWithoutSizeGiveTheSameRows) {
    const IhlDataType *type = ihlFindDataType(3);
    const int32_t width = 37, height = 300;  // more than a chunk of data
    const Bytes data = madeData(type, width, height, 7);
    const Bytes file = concat(madeHeader({3, width, height}), data);
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    IhlStream stream = streamOverMemory(&view);
    stream.size = nullptr;
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.fileSize, -1);
    const size_t rowBytes = static_cast<size_t>(info.rowBytes);
    Bytes firstRows(rowBytes * 10);
    ASSERT_EQ(ihlReadRows(reader, firstRows.data(), 10, rowBytes, &error), IHL_OK);
    Bytes rest;
    std::pair<Bytes *, size_t> target(&rest, rowBytes);
    ASSERT_EQ(ihlReadAll(reader, collectRow, &target, &error), IHL_OK) << error.message;
    EXPECT_EQ(concat(firstRows, rest), inMachineOrder(data, 2));
    ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
    Bytes again(rowBytes);
    ASSERT_EQ(ihlReadRows(reader, again.data(), 1, rowBytes, &error), IHL_OK);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), firstRows.begin()));
    ihlClose(reader);
}

TEST(SampleTypesMade, ColourTablesOfBothKindsMakeAPalette) {
    const std::string folder = scratchFolder();
    // IGDS: 8-bit red, green, blue from byte 768.
    Made igds = {2, 4, 2, 3, 1, 3};
    Bytes header = madeHeader(igds);
    const uint8_t igdsColours[9] = {10, 20, 30, 40, 50, 60, 250, 251, 252};
    memcpy(header.data() + 768, igdsColours, sizeof igdsColours);
    writeBytes(fs::path(folder) / "igds.cot", concat(header, Bytes(8, 1)));
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "igds.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.colour, IHL_COLOUR_PALETTE);
    ASSERT_EQ(info.colourCount, 3);
    EXPECT_EQ(memcmp(info.colourTable, igdsColours, sizeof igdsColours), 0);

    // Environ-V: slots in any order, intensities scaled by the brightest.
    Made environ = {2, 4, 2, 3, 2, 2};
    header = madeHeader(environ);
    const uint16_t entries[8] = {5, 4095, 0, 2048, 1, 0, 1365, 4095};
    for (int i = 0; i < 8; ++i) {
        header[1024 + 2 * i] = static_cast<uint8_t>(entries[i]);
        header[1025 + 2 * i] = static_cast<uint8_t>(entries[i] >> 8);
    }
    writeBytes(fs::path(folder) / "environ.cot", concat(header, Bytes(8, 5)));
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "environ.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.colourCount, 6);
    EXPECT_EQ(info.colourTable[5][0], 255);
    EXPECT_EQ(info.colourTable[5][1], 0);
    EXPECT_EQ(info.colourTable[5][2], 128);
    EXPECT_EQ(info.colourTable[1][1], 85);
    EXPECT_EQ(info.colourTable[1][2], 255);

    // A 16-bit type keeps its values: no palette.
    Made grid = {3, 4, 2, 3, 1, 3};
    writeBytes(fs::path(folder) / "grid.cot", concat(madeHeader(grid), Bytes(16, 1)));
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "grid.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.colour, IHL_COLOUR_GREY);
    EXPECT_EQ(info.colourCount, 0);
}

struct Refused {
    const char *name;
    Made made;
    int64_t dataBytes;  // -1: all the rows need
    int32_t code;
    const char *words;
};

TEST(SampleTypesMade, LyingHeadersAreRefusedBeforeAnyRow) {
    const std::string folder = scratchFolder();
    const Refused cases[] = {
        {"one byte short", {2, 10, 10}, 99, IHL_IMPLAUSIBLE, "at least 100 bytes"},
        {"rows claimed past the file", {6, 1000, 1000000}, 8000, IHL_IMPLAUSIBLE, "1000000 rows of 1000 pixels of type 6"},
        {"a row past what is held", {28, 2000000000, 1}, 16, IHL_IMPLAUSIBLE, "6000000000 bytes each"},
        {"IGDS table past the header", {2, 4, 2, 2, 1, 256}, -1, IHL_UNSUPPORTED, "IGDS colour table of 256 entries"},
        {"Environ-V table past the header", {2, 4, 2, 2, 2, 1}, -1, IHL_UNSUPPORTED, "Environ-V colour table"},
        {"unknown table kind", {2, 4, 2, 2, 7, 4}, -1, IHL_UNSUPPORTED, "colour table is of kind 7"},
        {"a type not read", {7, 4, 2}, -1, IHL_UNSUPPORTED, "data type 7 (complex), which is not read"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const IhlDataType *type = ihlFindDataType(c.made.dataType);
        const int64_t need = type->samplesPerPixel > 0 && c.made.width < 100000
                                 ? static_cast<int64_t>(c.made.width) * c.made.height * type->samplesPerPixel *
                                       (type->bitsPerSample / 8)
                                 : 16;
        const fs::path path = fs::path(folder) / "lying.cot";
        writeBytes(path, concat(madeHeader(c.made), Bytes(static_cast<size_t>(c.dataBytes >= 0 ? c.dataBytes : need), 0)));
        IhlInfo info;
        IhlError error;
        IhlReader *reader = nullptr;
        EXPECT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), c.code);
        EXPECT_EQ(reader, nullptr);
        EXPECT_NE(std::string(error.message).find(c.words), std::string::npos) << error.message;
    }
}

TEST(SampleTypesMade, DataCutAfterTheProbeFailsNamingTheRow) {
    const IhlDataType *type = ihlFindDataType(4);
    const Bytes data = madeData(type, 9, 20, 3);
    const Bytes file = concat(madeHeader({4, 9, 20}), data);
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    IhlStream stream = streamOverMemory(&view);
    stream.size = nullptr;  // nothing to weigh the header against
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
    view.size -= 36 * 5 + 1;  // cut inside row 14
    Bytes rows(36 * 20);
    EXPECT_EQ(ihlReadRows(reader, rows.data(), 20, 36, &error), FLT_READ_ERROR);
    EXPECT_STREQ(error.message, "type 4 (32-bit integers) data end in row 14 of 20");
    EXPECT_EQ(ihlNextRow(reader), 14);
    ihlClose(reader);
}

TEST(SampleTypesMade, ResolutionAndMatrixAreReadAsForTypeNine) {
    const std::string folder = scratchFolder();
    Made made = {2, 3, 2};
    made.resolution = -300;
    Bytes header = madeHeader(made);
    const double matrix[16] = {2, 0, 0, 1000, 0, 2, 0, 5000, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(header.data() + 56, matrix, sizeof matrix);  // little-endian machines only write it so
    const uint16_t one = 1;
    uint8_t little;
    memcpy(&little, &one, 1);
    if (little != 1) GTEST_SKIP() << "the matrix is written in the machine's order";
    writeBytes(fs::path(folder) / "placed.cot", concat(header, Bytes(6, 9)));
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "placed.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.dpi, 300);
    EXPECT_EQ(info.hasGeoTransform, 1);
    EXPECT_EQ(info.geoTransform[0], 999);
    EXPECT_EQ(info.geoTransform[1], 2);
}

}  // namespace
