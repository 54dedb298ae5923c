// The types the layer decodes itself, through its public calls: the real
// samples at GDAL's checksums, and files made here of every layout (odd
// widths, every sample size, colour tables of both kinds), read by path,
// stream and descriptor, and refused when their headers lie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "module/interface/ingrrle.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tiled_writer.h"

namespace {

namespace fs = std::filesystem;

fs::path samplePath(const char *name) { return fs::path(INGRRLE_SAMPLES_DIR) / name; }

// GTEST_SKIP returns from the enclosing function, so this belongs straight in a test's body.
// Inside a loop it ends the whole test, not just the current pass, and the cases after the absent
// sample are not run.
#define SKIP_WITHOUT_SAMPLE(path) \
    if (!fs::exists(path)) GTEST_SKIP() << "sample " << (path) << " not found: the samples folder is absent"

// A file that cannot be opened gives an empty vector, not an error, so callers learn of it from
// the sizes they check.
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
    // Held in 0 to 65535 by the mask in add, so adding one more remainder cannot overflow.
    int32_t sum = 0;
    int prime = 0;
    // The result depends on the order of the calls: each value is divided by the prime whose turn
    // it is. Values must come row by row, left to right.
    void add(double value) {
        static const int32_t primes[11] = {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};
        int32_t v;
        if (!std::isfinite(value)) {
            // Finite values are clamped to -2147483647 below, so this one stays apart from them.
            // With 17 as the prime it adds -9.
            v = INT32_MIN;
        } else {
            // Half goes up for negatives too: -5.5 becomes -5 and -2.5 becomes -2, where round()
            // would give -6 and -3.
            const double rounded = floor(value + 0.5);
            // The clamp comes before the cast because converting a double outside the range of
            // int32_t is undefined.
            v = rounded < -2147483647.0 ? -2147483647 : rounded > 2147483647.0 ? 2147483647 : static_cast<int32_t>(rounded);
        }
        // The remainder keeps the sign of v, and the mask wraps a negative sum into 16 bits. From
        // 0, -5 % 7 gives -5 and a sum of 65531; then -300 % 11 gives -3 and 65528.
        sum = (sum + v % primes[prime]) & 0xffff;
        prime = (prime + 1) % 11;
    }
};

// Sample `sample` of pixel x of a row as IhlInfo describes it.
double sampleValue(const IhlInfo &info, const uint8_t *row, int32_t x, int32_t sample) {
    // Works for samples of whole bytes only; bitonal rows, packed eight pixels to a byte, cannot
    // be read this way.
    const size_t bytes = static_cast<size_t>(info.bitsPerSample / 8);
    // Samples of a pixel lie side by side: with 3 samples of 1 byte, sample 1 of pixel 4 is at
    // byte 4 * 3 + 1 = 13.
    const uint8_t *p = row + (static_cast<size_t>(x) * info.samplesPerPixel + sample) * bytes;
    if (info.sampleFormat == IHL_SAMPLE_FLOAT) {
        if (bytes == 4) {
            float f;
            // memcpy, not a cast pointer, so that neither alignment nor the aliasing rules matter.
            // The bytes are taken in the machine's order, which is how the reader hands rows over.
            memcpy(&f, p, 4);
            return f;
        }
        double d;
        memcpy(&d, p, 8);
        return d;
    }
    // One-byte samples count as unsigned whatever sampleFormat says.
    if (bytes == 1) return *p;
    if (bytes == 2) {
        int16_t s;
        uint16_t u;
        memcpy(&s, p, 2);
        memcpy(&u, p, 2);
        return info.sampleFormat == IHL_SAMPLE_SIGNED ? s : u;
    }
    // Four-byte integers are read as signed without a look at sampleFormat.
    int32_t s;
    memcpy(&s, p, 4);
    return s;
}

// Every row of a reader, in order.
std::vector<Bytes> readAllRows(IhlReader *reader, const IhlInfo &info) {
    // Reading starts at the reader's current row, so the reader must be freshly opened or rewound
    // for info.height rows to be there.
    std::vector<Bytes> rows;
    IhlError error;
    for (int32_t y = 0; y < info.height; ++y) {
        Bytes row(static_cast<size_t>(info.rowBytes));
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failure the row is still added, so the result has info.height rows either way.
        EXPECT_EQ(ihlReadRows(reader, row.data(), 1, row.size(), &error), IHL_OK) << y << ": " << error.message;
        rows.push_back(row);
    }
    return rows;
}

// Here sample counts from 0, while the table of samples counts bands from 1; the caller subtracts
// one.
int32_t bandChecksum(const IhlInfo &info, const std::vector<Bytes> &rows, int32_t sample) {
    Checksum checksum;
    for (const Bytes &row : rows)
        for (int32_t x = 0; x < info.width; ++x) checksum.add(sampleValue(info, row.data(), x, sample));
    return checksum.sum;
}

// Checks the checksum itself before the sample tests lean on it. There are more values than
// primes, so the turn through the eleven is covered: the twelfth value, 32767, is divided by 7
// again and leaves 0.
TEST(SampleTypesChecksum, MatchesGdalOnKnownValues) {
    // Figures GDAL 3.6's checksum gave for these values in a 5 x 3 band.
    const double ints[] = {-5, -300, 7, 8, 9, 100, -1, 0, 3, 4, -32768, 32767, 1, 2, 3};
    Checksum a;
    for (double v : ints) a.add(v);
    EXPECT_EQ(a.sum, 34);
    const double floats[] = {-5.5, -300.2, 7.5, 8.49, 9, 100, -1, 0, 3, 4, -2.5, 1e6, 1, 2, NAN};
    Checksum b;
    // The cast to float mirrors a 32-bit band: the checksum sees the value after the loss of
    // precision, as it would see a stored sample.
    for (double v : floats) b.add(static_cast<float>(v));
    EXPECT_EQ(b.sum, 24);
}

// One real file with what the probe must say of it and the checksum of one of its bands.
struct SampleCase {
    const char *file;
    // The type of the pixels themselves; for a tiled file this differs from the type in the file's
    // header.
    int32_t pixelType;
    int32_t colour;
    int32_t band;  // 1 first, as GDAL counts
    int32_t checksum;
};

// Files that hold the same picture share a checksum: frmt02 and its run-length form frmt29 both
// give 26968, frmt28 and frmt27 both give 45616.
const SampleCase SAMPLE_CASES[] = {
    {"frmt02.cot", 2, IHL_COLOUR_GREY, 1, 26968},
    {"8bit_pal.cot", 2, IHL_COLOUR_PALETTE, 1, 4855},
    {"uint32.cot", 4, IHL_COLOUR_GREY, 1, 4672},
    {"8bit_rgb.cot", 28, IHL_COLOUR_RGB, 2, 4855},
    {"frmt28.cot", 28, IHL_COLOUR_RGB, 2, 45616},
    {"frmt10.cot", 10, IHL_COLOUR_GREY, 1, 47031},
    {"frmt27.cot", 27, IHL_COLOUR_RGB, 2, 45616},
    {"frmt29.cot", 29, IHL_COLOUR_GREY, 1, 26968},
    // JPEG tiles: the checksums of libjpeg-turbo's decode (a lossy decode's
    // figures depend on the decoder).
    {"frmt30.cot", 30, IHL_COLOUR_GREY, 1, 29718},
    {"frmt31.cot", 31, IHL_COLOUR_RGB, 1, 11466},
};

