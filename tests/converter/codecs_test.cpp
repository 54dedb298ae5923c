// The parallel codecs checked by other software's readers: libtiff's decoder,
// libpng, zlib's inflate, and the command-line tools tifftopnm and pngtopam
// where installed. Every image is coded with 1 and with 16 workers; the
// outputs must be the same bytes.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "converter/codecs/codecs.h"
#include "converter/codecs/deflate_join.h"

namespace {

// Rows are packed eight pixels to a byte, leftmost pixel in the high bit, and follow each other
// without gaps, so bits holds exactly stride * height bytes. The tests compare whole pictures with
// == on bits, so a stray padding bit would make two equal pictures differ.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;  // 1 = black, padding bits zero
    uint8_t *row(int32_t y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t *row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * stride; }
};

// Only ever sets a bit, so a picture has to start white. Pixel 10 of a row is byte 1, mask 0x80 >>
// 2 = 0x20. The caller keeps x and y inside the image; nothing is checked here.
void setPixel(Image *image, int32_t x, int32_t y) {
    image->row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

enum class Pattern { White, Black, Drawing, Noise, Ladder };

// Deterministic pictures: lines and boxes; noise whose runs are mostly one
// to three pixels (a dither's worst case); a ladder whose row y is runs of
// y + 1 pixels, so that every run length of both colours is coded.
Image makeImage(int32_t width, int32_t height, Pattern pattern) {
    Image image;
    image.width = width;
    image.height = height;
    // Rounds up to whole bytes: width 1003 gives 1010 / 8 = 126. The 127 bytes of a PNG row of
    // that width are these and the filter byte in front.
    image.stride = (static_cast<size_t>(width) + 7) / 8;
    image.bits.assign(image.stride * static_cast<size_t>(height), 0);
    // A fixed start value makes the noise the same in every run, so a failure can be repeated. The
    // sequence advances once a pixel, so the noise also depends on the width.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bool black = false;
            switch (pattern) {
            case Pattern::White: break;
            case Pattern::Black: black = true; break;
            case Pattern::Drawing:
                // Vertical lines every 97 columns, horizontal ones every 61 rows, diagonals two
                // pixels wide, and solid boxes between a third and half of the width. Column 0 is
                // black in every row, so each row begins with a white run of length zero.
                black = x % 97 == 0 || y % 61 == 0 || (x + y) % 211 < 2 || (x > width / 3 && x < width / 2 && y % 200 < 90);
                break;
            case Pattern::Noise:
                // The colour is taken from bits 16 and up because the low bits of such a generator
                // repeat after a short period. About one pixel in three comes out black.
                seed = seed * 1103515245u + 12345u;
                black = (seed >> 16) % 3 == 0;
                break;
            // Integer division numbers the runs and the odd ones are black: in row 2, pixels 0 - 2
            // are white and 3 - 5 black. The last row of a 5500 by 2700 ladder has a white and a
            // black run of 2700 pixels each, past the longest make-up code of 2560.
            case Pattern::Ladder: black = (x / (y + 1)) % 2 == 1; break;
            }
            if (black) setPixel(&image, x, y);
        }
    }
    return image;
}

// A raw PBM holds the same packing as Image (high bit first, rows padded to bytes, 1 = black), so
// the bits go in unchanged after the header and a tool's output can be compared byte for byte.
std::string pbmBytes(const Image &image) {
    std::string out = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    out.append(reinterpret_cast<const char *>(image.bits.data()), image.bits.size());
    return out;
}

// A file that cannot be opened gives the same empty string as an empty file. The comparisons with
// pbmBytes still fail then, since those always start with a header.
std::string readFile(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

// The shell's own lookup decides, and its exit status is 0 only when the name is found. Callers do
// their library checks first and skip just the command-line one.
bool haveTool(const char *name) {
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a sink was given, in order.
struct Collected {
    // The first three fields record the same calls: parts[i] came with partNumbers[i], and all is
    // the parts run together. A refused call is recorded in none of them.
    std::vector<std::string> parts;
    std::string all;
    std::vector<uint32_t> partNumbers;
    // Compared with the number of parts taken so far: 3 lets three calls through and refuses the
    // fourth. As a refused part is not added, every later call is refused as well. The size never
    // equals -1.
    int failAt = -1;  // the call that fails, or never
};

// The sink handed to every encoder here, with a Collected as its context. It copies the bytes, so
// it keeps no pointer into the encoder's buffers, and a nonzero return reports failure. It takes
// no lock and so relies on calls coming one at a time, even with 16 workers.
int collect(void *context, uint32_t part, const uint8_t *data, size_t size) {
    Collected *c = static_cast<Collected *>(context);
    if (static_cast<int>(c->parts.size()) == c->failAt) return 1;
    c->parts.emplace_back(reinterpret_cast<const char *>(data), size);
    c->all.append(reinterpret_cast<const char *>(data), size);
    c->partNumbers.push_back(part);
    return 0;
}

// A scratch folder of the test's own, removed after the test, failed or not.
class CodecThreads : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char &c : name) {
            // Names of parameterised tests contain slashes, as in Images/CodecImageThreads. Left
            // in, they would make nested folders, and TearDown would remove only the innermost
            // one.
            if (c == '/') c = '_';
        }
        dir_ = std::filesystem::path(INGRRLE_TEST_WORK_DIR) / name;
        // A run that was killed never reached TearDown; its files must not be taken for this run's
        // output.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// --- Group 4 ------------------------------------------------------------------

const int32_t TEST_ROWS_PER_STRIP = 16;

// Codes the whole image and returns what the sink collected; the separate parts stay in `strips`,
// which should come in empty. With G4_CONTINUOUS, rowsPerStrip is the height of the bands that are
// coded apart and then joined. Failures are EXPECTs because ASSERT can only be used in functions
// returning void.
std::string encodeG4(const Image &image, int workers, G4Layout layout, int32_t rowsPerStrip, Collected *strips) {
    WorkerPool *pool = workerPoolCreate(workers);
    G4Options options = {image.width, image.height, rowsPerStrip, layout};
    G4Encoder *encoder = nullptr;
    EXPECT_EQ(g4EncoderCreate(pool, &options, collect, strips, &encoder), CODEC_OK);
    for (int32_t y = 0; y < image.height; ++y) EXPECT_EQ(g4EncoderPutRow(encoder, image.row(y)), CODEC_OK);
    EXPECT_EQ(g4EncoderFinish(encoder), CODEC_OK);
    // The encoder was created on this pool, so it is destroyed while the pool still exists.
    g4EncoderDestroy(encoder);
    workerPoolDestroy(pool);
    return strips->all;
}

// A Group 4 TIFF from strips coded apart, as the converter writes it; one
// strip of the whole image for a continuous stream.
// A new one-bit TIFF of the image's size, 0 white, in `compression`.
TIFF *createBilevelTiff(const std::string &path, const Image &image, uint16_t compression) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return nullptr;
    // TIFFSetField reads its value through varargs, where nothing converts it, so the argument
    // must already have the type libtiff expects for the tag: 32 bits for the dimensions.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    return tif;
}

// Strip i goes in as the bytes the encoder made, without libtiff coding anything, so reading the
// file back tests our coding with libtiff's decoder. rowsPerStrip has to be the height the strips
// were really cut to, or the decoder looks for rows in the wrong strip.
bool writeG4Tiff(const std::string &path, const Image &image, int32_t rowsPerStrip, const std::vector<std::string> &strips) {
    TIFF *tif = createBilevelTiff(path, image, COMPRESSION_CCITTFAX4);
    if (tif == nullptr) return false;
    // States that the first bit of the code stream is the high bit of each byte; with the other
    // order the decoder would read every byte mirrored.
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
    bool ok = true;
    for (size_t i = 0; i < strips.size(); ++i) {
        // After one failure the && skips the remaining strips, but the file is still closed below.
        ok = ok && tiffRawStripSink(tif, static_cast<uint32_t>(i), reinterpret_cast<const uint8_t *>(strips[i].data()),
                                    strips[i].size()) == 0;
    }
    TIFFClose(tif);
    return ok;
}

