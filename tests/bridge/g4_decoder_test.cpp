// The host layer's Group 4 decoder against libtiff's, on streams coded by
// libtiff and by our own encoder, in both bit orders and in chunks of every
// size; and on damaged streams, which must fail naming the row.
#include "bridge/g4_decoder.h"

#include <glob.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "converter/codecs/codecs.h"
#include "examples/drawings.h"
#include "module/interface/ingrrle.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"

namespace {

// ---- images --------------------------------------------------------------

Bitmap blankImage(int32_t width, int32_t height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // Rows are packed eight pixels to a byte and rounded up, so a width of 77 gives a stride of 10
    // bytes, the last holding 5 pixels and 3 spare bits.
    b.stride = (static_cast<size_t>(width) + 7) / 8;
    b.bits.assign(b.stride * static_cast<size_t>(height), 0);
    return b;
}

// Bits past the width are 0 in every row, as the decoder writes them.
void clearPastWidth(Bitmap *b) {
    // A width that fills its last byte must leave here: the shift below would be by 8, the mask
    // would come out as 0, and eight real pixels would be wiped. For a width of 77 the shift is 3
    // and the mask 0xf8, which keeps the top 5 bits.
    if (b->width % 8 == 0) return;
    const uint8_t keep = static_cast<uint8_t>(0xff << (8 - b->width % 8));
    for (int32_t y = 0; y < b->height; ++y) b->row(y)[b->stride - 1] &= keep;
}

// Copies a full stride whatever the size of `row`, so the caller must hand over at least that many
// bytes. Bits past the width come along with them, which is why callers using random rows run
// clearPastWidth afterwards.
void setRow(Bitmap *b, int32_t y, const Bytes &row) { memcpy(b->row(y), row.data(), b->stride); }

// Builds a packed row by asking `black` about each pixel; pixel 0 is the top bit of byte 0 and a 1
// bit is black. It takes a plain function pointer, so the lambdas passed in cannot capture
// anything, not even the width.
Bytes patternRow(int32_t width, int (*black)(int32_t x)) {
    Bytes row((static_cast<size_t>(width) + 7) / 8, 0);
    for (int32_t x = 0; x < width; ++x) {
        if (black(x)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return row;
}

// Rows that reach every mode and every edge a width allows: the most
// changes (every pixel unlike the one before it, either phase) after white
// and after each other, all black, single pixels at both ends, and random
// rows of several densities.
Bitmap hardRows(int32_t width, uint32_t seed) {
    // The order matters as much as the rows, since Group 4 codes each row against the one above
    // it. The first row is coded against an imaginary white row, the second has a change wherever
    // the first has one but in the other colour, and the all-black and all-white rows make their
    // neighbours start from a reference with hardly any changes.
    std::vector<Bytes> rows;
    rows.push_back(patternRow(width, [](int32_t x) { return x & 1; }));
    rows.push_back(patternRow(width, [](int32_t x) { return (x & 1) ^ 1; }));
    rows.push_back(patternRow(width, [](int32_t x) { return x & 1; }));
    rows.push_back(patternRow(width, [](int32_t) { return 1; }));
    rows.push_back(patternRow(width, [](int32_t x) { return (x / 2) & 1; }));
    rows.push_back(patternRow(width, [](int32_t) { return 0; }));
    rows.push_back(patternRow(width, [](int32_t x) { return x == 0 ? 1 : 0; }));
    Bytes last = patternRow(width, [](int32_t) { return 0; });
    // Sets only the last pixel: for a width of 77 that is pixel 76, bit 0x08 of byte 9. It cannot
    // be a lambda like the others because it needs the width.
    last[(width - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((width - 1) % 8));
    rows.push_back(last);
    // Adding the density to the seed gives each of the five rows a seed of its own, while the same
    // width and seed still build the same image in every run.
    for (int density : {500, 900, 50, 200, 1000}) rows.push_back(randomRow(width, seed + density, density));
    rows.push_back(patternRow(width, [](int32_t) { return 1; }));
    rows.push_back(patternRow(width, [](int32_t x) { return (x & 1) ^ 1; }));
    Bitmap b = blankImage(width, static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) setRow(&b, static_cast<int32_t>(y), rows[y]);
    clearPastWidth(&b);
    return b;
}

// Mirrors each byte by moving bit k to bit 7 - k, so 0x26 becomes 0x64; the order of the bytes
// stays. Doing it twice gives the input back, so the one function converts between the two bit
// orders either way.
Bytes reversedBits(const Bytes &bytes) {
    Bytes out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t x = bytes[i], r = 0;
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((x >> k) & 1) << (7 - k)));
        out[i] = r;
    }
    return out;
}

// ---- libtiff -------------------------------------------------------------

std::string scratchPath(const char *name) {
    // The counter is shared by every name and never reset, so two files made by this process never
    // have the same path, even when one test encodes and decodes many images.
    static int serial = 0;
    return scratchFolder() + "/" + name + std::to_string(serial++) + ".tif";
}

// Rows per strip equals the height, so the whole image is one strip and strip 0 is the complete
// stream. MINISWHITE makes a 0 bit white, matching the bitmaps here, so no inversion is needed.
// The caller closes the handle.
TIFF *openGroup4(const std::string &path, int32_t width, int32_t height, uint16_t fillOrder) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    return t;
}