// The checksum is taken once, from the rows read by path. The stream and the descriptor are then
// held to those same rows byte for byte, which is stricter than comparing three checksums.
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
        // The stream is built over the address of view, so view and bytes must both outlive the
        // reader.
        MemoryView view = {bytes.data(), static_cast<int64_t>(bytes.size()), 0};
        const IhlStream stream = streamOverMemory(&view);
        ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
        EXPECT_EQ(readAllRows(reader, info), byPath);
        ihlClose(reader);

        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ihlOpenDescriptor(fd, &reader, &info, &error), IHL_OK) << error.message;
        // Closed before any row is read, so the rows below show that the reader does not depend on
        // the caller's descriptor staying open.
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
    // Steps of 51 take in both ends of the table: slots 0, 51, 102, 153, 204 and 255.
    for (int i = 0; i < 256; i += 51) {
        EXPECT_EQ(info.colourTable[i][0], i);
        EXPECT_EQ(info.colourTable[i][2], i);
    }
}

// Gives no rows when the open fails, after recording the failure. reader stays null then, and
// ihlClose is called all the same.
std::vector<Bytes> sampleRows(const char *name) {
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    std::vector<Bytes> rows;
    EXPECT_EQ(ihlOpenFile(samplePath(name).c_str(), &reader, &info, &error), IHL_OK) << name << ": " << error.message;
    if (reader != nullptr) rows = readAllRows(reader, info);
    ihlClose(reader);
    return rows;
}

TEST(SampleTypesSamples, RunLengthSamplesArePixelForPixelTheirUncompressedTwins) {
    SKIP_WITHOUT_SAMPLE(samplePath("frmt29.cot"));
    const std::vector<Bytes> grey = sampleRows("frmt29.cot");
    // The size is checked first, since two failed reads would both be empty and compare equal.
    EXPECT_EQ(grey.size(), 150u);
    EXPECT_EQ(grey, sampleRows("frmt02.cot"));
    const std::vector<Bytes> colour = sampleRows("frmt27.cot");
    EXPECT_EQ(colour.size(), 100u);
    EXPECT_EQ(colour, sampleRows("frmt28.cot"));
}

// ---- files made here ------------------------------------------------------

struct Made {
    // The member order matters: tests fill this struct by position, so {2, 4, 2, 3, 1, 3} is type
    // 2, 4 x 2 pixels, 3 header blocks and a table of kind 1 with 3 entries.
    int32_t dataType;
    int32_t width, height;
    // Blocks of 512 bytes. The table fields lie in the second block and an Environ-V table starts
    // in the third.
    int32_t headerBlocks = 2;
    uint16_t tableKind = 0;  // 0 none, 1 IGDS, 2 Environ-V
    uint32_t tableEntries = 0;
    // Stored as a signed word; -300 is read back as 300 dots per inch.
    int16_t resolution = 0;
};

Bytes madeHeader(const Made &m) {
    // Zero-filled, so a field that is not set below reads as 0.
    Bytes h(static_cast<size_t>(512 * m.headerBlocks), 0);
    // Writes byte by byte, low byte first, so the header comes out the same on a machine of either
    // byte order.
    auto put16 = [&](size_t at, uint32_t v) { h[at] = static_cast<uint8_t>(v); h[at + 1] = static_cast<uint8_t>(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xffff); put16(at + 2, v >> 16); };
    put16(0, 0x0908);
    // The number of 16-bit words that follow this field, which ends at byte 4. Two blocks are 1024
    // bytes, or 512 words, less the 2 words already passed: 510.
    put16(2, static_cast<uint32_t>(h.size() / 2 - 2));
    put16(4, static_cast<uint32_t>(m.dataType));
    put32(184, static_cast<uint32_t>(m.width));
    put32(188, static_cast<uint32_t>(m.height));
    put16(192, static_cast<uint16_t>(m.resolution));
    h[194] = 4;
    h[511] = 3;
    // The table fields end at byte 540, so a header of one block has no room for them and
    // tableKind and tableEntries are left out.
    if (h.size() >= 540) {
        put16(532, m.tableKind);
        put32(536, m.tableEntries);
    }
    return h;
}