// The image as libtiff decodes it, padding bits cleared.
Image decodeTiff(const std::string &path) {
    Image image;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    // An unreadable file gives an image of height 0 and a failed row gives height -1. No test
    // picture has either height, so the callers' check of the height catches both before any bits
    // are compared.
    if (tif == nullptr) return image;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    image.width = static_cast<int32_t>(w);
    image.height = static_cast<int32_t>(h);
    image.stride = (static_cast<size_t>(w) + 7) / 8;
    image.bits.assign(image.stride * h, 0);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Keeps the pixels of the last byte that lie inside the width: for 1001, one pixel is left and
    // the mask is 0x80. A width that is a multiple of 8 needs its own case, as the shift by 8
    // would leave a mask of 0 and wipe eight real pixels.
    const uint8_t mask = w % 8 == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - w % 8));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            image.height = -1;
            break;
        }
        memcpy(image.row(static_cast<int32_t>(y)), line.data(), image.stride);
        image.row(static_cast<int32_t>(y))[image.stride - 1] &= mask;
    }
    TIFFClose(tif);
    return image;
}

// The name becomes part of the test's name through caseName, so it must be unique in the table and
// made of letters, digits and underscores only, as GoogleTest requires.
struct ImageCase {
    const char *name;
    int32_t width;
    int32_t height;
    Pattern pattern;
};

// Across strip and block boundaries. A PNG row of width 1003 is 127 bytes,
// so 128 KB blocks end inside rows.
const ImageCase CASES[] = {
    {"one_pixel", 1, 1, Pattern::Black},
    {"one_row", 1000, 1, Pattern::Noise},
    {"one_strip_exactly", 640, TEST_ROWS_PER_STRIP, Pattern::Drawing},
    {"one_row_past_a_strip", 777, TEST_ROWS_PER_STRIP + 1, Pattern::Drawing},
    {"block_boundary_inside_a_row", 1003, 2600, Pattern::Noise},
    {"all_white", 3000, 300, Pattern::White},
    {"all_black_runs_past_2560", 6000, 100, Pattern::Black},
    {"width_not_a_multiple_of_8", 1001, 123, Pattern::Drawing},
    {"drawing", 2500, 1000, Pattern::Drawing},
    {"runs_of_every_length", 5500, 2700, Pattern::Ladder},
};

// GoogleTest finds this by argument type and prints the case's name in its messages instead of a
// dump of the struct's bytes.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class CodecImageThreads : public CodecThreads, public ::testing::WithParamInterface<ImageCase> {};

std::string caseName(const ::testing::TestParamInfo<ImageCase> &info) { return info.param.name; }

// Codes with 1 and with 16 workers, requires equal bytes, then wraps the strips in a TIFF and
// reads it back with libtiff and, where installed, tifftopnm. Only the output of 16 workers is
// decoded; the equality check covers the other.
TEST_P(CodecImageThreads, G4StripsDecodeToTheImageWithAnyWorkers) {
    const ImageCase &c = GetParam();
    const Image image = makeImage(c.width, c.height, c.pattern);
    Collected one, many;
    encodeG4(image, 1, G4_STRIPS, TEST_ROWS_PER_STRIP, &one);
    encodeG4(image, 16, G4_STRIPS, TEST_ROWS_PER_STRIP, &many);
    ASSERT_EQ(one.parts.size(), static_cast<size_t>(g4StripCount(c.height, TEST_ROWS_PER_STRIP)));
    // Workers may finish strips in any order, yet the sink must get them numbered 0, 1, 2 and so
    // on, as the parts are stored in the order they arrive.
    for (size_t i = 0; i < many.partNumbers.size(); ++i) EXPECT_EQ(many.partNumbers[i], i);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both streams,
    // which can be very long.
    EXPECT_TRUE(one.all == many.all) << "1 and 16 workers coded differently";

    const std::string tiff = path("strips.tif");
    ASSERT_TRUE(writeG4Tiff(tiff, image, TEST_ROWS_PER_STRIP, many.parts));
    const Image back = decodeTiff(tiff);
    ASSERT_EQ(back.height, image.height);
    EXPECT_TRUE(back.bits == image.bits) << "libtiff decodes another image";

    // GTEST_SKIP leaves the test here and marks it skipped, but a failure already recorded above
    // still counts.
    if (!haveTool("tifftopnm")) GTEST_SKIP() << "tifftopnm not installed (Debian netpbm)";
    const std::string pbm = path("back.pbm");
    ASSERT_EQ(system(("tifftopnm -quiet " + tiff + " > " + pbm).c_str()), 0);
    EXPECT_TRUE(readFile(pbm) == pbmBytes(image)) << "tifftopnm gives another image";
}

// The continuous layout codes bands apart and joins their bits, so a join that loses or adds a bit
// must show. It is checked twice: against the same image coded as one strip, where that is
// possible, and by libtiff's decoder.
TEST_P(CodecImageThreads, G4ContinuousStreamIsOneStreamOfTheImage) {
    const ImageCase &c = GetParam();
    const Image image = makeImage(c.width, c.height, c.pattern);
    Collected one, many;
    // Bands of 7 rows: their bit streams join at every bit offset.
    encodeG4(image, 1, G4_CONTINUOUS, 7, &one);
    encodeG4(image, 16, G4_CONTINUOUS, 7, &many);
    EXPECT_TRUE(one.all == many.all) << "1 and 16 workers coded differently";
    // As one stream, it must equal the strip coding of a single strip, where
    // the whole image fits one strip within the row budget (the tallest
    // case's does not: its strips are cut, and libtiff checks it below).
    Collected single;
    encodeG4(image, 1, G4_STRIPS, c.height, &single);
    // A strip may take up one of CODEC_MOST_IN_FLIGHT + 2 equal shares of the row budget. An image
    // larger than a share is cut into several strips although c.height rows were asked for.
    const bool fitsOneStrip = image.stride * static_cast<size_t>(c.height) <=
                              CODEC_ROW_BYTES_MOST / static_cast<size_t>(CODEC_MOST_IN_FLIGHT + 2);
    // Checked in both directions: a small image must not be cut, and a large one must be. If the
    // encoder's limit changes, this line fails rather than the comparison below silently dropping
    // out.
    ASSERT_EQ(single.parts.size() == 1u, fitsOneStrip);
    if (fitsOneStrip) EXPECT_TRUE(many.all == single.all) << "the joined stream differs from one coded in a piece";

    const std::string tiff = path("continuous.tif");
    // Rows per strip equal to the image's height makes the whole stream strip 0 of a file with one
    // strip.
    ASSERT_TRUE(writeG4Tiff(tiff, image, c.height, {many.all}));
    const Image back = decodeTiff(tiff);
    ASSERT_EQ(back.height, image.height);
    EXPECT_TRUE(back.bits == image.bits) << "libtiff decodes another image";
}

// Rows so wide that strips of the asked-for height would pass the row
// budget: strips of fewer rows, down to one, that still decode to the image.
struct WideCase {
    const char *name;
    int32_t width;
    int32_t height;
    int workers;
};
// The rows take about 128 KB, exactly 1 MB and a little over 8 MB: (8 << 23) + 13 pixels are
// 8388610 bytes. The heights are small to keep the pictures affordable, and the odd 3 and 13 leave
// padding bits in the last byte.
const WideCase WIDE_CASES[] = {
    {"a_few_rows_a_strip", (1 << 20) + 3, 41, 16},
    {"one_row_a_strip", 1 << 23, 9, 4},
    {"a_row_past_the_whole_budget", (8 << 23) + 13, 3, 16},
};