// Returns the strip's coded bytes as they stand in the file, without decoding. A short read gives
// an empty result and not a truncated stream, which a test could mistake for damaged data.
Bytes rawStrip(TIFF *t, uint32_t strip) {
    const tmsize_t size = TIFFRawStripSize(t, strip);
    Bytes raw(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0 && TIFFReadRawStrip(t, strip, raw.data(), size) != size) raw.clear();
    return raw;
}

// The image as libtiff codes it: one strip, FILLORDER_MSB2LSB or LSB2MSB.
Bytes libtiffEncode(const Bitmap &b, uint16_t fillOrder) {
    const std::string path = scratchPath("encoded");
    TIFF *t = openGroup4(path, b.width, b.height, fillOrder);
    if (t == nullptr) return {};
    // Each row goes through a buffer because TIFFWriteScanline takes a non-const pointer and
    // libtiff may alter what it is given, while the image must stay intact for the comparison
    // later.
    Bytes row(b.stride);
    for (int32_t y = 0; y < b.height; ++y) {
        memcpy(row.data(), b.row(y), b.stride);
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) != 1) {
            TIFFClose(t);
            return {};
        }
    }
    // Closing is what flushes the coded strip and writes the directory, so the file has to be
    // closed and opened again before the raw strip can be read.
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    Bytes raw = t != nullptr ? rawStrip(t, 0) : Bytes();
    if (t != nullptr) TIFFClose(t);
    remove(path.c_str());
    return raw;
}

// A stream as libtiff decodes it; false where libtiff refuses it.
bool libtiffDecode(const Bytes &stream, int32_t width, int32_t height, uint16_t fillOrder, Bitmap *out) {
    const std::string path = scratchPath("decoded");
    TIFF *t = openGroup4(path, width, height, fillOrder);
    if (t == nullptr) return false;
    // The bytes go into the file untouched; only the fill order tag set by openGroup4 tells
    // libtiff which bit of each byte comes first. The cast is needed because the call takes a
    // non-const pointer.
    const bool written = TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(stream.data()),
                                           static_cast<tmsize_t>(stream.size())) == static_cast<tmsize_t>(stream.size());
    TIFFClose(t);
    *out = blankImage(width, height);
    t = written ? TIFFOpen(path.c_str(), "r") : nullptr;
    bool ok = t != nullptr;
    // Stops at the first row libtiff refuses, so `out` then holds the rows before it and white
    // below.
    for (int32_t y = 0; ok && y < height; ++y) ok = TIFFReadScanline(t, out->row(y), static_cast<uint32_t>(y), 0) == 1;
    if (t != nullptr) TIFFClose(t);
    remove(path.c_str());
    return ok;
}

// ---- our encoder -----------------------------------------------------------

int appendBytes(void *context, uint32_t, const uint8_t *data, size_t size) {
    // The context is the output vector itself. Pieces are joined in the order the calls come, and
    // the unnamed number is ignored, so the result is a single stream only if the encoder was
    // asked for one.
    Bytes *out = static_cast<Bytes *>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}

// One stream for the image (as type 24 stores it), or the first strip's.
Bytes ourEncode(const Bitmap &b, G4Layout layout, int32_t rowsPerBand) {
    WorkerPool *pool = workerPoolCreate(2);
    Bytes out;
    G4Options options = {b.width, b.height, rowsPerBand, layout};
    G4Encoder *encoder = nullptr;
    bool ok = g4EncoderCreate(pool, &options, appendBytes, &out, &encoder) == CODEC_OK;
    for (int32_t y = 0; ok && y < b.height; ++y) ok = g4EncoderPutRow(encoder, b.row(y)) == CODEC_OK;
    ok = ok && g4EncoderFinish(encoder) == CODEC_OK;
    // The encoder goes before the pool it was created on. It starts as null and is destroyed on
    // every path, also when creating it failed or a row was refused.
    g4EncoderDestroy(encoder);
    workerPoolDestroy(pool);
    // After any failure the bytes already collected are dropped, so a caller sees either a
    // finished stream or nothing.
    return ok ? out : Bytes();
}

// ---- our decoder ---------------------------------------------------------