// Stored bytes: sample values little-endian, made from a seed so that
// every byte of every sample differs from its neighbours'.
Bytes madeData(const IhlDataType *type, int32_t width, int32_t height, uint32_t seed) {
    // The first factor is widened to size_t, so the product is not worked out in 32 bits. Samples
    // must be whole bytes.
    const size_t bytes = static_cast<size_t>(width) * height * type->samplesPerPixel * (type->bitsPerSample / 8);
    Bytes data(bytes);
    uint32_t x = seed;
    for (uint8_t &b : data) {
        // A linear congruential generator that wraps at 32 bits, which is defined for unsigned
        // values. The same seed gives the same bytes on every run.
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after a short
        // period.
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
    // Finds the machine's byte order: the first byte of a 16-bit 1 is 1 on a little-endian
    // machine, and the stored order is then already right.
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    if (first == 1) return data;
    // Turns each sample round on its own. For one-byte samples the reversal changes nothing.
    for (size_t i = 0; i + sampleBytes <= data.size(); i += sampleBytes)
        std::reverse(data.begin() + i, data.begin() + i + sampleBytes);
    return data;
}

TEST(SampleTypesMade, EveryUncompressedTypeAndOddWidthReadsAsStored) {
    const std::string folder = scratchFolder();
    // The types stored without coding, from one byte a sample up to eight, with 28 for three
    // samples a pixel.
    for (int32_t code : {2, 3, 4, 5, 6, 28}) {
        const IhlDataType *type = ihlFindDataType(code);
        ASSERT_NE(type, nullptr);
        for (int32_t width : {1, 3, 7, 13, 64, 255}) {
            SCOPED_TRACE(std::to_string(code) + " x " + std::to_string(width));
            const int32_t height = 5;
            // The width is below 1000, so code * 1000 + width is different for each pair and no
            // two files share their data. Rows left over from an earlier file would show.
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
            // Rows have no padding: 7 pixels of type 28 take 21 bytes, not a rounded 24.
            EXPECT_EQ(info.rowBytes, static_cast<int64_t>(width) * type->samplesPerPixel * type->bitsPerSample / 8);
            Bytes rows(static_cast<size_t>(info.rowBytes) * height);
            // All the rows in one call, with a stride of exactly one row, so that they land end to
            // end and compare with data as a whole.
            ASSERT_EQ(ihlReadRows(reader, rows.data(), height, static_cast<size_t>(info.rowBytes), &error), IHL_OK)
                << error.message;
            EXPECT_EQ(rows, inMachineOrder(data, type->bitsPerSample / 8));
            ihlClose(reader);
        }
    }
}

int32_t collectRow(void *user, int32_t, const uint8_t *row) {
    // user carries the vector to fill and the length of a row, since the callback is given the
    // row's pointer but not its size.
    auto *rows = static_cast<std::pair<Bytes *, size_t> *>(user);
    rows->first->insert(rows->first->end(), row, row + rows->second);
    return 1;
}

// Takes one reader through a block read, a read of the rest and a rewind, and expects the rows to
// join without a gap or a repeat.
TEST(SampleTypesMade, RewindReadAllAndAStreamWithoutSizeGiveTheSameRows) {
    const IhlDataType *type = ihlFindDataType(3);
    const int32_t width = 37, height = 300;  // more than a chunk of data
    const Bytes data = madeData(type, width, height, 7);
    const Bytes file = concat(madeHeader({3, width, height}), data);
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    IhlStream stream = streamOverMemory(&view);
    // A stream need not know its length. The file size is then reported as -1 and the header
    // cannot be checked against it at the open.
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
    // Goes on from the current row, not from the top: the 10 rows read above and the 290 collected
    // here make the whole image.
    ASSERT_EQ(ihlReadAll(reader, collectRow, &target, &error), IHL_OK) << error.message;
    EXPECT_EQ(concat(firstRows, rest), inMachineOrder(data, 2));
    ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
    Bytes again(rowBytes);
    ASSERT_EQ(ihlReadRows(reader, again.data(), 1, rowBytes, &error), IHL_OK);
    // After the rewind the first row comes again, although the data had been read to its end.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), firstRows.begin()));
    ihlClose(reader);
}

// Each table is written into a header by hand, and the probe must give the palette without any row
// being read.
TEST(SampleTypesMade, ColourTablesOfBothKindsMakeAPalette) {
    const std::string folder = scratchFolder();
    // IGDS: 8-bit red, green, blue from byte 768.
    Made igds = {2, 4, 2, 3, 1, 3};
    Bytes header = madeHeader(igds);
    const uint8_t igdsColours[9] = {10, 20, 30, 40, 50, 60, 250, 251, 252};
    // Byte 768 is the middle of the second block. The nine bytes are three colours, each red,
    // green, blue.
    memcpy(header.data() + 768, igdsColours, sizeof igdsColours);
    writeBytes(fs::path(folder) / "igds.cot", concat(header, Bytes(8, 1)));
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "igds.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.colour, IHL_COLOUR_PALETTE);
    ASSERT_EQ(info.colourCount, 3);
    // One comparison covers the nine bytes because colourTable holds its three-byte entries end to
    // end.
    EXPECT_EQ(memcmp(info.colourTable, igdsColours, sizeof igdsColours), 0);

    // Environ-V: slots in any order, intensities scaled by the brightest.
    Made environ = {2, 4, 2, 3, 2, 2};
    header = madeHeader(environ);
    // Two entries of four words: slot, red, green, blue. The first sets slot 5 and the second slot
    // 1, out of order on purpose.
    const uint16_t entries[8] = {5, 4095, 0, 2048, 1, 0, 1365, 4095};
    for (int i = 0; i < 8; ++i) {
        // The entries start at byte 1024, the third block, 8 bytes each, with the low byte of
        // every word first.
        header[1024 + 2 * i] = static_cast<uint8_t>(entries[i]);
        header[1025 + 2 * i] = static_cast<uint8_t>(entries[i] >> 8);
    }
    writeBytes(fs::path(folder) / "environ.cot", concat(header, Bytes(8, 5)));
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "environ.cot").c_str(), &info, &error), IHL_OK) << error.message;
    // The count reaches to the highest slot in use, 5, plus one, though the table has two entries.
    EXPECT_EQ(info.colourCount, 6);
    EXPECT_EQ(info.colourTable[5][0], 255);
    EXPECT_EQ(info.colourTable[5][1], 0);
    // Scaled by the brightest intensity, 4095, and rounded: 2048 * 255 / 4095 is 127.5 and a
    // little, so 128.
    EXPECT_EQ(info.colourTable[5][2], 128);
    // 1365 is a third of 4095, so this is exactly 85.
    EXPECT_EQ(info.colourTable[1][1], 85);
    EXPECT_EQ(info.colourTable[1][2], 255);

    // A 16-bit type keeps its values: no palette.
    Made grid = {3, 4, 2, 3, 1, 3};
    // The header names the same IGDS table as the first file, but the samples are 16 bits. Four by
    // two of them need 16 bytes.
    writeBytes(fs::path(folder) / "grid.cot", concat(madeHeader(grid), Bytes(16, 1)));
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "grid.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.colour, IHL_COLOUR_GREY);
    EXPECT_EQ(info.colourCount, 0);
}

struct Refused {
    const char *name;
    // Filled by position like any Made; the fields left out keep their defaults.
    Made made;
    int64_t dataBytes;  // -1: all the rows need
    int32_t code;
    // A part of the message that must appear, not the whole of it.
    const char *words;
};

// In the cases marked -1 the data are complete, so the refusal can come from the header alone. The
// others give too few bytes for the size the header claims.
TEST(SampleTypesMade, LyingHeadersAreRefusedBeforeAnyRow) {
    const std::string folder = scratchFolder();
    // The least a coded file can take is worked out too. An atom of two bytes yields at most 128
    // pixels, so 1000 x 1000 pixels need 7813 atoms, or 15626 bytes. A type 10 row needs at least
    // one pair of 4 bytes, so 1000 rows need 4000. An IGDS table of 256 entries runs from byte 768
    // to 1536, past a header of 1024; an Environ-V table starts at 1024, where that header ends.
    const Refused cases[] = {
        {"one byte short", {2, 10, 10}, 99, IHL_IMPLAUSIBLE, "at least 100 bytes"},
        {"rows claimed past the file", {6, 1000, 1000000}, 8000, IHL_IMPLAUSIBLE, "1000000 rows of 1000 pixels of type 6"},
        {"atoms claimed past the file", {29, 1000, 1000}, 15625, IHL_IMPLAUSIBLE, "at least 15626 bytes"},
        {"pairs claimed past the file", {10, 100, 1000}, 3999, IHL_IMPLAUSIBLE, "at least 4000 bytes"},
        {"a row past what is held", {28, 2000000000, 1}, 16, IHL_IMPLAUSIBLE, "6000000000 bytes each"},
        {"IGDS table past the header", {2, 4, 2, 2, 1, 256}, -1, IHL_UNSUPPORTED, "IGDS colour table of 256 entries"},
        {"Environ-V table past the header", {2, 4, 2, 2, 2, 1}, -1, IHL_UNSUPPORTED, "Environ-V colour table"},
        {"unknown table kind", {2, 4, 2, 2, 7, 4}, -1, IHL_UNSUPPORTED, "colour table is of kind 7"},
        {"a type not read", {7, 4, 2}, -1, IHL_UNSUPPORTED, "data type 7 (complex), which is not read"},
        {"a type read only in tiles", {31, 4, 2}, 100, IHL_UNSUPPORTED,
         "data type 31 (JPEG RGB) in strips, which is read only in tiles"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const IhlDataType *type = ihlFindDataType(c.made.dataType);
        // The size of the uncompressed rows, or 16 bytes where the type has no samples per pixel
        // or the width is a huge one. It is used just for the cases marked -1.
        const int64_t need = type->samplesPerPixel > 0 && c.made.width < 100000
                                 ? static_cast<int64_t>(c.made.width) * c.made.height * type->samplesPerPixel *
                                       (type->bitsPerSample / 8)
                                 : 16;
        const fs::path path = fs::path(folder) / "lying.cot";
        writeBytes(path, concat(madeHeader(c.made), Bytes(static_cast<size_t>(c.dataBytes >= 0 ? c.dataBytes : need), 0)));
        IhlInfo info;
        IhlError error;
        IhlReader *reader = nullptr;
        // ihlOpenFile itself must fail: no row is asked for here.
        EXPECT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), c.code);
        // A refused open leaves no reader behind, so there is nothing to close.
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
    // A row is 9 * 4 = 36 bytes and the data 720. Taking off 181 leaves 539, which is 14 whole
    // rows and 35 of the 36 bytes of row 14. The stream reads through view, so the reader sees the
    // shorter file.
    view.size -= 36 * 5 + 1;  // cut inside row 14
    Bytes rows(36 * 20);
    // All 20 rows are asked for in one call, and it fails as a whole even though 14 of them could
    // be read.
    EXPECT_EQ(ihlReadRows(reader, rows.data(), 20, 36, &error), FLT_READ_ERROR);
    EXPECT_STREQ(error.message, "type 4 (32-bit integers) data end in row 14 of 20");
    // The next row is the one that failed, counted from 0, so rows 0 to 13 were delivered.
    EXPECT_EQ(ihlNextRow(reader), 14);
    ihlClose(reader);
}