TEST_F(CodecThreads, G4StripsOfWideRowsStayWithinTheRowBudget) {
    for (const WideCase &c : WIDE_CASES) {
        SCOPED_TRACE(c.name);
        const Image image = makeImage(c.width, c.height, Pattern::Drawing);
        WorkerPool *pool = workerPoolCreate(c.workers);
        G4Options options = {image.width, image.height, G4_DEFAULT_ROWS, G4_STRIPS};
        G4Encoder *encoder = nullptr;
        Collected strips;
        ASSERT_EQ(g4EncoderCreate(pool, &options, collect, &strips, &encoder), CODEC_OK);
        // The encoder may use fewer rows than asked for, so the real number is read back. The
        // strip count and the TIFF's rows-per-strip tag below must both use it and not
        // G4_DEFAULT_ROWS.
        const int32_t rows = g4EncoderRowsPerStrip(encoder);
        // The bytes of rows held when every place in the pool's ring has a full strip, which is
        // what the budget limits.
        const size_t ringBytes = static_cast<size_t>(codecRingSize(pool)) * rows * image.stride;
        EXPECT_GE(rows, 1);
        // Proves that the case is wide enough to force a cut; without it a larger budget would
        // leave this test passing while it tested nothing.
        EXPECT_LT(rows, G4_DEFAULT_ROWS);
        // A strip cannot have less than one row, so a single row may go past the budget; with two
        // rows or more the ring has to fit.
        EXPECT_TRUE(rows == 1 || ringBytes <= CODEC_ROW_BYTES_MOST) << rows << " rows a strip";
        for (int32_t y = 0; y < image.height; ++y) ASSERT_EQ(g4EncoderPutRow(encoder, image.row(y)), CODEC_OK);
        ASSERT_EQ(g4EncoderFinish(encoder), CODEC_OK);
        g4EncoderDestroy(encoder);
        workerPoolDestroy(pool);
        ASSERT_EQ(strips.parts.size(), static_cast<size_t>(g4StripCount(c.height, rows)));

        const std::string tiff = path("wide.tif");
        ASSERT_TRUE(writeG4Tiff(tiff, image, rows, strips.parts));
        const Image back = decodeTiff(tiff);
        ASSERT_EQ(back.height, image.height);
        EXPECT_TRUE(back.bits == image.bits) << "libtiff decodes another image";
    }
}

// How the strips are cut must follow from the image and not from the number of workers, or the
// same input would give different files on different machines. The strip counts are compared as
// well as the bytes, so a different cut is reported as such.
TEST_F(CodecThreads, G4StripsOfWideRowsAreTheSameAtAnyWorkers) {
    const Image image = makeImage((1 << 20) + 3, 41, Pattern::Drawing);
    Collected one, many;
    encodeG4(image, 1, G4_STRIPS, G4_DEFAULT_ROWS, &one);
    encodeG4(image, 16, G4_STRIPS, G4_DEFAULT_ROWS, &many);
    EXPECT_GT(one.parts.size(), 1u);
    EXPECT_EQ(one.parts.size(), many.parts.size());
    EXPECT_TRUE(one.all == many.all) << "1 and 16 workers cut or coded the strips differently";
}

// --- Group 4 against a pixel-by-pixel coder ------------------------------------

// T.6 coded one pixel at a time from the definitions, as slowly and plainly as
// possible: the fast coder must give these bytes exactly.
struct BitString {
    // bytes holds the finished bytes; the next `count` bits, 0 to 7 of them, wait in the low end
    // of `pending`. Bits are lost if bytes is read before padBits while count is not 0.
    std::string bytes;
    uint32_t pending = 0;
    int count = 0;
};

// Appends the low `length` bits of `bits`, highest first: 5 with length 3 adds 1, 0, 1. Each bit
// shifts the earlier ones up, so after eight the first has reached the byte's high bit, the order
// FILLORDER_MSB2LSB names.
void appendBits(BitString *out, uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
        out->pending = (out->pending << 1) | ((bits >> i) & 1);
        if (++out->count == 8) {
            out->bytes.push_back(static_cast<char>(out->pending));
            out->pending = 0;
            out->count = 0;
        }
    }
}

// Adds zero bits up to the next byte boundary, at most seven, and none when the stream already
// ends on one.
void padBits(BitString *out) {
    while (out->count != 0) appendBits(out, 0, 1);
}

struct CodeWord {
    uint32_t bits;
    int length;
};