// Hands the stream out in chunks of the sizes given, in turn (0 included),
// or fails with `failure` once `failAfter` bytes are out.
struct Chunks {
    const Bytes *data;
    // Taken in turn and started over when used up: {0, 0, 5} hands out 0, 0, 5, 0, 0, 5 and so on.
    // Left empty, the whole stream goes out in one chunk.
    std::vector<size_t> sizes;
    size_t at = 0;
    size_t turn = 0;
    // The default is larger than any stream, so a source fails only when a test sets this.
    size_t failAfter = SIZE_MAX;
    int32_t failure = FLT_READ_ERROR;
    int calls = 0;
};

// Returns 1 with a chunk, 0 at the end of the data, or the failure code. A chunk of no bytes still
// returns 1, so the decoder must pull again and not take it for the end.
int32_t pullChunk(void *user, const uint8_t **bytes, size_t *count) {
    Chunks *c = static_cast<Chunks *>(user);
    ++c->calls;
    // Checked before the end of the data: when `failAfter` equals the stream's size, the pull
    // after the last byte reports the failure, not the end.
    if (c->at >= c->failAfter) return c->failure;
    if (c->at >= c->data->size()) return 0;
    size_t n = c->sizes.empty() ? c->data->size() : c->sizes[c->turn++ % c->sizes.size()];
    // Clips the chunk at the end of the data or at the failure point, whichever comes first. With
    // 10 bytes, 9 of them out and a size of 3, the chunk is 1 byte. The two checks above keep the
    // subtraction from going below zero.
    n = std::min(n, std::min(c->data->size(), c->failAfter) - c->at);
    *bytes = c->data->data() + c->at;
    *count = n;
    c->at += n;
    return 1;
}

struct Decoded {
    int32_t result = IHL_OK;
    int32_t rows = 0;  // decoded before the failure
    // Empty unless decoding failed, since decodeChunks copies it only then.
    std::string message;
    Bitmap image;
};

// Runs one decoder through its whole life: zeroed, started, asked for rows until the height is
// reached or one fails, then ended. Rows after a failure are never asked for, so they stay white
// in the image.
Decoded decodeChunks(Chunks *chunks, int32_t width, int32_t height, int32_t lsbFirst) {
    Decoded out;
    out.image = blankImage(width, height);
    G4Decoder d;
    memset(&d, 0, sizeof d);
    IhlError error = {};
    out.result = g4DecoderStart(&d, width, lsbFirst, pullChunk, chunks, &error);
    for (int32_t y = 0; out.result == IHL_OK && y < height; ++y) {
        out.result = g4DecodeRow(&d, out.image.row(y), &error);
        if (out.result == IHL_OK) out.rows = y + 1;
    }
    // The decoder's own count must agree with the rows that succeeded here, also after a failure
    // and after a refused start, where both are 0.
    EXPECT_EQ(g4DecodedRows(&d), out.rows);
    if (out.result != IHL_OK) {
        out.message = error.message;
        EXPECT_EQ(error.code, out.result);
    }
    // Reached on every path, so a decoder that failed, or whose start was refused, is ended like
    // any other.
    g4DecoderEnd(&d);
    return out;
}

Decoded decode(const Bytes &stream, int32_t width, int32_t height, int32_t lsbFirst,
               std::vector<size_t> sizes = {}) {
    Chunks chunks;
    chunks.data = &stream;
    chunks.sizes = sizes;
    return decodeChunks(&chunks, width, height, lsbFirst);
}

// The row where two images first differ, or -1.
int32_t firstDifferentRow(const Bitmap &a, const Bitmap &b) {
    // Images of unequal size count as differing from row 0, which also keeps the loop from
    // comparing rows of different lengths.
    if (a.width != b.width || a.height != b.height) return 0;
    for (int32_t y = 0; y < a.height; ++y) {
        // Compares whole bytes, spare bits past the width included, so the expected image must
        // have had them cleared.
        if (memcmp(a.row(y), b.row(y), a.stride) != 0) return y;
    }
    return -1;
}

// Our decoder on a stream in both bit orders, and libtiff's, all give
// `expected`; `msbFirst` is the stream with the first bit on top.
void expectDecodesTo(const Bytes &msbFirst, const Bitmap &expected, const std::string &what) {
    // Decoding with libtiff as well checks the test's own premise: if the stream did not mean
    // `expected`, the third comparison would show it, and a fault in our decoder can be told from
    // a wrong stream. A failed ASSERT leaves only this function, so a caller that wants to stop
    // must look for it.
    SCOPED_TRACE(what);
    const Decoded ours = decode(msbFirst, expected.width, expected.height, 0);
    ASSERT_EQ(ours.result, IHL_OK) << ours.message;
    EXPECT_EQ(firstDifferentRow(ours.image, expected), -1);
    const Decoded reversed = decode(reversedBits(msbFirst), expected.width, expected.height, 1);
    ASSERT_EQ(reversed.result, IHL_OK) << reversed.message;
    EXPECT_EQ(firstDifferentRow(reversed.image, expected), -1);
    Bitmap theirs;
    ASSERT_TRUE(libtiffDecode(msbFirst, expected.width, expected.height, FILLORDER_MSB2LSB, &theirs));
    EXPECT_EQ(firstDifferentRow(theirs, expected), -1);
}