// A file the layer opens itself is decoded bands ahead on the pool: rows
// as stored across the bands' edges (a sheet of several 8 MB bands), a
// rewind inside the second band, and data cut after the probe failing at
// the row a caller's stream fails at, again when asked again.
// (Named for the thread sanitizer's pass, which runs the HostLayer tests.)
TEST(HostLayerSampleStrips, RowsDecodedAheadByPathAreTheStoredRowsAndFailAtTheSameRow) {
    const IhlDataType *type = ihlFindDataType(2);
    // 8192 bytes a row make 1024 rows to an 8 MB band, so the 2600 rows take three bands, the last
    // a short one.
    const int32_t width = 8192, height = 2600;
    const Bytes data = madeData(type, width, height, 11);
    const Bytes file = concat(madeHeader({2, width, height}), data);
    const std::string path = scratchFolder() + "/ahead.cot";
    writeBytes(path, file);
    // The rows must not depend on the number of threads, so the same reads are made at each
    // setting.
    for (int32_t threads : {0, 1, 3}) {
        IhlReader *reader = nullptr;
        IhlInfo info;
        IhlError error;
        ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
        ihlSetThreads(reader, threads);
        Bytes rows(data.size());
        // 77 does not divide 1024, so some reads cross a band's edge: the one that starts at row
        // 1001 runs to row 1077.
        for (int32_t y = 0; y < height; y += 77) {
            // The last read, from row 2541, has 59 rows left to ask for.
            const int32_t count = std::min(77, height - y);
            ASSERT_EQ(ihlReadRows(reader, rows.data() + static_cast<size_t>(y) * width, count, width, &error), IHL_OK)
                << error.message;
        }
        // Compared with data directly: one-byte samples have no byte order to turn.
        EXPECT_EQ(rows, data) << threads << " threads";
        ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
        // 1500 rows end inside the second band, so work may be under way beyond it when the rewind
        // comes. Rows from that work must not turn up in the next read.
        Bytes some(static_cast<size_t>(width) * 1500);
        ASSERT_EQ(ihlReadRows(reader, some.data(), 1500, width, &error), IHL_OK);
        ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
        Bytes again(static_cast<size_t>(width) * 3);
        ASSERT_EQ(ihlReadRows(reader, again.data(), 3, width, &error), IHL_OK);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), data.begin())) << threads << " threads";
        ihlClose(reader);
    }

    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
    // Cut inside row 1800, in the second band, after the probe.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() - data.size()) + 1800LL * width + 100), 0);
    Bytes rows(data.size());
    EXPECT_EQ(ihlReadRows(reader, rows.data(), height, width, &error), FLT_READ_ERROR);
    EXPECT_STREQ(error.message, "type 2 (8-bit integers) data end in row 1800 of 2600");
    EXPECT_EQ(ihlNextRow(reader), 1800);
    // The rows before the damage are in the caller's buffer although the call returned an error.
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 1800LL * width, data.begin()));
    // The failure is not a one-time report: asking again gives the same code and the same row, not
    // a later one.
    EXPECT_EQ(ihlReadRows(reader, rows.data(), 1, width, &error), FLT_READ_ERROR);
    EXPECT_STREQ(error.message, "type 2 (8-bit integers) data end in row 1800 of 2600");
    ihlClose(reader);
    // The file takes some 21 MB, so it is removed at once.
    fs::remove(path);
}

TEST(SampleTypesMade, ResolutionAndMatrixAreReadAsForTypeNine) {
    const std::string folder = scratchFolder();
    Made made = {2, 3, 2};
    // The sign must not reach the caller: dpi below is 300.
    made.resolution = -300;
    Bytes header = madeHeader(made);
    // Row by row: a scale of 2 on both axes, an x shift of 1000 and a y shift of 5000.
    const double matrix[16] = {2, 0, 0, 1000, 0, 2, 0, 5000, 0, 0, 1, 0, 0, 0, 0, 1};
    // Sixteen doubles take 128 bytes, from byte 56 up to 184, where the width begins; nothing set
    // by madeHeader is overwritten.
    memcpy(header.data() + 56, matrix, sizeof matrix);  // little-endian machines only write it so
    const uint16_t one = 1;
    uint8_t little;
    memcpy(&little, &one, 1);
    // The copy above is in the machine's order, while the file's order is little-endian, so
    // elsewhere the test would check a wrong matrix.
    if (little != 1) GTEST_SKIP() << "the matrix is written in the machine's order";
    writeBytes(fs::path(folder) / "placed.cot", concat(header, Bytes(6, 9)));
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlProbeFile((fs::path(folder) / "placed.cot").c_str(), &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.dpi, 300);
    EXPECT_EQ(info.hasGeoTransform, 1);
    // The shift of 1000 places the centre of the first pixel, and the transform starts at its
    // corner: half a pixel of 2 is taken off, giving 999.
    EXPECT_EQ(info.geoTransform[0], 999);
    EXPECT_EQ(info.geoTransform[1], 2);
}

// ---- run-length files made here ---------------------------------------------

void putWord(Bytes *out, uint32_t word) {
    out->push_back(static_cast<uint8_t>(word));
    out->push_back(static_cast<uint8_t>(word >> 8));
}

// Type 10 rows as value and count pairs: runs of the row's own values, a
// line header in front of each row when asked, and zero-count pairs
// where asked (after the runs, which the line header then counts).
Bytes pairRows(const std::vector<Bytes> &rows, bool lineHeaders, bool zeroPairs) {
    Bytes out;
    for (size_t y = 0; y < rows.size(); ++y) {
        Bytes pairs;
        const Bytes &row = rows[y];
        // n starts at 1, so each pass moves on by at least one pixel. A run ends with its row, and
        // the next row starts a new pair.
        for (size_t x = 0; x < row.size();) {
            size_t n = 1;
            while (x + n < row.size() && row[x + n] == row[x]) ++n;
            putWord(&pairs, row[x]);
            // The count has 16 bits, so a run longer than 65535 would not fit. The widest row used
            // here is 1001 pixels.
            putWord(&pairs, static_cast<uint32_t>(n));
            x += n;
        }
        if (zeroPairs) {
            // The value 7 with a count of 0 adds no pixel; a reader has to pass over it and not
            // place a 7.
            putWord(&pairs, 7);
            putWord(&pairs, 0);
        }
        if (lineHeaders) {
            // Pixel values are at most 255, so this word at the start of a row cannot be taken for
            // one.
            putWord(&out, 0x5900);
            // Counts the words after this one: the pairs, and the two words of row number and
            // skip. A row of a single run has 2 + 2 = 4.
            putWord(&out, static_cast<uint32_t>(pairs.size() / 2 + 2));
            // Rows are numbered from 1 here, while error messages count them from 0.
            putWord(&out, static_cast<uint32_t>(y + 1));
            // The number of pixels skipped at the start of the row. The reader refuses a count
            // other than 0, as a damaged case further down shows.
            putWord(&out, 0);
        }
        out.insert(out.end(), pairs.begin(), pairs.end());
    }
    return out;
}