// T.4 tables 2 and 3, as printed: terminating codes 0 - 63, then make-up
// codes for 64 n, 1 <= n <= 27, then the shared ones for 1792 - 2560.
const char *const WHITE_CODES[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
// Indexed by run length like the white table. Entry 0 is needed too: a run that is an exact
// multiple of 64 still ends with a terminating code.
const char *const BLACK_CODES[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
// Entry n - 1 stands for a run of 64 n pixels, so index 0 is 64 and index 26 is 1728.
const char *const WHITE_MAKEUP_CODES[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
const char *const BLACK_MAKEUP_CODES[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
// Entry n - 28 stands for 64 n pixels, from 1792 at index 0 to 2560 at index 12, and serves both
// colours.
const char *const SHARED_MAKEUP_CODES[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// Codes are kept as text because their leading zeros count: "0111" and "00111" are different codes
// but the same number.
void appendCode(BitString *out, const char *code) {
    for (const char *c = code; *c != '\0'; ++c) appendBits(out, *c == '1' ? 1 : 0, 1);
}

// Writes make-up codes until fewer than 64 pixels remain, then always one terminating code, even
// for 0. A run of 1000 is the make-up code for 960 (n = 15) and the terminating code for 40; a run
// of 64 is the make-up code for 64 and the terminating code for 0.
void appendRun(BitString *out, int32_t run, int colour) {
    while (run >= 64) {
        // No code covers more than 2560 pixels, so longer runs repeat it: 5200 becomes 2560, 2560,
        // 64 and a terminating 16.
        const int32_t n = run >= 2560 ? 40 : run / 64;
        if (n >= 28) {
            appendCode(out, SHARED_MAKEUP_CODES[n - 28]);
        } else {
            appendCode(out, (colour ? BLACK_MAKEUP_CODES : WHITE_MAKEUP_CODES)[n - 1]);
        }
        run -= 64 * n;
    }
    appendCode(out, (colour ? BLACK_CODES : WHITE_CODES)[run]);
}

// Pixel x of a row, white before the row; `width` stops every search.
int pixelOf(const uint8_t *row, int32_t x) { return x < 0 ? 0 : (row[x / 8] >> (7 - x % 8)) & 1; }

// The first changing element right of `after` (one whose pixel differs from
// the pixel before it), of the colour asked for or of any (-1), or `width`.
int32_t changingElement(const uint8_t *row, int32_t after, int32_t width, int colour) {
    // With `after` at -1 the search starts at pixel 0 and compares it with the white pixel
    // imagined before the row, so a row that starts black has its first change at 0. With `after`
    // at width the loop does not run and width comes back.
    for (int32_t x = after + 1; x < width; ++x) {
        const int p = pixelOf(row, x);
        if (p != pixelOf(row, x - 1) && (colour < 0 || p == colour)) return x;
    }
    return width;
}

// Codes one row against the row above it. Every pass of the loop picks one of three modes and
// moves a0 to the right, so it ends when a0 reaches the width. A row equal to an all-white one
// above has a1 = b1 = width and costs the single bit "1".
void referenceRow(BitString *out, const uint8_t *row, const uint8_t *above, int32_t width) {
    int32_t a0 = -1;  // on an imaginary white element before the row
    int colour = 0;
    while (a0 < width) {
        const int32_t a1 = changingElement(row, a0, width, -1);
        // b1 must change to the colour opposite to the current run, as a1 does; a change the other
        // way belongs to a different edge. b2 is simply the next change after b1.
        const int32_t b1 = changingElement(above, a0, width, 1 - colour);
        const int32_t b2 = changingElement(above, b1, width, -1);
        // Pass mode: a whole run above ends before this row changes. The comparison is strict, so
        // b2 right above a1 is not a pass. a0 moves under b2 but the colour stays, because the run
        // being coded goes on.
        if (b2 < a1) {
            appendCode(out, "0001");
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            // Indexed by how far a1 lies from b1, plus 3: an edge at 10 under one at 12 is -2,
            // index 1, "000010". Index 3, straight below, is the one-bit code.
            const char *const vertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
            appendCode(out, vertical[a1 - b1 + 3]);
            a0 = a1;
            colour = 1 - colour;
        } else {
            // Horizontal mode: the edge is too far from the one above, so two runs are written out
            // by length, the current colour's and the other's. After both, the colour is what it
            // was, which is why it is not flipped here.
            const int32_t a2 = changingElement(row, a1, width, -1);
            appendCode(out, "001");
            // At the start of a row a0 is -1, but the run is counted from pixel 0: with a1 at 5 it
            // is 5 pixels long, not 6.
            appendRun(out, a1 - (a0 < 0 ? 0 : a0), colour);
            appendRun(out, a2 - a1, 1 - colour);
            a0 = a2;
        }
    }
}

// Rows [first, first + count) as one stream from a white row, ended by EOFB
// and padded to a byte.
std::string referenceStream(const Image &image, int32_t first, int32_t count) {
    BitString out;
    // The first row has no row above it and is coded against a white one. Each strip starts this
    // way, which is what lets strips be coded and decoded independently.
    const std::vector<uint8_t> white(image.stride, 0);
    const uint8_t *above = white.data();
    for (int32_t y = first; y < first + count; ++y) {
        referenceRow(&out, image.row(y), above, image.width);
        above = image.row(y);
    }
    appendCode(&out, "000000000001");
    appendCode(&out, "000000000001");
    padBits(&out);
    return out.bytes;
}

// Random rows, each the one above with its edges moved by up to `jitter`
// pixels and a few pixels flipped, so that every mode is met, or with no
// tie to the row above (`jitter` < 0); `density` in 1/256 of black pixels
// for a fresh row. The padding bits past the width are random too: the
// coder must ignore them.
Image makeRandomRows(int32_t width, int32_t height, int jitter, uint32_t density, uint32_t seed) {
    // The picture starts white because setPixel can only add black. The same arguments always give
    // the same picture, as every choice below is drawn from the one sequence started by `seed`.
    Image image = makeImage(width, height, Pattern::White);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t y = 0; y < height; ++y) {
        // The order of the tests matters: row 0 is fresh before any row above could be read. A
        // negative jitter also makes every row fresh, so the modulus by 2 * jitter + 1 further
        // down is never taken with it.
        const bool fresh = y == 0 || jitter < 0 || next() % 16 == 0;
        // For a jitter of 3 the draw is 0 to 6 and the shift -3 to 3, the full reach of vertical
        // mode; larger jitters go beyond it and bring in horizontal mode.
        int32_t shift = jitter > 0 ? static_cast<int32_t>(next() % (2 * jitter + 1)) - jitter : 0;
        int previousRun = 0;
        for (int32_t x = 0; x < width; ++x) {
            bool black;
            if (fresh) {
                // Runs of random lengths, long ones now and then.
                if (previousRun <= 0) previousRun = next() % 8 == 0 ? static_cast<int>(next() % 3000) : static_cast<int>(next() % 6);
                // Pixels copy their left neighbour while the count stays above 0, and the pixel
                // that brings it to 0 takes a newly drawn colour. A count of 3 goes 2, 1, 0: two
                // copies, then a new colour, which the next count carries on.
                --previousRun;
                black = (next() >> 24) < density;
                if (previousRun > 0 && x > 0) black = pixelOf(image.row(y), x - 1) == 1;
            } else {
                // Changing the shift in the middle of a row moves its edges by different amounts,
                // so runs grow, shrink or vanish compared with the row above.
                if (next() % 64 == 0) shift = static_cast<int32_t>(next() % (2 * jitter + 1)) - jitter;
                // Pixels that would come from outside the row above are white, so its padding bits
                // never leak into this row.
                const int32_t from = x - shift;
                black = from >= 0 && from < width && pixelOf(image.row(y - 1), from) == 1;
                // Single flipped pixels make short runs with no edge above them, and leave runs
                // above with no counterpart here, which is what pass mode codes.
                if (next() % 97 == 0) black = !black;
            }
            if (black) setPixel(&image, x, y);
        }
        // Fills only the bits behind the last pixel: for width 1001 the mask is 0xff >> 1 = 0x7f.
        // A width that is a multiple of 8 has no padding, and the mask would be 0xff over real
        // pixels.
        if (width % 8 != 0) {
            uint8_t *last = image.row(y) + image.stride - 1;
            *last = static_cast<uint8_t>(*last | (next() >> 24 & (0xff >> (width % 8))));
        }
    }
    return image;
}

// Compares every strip and the continuous stream with referenceStream, byte for byte. This is
// stricter than decoding, since a decoder also accepts a stream that codes the right picture with
// other modes.
TEST_F(CodecThreads, G4CodesRandomRowsAsThePixelByPixelCoder) {
    // Widths on both sides of byte, 64 and 128 pixel limits, then some past 2560, where runs may
    // need the longest make-up code followed by more: 2624 is 2560 + 64.
    const int32_t widths[] = {1, 2, 7, 8, 9, 63, 64, 65, 71, 127, 128, 129, 1000, 2567, 2624, 5000, 6001, 20011, 40013};
    struct RowsKind {
        int jitter;
        uint32_t density;
    };
    // A jitter of -1 gives unrelated rows, mixed, mostly white and mostly black. Jitters of 1 and
    // 3 keep moved edges in reach of vertical mode, and 4 and 9 can push them out of it.
    const RowsKind kinds[] = {{-1, 128}, {-1, 20}, {-1, 240}, {1, 128}, {3, 128}, {4, 60}, {9, 128}};
    uint32_t seed = 1;
    for (int32_t width : widths) {
        for (const RowsKind &kind : kinds) {
            SCOPED_TRACE("width " + std::to_string(width) + ", jitter " + std::to_string(kind.jitter) + ", density " +
                         std::to_string(kind.density));
            const int32_t height = 37;
            // Each combination gets a seed of its own, so the pictures differ, yet the order of
            // the loops fixes them. Adding a width or a kind in the middle changes all the
            // pictures after it.
            const Image image = makeRandomRows(width, height, kind.jitter, kind.density, seed++);
            Collected strips, stream;
            encodeG4(image, 4, G4_STRIPS, TEST_ROWS_PER_STRIP, &strips);
            ASSERT_EQ(strips.parts.size(), static_cast<size_t>(g4StripCount(height, TEST_ROWS_PER_STRIP)));
            for (size_t i = 0; i < strips.parts.size(); ++i) {
                const int32_t first = static_cast<int32_t>(i) * TEST_ROWS_PER_STRIP;
                // 37 rows in strips of 16 are 16, 16 and 5, so the last strip is always a short
                // one.
                const int32_t count = std::min(TEST_ROWS_PER_STRIP, height - first);
                ASSERT_TRUE(strips.parts[i] == referenceStream(image, first, count)) << "strip " << i;
            }
            // One stream, coded in bands of 5 rows joined at every bit offset.
            encodeG4(image, 4, G4_CONTINUOUS, 5, &stream);
            ASSERT_TRUE(stream.all == referenceStream(image, 0, height)) << "continuous stream";
        }
    }
}

// --- PNG ------------------------------------------------------------------------

std::string encodePng(const Image &image, int workers) {
    WorkerPool *pool = workerPoolCreate(workers);
    PngOptions options = {image.width, image.height, 15748, 6};
    PngBilevelWriter *writer = nullptr;
    Collected out;
    EXPECT_EQ(pngBilevelCreate(pool, &options, collect, &out, &writer), CODEC_OK);
    for (int32_t y = 0; y < image.height; ++y) EXPECT_EQ(pngBilevelPutRow(writer, image.row(y)), CODEC_OK);
    EXPECT_EQ(pngBilevelFinish(writer), CODEC_OK);
    pngBilevelDestroy(writer);
    workerPoolDestroy(pool);
    return out.all;
}

// Closes the file in every case, as fclose is evaluated before `ok`. Its result counts as well:
// buffered bytes may only reach the disk, and fail, at that point.
bool writeFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// libpng's reading, 1 = black again; height -1 when libpng refuses the file.
Image decodePng(const std::string &path) {
    Image image;
    png_image png;
    // libpng's simplified interface requires a cleared structure with its version set before the
    // first call.
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        image.height = -1;
        return image;
    }
    // Asks for one byte a pixel whatever the file's depth, so the one-bit samples arrive as 0 or
    // 255.
    png.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows packed with no gap, which the index y * width + x below depends
    // on.
    if (!png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr)) {
        image.height = -1;
        return image;
    }
    image.width = static_cast<int32_t>(png.width);
    image.height = static_cast<int32_t>(png.height);
    image.stride = (png.width + 7) / 8;
    image.bits.assign(image.stride * png.height, 0);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // In a grey PNG low values are dark, the opposite of Image, where 1 is black. The
            // threshold turns the sense round.
            if (grey[static_cast<size_t>(y) * png.width + x] < 128) setPixel(&image, x, y);
        }
    }
    return image;
}