// ---- agreement with libtiff --------------------------------------------------

TEST(G4Decoder, EveryWidthUpTo200CodedByLibtiffAndByOurs) {
    // Running through 200 widths meets every number of spare bits in the last byte, and from 64 on
    // a run can be long enough to need a make-up code before its terminating code.
    for (int32_t width = 1; width <= 200; ++width) {
        const Bitmap image = hardRows(width, static_cast<uint32_t>(width));
        const std::string name = "width " + std::to_string(width);
        const Bytes byLibtiff = libtiffEncode(image, FILLORDER_MSB2LSB);
        ASSERT_FALSE(byLibtiff.empty());
        expectDecodesTo(byLibtiff, image, name + ", libtiff's coding");
        // libtiff's own least-significant-first coding, read as type 24 is.
        const Bytes lsbByLibtiff = libtiffEncode(image, FILLORDER_LSB2MSB);
        const Decoded lsb = decode(lsbByLibtiff, width, image.height, 1);
        ASSERT_EQ(lsb.result, IHL_OK) << name << ": " << lsb.message;
        EXPECT_EQ(firstDifferentRow(lsb.image, image), -1) << name;
        expectDecodesTo(ourEncode(image, G4_CONTINUOUS, 4), image, name + ", our continuous coding");
        // With a band as high as the image there is just one strip, so the bytes collected are the
        // whole picture.
        expectDecodesTo(ourEncode(image, G4_STRIPS, image.height), image, name + ", our strip");
        // Without this, a fault that shows at one width would be reported again for each of the
        // widths after it.
        if (HasFatalFailure()) return;
    }
}

TEST(G4Decoder, DrawingsDithersAndRandomSheets) {
    const struct {
        const char *name;
        int32_t width, height;
    } cases[] = {{"drawing", 2001, 900}, {"dither", 1333, 500}, {"solid", 1664, 700},
                 {"random", 777, 300},   {"blank", 4099, 50},  {"drawing", 13248, 120}};
    for (const auto &c : cases) {
        Bitmap image = makeCorpus(c.name, c.width, c.height);
        // Four of the six widths leave spare bits in the last byte: 2001 and 777 use one bit of
        // it, 4099 three and 1333 five. The decoder writes those spare bits as 0, so the expected
        // image must hold 0 there too.
        clearPastWidth(&image);
        const std::string name = std::string(c.name) + " " + std::to_string(c.width);
        expectDecodesTo(libtiffEncode(image, FILLORDER_MSB2LSB), image, name + ", libtiff's coding");
        expectDecodesTo(ourEncode(image, G4_CONTINUOUS, 64), image, name + ", our continuous coding");
    }
}

TEST(G4Decoder, RandomImagesOfRandomWidths) {
    // A fixed start value makes the same 40 images in each run, so the number in a failure message
    // is enough to find the image again.
    uint32_t x = 12345;
    for (int i = 0; i < 40; ++i) {
        x = x * 1103515245u + 12345u;
        const int32_t width = 1 + static_cast<int32_t>((x >> 8) % 3000);
        const int32_t height = 1 + static_cast<int32_t>((x >> 4) % 40);
        Bitmap image = blankImage(width, height);
        for (int32_t y = 0; y < height; ++y) {
            // Rows alike for a while, then unlike: every mode, with long and short runs.
            const int density = static_cast<int>((x >> (y % 16)) % 1000);
            // The seed changes every third row: rows 0 to 2 use x, rows 3 to 5 use x + 1. The
            // density is drawn for each row from x shifted by y % 16.
            setRow(&image, y, randomRow(static_cast<uint32_t>(width), x + static_cast<uint32_t>(y / 3), density));
        }
        clearPastWidth(&image);
        expectDecodesTo(libtiffEncode(image, FILLORDER_MSB2LSB), image, "random image " + std::to_string(i));
    }
}

TEST(G4Decoder, ChunksOfEverySizeGiveTheSameRows) {
    Bitmap image = makeCorpus("dither", 301, 40);
    clearPastWidth(&image);
    const Bytes stream = ourEncode(image, G4_CONTINUOUS, 8);
    // The plans with 0 in them check that an empty chunk is not taken for the end of the data; the
    // small ones make codes straddle two or more pulls.
    const std::vector<std::vector<size_t>> plans = {{1}, {2}, {3}, {7}, {8}, {9}, {0, 1}, {0, 0, 5}, {13, 1, 0, 64}};
    for (const auto &plan : plans) {
        for (int32_t lsb = 0; lsb <= 1; ++lsb) {
            const Decoded d = decode(lsb ? reversedBits(stream) : stream, image.width, image.height, lsb, plan);
            ASSERT_EQ(d.result, IHL_OK) << d.message;
            EXPECT_EQ(firstDifferentRow(d.image, image), -1) << "chunks of " << plan[0] << "...";
        }
    }
}