// Bytes as atoms over the whole image, going on across rows: repeats where
// bytes repeat (-128 the longest), literal runs of varied lengths, and an
// empty atom now and then.
Bytes atomStream(const Bytes &bytes) {
    Bytes out;
    size_t literalCap = 1;
    for (size_t i = 0; i < bytes.size();) {
        size_t same = 1;
        while (i + same < bytes.size() && same < 128 && bytes[i + same] == bytes[i]) ++same;
        if (same >= 3) {
            // A repeat is stored as its negative length: 4 as 0xfc and 128 as 0x80, the longest a
            // signed byte can hold. Repeats of one or two bytes are left to the literals, where
            // they cost no more.
            out.push_back(static_cast<uint8_t>(-static_cast<int>(same)));
            out.push_back(bytes[i]);
            i += same;
            continue;
        }
        // A literal takes its n bytes without stopping at a repeat inside it. 127 is the largest
        // positive count, and n is at least 1, so the loop moves on.
        size_t n = std::min<size_t>({literalCap, 127, bytes.size() - i});
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + n);
        i += n;
        // The cap runs 1, 14, 27, 40 and so on up to 131, then drops to 17, so literals end at
        // many different places in a row.
        literalCap = literalCap % 127 + 13;
        // A count of 0 stands for no bytes at all. The first one follows the third literal, when
        // the cap becomes 40.
        if (literalCap % 5 == 0) out.push_back(0);
    }
    return out;
}

// Rows of `width` values in runs, from a seed.
std::vector<Bytes> runRows(int32_t width, int32_t height, int32_t samples, uint32_t seed) {
    std::vector<Bytes> rows;
    uint32_t x = seed;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row;
        // Runs are of bytes, not of pixels: with three samples a run may start or end inside a
        // pixel.
        while (row.size() < static_cast<size_t>(width) * samples) {
            x = x * 1664525u + 1013904223u;
            // Mostly short runs, as a photograph's, some long.
            const size_t longest = (x >> 4) % 4 == 0 ? 200 : 5;
            // At least 1, so the row fills up, and never more than what is left of it, so each row
            // has exactly its length.
            const size_t n = std::min<size_t>((x >> 8) % longest + 1, static_cast<size_t>(width) * samples - row.size());
            row.insert(row.end(), n, static_cast<uint8_t>(x >> 24));
        }
        rows.push_back(row);
    }
    return rows;
}

// A row of 27 as stored, its red, green and blue planes one after another.
Bytes toPlanes(const Bytes &pixels) {
    const size_t width = pixels.size() / 3;
    Bytes planes(pixels.size());
    for (size_t s = 0; s < 3; ++s)
        for (size_t x = 0; x < width; ++x) planes[s * width + x] = pixels[3 * x + s];
    return planes;
}

// Builds the file in memory and reads it row by row until the first failure. The rows read before
// it are returned, so a test can tell how far the reader got as well as what it said.
std::vector<Bytes> readMade(const Made &made, const Bytes &data, int32_t *result, std::string *message) {
    const Bytes file = concat(madeHeader(made), data);
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    const IhlStream stream = streamOverMemory(&view);
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    std::vector<Bytes> rows;
    *result = ihlOpenStream(&stream, &reader, &info, &error);
    if (*result == IHL_OK) {
        // The result of the last read is part of the condition, so a failed row ends the loop and
        // its code is the one handed back.
        for (int32_t y = 0; y < info.height && *result == IHL_OK; ++y) {
            Bytes row(static_cast<size_t>(info.rowBytes));
            *result = ihlReadRows(reader, row.data(), 1, row.size(), &error);
            if (*result == IHL_OK) rows.push_back(row);
        }
    }
    *message = error.message;
    // Reached after a refused open as well, with reader still null.
    ihlClose(reader);
    return rows;
}

// Width 1 gives rows of a single pair, and the wider ones rows of many. The reader must find the
// end of a row from the pixel counts alone when no line header tells it.
TEST(SampleTypesRunLength, PairRowsOfEveryShapeReadAsTheirValues) {
    for (int32_t width : {1, 2, 7, 150, 1001}) {
        for (bool lineHeaders : {false, true}) {
            for (bool zeroPairs : {false, true}) {
                if (zeroPairs && !lineHeaders) continue;  // only a line header says where such a row ends
                SCOPED_TRACE(std::to_string(width) + (lineHeaders ? " with line headers" : "") +
                             (zeroPairs ? " and empty pairs" : ""));
                const std::vector<Bytes> rows = runRows(width, 9, 1, static_cast<uint32_t>(width));
                int32_t result;
                std::string message;
                EXPECT_EQ(readMade({10, width, 9}, pairRows(rows, lineHeaders, zeroPairs), &result, &message), rows);
                EXPECT_EQ(result, IHL_OK) << message;
            }
        }
    }
}

TEST(SampleTypesRunLength, AtomsReadAcrossRowsForGreyAndColour) {
    // (3001: atoms over several of the reader's chunks of 256 KB.)
    for (int32_t width : {1, 5, 129, 300, 3001}) {
        SCOPED_TRACE(width);
        // Wide rows get more of them, so that the image is large: 3001 x 120 pixels of three
        // samples are over a million bytes before coding.
        const int32_t height = width > 1000 ? 120 : 11;
        const std::vector<Bytes> grey = runRows(width, height, 1, static_cast<uint32_t>(width) + 5);
        Bytes stored;
        // The rows are joined before they are coded, so an atom may run from the end of one row
        // into the next.
        for (const Bytes &row : grey) stored.insert(stored.end(), row.begin(), row.end());
        int32_t result;
        std::string message;
        EXPECT_EQ(readMade({29, width, height}, atomStream(stored), &result, &message), grey);
        EXPECT_EQ(result, IHL_OK) << message;

        const std::vector<Bytes> colour = runRows(width, height, 3, static_cast<uint32_t>(width) + 9);
        stored.clear();
        for (const Bytes &row : colour) {
            // Planes are per row, not per image: red, green and blue of row 0, then those of row
            // 1.
            const Bytes planes = toPlanes(row);
            stored.insert(stored.end(), planes.begin(), planes.end());
        }
        EXPECT_EQ(readMade({27, width, height}, atomStream(stored), &result, &message), colour);
        EXPECT_EQ(result, IHL_OK) << message;
        // Continuous tone: the same layout.
        EXPECT_EQ(readMade({67, width, height}, atomStream(stored), &result, &message), colour);
        EXPECT_EQ(result, IHL_OK) << message;
    }
}

struct Damaged {
    const char *name;
    int32_t dataType;
    Bytes data;
    // The reader tells data that make no sense, FLT_BAD_FORMAT, from data that stop too soon,
    // FLT_READ_ERROR.
    int32_t code;
    // Compared in full, so a change to the reader's wording has to be made here too.
    const char *message;
    size_t rowsBefore = 1;  // delivered before the damaged row
};

Bytes words(std::initializer_list<uint32_t> list) {
    Bytes out;
    for (uint32_t w : list) putWord(&out, w);
    return out;
}