// The file of 16 workers is compared with that of one, then read by libpng and, where installed,
// by pngtopam. Passing libpng also means that the chunk structure and the compressed data were
// acceptable to it, not just the pixels.
TEST_P(CodecImageThreads, PngDecodesToTheImageWithAnyWorkers) {
    const ImageCase &c = GetParam();
    const Image image = makeImage(c.width, c.height, c.pattern);
    const std::string one = encodePng(image, 1);
    const std::string many = encodePng(image, 16);
    EXPECT_TRUE(one == many) << "1 and 16 workers wrote different files";

    const std::string png = path("image.png");
    ASSERT_TRUE(writeFile(png, many));
    const Image back = decodePng(png);
    ASSERT_EQ(back.height, image.height) << "libpng refuses the file";
    EXPECT_TRUE(back.bits == image.bits) << "libpng decodes another image";

    if (!haveTool("pngtopam")) GTEST_SKIP() << "pngtopam not installed (Debian netpbm)";
    const std::string pbm = path("back.pbm");
    ASSERT_EQ(system(("pngtopam " + png + " > " + pbm).c_str()), 0);
    EXPECT_TRUE(readFile(pbm) == pbmBytes(image)) << "pngtopam gives another image";
}

// Runs every TEST_P of the fixture, the Group 4 ones and the PNG one, once for each entry of
// CASES; a new entry is picked up by all of them.
INSTANTIATE_TEST_SUITE_P(Images, CodecImageThreads, ::testing::ValuesIn(CASES), caseName);

// --- Deflate ----------------------------------------------------------------------

std::string deflateAll(const std::string &input, int workers, size_t chunk) {
    WorkerPool *pool = workerPoolCreate(workers);
    DeflateOptions options = {6, 128 * 1024};
    ParallelDeflate *deflater = nullptr;
    Collected out;
    EXPECT_EQ(parallelDeflateCreate(pool, &options, collect, &out, &deflater), CODEC_OK);
    // The input is handed over in pieces of `chunk` bytes, the last one shorter. Empty input makes
    // no write call at all, so finishing alone has to produce a valid stream.
    for (size_t at = 0; at < input.size(); at += chunk) {
        const size_t n = input.size() - at < chunk ? input.size() - at : chunk;
        EXPECT_EQ(parallelDeflateWrite(deflater, reinterpret_cast<const uint8_t *>(input.data()) + at, n), CODEC_OK);
    }
    EXPECT_EQ(parallelDeflateFinish(deflater), CODEC_OK);
    parallelDeflateDestroy(deflater);
    workerPoolDestroy(pool);
    return out.all;
}

// zlib's inflate, which checks the Adler-32 trailer; "!" when it fails.
std::string inflateAll(const std::string &stream, size_t expected) {
    // One byte more than expected, so that a stream which inflates to too much shows: one extra
    // byte makes the result longer, and more than that makes uncompress fail for want of room. It
    // also gives a buffer to point at when nothing is expected.
    std::string out(expected + 1, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(&out[0]), &length, reinterpret_cast<const Bytef *>(stream.data()),
                   static_cast<uLong>(stream.size())) != Z_OK) {
        return "!";
    }
    out.resize(length);
    return out;
}

TEST_F(CodecThreads, DeflateStreamsOfEverySizeInflateBack) {
    const size_t block = 128 * 1024;
    // Empty, short, one block exactly, one byte past, several blocks and a
    // bit, and a window's worth less than a block at the end.
    const size_t sizes[] = {0, 1, 1000, block, block + 1, 3 * block + 12345, 5 * block - 32 * 1024};
    for (size_t size : sizes) {
        std::string input(size, '\0');
        uint32_t seed = static_cast<uint32_t>(size);
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Repeats at distances up to the window, across block ends.
            input[i] = i > 30000 && (seed >> 20) % 4 != 0 ? input[i - 30000] : static_cast<char>(seed >> 24);
        }
        // Pieces of 1 MB hold each of these inputs whole. Pieces of 7 bytes do not divide 128 KB
        // (131072 leaves 4), so block ends fall inside a write. How the input was cut must not
        // change what inflates.
        for (size_t chunk : {size_t(1) << 20, size_t(7)}) {
            const std::string one = deflateAll(input, 1, chunk);
            const std::string many = deflateAll(input, 16, chunk);
            EXPECT_TRUE(one == many) << size << " bytes, chunks of " << chunk;
            EXPECT_TRUE(inflateAll(many, size) == input) << size << " bytes, chunks of " << chunk;
        }
    }
}

TEST_F(CodecThreads, BlocksThatCompressAreNotStored) {
    // Pseudo-random 12 KB repeated over 1 MB: each 128 KB block pays for
    // the pattern once (libdeflate takes no dictionary from the block
    // before) and next to nothing for its copies; stored, it would be 1 MB.
    // (Evenly spread bytes are compressed where they repeat within 16 KB.)
    std::string pattern(12 * 1024, '\0');
    uint32_t seed = 7;
    for (char &c : pattern) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    std::string input;
    while (input.size() < 1024 * 1024) input += pattern;
    const std::string stream = deflateAll(input, 4, 1 << 20);
    EXPECT_TRUE(inflateAll(stream, input.size()) == input);
    // 86 copies of the pattern are 1056768 bytes, which makes 9 blocks. Each may cost the 12 KB
    // pattern and 4 KB for the rest, so the limit is 147456 bytes, far below the input's size.
    const size_t blocks = (input.size() + 128 * 1024 - 1) / (128 * 1024);
    EXPECT_LT(stream.size(), blocks * (pattern.size() + 4096)) << "blocks were stored, not compressed";
}

TEST_F(CodecThreads, BlocksThatDoNotShrinkAreStoredAsTheyAre) {
    const size_t block = 128 * 1024;
    std::string noise(600 * 1024, '\0');
    uint32_t seed = 99;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    // Noise whose blocks each end in 8 KB of zeros: worth compressing.
    std::string endsInZeros = noise;
    // 600 KB are four full blocks and a shorter fifth. The zeros fill the last 8 KB of the four;
    // the next start, 647168, is past the end, so the fifth block stays pure noise.
    for (size_t at = block - 8 * 1024; at < endsInZeros.size(); at += block) {
        std::fill(endsInZeros.begin() + static_cast<std::ptrdiff_t>(at),
                  endsInZeros.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8 * 1024, endsInZeros.size())), '\0');
    }
    size_t stored = 6;  // zlib's header and trailer
    // Every block is stored by itself with its own headers, so the sizes are added block by block,
    // the last one for the bytes that remain.
    for (size_t at = 0; at < noise.size(); at += block) stored += deflateStoredSize(std::min(block, noise.size() - at));

    const std::string plain = deflateAll(noise, 4, 1 << 20);
    EXPECT_TRUE(inflateAll(plain, noise.size()) == noise);
    EXPECT_EQ(plain.size(), stored) << "noise was not stored as it is";
    const std::string mixed = deflateAll(endsInZeros, 4, 1 << 20);
    EXPECT_TRUE(inflateAll(mixed, endsInZeros.size()) == endsInZeros);
    // Counts the zeros that occur by chance in the noise too, about one byte in 256. Those do not
    // compress away, and the 4096 bytes allowed below make up for them.
    const size_t zeros = static_cast<size_t>(std::count(endsInZeros.begin(), endsInZeros.end(), '\0'));
    // At least four blocks' worth of zeros should be there; this guards the next check, which
    // would prove little if few zeros had been written.
    EXPECT_GT(zeros, 3 * 8 * 1024u);
    EXPECT_LT(mixed.size(), stored - zeros + 4096) << "blocks that shrink at their end were stored";
}