// libtiff's own Group 4 test image, where libtiff's sources are on the
// machine (scripts/windows-deps unpacks them for the Windows build).
TEST(G4Decoder, LibtiffsFaxTestImage) {
    const std::string pattern = INGRRLE_LIBTIFF_SOURCES "/tiff-*/test/images/testfax4.tiff";
    glob_t found;
    const bool any = glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    // The path is copied into a string here because globfree releases the list it points into.
    const std::string path = any ? found.gl_pathv[0] : "";
    globfree(&found);
    if (!any) GTEST_SKIP() << "libtiff's test images are not here (" << pattern << "): run scripts/windows-deps";
    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t compression = 0, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    // The defaulted calls fill in a value where the file leaves the tag out. Without a
    // rows-per-strip tag libtiff gives the largest 32-bit number, meaning one strip, and the
    // minimum taken below turns that into the image's height.
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    ASSERT_EQ(compression, COMPRESSION_CCITTFAX4);
    Bitmap theirs = blankImage(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(TIFFReadScanline(t, theirs.row(static_cast<int32_t>(y)), y, 0), 1);
    // Each strip a stream of its own.
    Bitmap ours = blankImage(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(t); ++strip) {
        const uint32_t first = strip * rowsPerStrip;
        // The last strip may be shorter: 100 rows in strips of 40 make 40, 40 and 20. Asking for
        // 40 rows there would run the decoder past its data.
        const int32_t rows = static_cast<int32_t>(std::min(rowsPerStrip, height - first));
        const Decoded d = decode(rawStrip(t, strip), static_cast<int32_t>(width), rows,
                                 fillOrder == FILLORDER_LSB2MSB ? 1 : 0, {4096});
        ASSERT_EQ(d.result, IHL_OK) << d.message;
        // The strip's bitmap has the full image's width and so its stride, which lets all of its
        // rows be copied in one block starting at the strip's first row.
        memcpy(ours.row(static_cast<int32_t>(first)), d.image.bits.data(), d.image.bits.size());
    }
    TIFFClose(t);
    EXPECT_EQ(firstDifferentRow(ours, theirs), -1);
}

// A file that cannot be opened and an empty one both give no bytes; the test below skips in either
// case.
Bytes readFile(const std::string &path) {
    Bytes bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// The real type-24 sample: the same drawing as the type-9 one.
TEST(G4Decoder, SampleType24FileIsTheExpectedDrawing) {
    const std::string dir = INGRRLE_SAMPLES_DIR;
    const Bytes file = readFile(dir + "/frmt24.cit");
    const Bytes pbm = readFile(dir + "/frmt09.expected.pbm");
    if (file.empty() || pbm.empty()) GTEST_SKIP() << "the samples frmt24.cit and frmt09.expected.pbm are not in " << dir;
    const size_t headerBytes = 10752;
    const char pbmHeader[] = "P4\n189 135\n";
    ASSERT_EQ(memcmp(pbm.data(), pbmHeader, strlen(pbmHeader)), 0);
    ASSERT_GT(file.size(), headerBytes);
    const Bytes stream(file.begin() + headerBytes, file.end());
    const Decoded d = decode(stream, 189, 135, 1);
    ASSERT_EQ(d.result, IHL_OK) << d.message;
    // A P4 file packs its pixels just as Bitmap does, top bit first, 1 for black, each row padded
    // to a byte. So 135 rows of 24 bytes, 3240 in all, must follow the 11-byte header, and they
    // can be compared directly.
    ASSERT_EQ(d.image.bits.size() + strlen(pbmHeader), pbm.size());
    EXPECT_EQ(memcmp(d.image.bits.data(), pbm.data() + strlen(pbmHeader), d.image.bits.size()), 0);
}

// Bits written as text, first bit on top, padded with zeros to a byte.
Bytes bitsOf(const std::string &text) {
    Bytes bytes;
    // Starting at 8 makes the first digit open a byte, and a text without digits gives no bytes at
    // all. "1 011" becomes the single byte 0xb0.
    int used = 8;
    for (char c : text) {
        if (c == ' ') continue;
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> used);
        ++used;
    }
    return bytes;
}

// Some coders begin a row with a horizontal mode of two empty runs: two
// changes at pixel 0, which the next row's pass takes as b1 and b2 (libtiff's
// fax test image has such rows). Dropped as no change, the pass would
// reach pixel 4 instead.
TEST(G4Decoder, EmptyRunsStayChangesOfTheReferenceRow) {
    // In row 0 the empty runs leave a0 at 0, and the second horizontal mode then puts black on
    // pixels 2 and 3. In row 1 the pass moves a0 only to pixel 0, so 3 white and 3 black give
    // black on 3 to 5. Had the pass gone to pixel 4, black would land on 7 to 9.
    const Bytes stream = bitsOf("001 00110101 0000110111  001 0111 11  1"  // H 0 0, H 2 2, V0
                                "0001  001 1000 10  1");                    // P, H 3 3, V0
    Bitmap expected = blankImage(16, 2);
    setRow(&expected, 0, {0x30, 0x00});  // black 2 - 3
    setRow(&expected, 1, {0x1c, 0x00});  // black 3 - 5
    expectDecodesTo(stream, expected, "empty runs");
}

// ---- what real files carry after the last row ------------------------------

// The fewest leading bytes of a stream that decode to all rows.
size_t shortestDecodingPrefix(const Bytes &stream, const Bitmap &image) {
    // Drops one byte at a time from the end until decoding fails, so the full stream must already
    // be known to decode. Only the result code is looked at; of `image` just the size is used.
    size_t shortest = stream.size();
    while (shortest > 0) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(shortest - 1));
        if (decode(cut, image.width, image.height, 0).result != IHL_OK) break;
        --shortest;
    }
    return shortest;
}