// In the type 10 cases 1, 4 is a good row of four pixels. A count of 5 is one past the width. A
// skip of 3 is refused in a line header. The header that counts 4 words covers the row number, the
// skip and one pair of 2 pixels, which leaves the row two short although more pairs follow. In the
// pairs that end early the last word is a value without its count.
TEST(SampleTypesRunLength, DamagedRunsAreRefusedNamingTypeRowAndFault) {
    // Images of 4 x 2.
    const Damaged cases[] = {
        {"runs past the width", 10, words({1, 4, 2, 5}), FLT_BAD_FORMAT,
         "type 10 (run-length colour) data damaged in row 1: its runs pass its width"},
        {"a value past 255", 10, words({1, 4, 256, 4}), FLT_BAD_FORMAT,
         "type 10 (run-length colour) data damaged in row 1: a value past 255"},
        {"a line header that skips", 10, words({0x5900, 4, 1, 3, 1, 4, 1, 4}), FLT_BAD_FORMAT,
         "type 10 (run-length colour) data damaged in row 0: its line header skips pixels", 0},
        {"a line header counting too few words", 10, words({0x5900, 4, 1, 0, 1, 2, 1, 2, 1, 4, 1, 4}), FLT_BAD_FORMAT,
         "type 10 (run-length colour) data damaged in row 0: its runs end before its width", 0},
        {"pairs that end early", 10, words({1, 4, 1, 2, 1}), FLT_READ_ERROR,
         "type 10 (run-length colour) data end in row 1 of 2"},
        {"atoms that end early", 29, Bytes{4, 1, 2, 3, 4, 0x7d, 9}, FLT_READ_ERROR,
         "type 29 (adaptive grey scale) data end in row 1 of 2"},
        {"a repeat with no byte", 29, Bytes{4, 1, 2, 3, 4, 0xfc}, FLT_READ_ERROR,
         "type 29 (adaptive grey scale) data end in row 1 of 2"},
        {"colour atoms that end in a plane", 27, Bytes{0xf4, 1, 0xfe, 2}, FLT_READ_ERROR,
         "type 27 (adaptive RGB) data end in row 1 of 2"},
    };
    // In the atom cases 4 leads a literal that fills row 0. 0x7d then promises 125 bytes and one
    // follows; 0xfc promises a repeat and its byte is missing. For colour, 0xf4 repeats a byte 12
    // times, the whole of row 0, and 0xfe gives two bytes of the first plane of row 1.
    for (const Damaged &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result;
        std::string message;
        const std::vector<Bytes> rows = readMade({c.dataType, 4, 2}, c.data, &result, &message);
        EXPECT_EQ(rows.size(), c.rowsBefore) << "the rows before the damage are delivered";
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(message, c.message);
    }
}

// ---- tiles of these types --------------------------------------------------

struct TileKind {
    int32_t dataType;
    // Takes the rows of one tile and returns the bytes to store for it.
    std::function<Bytes(const std::vector<Bytes> &)> encode;
};

Bytes joined(const std::vector<Bytes> &rows) {
    Bytes out;
    for (const Bytes &row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// Rows of pixels as planes, coded as atoms (27 and 67).
Bytes planeAtoms(const std::vector<Bytes> &rows) {
    // The planes of each tile row follow one another, the layout strips have, with the tile's
    // width in place of the image's.
    Bytes planes;
    for (const Bytes &row : rows) {
        const Bytes p = toPlanes(row);
        planes.insert(planes.end(), p.begin(), p.end());
    }
    return atomStream(planes);
}

// Each type with the coding its tiles are stored in. The test below writes and reads all of them
// in the same way, so a further type needs just a line here.
const TileKind TILE_KINDS[] = {
    {2, joined}, {3, joined}, {4, joined}, {5, joined}, {6, joined}, {28, joined},
    {10, [](const std::vector<Bytes> &rows) { return pairRows(rows, true, false); }},
    {29, [](const std::vector<Bytes> &rows) { return atomStream(joined(rows)); }},
    {27, planeAtoms},
    {67, planeAtoms},
};

// Rows of stored samples of a type: runs, so that the run-length types
// have runs to make, in little-endian samples.
std::vector<Bytes> storedRows(const IhlDataType *type, int32_t width, int32_t height, uint32_t seed) {
    // The bytes of a whole pixel. The runs are made over width times this many bytes, so they do
    // not respect sample borders; rows are compared as bytes, and it does not matter which numbers
    // the samples make.
    const int32_t pixelBytes = type->samplesPerPixel * type->bitsPerSample / 8;
    std::vector<Bytes> rows = runRows(width * pixelBytes, height, 1, seed);
    return rows;
}

// Like readMade, but for a finished file, and it hands back the IhlInfo so that tests can check
// what the probe found.
std::vector<Bytes> readStream(const Bytes &file, IhlInfo *info, int32_t *result, std::string *message) {
    MemoryView view = {file.data(), static_cast<int64_t>(file.size()), 0};
    const IhlStream stream = streamOverMemory(&view);
    IhlReader *reader = nullptr;
    IhlError error;
    std::vector<Bytes> rows;
    *result = ihlOpenStream(&stream, &reader, info, &error);
    // The result is tested first, since info has a height to go by only after a successful open.
    for (int32_t y = 0; *result == IHL_OK && y < info->height; ++y) {
        Bytes row(static_cast<size_t>(info->rowBytes));
        *result = ihlReadRows(reader, row.data(), 1, row.size(), &error);
        if (*result == IHL_OK) rows.push_back(row);
    }
    *message = error.message;
    ihlClose(reader);
    return rows;
}

TEST(SampleTypesTiles, EveryTypeInTilesReadsAsItsRowsWithEdgeTilesEitherWay) {
    for (const TileKind &kind : TILE_KINDS) {
        const IhlDataType *type = ihlFindDataType(kind.dataType);
        const int32_t pixelBytes = type->samplesPerPixel * type->bitsPerSample / 8;
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::to_string(kind.dataType) + (full ? " full-size edge tiles" : " cropped edge tiles"));
            // With tiles of 32 this makes 5 columns and 3 rows of tiles, the last column 22 pixels
            // wide and the last row 13 high, so both edges have partial tiles.
            const int32_t width = 150, height = 77;
            std::vector<Bytes> rows = storedRows(type, width, height, static_cast<uint32_t>(kind.dataType));
            // Some tiles blank, left out of the file.
            for (int32_t y = 0; y < 32; ++y) std::fill(rows[y].begin(), rows[y].begin() + 32 * pixelBytes, 0);
            TiledLayout layout;
            layout.tileSize = 32;
            layout.fullEdgeTiles = full;
            layout.blankNotStored = true;
            const TiledFile file = writeTiledSamples(rows, width, static_cast<uint32_t>(pixelBytes),
                                                     static_cast<uint16_t>(kind.dataType), layout, kind.encode);
            IhlInfo info;
            int32_t result;
            std::string message;
            const std::vector<Bytes> read = readStream(file.bytes, &info, &result, &message);
            ASSERT_EQ(result, IHL_OK) << message;
            // dataType is that of the file, 65 for tiles, and pixelType that of the samples inside
            // them.
            EXPECT_EQ(info.dataType, 65);
            EXPECT_EQ(info.pixelType, kind.dataType);
            EXPECT_EQ(info.tileSize, 32);
            ASSERT_EQ(read.size(), rows.size());
            for (int32_t y = 0; y < height; ++y) {
                EXPECT_EQ(read[y], inMachineOrder(rows[y], type->bitsPerSample / 8)) << "row " << y;
            }
        }
    }
}