// --- Joining whole deflate streams ----------------------------------------------

// Raw deflate of `input` by zlib, with the given level and strategy.
std::string zlibRaw(const std::string &input, int level, int strategy) {
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits make zlib write raw deflate with a 32 KB window and neither header nor
    // trailer, the form that the joining code works on.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound gives the most the output can take, so the one call with Z_FINISH below has
    // room to reach the stream's end.
    std::string out(deflateBound(&z, static_cast<uLong>(input.size())) + 16, '\0');
    // zlib declares next_in without const unless told otherwise, but deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The buffer has the size libdeflate names as its worst case, so the compressor cannot run out of
// room; the string is then cut to the bytes really written.
std::string libdeflateRaw(const std::string &input, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, input.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), &out[0], out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// zlib's raw inflate of the whole of `stream`; "!" unless it ends exactly
// at the stream's end.
std::string inflateRaw(const std::string &stream, size_t expected) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return "!";
    std::string out(expected + 1, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    // Both halves are needed: the stream must reach a final block's end, and no input may be left
    // behind it. A stream whose last block is not marked final runs out of input and gives "!",
    // which the join tests use to see that the mark is gone.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return whole ? out : "!";
}

// Text-like bytes with repeats near and far, so that every kind of code
// (literals, lengths, distances with extra bits) turns up.
std::string mixedBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        // Copies a byte from 1 to 5000 places back about one time in three and otherwise takes a
        // letter from a to w. The test on i keeps the index valid: at i = 5001 the farthest source
        // is byte 1.
        s[i] = i > 5000 && r % 3 == 0 ? s[i - 1 - r % 5000] : static_cast<char>('a' + r % 23);
    }
    return s;
}

// Turns a whole raw stream, in place, into one that another stream can follow, and checks it on
// the way. It returns false, with the stream unchanged in size, only when the walk finds no end;
// the other checks are recorded as test failures.
bool joinable(std::string *stream, const std::string &input) {
    DeflateWalkTables *tables = new DeflateWalkTables;
    DeflateStreamEnd end;
    const int found = deflateFindEnd(reinterpret_cast<const uint8_t *>(stream->data()), stream->size(), tables, &end);
    delete tables;
    if (found != 0) return false;
    // endBit counts bits from the stream's start, so rounding up to bytes must give the stream's
    // length: an end at bit 13 needs (13 + 7) / 8 = 2 bytes.
    EXPECT_EQ((end.endBit + 7) / 8, stream->size()) << "the end is not in the last byte";
    EXPECT_EQ(inflateRaw(*stream, input.size()), input) << "the stream itself no longer inflates";
    // The old length is kept because deflateMakeJoinable needs it, and room is added before the
    // call because that writes past the old end. The pointer is taken after the resize, which may
    // move the string's buffer; the value returned is the new length.
    const size_t size = stream->size();
    stream->resize(size + DEFLATE_JOIN_EXTRA);
    stream->resize(deflateMakeJoinable(reinterpret_cast<uint8_t *>(&(*stream)[0]), size, &end));
    return true;
}

TEST(DeflateJoin, StreamsOfEveryBlockKindJoinIntoOne) {
    struct Case {
        const char *name;
        size_t size;
        int level;     // zlib's, or libdeflate's with strategy -1
        int strategy;
    };
    const Case cases[] = {
        {"empty, fixed codes", 0, 6, Z_DEFAULT_STRATEGY},
        {"one byte, fixed codes", 1, 6, Z_FIXED},
        {"fixed codes", 40000, 6, Z_FIXED},
        {"dynamic codes", 40000, 6, Z_DEFAULT_STRATEGY},
        {"dynamic codes, several blocks", 400000, 9, Z_DEFAULT_STRATEGY},
        {"literals only", 40000, 6, Z_HUFFMAN_ONLY},
        {"runs at distance one", 40000, 6, Z_RLE},
        {"stored", 40000, 0, Z_DEFAULT_STRATEGY},
        {"stored, several blocks", 200000, 0, Z_DEFAULT_STRATEGY},
        {"libdeflate level 1", 300000, 1, -1},
        {"libdeflate level 6", 300000, 6, -1},
        {"libdeflate level 9", 300000, 9, -1},
        {"libdeflate level 12", 300000, 12, -1},
        {"libdeflate, empty", 0, 6, -1},
    };
    for (const Case &c : cases) {
        const std::string first = mixedBytes(c.size, static_cast<uint32_t>(c.size) + 1);
        std::string stream = c.strategy < 0 ? libdeflateRaw(first, c.level) : zlibRaw(first, c.level, c.strategy);
        ASSERT_TRUE(joinable(&stream, first)) << c.name << ": the walk did not find the end";
        // Made joinable, the stream no longer has a final block, so on its own it must fail to
        // inflate; only the stream appended below ends it.
        EXPECT_EQ(inflateRaw(stream, first.size() + 1), "!") << c.name << ": the stream is still final";
        // Followed by another whole stream, the two are one.
        const std::string second = mixedBytes(3000, 5);
        // The second stream is compressed by itself. Its copies are given as distances back from
        // the current position and reach only into its own data, so they stay right after the
        // first stream.
        const std::string joined = stream + zlibRaw(second, 6, Z_DEFAULT_STRATEGY);
        EXPECT_EQ(inflateRaw(joined, first.size() + second.size()), first + second) << c.name;
    }
}

TEST(DeflateJoin, TheEmptyBlockFitsWhereverTheEndFalls) {
    // Streams of one to twenty fixed-code literals end at every bit of a byte.
    std::vector<bool> seen(8, false);
    DeflateWalkTables *tables = new DeflateWalkTables;
    for (size_t n = 1; n <= 20; ++n) {
        const std::string input(n, 'q');
        std::string stream = zlibRaw(input, 6, Z_HUFFMAN_ONLY);
        DeflateStreamEnd end;
        // Done before joinable, which changes the stream; afterwards the original end could no
        // longer be found.
        ASSERT_EQ(deflateFindEnd(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), tables, &end), 0);
        // The remainder is the number of bits used in the last byte, with 0 for a full one. It
        // decides how much room is left there for what the join has to add.
        seen[end.endBit % 8] = true;
        ASSERT_TRUE(joinable(&stream, input));
        const std::string joined = stream + zlibRaw("tail", 6, Z_FIXED);
        EXPECT_EQ(inflateRaw(joined, n + 4), input + "tail") << n << " literals, end at bit " << end.endBit % 8;
    }
    delete tables;
    // Keeps the test honest: if another compressor setting or fewer lengths left out an end
    // position, the joins would still pass but this count would not reach 8.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 8) << "not every end position was tried";
}

TEST(DeflateJoin, WalkRefusesWhatIsNotOneWholeStream) {
    const std::string input = mixedBytes(20000, 3);
    const std::string good = zlibRaw(input, 6, Z_DEFAULT_STRATEGY);
    std::string padded = good;
    // The top bit is fill only while this stream ends before the last bit of its last byte.
    // Another size or seed for the input can move the end, so check this case again after changing
    // them.
    padded.back() = static_cast<char>(padded.back() | 0x80);  // a one among the fill bits
    struct Case {
        const char *name;
        std::string stream;
    };
    // The walk must refuse bad input at either end as well as inside. In the reserved block type,
    // the low three bits of 0x07 are all ones: the final flag, then type 3, which deflate does not
    // define.
    const Case cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"a byte after the end", good + std::string(1, '\0')},
        {"fill bits not zero", padded},
        {"a reserved block type", std::string(1, '\x07') + good},
        {"a stored length that does not check", std::string("\x01\x05\x00\xfa\xfe") + "abcde"},
    };
    DeflateWalkTables *tables = new DeflateWalkTables;
    for (const Case &c : cases) {
        DeflateStreamEnd end;
        EXPECT_EQ(deflateFindEnd(reinterpret_cast<const uint8_t *>(c.stream.data()), c.stream.size(), tables, &end), -1)
            << c.name;
    }
    delete tables;
}