TEST(G4Decoder, EndOfBlockPaddingAndGarbageAfterTheLastRowAreLeftAlone) {
    Bitmap image = hardRows(77, 5);
    const Bytes full = ourEncode(image, G4_CONTINUOUS, 64);  // ends with an end-of-block code
    // The data with no end-of-block code, the last row's final bits in a
    // byte of their own.
    const size_t shortest = shortestDecodingPrefix(full, image);
    // The end-of-block code adds three bytes beyond the last row's final byte wherever that row
    // ends. If the row ends 5 bits into a byte, 3 bits of the code fill that byte and the other 21
    // take three more.
    ASSERT_LE(shortest + 3, full.size()) << "the end-of-block code's 24 bits are not needed";
    // The last byte kept may still hold the first few bits of the end-of-block code. These are
    // zeros, as the code opens with eleven of them, so they look like plain padding.
    const Bytes bare(full.begin(), full.begin() + static_cast<long>(shortest));
    const std::vector<std::pair<std::string, Bytes>> tails = {
        {"nothing", {}}, {"zero bytes", Bytes(9, 0)}, {"ones", Bytes(5, 0xff)},
        {"garbage", {0x12, 0x00, 0x7f, 0x80, 0x01}}, {"the end-of-block code", Bytes(full.begin() + static_cast<long>(shortest), full.end())}};
    for (const auto &tail : tails) {
        Bytes stream = bare;
        stream.insert(stream.end(), tail.second.begin(), tail.second.end());
        for (int32_t lsb = 0; lsb <= 1; ++lsb) {
            // One byte per pull gives the decoder the least possible data ahead of each row, so
            // the tail is joined on at a chunk boundary and not seen in one piece with the data.
            const Decoded d = decode(lsb ? reversedBits(stream) : stream, image.width, image.height, lsb, {1});
            ASSERT_EQ(d.result, IHL_OK) << tail.first << ": " << d.message;
            EXPECT_EQ(firstDifferentRow(d.image, image), -1) << tail.first;
        }
    }
}

// ---- damaged data ----------------------------------------------------------

// A failure names the row that failed, which is the row after the last one
// decoded, and every row before it is as coded.
void expectFailureInRow(const Decoded &d, const Bitmap &expected, const std::string &what) {
    EXPECT_NE(d.result, IHL_OK) << what;
    // Rows count from 0, so the number of rows decoded is also the number of the row that failed:
    // after rows 0 to 4 `rows` is 5, and the message must name row 5.
    const std::string prefix = "Group 4 data damaged in row " + std::to_string(d.rows) + ": ";
    EXPECT_EQ(d.message.compare(0, prefix.size(), prefix), 0) << what << ": " << d.message;
    for (int32_t y = 0; y < d.rows && y < expected.height; ++y) {
        ASSERT_EQ(memcmp(d.image.row(y), expected.row(y), expected.stride), 0) << what << ", row " << y;
    }
}

TEST(G4Decoder, DataCutAtEveryLengthFailInTheRowCut) {
    Bitmap image = hardRows(45, 9);
    const Bytes full = ourEncode(image, G4_CONTINUOUS, 64);
    // The whole image needs all bytes but those of the end-of-block code
    // (24 bits, the last row's bits before them in a byte of their own).
    const size_t needed = shortestDecodingPrefix(full, image);
    // Bounds the unneeded tail from the other side: at most four bytes may be spare, so the loop
    // below cuts through practically the whole stream.
    ASSERT_GE(needed + 4, full.size());
    for (size_t length = 0; length < needed; ++length) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
        const Decoded d = decode(cut, image.width, image.height, 0);
        ASSERT_LT(d.rows, image.height) << "cut to " << length << " bytes";
        expectFailureInRow(d, image, "cut to " + std::to_string(length) + " bytes");
        // Running out of data counts as a bad format, not as a read error, because the source
        // reported a regular end.
        EXPECT_EQ(d.result, FLT_BAD_FORMAT);
    }
}