TEST(SampleTypesTiles, ARowOfTilesTooLargeToHoldIsReadTileByTileFromTheFile) {
    const IhlDataType *type = ihlFindDataType(6);
    const int32_t width = 4200, height = 600;  // 17 MB of tiles in the first row of tiles
    const std::vector<Bytes> rows = storedRows(type, width, height, 11);
    TiledLayout layout;
    layout.tileSize = 512;
    // A pixel of type 6 is 8 bytes: 4200 * 512 * 8 is the 17 MB of the first row of tiles.
    const TiledFile file = writeTiledSamples(rows, width, 8, 6, layout, joined);
    IhlInfo info;
    int32_t result;
    std::string message;
    const std::vector<Bytes> read = readStream(file.bytes, &info, &result, &message);
    ASSERT_EQ(result, IHL_OK) << message;
    ASSERT_EQ(read.size(), rows.size());
    // A row in 37 is enough here and takes in both rows of tiles, which meet at row 512.
    for (int32_t y = 0; y < height; y += 37) EXPECT_EQ(read[y], inMachineOrder(rows[y], 8)) << "row " << y;
}

TEST(SampleTypesTiles, DamagedTilesAreRefusedNamingTheTile) {
    const IhlDataType *type = ihlFindDataType(10);
    const std::vector<Bytes> rows = storedRows(type, 40, 20, 5);
    TiledLayout layout;
    // 40 x 20 pixels make 3 columns and 2 rows of tiles, so tile 3 is the first of the second row.
    layout.tileSize = 16;
    // Runs of every tile pass the width of the tile by one pixel.
    const TiledFile file = writeTiledSamples(rows, 40, 1, 10, layout, [](const std::vector<Bytes> &tileRows) {
        Bytes out = pairRows(tileRows, false, false);
        // Byte 2 is the low byte of the first pair's count. A count is at most 16 in such a tile,
        // so adding one cannot carry, and the first row becomes 17 pixels long.
        out[2] = static_cast<uint8_t>(out[2] + 1);
        return out;
    });
    IhlInfo info;
    int32_t result;
    std::string message;
    const std::vector<Bytes> read = readStream(file.bytes, &info, &result, &message);
    EXPECT_EQ(result, IHL_BAD_TILES);
    EXPECT_TRUE(read.empty());
    // rfind with a start of 0 matches at the beginning of the message only; what follows is left
    // open.
    EXPECT_EQ(message.rfind("tile 0 (column 0, row 0, 16 x 16 pixels): type 10 (run-length colour) data damaged in row 0", 0), 0u)
        << message;

    // A tile too short for its rows: refused at the open, before any row.
    const TiledFile plain = writeTiledSamples(rows, 40, 1, 2, layout, joined);
    Bytes cut = plain.bytes;
    const size_t item = plain.itemsAt + 12 * 4;  // tile 4, the second row's second tile
    // An item of the tile directory has 12 bytes, and the used length is at its byte 8. Making it
    // one less leaves the tile's data in place and cuts just what the directory claims.
    cut[item + 8] = static_cast<uint8_t>(cut[item + 8] - 1);
    readStream(cut, &info, &result, &message);
    EXPECT_EQ(result, IHL_BAD_TILES);
    EXPECT_NE(message.find("tile 4"), std::string::npos) << message;
}

TEST(SampleTypesTiles, ADamagedJpegTileFailsNamingTheTile) {
    const fs::path path = samplePath("frmt30.cot");
    SKIP_WITHOUT_SAMPLE(path);
    Bytes file = readBytes(path);
    IhlInfo info;
    int32_t result;
    std::string message;
    // The sample must first read whole, so that the failure further down can come from nothing but
    // the two bytes changed.
    ASSERT_EQ(readStream(file, &info, &result, &message).size(), 150u) << message;
    // A marker in the middle of the second tile's data.
    const size_t headerLength = (file[2] | (file[3] << 8)) * 2 + 4;
    // The directory starts where the header ends: 128 bytes of its own header, then 12 bytes a
    // tile. The second item belongs to tile 1.
    const size_t item = headerLength + 128 + 12;
    const uint32_t start = file[item] | (file[item + 1] << 8) | (file[item + 2] << 16) | (file[item + 3] << 24);
    const uint32_t used = file[item + 8] | (file[item + 9] << 8);
    // A tile's start is counted from the end of the header, so headerLength is added. Inside coded
    // JPEG data 0xFF followed by 0xC4 is a marker for Huffman tables, which has no place there.
    file[headerLength + start + used / 2] = 0xFF;
    file[headerLength + start + used / 2 + 1] = 0xC4;
    const std::vector<Bytes> rows = readStream(file, &info, &result, &message);
    EXPECT_EQ(result, IHL_BAD_TILES);
    // Tile 1 is in the first row of tiles, and every pixel row there needs it, so none can be
    // delivered.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(message.rfind("tile 1 (column 1, row 0): ", 0), 0u) << message;
}

TEST(SampleTypesTiles, JpegTilesBehindAHeaderOfOneBlockReadAtTheDefaultQuality) {
    // A fuzz seed's grey JPEG tiles (a header of two blocks, no JPEG
    // packet), and the same file with its second block left out: tile
    // starts count from the header's end, so they hold as they are.
    const Bytes twoBlocks = readBytes(fs::path(INGRRLE_SOURCE_DIR) / "fuzz/seeds/tiles/tiles-jpeg-grey");
    ASSERT_GT(twoBlocks.size(), 1024u);
    // 510 words and 4 bytes make a header of 1024 bytes, the two blocks the copy below counts on.
    ASSERT_EQ(twoBlocks[2] | (twoBlocks[3] << 8), 510);
    Bytes oneBlock(twoBlocks.begin(), twoBlocks.begin() + 512);
    oneBlock.insert(oneBlock.end(), twoBlocks.begin() + 1024, twoBlocks.end());
    // The length must follow the cut: 254 words and 4 bytes are the 512 left. With the old count
    // the reader would look for the tiles 512 bytes too far on.
    oneBlock[2] = 254;
    oneBlock[3] = 0;
    IhlInfo info;
    int32_t result;
    std::string message;
    const std::vector<Bytes> expected = readStream(twoBlocks, &info, &result, &message);
    ASSERT_EQ(result, IHL_OK) << message;
    EXPECT_EQ(info.pixelType, 30);
    // The same pixels must come from the shorter header, where the second block's fields cannot be
    // read.
    EXPECT_EQ(readStream(oneBlock, &info, &result, &message), expected);
    EXPECT_EQ(result, IHL_OK) << message;
}

TEST(SampleTypesTiles, ATileTypeNotReadIsRefusedByName) {
    // Four rows of four zero bytes; the content is of no matter, as the type is refused before any
    // tile is decoded.
    const std::vector<Bytes> rows(4, Bytes(4, 0));
    TiledLayout layout;
    layout.tileSize = 4;
    const TiledFile file = writeTiledSamples(rows, 4, 1, 7, layout, joined);
    IhlInfo info;
    int32_t result;
    std::string message;
    readStream(file.bytes, &info, &result, &message);
    EXPECT_EQ(result, IHL_BAD_TILES);
    EXPECT_EQ(message, "tiles of data type 7 (complex), which are not read");
}

// ---- Group 4 ---------------------------------------------------------------