TEST(DeflateJoin, StoredBlocksHoldAnySizeAndJoin) {
    // A stored block has a 16-bit length, so 65535 bytes are the most that fit in one and 65536
    // need a second. Size 0 must still produce a block, as a stream cannot end without one.
    for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(200000)}) {
        const std::string input = mixedBytes(size, 11);
        std::string stored(deflateStoredSize(size), '\0');
        ASSERT_EQ(deflateStore(reinterpret_cast<const uint8_t *>(input.data()), size, true,
                               reinterpret_cast<uint8_t *>(&stored[0])),
                  stored.size());
        EXPECT_EQ(inflateRaw(stored, size), input) << size << " bytes";
        std::string open(deflateStoredSize(size), '\0');
        // With the final flag off the stream stays open. Stored blocks end on a byte boundary, so
        // the next stream can simply be appended, with no joining step.
        deflateStore(reinterpret_cast<const uint8_t *>(input.data()), size, false, reinterpret_cast<uint8_t *>(&open[0]));
        EXPECT_EQ(inflateRaw(open + zlibRaw("next", 6, Z_FIXED), size + 4), input + "next") << size << " bytes";
    }
}

// --- Failures -------------------------------------------------------------------------

TEST_F(CodecThreads, SinkFailureStopsTheEncodersAndTheyCloseCleanly) {
    const Image image = makeImage(800, 400, Pattern::Noise);
    WorkerPool *pool = workerPoolCreate(4);
    Collected strips;
    strips.failAt = 3;
    G4Options options = {image.width, image.height, 8, G4_STRIPS};
    G4Encoder *encoder = nullptr;
    ASSERT_EQ(g4EncoderCreate(pool, &options, collect, &strips, &encoder), CODEC_OK);
    int result = CODEC_OK;
    // Coding happens on the workers, so the sink's failure may come back from a later row than the
    // one that led to it, or only from the finish. The loop stops at the first error and finish is
    // called only if there was none.
    for (int32_t y = 0; y < image.height && result == CODEC_OK; ++y) result = g4EncoderPutRow(encoder, image.row(y));
    if (result == CODEC_OK) result = g4EncoderFinish(encoder);
    EXPECT_EQ(result, CODEC_SINK_FAILED);
    EXPECT_EQ(strips.parts.size(), 3u);
    // An encoder that failed must still be released, and the pool must remain usable: the PNG
    // writer below runs on the same one.
    g4EncoderDestroy(encoder);

    Collected png;
    png.failAt = 4;  // signature, IHDR, pHYs, then the first IDAT
    // 3000 rows of 101 bytes each, filter byte included, are 303000 bytes, more than two blocks of
    // 128 KB, so the sink is called often enough to reach the failing call.
    PngOptions pngOptions = {image.width, 3000, 0, 6};
    PngBilevelWriter *writer = nullptr;
    ASSERT_EQ(pngBilevelCreate(pool, &pngOptions, collect, &png, &writer), CODEC_OK);
    const Image tall = makeImage(image.width, 3000, Pattern::Noise);
    result = CODEC_OK;
    for (int32_t y = 0; y < tall.height && result == CODEC_OK; ++y) result = pngBilevelPutRow(writer, tall.row(y));
    if (result == CODEC_OK) result = pngBilevelFinish(writer);
    EXPECT_EQ(result, CODEC_SINK_FAILED);
    pngBilevelDestroy(writer);
    workerPoolDestroy(pool);
}

TEST_F(CodecThreads, EncodersRefuseRowsPastTheHeightAndAnEarlyFinish) {
    WorkerPool *pool = workerPoolCreate(2);
    const Image image = makeImage(100, 3, Pattern::Drawing);
    Collected out;
    G4Options options = {image.width, image.height, 2, G4_STRIPS};
    G4Encoder *encoder = nullptr;
    ASSERT_EQ(g4EncoderCreate(pool, &options, collect, &out, &encoder), CODEC_OK);
    EXPECT_EQ(g4EncoderPutRow(encoder, image.row(0)), CODEC_OK);
    // One row of three was given. Finishing must report that instead of writing a picture shorter
    // than its stated height.
    EXPECT_EQ(g4EncoderFinish(encoder), CODEC_BAD_ARGUMENT);
    g4EncoderDestroy(encoder);

    ASSERT_EQ(g4EncoderCreate(pool, &options, collect, &out, &encoder), CODEC_OK);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(g4EncoderPutRow(encoder, image.row(y)), CODEC_OK);
    // The encoder already has its three rows; a fourth has to be refused even before finish is
    // called. The encoder is then destroyed unfinished, which has to work too.
    EXPECT_EQ(g4EncoderPutRow(encoder, image.row(0)), CODEC_BAD_ARGUMENT);
    g4EncoderDestroy(encoder);

    options.width = 0;
    EXPECT_EQ(g4EncoderCreate(pool, &options, collect, &out, &encoder), CODEC_BAD_ARGUMENT);
    workerPoolDestroy(pool);
}

// --- Worker pool --------------------------------------------------------------------------

struct Counted {
    // Several workers count at the same moment, so these are atomic; plain ints would lose
    // increments. `workers` can be a plain int because it is set before the first task is
    // submitted and only read by the tasks.
    std::atomic<int> runs{0};
    std::atomic<int> badWorker{0};
    int workers = 0;
};

// Runs on the pool's threads, so it only counts what it sees and leaves the checks to the test,
// after the pool has stopped. Worker numbers must lie in 0 to workers - 1.
void countRun(void *context, int worker) {
    Counted *c = static_cast<Counted *>(context);
    if (worker < 0 || worker >= c->workers) c->badWorker++;
    c->runs++;
}

TEST_F(CodecThreads, PoolRunsEveryTaskOnANamedWorkerBeforeItStops) {
    Counted counted;
    WorkerPool *pool = workerPoolCreate(5);
    ASSERT_NE(pool, nullptr);
    counted.workers = workerPoolSize(pool);
    EXPECT_EQ(counted.workers, 5);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(workerPoolSubmit(pool, countRun, &counted));
    workerPoolDestroy(pool);  // runs what is queued first
    // Read only after the pool is destroyed; earlier, tasks could still be queued or running and
    // the count would vary.
    EXPECT_EQ(counted.runs.load(), 1000);
    EXPECT_EQ(counted.badWorker.load(), 0);

    // A size of 0 asks for the default, which must be the same as workerPoolDefaultSize reports.
    WorkerPool *byCores = workerPoolCreate(0);
    EXPECT_EQ(workerPoolSize(byCores), workerPoolDefaultSize());
    workerPoolDestroy(byCores);
}

// --- TIFF read-ahead --------------------------------------------------------------------------

struct TiffLayout {
    const char *name;
    uint16_t compression;
    uint32_t rowsPerStrip;  // 0: tiled
    // Width and height of the square tiles, read only when rowsPerStrip is 0. TIFF wants multiples
    // of 16, and writeTiff also relies on whole bytes when it copies t / 8 bytes a row.
    uint32_t tileSize;
};