TEST(G4Decoder, FlippedBytesAndGarbageFailNamingTheRowOrDecode) {
    Bitmap image = hardRows(60, 3);
    const Bytes full = ourEncode(image, G4_CONTINUOUS, 64);
    int failures = 0;
    for (size_t at = 0; at < full.size(); ++at) {
        // Inverts the whole byte, then its lowest bit, its highest and one in the middle, so the
        // damage falls at different places within the codes.
        for (int flip : {0xff, 0x01, 0x80, 0x10}) {
            Bytes damagedStream = full;
            damagedStream[at] = static_cast<uint8_t>(damagedStream[at] ^ flip);
            for (int32_t lsb = 0; lsb <= 1; ++lsb) {
                // The bytes are not mirrored for the second bit order, so that pass reads the same
                // bytes as a quite different stream and not as the same damage again.
                const Decoded d = decode(damagedStream, image.width, image.height, lsb);
                if (d.result == IHL_OK) continue;  // still a valid coding, of other rows
                ++failures;
                const std::string prefix = "Group 4 data damaged in row " + std::to_string(d.rows) + ": ";
                EXPECT_EQ(d.message.compare(0, prefix.size(), prefix), 0) << d.message;
            }
        }
    }
    // Keeps the test from passing emptily: if each damaged stream decoded without complaint, none
    // of the message checks above would have run.
    EXPECT_GT(failures, 0);
    uint32_t x = 99;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 1 to 50 bytes and the widths below from 1 to 97, with the bit order
        // alternating. A row takes at least one bit, so 30 rows can never fit in the streams of 3
        // bytes or fewer.
        Bytes garbage(1 + i % 50);
        for (uint8_t &byte : garbage) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(x >> 24);
        }
        const Decoded d = decode(garbage, 1 + i % 97, 30, i & 1);
        ASSERT_NE(d.result, IHL_OK) << "30 rows from " << garbage.size() << " bytes";
        const std::string prefix = "Group 4 data damaged in row " + std::to_string(d.rows) + ": ";
        EXPECT_EQ(d.message.compare(0, prefix.size(), prefix), 0) << d.message;
    }
}

TEST(G4Decoder, EachFaultIsNamed) {
    const struct {
        const char *what;
        // Chosen to bring out the fault: a white run of 8 overruns a row of 4, a make-up run of 64
        // overruns one of 60, and going 3 back from the end of a row of 2 lands on pixel -1.
        int32_t width;
        int32_t rows;
        // bitsOf fills the last byte with zeros, which the decoder sees as further data. "1 001
        // 0111" is exactly eight bits, so there the data really stop after the white run of 2,
        // before the black run's code.
        const char *bits;
        // Equals the number of valid rows coded first: "1 1" is two white rows, so the
        // end-of-block code behind them is met in row 2.
        int32_t failingRow;
        const char *reason;
    } cases[] = {
        {"uncompressed mode", 16, 1, "0000001111 1111", 0, "uncompressed mode"},
        {"another extension", 16, 1, "0000001001 1111", 0, "unknown extension"},
        {"a pass over a white row", 16, 1, "0001", 0, "pass mode"},
        {"a vertical mode right of the end", 16, 1, "011", 0, "past the row's end"},
        {"a vertical mode left of the start", 2, 1, "0000010", 0, "points back to pixel -1"},
        {"a vertical mode left of a0", 16, 1, "010 0000010", 0, "points back to pixel 13"},  // a1 = 15, then 13
        {"a white run past the end", 4, 1, "001 10011 0011", 0, "past the row's end"},  // run 8
        {"a make-up run past the end", 60, 1, "001 11011 00110101", 0, "past the row's end"},  // white 64
        {"an invalid mode", 16, 1, "0000000011 1", 0, "invalid mode code"},
        {"an end of line in a row", 16, 1, "000000000001 1", 0, "end-of-line code inside the row"},
        {"an end of line inside a run", 16, 1, "001 000000000001 1111", 0, "end-of-line code inside a run"},
        {"an invalid white run code", 16, 1, "001 00000000111111", 0, "invalid run code"},
        {"an end-of-block code before the last row", 16, 3, "1 1 000000000001 000000000001", 2, "end-of-block"},
        {"no data", 16, 1, "", 0, "data end before the row does"},
        {"data ending inside a row", 16, 2, "1 001 0111", 1, "data end before the row does"},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(bitsOf(c.bits), c.width, c.rows, 0);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d.result, FLT_BAD_FORMAT);
        EXPECT_EQ(d.rows, c.failingRow);
        const std::string prefix = "Group 4 data damaged in row " + std::to_string(c.failingRow) + ": ";
        EXPECT_EQ(d.message.compare(0, prefix.size(), prefix), 0) << d.message;
        EXPECT_NE(d.message.find(c.reason), std::string::npos) << d.message;
    }
}