// A binary PBM's rows.
std::vector<Bytes> pbmRows(const fs::path &path, int32_t *width) {
    const Bytes bytes = readBytes(path);
    int w = 0, h = 0, used = 0;
    // %n stores how many characters were read and is not counted in the result, so a good header
    // gives 2.
    if (sscanf(reinterpret_cast<const char *>(bytes.data()), "P4 %d %d%n", &w, &h, &used) != 2) return {};
    *width = w;
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        // One whitespace character separates the height from the pixels, hence the 1 added to
        // used. Each row takes whole bytes.
        const uint8_t *row = bytes.data() + used + 1 + y * rowBytes;
        rows.emplace_back(row, row + rowBytes);
    }
    return rows;
}

TEST(SampleTypesGroup4, TheSampleReadsAsItsTypeNineTwin) {
    const fs::path path = samplePath("frmt24.cit");
    SKIP_WITHOUT_SAMPLE(path);
    int32_t width = 0;
    const std::vector<Bytes> expected = pbmRows(samplePath("frmt09.expected.pbm"), &width);
    // Checked before the comparison, because a PBM that is absent or malformed gives no rows.
    ASSERT_EQ(expected.size(), 135u);
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.pixelType, 24);
    EXPECT_EQ(info.colour, IHL_COLOUR_BITONAL);
    EXPECT_EQ(info.width, width);
    // Whole bytes are compared, so the spare bits at the end of a row must agree as well as the
    // pixels.
    EXPECT_EQ(readAllRows(reader, info), expected);
    ihlClose(reader);
}

// Rows of bits coded by libtiff as Group 4, least significant bit first.
Bytes libtiffGroup4(const std::vector<Bytes> &rows, uint32_t width) {
    // libtiff serves as an independent coder: it writes the rows to a TIFF, and the coded strip is
    // then taken out as it stands. An empty result means the file could not be opened.
    const std::string path = scratchFolder() + "/g4.tif";
    TIFF *out = TIFFOpen(path.c_str(), "w");
    if (out == nullptr) return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.size()));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    // All the rows in one strip, so that they form a single Group 4 stream, each row coded against
    // the one before.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows.size()));
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // A bit of 1 is black, as Group 4 has it, so the coder takes the rows without inverting them.
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    Bytes image;
    for (const Bytes &row : rows) image.insert(image.end(), row.begin(), row.end());
    TIFFWriteEncodedStrip(out, 0, image.data(), static_cast<tmsize_t>(image.size()));
    TIFFClose(out);
    TIFF *in = TIFFOpen(path.c_str(), "r");
    if (in == nullptr) return {};
    uint64_t *counts = nullptr;
    // The array belongs to libtiff and goes with TIFFClose, so the length is used while the file
    // is open.
    TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
    Bytes coded(static_cast<size_t>(counts[0]));
    // The raw read hands over the coded bytes without decoding them.
    TIFFReadRawStrip(in, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
    TIFFClose(in);
    // libtiff writes the most significant bit first unless told otherwise, and the files made here
    // hold the least significant first, so each byte is turned round.
    TIFFReverseBits(coded.data(), static_cast<tmsize_t>(coded.size()));
    return coded;
}

// Rows of random bits in runs, bits past the width 0.
std::vector<Bytes> bitRows(int32_t width, int32_t height, uint32_t seed) {
    std::vector<Bytes> rows = runRows((width + 7) / 8, height, 1, seed);
    const int spare = (8 - width % 8) % 8;
    // Width 150 takes 19 bytes with 2 bits spare, so the last byte is masked with 0xFC. The coding
    // does not carry bits past the width, and rows compared as bytes would differ there. A width
    // of whole bytes has spare 0 and keeps its last byte.
    for (Bytes &row : rows) row.back() = static_cast<uint8_t>(row.back() & (0xFF << spare));
    return rows;
}

TEST(SampleTypesGroup4, StripsAndTilesOfLibtiffsCodingReadBack) {
    const int32_t width = 150, height = 77;
    const std::vector<Bytes> rows = bitRows(width, height, 24);
    Made made = {24, width, height};
    int32_t result;
    std::string message;
    EXPECT_EQ(readMade(made, libtiffGroup4(rows, width), &result, &message), rows);
    EXPECT_EQ(result, IHL_OK) << message;

    // The tile writer cuts rows of whole bytes: a byte a pixel here, packed
    // into bits for each tile's coding.
    std::vector<Bytes> pixels;
    for (const Bytes &row : rows) {
        Bytes p(static_cast<size_t>(width));
        // The leftmost pixel is the highest bit: pixel 9 is bit 6 of byte 1.
        for (int32_t x = 0; x < width; ++x) p[x] = (row[x / 8] >> (7 - x % 8)) & 1;
        pixels.push_back(p);
    }
    const auto codeTile = [](const std::vector<Bytes> &tilePixels) {
        // Taken from the rows given, not from the layout, because a cropped edge tile is narrower
        // than the rest.
        const uint32_t tileWidth = static_cast<uint32_t>(tilePixels[0].size());
        std::vector<Bytes> packed;
        for (const Bytes &p : tilePixels) {
            Bytes row((tileWidth + 7) / 8, 0);
            // The reverse of the unpacking above, with each tile's first pixel at the top of a
            // byte, wherever the tile lies in the image.
            for (uint32_t x = 0; x < tileWidth; ++x) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (p[x] << (7 - x % 8)));
            packed.push_back(row);
        }
        return libtiffGroup4(packed, tileWidth);
    };
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full-size edge tiles" : "cropped edge tiles");
        TiledLayout layout;
        // Tile column 1 starts at pixel 36, bit 4 of byte 4, so the reader has to shift a tile's
        // bits into place. The last column is 6 pixels wide and the last row of tiles 5 high.
        layout.tileSize = 36;  // edge tiles and tile columns that start inside a byte
        layout.fullEdgeTiles = full;
        layout.blankNotStored = true;
        const TiledFile file = writeTiledSamples(pixels, width, 1, 24, layout, codeTile);
        IhlInfo info;
        const std::vector<Bytes> read = readStream(file.bytes, &info, &result, &message);
        ASSERT_EQ(result, IHL_OK) << message;
        EXPECT_EQ(info.pixelType, 24);
        // Rows come back packed, 19 bytes for 150 pixels, though the tile writer was given a byte
        // a pixel.
        EXPECT_EQ(info.rowBytes, (width + 7) / 8);
        EXPECT_EQ(read, rows);
    }
}

TEST(SampleTypesGroup4, DamagedDataFailsNamingTheRow) {
    const int32_t width = 64, height = 40;
    const std::vector<Bytes> rows = bitRows(width, height, 3);
    Bytes coded = libtiffGroup4(rows, width);
    ASSERT_GT(coded.size(), 40u);
    // Six zero bytes are 48 zero bits, a longer run of zeros than any Group 4 code holds, so the
    // decoder cannot take them for pixels.
    for (size_t i = coded.size() / 2; i < coded.size() / 2 + 6; ++i) coded[i] = 0;
    int32_t result;
    std::string message;
    const std::vector<Bytes> read = readMade({24, width, height}, coded, &result, &message);
    EXPECT_EQ(result, FLT_BAD_FORMAT);
    // The row named must be the number of rows already delivered, which ties the message to the
    // point where reading stopped.
    EXPECT_EQ(message.rfind("Group 4 data damaged in row " + std::to_string(read.size()), 0), 0u) << message;
    // The rows handed over before the failure must be the right ones, not a guess made from
    // damaged codes.
    for (size_t y = 0; y < read.size(); ++y) EXPECT_EQ(read[y], rows[y]) << "row " << y;
}

}  // namespace