// Here libtiff does the coding, unlike in writeG4Tiff, so the files test the reader apart from our
// own encoders.
bool writeTiff(const std::string &path, const Image &image, const TiffLayout &layout) {
    TIFF *tif = createBilevelTiff(path, image, layout.compression);
    if (tif == nullptr) return false;
    bool ok = true;
    if (layout.rowsPerStrip > 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        std::vector<uint8_t> line(image.stride);
        for (int32_t y = 0; y < image.height && ok; ++y) {
            // TIFFWriteScanline takes a pointer that is not const, so it gets a copy and the
            // caller's image stays untouched.
            memcpy(line.data(), image.row(y), image.stride);
            ok = TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) == 1;
        }
    } else {
        const uint32_t t = layout.tileSize;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t y = 0; y < static_cast<uint32_t>(image.height) && ok; y += t) {
            for (uint32_t x = 0; x < static_cast<uint32_t>(image.width) && ok; x += t) {
                // Tiles at the right and bottom edges are only partly covered by the image.
                // Clearing makes the rest white, where otherwise the previous tile's pixels would
                // remain.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < t && y + r < static_cast<uint32_t>(image.height); ++r) {
                    const size_t offset = x / 8;
                    // The last column has fewer bytes than a tile: at width 1001 the stride is
                    // 126, so the 64-pixel tile at x = 960 starts at byte 120 and gets 6 bytes
                    // instead of 8. Copying 8 would run into the next row.
                    const size_t bytes = std::min<size_t>(t / 8, image.stride - offset);
                    memcpy(tile.data() + r * (t / 8), image.row(static_cast<int32_t>(y + r)) + offset, bytes);
                }
                ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

TEST_F(CodecThreads, ReadAheadGivesBackStripsAndTilesInOrder) {
    const TiffLayout layouts[] = {
        {"raw_strips", COMPRESSION_NONE, 10, 0},
        {"g4_strips", COMPRESSION_CCITTFAX4, 7, 0},
        {"lzw_strips", COMPRESSION_LZW, 33, 0},
        {"g4_tiles", COMPRESSION_CCITTFAX4, 0, 64},
        {"deflate_tiles", COMPRESSION_ADOBE_DEFLATE, 0, 128},
    };
    // 1001 pixels end inside a byte, and neither dimension is a multiple of the tile sizes, so
    // partly covered tiles occur at both edges.
    const Image image = makeImage(1001, 301, Pattern::Drawing);
    for (const TiffLayout &layout : layouts) {
        const std::string file = path(std::string(layout.name) + ".tif");
        ASSERT_TRUE(writeTiff(file, image, layout)) << layout.name;
        for (int workers : {1, 16}) {
            WorkerPool *pool = workerPoolCreate(workers);
            TiffReadAhead *reader = nullptr;
            const int fd = open(file.c_str(), O_RDONLY);
            ASSERT_EQ(tiffReadAheadOpen(pool, fd, &reader), CODEC_OK) << layout.name;
            EXPECT_EQ(tiffReadAheadWidth(reader), image.width);
            EXPECT_EQ(tiffReadAheadHeight(reader), image.height);
            std::vector<uint8_t> back(image.bits.size());
            // Needs no case for whole bytes only because the width is fixed at 1001, which gives
            // 0x80. A width that is a multiple of 8 would give 0 here and clear the last eight
            // pixels.
            const uint8_t mask = static_cast<uint8_t>(0xff << (8 - image.width % 8));
            for (int32_t y = 0; y < image.height; ++y) {
                uint8_t *row = back.data() + static_cast<size_t>(y) * image.stride;
                ASSERT_EQ(tiffReadAheadRow(reader, row), CODEC_OK) << layout.name << " row " << y;
                // Bits past the width are not part of the picture, so they are cleared before
                // whole buffers are compared.
                row[image.stride - 1] &= mask;
            }
            EXPECT_TRUE(back == image.bits) << layout.name << " with " << workers << " workers";
            // The reader was opened on both the descriptor and the pool, so it is closed before
            // either of them.
            tiffReadAheadClose(reader);
            close(fd);
            workerPoolDestroy(pool);
        }
    }
}

TEST_F(CodecThreads, ReadAheadLeavesOneStripAndDeepPixelsToTheCaller) {
    WorkerPool *pool = workerPoolCreate(2);
    TiffReadAhead *reader = nullptr;
    const Image image = makeImage(64, 20, Pattern::Drawing);
    const std::string single = path("single.tif");
    // 20 rows a strip for a picture of 20 rows: a single strip, which leaves nothing to decode in
    // parallel.
    ASSERT_TRUE(writeTiff(single, image, {"one", COMPRESSION_NONE, 20, 0}));
    int fd = open(single.c_str(), O_RDONLY);
    EXPECT_EQ(tiffReadAheadOpen(pool, fd, &reader), CODEC_NOT_HANDLED);
    close(fd);

    const std::string grey = path("grey.tif");
    TIFF *tif = TIFFOpen(grey.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One row a strip gives four strips, so the number of strips cannot be what makes the reader
    // decline; the eight bits a pixel are.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    uint8_t line[8] = {0};
    for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(tif, line, y, 0);
    TIFFClose(tif);
    fd = open(grey.c_str(), O_RDONLY);
    EXPECT_EQ(tiffReadAheadOpen(pool, fd, &reader), CODEC_NOT_HANDLED);
    close(fd);
    fd = open(path("text.tif").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(write(fd, "not a TIFF", 10), 10);
    // A file that is no TIFF at all is a read failure, kept apart from CODEC_NOT_HANDLED, which
    // means a readable file that the caller should read in another way.
    EXPECT_EQ(tiffReadAheadOpen(pool, fd, &reader), CODEC_READ_FAILED);
    close(fd);
    workerPoolDestroy(pool);
}

TEST_F(CodecThreads, ReadAheadReportsADamagedStrip) {
    const Image image = makeImage(500, 200, Pattern::Noise);
    const std::string file = path("damaged.tif");
    ASSERT_TRUE(writeTiff(file, image, {"g4", COMPRESSION_CCITTFAX4, 10, 0}));
    // Cut the file in the middle of the strips: the later ones read short.
    std::string bytes = readFile(file);
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // libtiff hands back a pointer to its own array, which goes away with the TIFF, so the one
    // offset needed is copied out before TIFFClose. Strip 10 is the middle of the 20 strips that
    // 200 rows make.
    uint64_t *offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    const uint64_t middle = offsets[10];
    TIFFClose(tif);
    // Overwrites up to 2000 bytes from the start of strip 10 with zeros and leaves the file's
    // length as it was. The strips before it, rows 0 to 99, are untouched.
    for (size_t i = middle; i < middle + 2000 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x00);
    ASSERT_TRUE(writeFile(file, bytes));

    WorkerPool *pool = workerPoolCreate(4);
    TiffReadAhead *reader = nullptr;
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_EQ(tiffReadAheadOpen(pool, fd, &reader), CODEC_OK);
    std::vector<uint8_t> row(image.stride);
    int result = CODEC_OK;
    // Opening succeeds, as the damage lies in the strip data and shows only when rows are asked
    // for. The loop stops at the first row that fails; a damaged strip must not come back as a
    // good one.
    for (int32_t y = 0; y < image.height && result == CODEC_OK; ++y) result = tiffReadAheadRow(reader, row.data());
    EXPECT_EQ(result, CODEC_READ_FAILED);
    tiffReadAheadClose(reader);
    close(fd);
    workerPoolDestroy(pool);
}

// Tiles are held one a worker at the size their header gives: tiles far
// wider than the image they cover are left to the caller, whose reader
// weighs them, and tiles the image's width needs are read ahead.
TEST_F(CodecThreads, ReadAheadLeavesTilesWiderThanTheImageToTheCaller) {
    struct WideTiles {
        uint32_t tileWidth;
        int expected;
    };
    // 80 is the smallest multiple of 16 that covers 70 pixels. A tile 1 << 20 pixels wide and 16
    // high holds 2 MB decoded, for a picture whose rows take 9 bytes.
    const WideTiles cases[] = {{80, CODEC_OK}, {1u << 20, CODEC_NOT_HANDLED}};
    const Image image = makeImage(70, 40, Pattern::Drawing);
    for (const WideTiles &c : cases) {
        const std::string file = path("wide-tiles.tif");
        TIFF *tif = createBilevelTiff(file, image, COMPRESSION_ADOBE_DEFLATE);
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
        // Either tile width covers the whole picture, so there is one tile across and three down,
        // at rows 0, 16 and 32; the last reaches past row 39.
        for (uint32_t y = 0; y < static_cast<uint32_t>(image.height); y += 16) {
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, y, 0, 0), 0);
        }
        TIFFClose(tif);
        WorkerPool *pool = workerPoolCreate(2);
        TiffReadAhead *reader = nullptr;
        const int fd = open(file.c_str(), O_RDONLY);
        EXPECT_EQ(tiffReadAheadOpen(pool, fd, &reader), c.expected) << c.tileWidth << " pixels a tile";
        tiffReadAheadClose(reader);
        close(fd);
        workerPoolDestroy(pool);
    }
}

}  // namespace