TEST(G4Decoder, AReadFailureIsPassedOnNamingTheRow) {
    Bitmap image = hardRows(40, 1);
    const Bytes stream = ourEncode(image, G4_CONTINUOUS, 64);
    // The source's code must come back unchanged whatever it is, so a number with no named
    // constant is tried along with the known ones.
    for (int32_t code : {int32_t{FLT_READ_ERROR}, int32_t{IHL_SYSTEM_ERROR}, int32_t{-77}}) {
        Chunks chunks;
        chunks.data = &stream;
        chunks.sizes = {3};
        // Halfway through, some rows are already decoded and others still to come, which the two
        // checks on `rows` below rely on.
        chunks.failAfter = stream.size() / 2;
        chunks.failure = code;
        const Decoded d = decodeChunks(&chunks, image.width, image.height, 0);
        EXPECT_EQ(d.result, code);
        EXPECT_GT(d.rows, 0);
        EXPECT_LT(d.rows, image.height);
        const std::string prefix = "Group 4 data could not be read in row " + std::to_string(d.rows) + ": ";
        EXPECT_EQ(d.message.compare(0, prefix.size(), prefix), 0) << d.message;
    }
    // Failing after the last row's bits were pulled costs nothing.
    Chunks late;
    // With no sizes given, the first pull hands over the whole stream, and only a further pull
    // would fail. A decoder that does pull ahead must hold that failure back until it needs bits
    // it does not have.
    late.data = &stream;
    late.failAfter = stream.size();
    const Decoded d = decodeChunks(&late, image.width, image.height, 0);
    EXPECT_EQ(d.result, IHL_OK) << d.message;
}

TEST(G4Decoder, AfterAFailureEveryRowFailsAndNoneIsWritten) {
    const Bytes stream = bitsOf("1 011");  // row 0 white, row 1 points past the end
    G4Decoder d;
    memset(&d, 0, sizeof d);
    Chunks chunks;
    chunks.data = &stream;
    IhlError error = {};
    ASSERT_EQ(g4DecoderStart(&d, 8, 0, pullChunk, &chunks, &error), IHL_OK);
    // A marker value in a one-byte row. Row 0 must replace it with 0, showing that white is
    // written too and not assumed; the failing row must leave it alone.
    uint8_t row = 0x5a;
    ASSERT_EQ(g4DecodeRow(&d, &row, &error), IHL_OK);
    EXPECT_EQ(row, 0);
    row = 0x5a;
    EXPECT_EQ(g4DecodeRow(&d, &row, &error), FLT_BAD_FORMAT);
    EXPECT_EQ(row, 0x5a);
    const std::string first = error.message;
    // A fresh, empty error shows that the decoder keeps its first failure and fills it in again,
    // and that the text is not just left over from the earlier call.
    IhlError again = {};
    EXPECT_EQ(g4DecodeRow(&d, &row, &again), FLT_BAD_FORMAT);
    EXPECT_EQ(first, again.message);
    EXPECT_EQ(again.code, FLT_BAD_FORMAT);
    EXPECT_EQ(row, 0x5a);
    EXPECT_EQ(g4DecodedRows(&d), 1);
    g4DecoderEnd(&d);
    g4DecoderEnd(&d);  // twice is harmless
}

TEST(G4Decoder, StartRefusesWhatItCannotDecode) {
    Bytes none;
    Chunks chunks;
    chunks.data = &none;
    for (int32_t width : {0, -1, INT32_MIN, IHL_MAX_WIDTH + 1}) {
        G4Decoder d;
        memset(&d, 0, sizeof d);
        IhlError error = {};
        EXPECT_EQ(g4DecoderStart(&d, width, 0, pullChunk, &chunks, &error), IHL_BAD_ARGUMENT) << width;
        EXPECT_NE(std::string(error.message).find(std::to_string(width)), std::string::npos) << error.message;
        // One byte is enough even for the width above the maximum, because a decoder whose start
        // was refused must turn the row down without writing to it.
        uint8_t row[1];
        EXPECT_EQ(g4DecodeRow(&d, row, &error), IHL_BAD_ARGUMENT);
        g4DecoderEnd(&d);
    }
    G4Decoder d;
    memset(&d, 0, sizeof d);
    // The error pointer is null here as well, so the refusal has to work with nowhere to put its
    // message.
    EXPECT_EQ(g4DecoderStart(&d, 8, 0, nullptr, nullptr, nullptr), IHL_BAD_ARGUMENT);
    g4DecoderEnd(&d);
    // Zeroed but never started: asking it for a row must be refused like a bad argument, and
    // ending it must do no harm.
    G4Decoder never;
    memset(&never, 0, sizeof never);
    uint8_t row[1];
    EXPECT_EQ(g4DecodeRow(&never, row, nullptr), IHL_BAD_ARGUMENT);
    g4DecoderEnd(&never);
}

}  // namespace
