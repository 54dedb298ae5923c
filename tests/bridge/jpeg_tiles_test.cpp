// JPEG tiles: the real samples decoded to the checksums GDAL's old driver
// gave them, tiles coded by libjpeg-turbo decoded exactly as libjpeg-turbo
// decodes their full streams, what the header and directory say, and
// damaged tiles refused with a message.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/jpeg_tiles.h"
#include "tests/support/jpeg_tile_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A missing file leaves the stream failed, so the copy comes back empty instead of throwing. The
// sample test takes empty to mean the samples are not at hand and skips itself.
Bytes readSample(const std::string &name) {
    std::ifstream in(std::string(INGRRLE_SAMPLES_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller keeps at + 1 inside b, since operator[] does not check. The result is unsigned, which
// le32 relies on: a top byte of 0x80 or more can be shifted up by 16 without touching a sign bit.
uint32_t le16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// GDAL's checksum of one band: each value modulo the next of eleven primes
// in turn, the primes carried on from row to row, summed in 16 bits.
uint32_t gdalChecksum(const Bytes &pixels, int32_t width, int32_t height, int32_t samples, int32_t band) {
    static const uint32_t primes[11] = {7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};
    uint32_t sum = 0;
    int prime = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            sum += pixels[(static_cast<size_t>(y) * width + x) * samples + band] % primes[prime];
            prime = (prime + 1) % 11;
            // Masking at each step gives the same result as masking once at the end, and keeps the
            // sum far from overflow: a step adds 42 at most.
            sum &= 0xFFFF;
        }
    }
    return sum;
}

// A tiled sample read as a reader would: header, directory, and each tile
// decoded into its place in the image.
struct TiledSample {
    Bytes file;
    size_t headerLength = 0;
    size_t directoryAt = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Expects a file that at least reaches byte 191, where the height ends. Callers rule out the empty
// file before coming here.
TiledSample openTiled(const Bytes &file) {
    TiledSample s;
    s.file = file;
    // The word at byte 2 counts the 16-bit words that follow the first two, so those two are added
    // back before doubling: 510 gives (510 + 2) * 2 = 1024 bytes. The tile directory starts right
    // after that.
    s.headerLength = (le16(file, 2) + 2) * 2;
    s.directoryAt = s.headerLength;
    s.width = static_cast<int32_t>(le32(file, 184));
    s.height = static_cast<int32_t>(le32(file, 188));
    return s;
}

// Stops at the first tile that fails and returns its result with the decoder's message in error.
// The image then holds the tiles decoded so far and zeros elsewhere.
int32_t decodeImage(const TiledSample &s, JpegTileFormat *format, Bytes *image, IhlError *error) {
    const uint8_t *directory = s.file.data() + s.directoryAt;
    // The directory's length field counts 16-bit words after its first 8 bytes. A value of 84
    // gives 176 bytes: 128 bytes of fixed part and four 12-byte tile entries.
    const size_t directoryBytes = 8 + 2 * static_cast<size_t>(le32(s.file, s.directoryAt + 4));
    int32_t result = jpegTileFormatFromHeader(s.file.data(), s.headerLength, directory, directoryBytes, format, error);
    if (result != IHL_OK) return result;
    const int32_t size = format->tileSize;
    // Rounded up, so a partly filled last column or row still counts. For 200 x 150 in tiles of
    // 128 that is 327 / 128 = 2 across and 277 / 128 = 2 down, four tiles in all.
    const int32_t across = (s.width + size - 1) / size;
    const int32_t down = (s.height + size - 1) / size;
    const size_t stride = static_cast<size_t>(s.width) * format->samples;
    image->assign(stride * s.height, 0);
    for (int32_t t = 0; t < across * down; ++t) {
        // Entries follow the 128 byte fixed part, 12 bytes each. The first four bytes are the
        // tile's offset, counted from the end of the header and not from the start of the file;
        // the last four are the bytes used.
        const size_t item = s.directoryAt + 128 + 12 * static_cast<size_t>(t);
        const size_t start = s.headerLength + le32(s.file, item);
        const size_t used = le32(s.file, item + 8);
        // Tiles run left to right, then down. Tile 3 of the 200 x 150 sample starts at x 128, y
        // 128 and is clipped to 72 x 22, so edge tiles ask the decoder for less than a full frame.
        const int32_t x = (t % across) * size, y = (t / across) * size;
        const int32_t w = std::min(size, s.width - x), h = std::min(size, s.height - y);
        // The tile is decoded straight into the image. Passing the whole image's stride makes each
        // tile row land under the one before it and leaves the neighbouring tiles alone.
        uint8_t *out = image->data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * format->samples;
        result = jpegDecodeTile(format, s.file.data() + start, used, w, h, out, stride, error);
        if (result != IHL_OK) return result;
    }
    return IHL_OK;
}

struct SampleCase {
    const char *file;
    int32_t dataType;
    uint32_t band1Checksum;  // GDAL's old driver
};

class JpegSamples : public ::testing::TestWithParam<SampleCase> {};

// frmt31.cot: 11466, the value GDAL's tests had with libjpeg-turbo's
// decoder (11095 came of another JPEG library's upsampling).
TEST_P(JpegSamples, DecodeToTheOldDriversChecksum) {
    const SampleCase c = GetParam();
    const Bytes file = readSample(c.file);
    if (file.empty()) GTEST_SKIP() << "samples not at hand (" INGRRLE_SAMPLES_DIR ")";
    const TiledSample sample = openTiled(file);
    ASSERT_EQ(sample.width, 200);
    ASSERT_EQ(sample.height, 150);
    JpegTileFormat format{};
    Bytes image;
    IhlError error{};
    ASSERT_EQ(decodeImage(sample, &format, &image, &error), IHL_OK) << error.message;
    EXPECT_EQ(format.dataType, c.dataType);
    EXPECT_EQ(format.quality, 30);
    EXPECT_EQ(format.tileSize, 128);
    // Only band 0 is summed; for the colour sample, samples = 3 makes the checksum step over the
    // other two values of each pixel.
    EXPECT_EQ(gdalChecksum(image, sample.width, sample.height, format.samples, 0), c.band1Checksum);
}

INSTANTIATE_TEST_SUITE_P(Samples, JpegSamples,
                         ::testing::Values(SampleCase{"frmt30.cot", JPEG_TILE_GREY, 29718},
                                           SampleCase{"frmt31.cot", JPEG_TILE_COLOUR, 11466}),
                         [](const ::testing::TestParamInfo<SampleCase> &sample) {
                             // Keeps "frmt30" of "frmt30.cot", because a test name may not hold a
                             // dot.
                             return std::string(sample.param.file).substr(0, 6);
                         });

// ---------------------------------------------------------------------------
// Tiles libjpeg-turbo codes as the format does.

struct CodedCase {
    int32_t dataType;
    int32_t tileSize;
    int32_t width;  // the tile's part of the image
    int32_t height;
    int32_t quality;
};

// Builds by hand what jpegTileFormatFromHeader would fill in, so the decoder can be tested without
// a header. The samples must agree with the data type, as the buffer sizes and strides here are
// worked out from them.
JpegTileFormat formatOf(int32_t dataType, int32_t tileSize, int32_t quality) {
    JpegTileFormat format{};
    format.dataType = dataType;
    format.tileSize = tileSize;
    format.quality = quality;
    format.samples = dataType == JPEG_TILE_COLOUR ? 3 : 1;
    return format;
}

class JpegCoded : public ::testing::TestWithParam<CodedCase> {};

// The picture is coded once and decoded by two routes: the full stream by decodeJpegFrame, and the
// stored tile cut from it by jpegDecodeTile. The two results are compared with each other, not
// with the picture, because JPEG is lossy.
TEST_P(JpegCoded, DecodeAsTheFullStreamDecodes) {
    const CodedCase c = GetParam();
    const JpegTileFormat format = formatOf(c.dataType, c.tileSize, c.quality);
    const std::vector<uint8_t> picture = jpegTestPicture(c.tileSize, c.tileSize, format.samples, 7);
    const JpegBytes stream =
        encodeJpegFrame(&format, picture.data(), static_cast<size_t>(c.tileSize) * format.samples);
    ASSERT_FALSE(stream.empty());
    const JpegBytes expected = decodeJpegFrame(stream, format.samples);
    ASSERT_EQ(expected.size(), picture.size());
    const JpegBytes tile = storedTileOf(stream);
    ASSERT_FALSE(tile.empty());

    // Rows padded past the tile, to see nothing is written beyond its width.
    const size_t rowBytes = static_cast<size_t>(c.width) * format.samples;
    // Five bytes more than a row needs. A colour tile 72 wide has rows of 216 bytes placed 221
    // apart, and the 0xA5 fill shows whether the padding was touched.
    const size_t stride = rowBytes + 5;
    Bytes out(stride * c.height, 0xA5);
    IhlError error{};
    ASSERT_EQ(jpegDecodeTile(&format, tile.data(), tile.size(), c.width, c.height, out.data(), stride, &error), IHL_OK)
        << error.message;
    // The expected rows are as wide as the whole frame, so they are stepped by another amount than
    // the output: 384 bytes for a colour frame of 128, of which only the first rowBytes are
    // compared.
    const size_t frameRow = static_cast<size_t>(c.tileSize) * format.samples;
    for (int32_t y = 0; y < c.height; ++y) {
        ASSERT_EQ(memcmp(out.data() + y * stride, expected.data() + y * frameRow, rowBytes), 0) << "row " << y;
        for (size_t b = rowBytes; b < stride; ++b) ASSERT_EQ(out[y * stride + b], 0xA5) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, JpegCoded,
    ::testing::Values(CodedCase{JPEG_TILE_GREY, 128, 128, 128, 30}, CodedCase{JPEG_TILE_GREY, 128, 72, 22, 30},
                      CodedCase{JPEG_TILE_GREY, 37, 37, 37, 30}, CodedCase{JPEG_TILE_GREY, 100, 3, 99, 75},
                      CodedCase{JPEG_TILE_GREY, 1, 1, 1, 30}, CodedCase{JPEG_TILE_GREY, 256, 256, 1, 50},
                      CodedCase{JPEG_TILE_COLOUR, 128, 128, 128, 30}, CodedCase{JPEG_TILE_COLOUR, 128, 72, 22, 30},
                      CodedCase{JPEG_TILE_COLOUR, 13, 13, 13, 30}, CodedCase{JPEG_TILE_COLOUR, 17, 9, 17, 90},
                      CodedCase{JPEG_TILE_COLOUR, 100, 100, 51, 75}, CodedCase{JPEG_TILE_COLOUR, 2, 1, 2, 30}),
    [](const ::testing::TestParamInfo<CodedCase> &coded) {
        const CodedCase &c = coded.param;
        // Gives names such as Colour128_72x22_q30. Names must be unique within the suite, so a new
        // case has to differ in at least one of the five fields.
        return std::string(c.dataType == JPEG_TILE_GREY ? "Grey" : "Colour") + std::to_string(c.tileSize) + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + "_q" + std::to_string(c.quality);
    });

// ---------------------------------------------------------------------------
// The tables: halved for quality 30 with the fraction dropped (7 gives 3),
// as the sample's checksums need; other qualities keep the format's own.

TEST(JpegTables, QualityThirtyHalvesDroppingTheFraction) {
    uint16_t halvedY[64], halvedC[64], plainY[64], plainC[64];
    const JpegTileFormat thirty = formatOf(JPEG_TILE_COLOUR, 8, 30);
    const JpegTileFormat other = formatOf(JPEG_TILE_COLOUR, 8, 75);
    jpegTileQuantTables(&thirty, halvedY, halvedC);
    jpegTileQuantTables(&other, plainY, plainC);
    for (int i = 0; i < 64; ++i) {
        // Integer division drops the fraction, which is the rounding expected here. Rounding to
        // nearest would turn 7 into 4 and fail.
        EXPECT_EQ(halvedY[i], plainY[i] / 2) << i;
        EXPECT_EQ(halvedC[i], plainC[i] / 2) << i;
        // An entry of 1 would halve to 0, and a quantizer of 0 would wipe out its coefficient.
        EXPECT_GE(halvedY[i], 1) << i;
    }
    EXPECT_EQ(plainY[1], 7);  // the entry whose half shows the rounding
    EXPECT_EQ(halvedY[1], 3);
}

// ---------------------------------------------------------------------------
// What the header and the directory say.

struct HeaderCase {
    const char *what;
    Bytes header;
    Bytes directory;
    int32_t result;
    int32_t quality;         // when accepted
    const char *messagePart;  // when refused
};

// Works on its own copy of the header, so calls can be chained. Only the low bytes of type and
// subType are written. The length counts what follows the packet's first four bytes, its own field
// included: 32 makes a packet of 36 bytes, and 4 makes one of 8, which ends before the quality at
// bytes 10 and 11.
Bytes withPacketAt(Bytes header, size_t at, uint16_t type, uint16_t subType, uint32_t following, uint16_t quality) {
    header[at] = static_cast<uint8_t>(type);
    header[at + 2] = static_cast<uint8_t>(subType);
    for (int i = 0; i < 4; ++i) header[at + 4 + i] = static_cast<uint8_t>(following >> (8 * i));
    header[at + 10] = static_cast<uint8_t>(quality);
    header[at + 11] = static_cast<uint8_t>(quality >> 8);
    return header;
}

// Sets where the packets start, at byte 540, and how many bytes they take together, at byte 544,
// both little-endian. The packets themselves are not touched, so the range can be made to disagree
// with them.
Bytes withPackets(Bytes header, uint32_t start, uint32_t length) {
    for (int i = 0; i < 4; ++i) {
        header[540 + i] = static_cast<uint8_t>(start >> (8 * i));
        header[544 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return header;
}

std::vector<HeaderCase> headerCases() {
    const Bytes plain = jpegTiledHeader(-1);
    const Bytes grey = jpegTileDirectory(30, 128);
    // Another packet first, then the JPEG one.
    Bytes chained = withPacketAt(plain, 1024, 3, 1, 12, 0);
    chained = withPacketAt(chained, 1040, 2, 12, 32, 55);
    chained = withPackets(chained, 1024, 52);
    // The case without a JPEG packet still carries a 9 where the quality would be, to show it is
    // passed over for the default of 30. The directory cut to 100 bytes ends before the tile size
    // at byte 120.
    return {
        {"quality 30", jpegTiledHeader(30), grey, IHL_OK, 30, nullptr},
        {"quality 75", jpegTiledHeader(75), jpegTileDirectory(31, 64), IHL_OK, 75, nullptr},
        {"no packet: 30", plain, grey, IHL_OK, 30, nullptr},
        {"the JPEG packet after another", chained, grey, IHL_OK, 55, nullptr},
        {"packets without a JPEG one: 30", withPackets(withPacketAt(plain, 1024, 3, 1, 32, 9), 1024, 36), grey,
         IHL_OK, 30, nullptr},
        {"packets past the header", withPackets(jpegTiledHeader(30), 1500, 100), grey, IHL_BAD_TILES, 0,
         "past the header"},
        {"a packet past the packets", withPacketAt(jpegTiledHeader(30), 1024, 2, 12, 500, 30), grey, IHL_BAD_TILES, 0,
         "says it ends"},
        {"a packet of no length", withPacketAt(jpegTiledHeader(30), 1024, 2, 12, 0, 30), grey, IHL_BAD_TILES, 0,
         "says it ends"},
        {"a JPEG packet too short for the quality", withPacketAt(jpegTiledHeader(30), 1024, 2, 12, 4, 30), grey,
         IHL_BAD_TILES, 0, "too short"},
        {"tiles of type 9", jpegTiledHeader(30), jpegTileDirectory(9, 128), IHL_UNSUPPORTED, 0, "data type 9"},
        {"CMYK tiles", jpegTiledHeader(30), jpegTileDirectory(32, 128), IHL_UNSUPPORTED, 0, "JPEG CMYK"},
        {"tile size 0", jpegTiledHeader(30), jpegTileDirectory(30, 0), IHL_BAD_TILES, 0, "tile size 0"},
        {"tile size past a frame's", jpegTiledHeader(30), jpegTileDirectory(31, 65536), IHL_BAD_TILES, 0,
         "tile size 65536"},
        {"directory cut short", jpegTiledHeader(30), Bytes(grey.begin(), grey.begin() + 100), IHL_BAD_TILES, 0,
         "100 bytes"},
    };
}

TEST(JpegFormat, FromHeaderAndDirectory) {
    for (const HeaderCase &c : headerCases()) {
        SCOPED_TRACE(c.what);
        JpegTileFormat format{};
        IhlError error{};
        const int32_t result = jpegTileFormatFromHeader(c.header.data(), c.header.size(), c.directory.data(),
                                                        c.directory.size(), &format, &error);
        // Asserts rather than expects, since the branch below picks its checks by the result. A
        // wrong result would otherwise lead to comparing with fields the case leaves unset.
        ASSERT_EQ(result, c.result) << error.message;
        if (result == IHL_OK) {
            EXPECT_EQ(format.quality, c.quality);
            // The expected type and tile size are read back from the directory bytes themselves,
            // at 18 and 120, so the cases need not repeat them.
            EXPECT_EQ(format.dataType, static_cast<int32_t>(le16(c.directory, 18)));
            EXPECT_EQ(format.tileSize, static_cast<int32_t>(le32(c.directory, 120)));
            EXPECT_EQ(format.samples, format.dataType == JPEG_TILE_COLOUR ? 3 : 1);
        } else {
            EXPECT_NE(strstr(error.message, c.messagePart), nullptr) << error.message;
            EXPECT_EQ(error.code, c.result);
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged tiles.

struct Coded {
    JpegTileFormat format;
    JpegBytes tile;
};

Coded codedTile(int32_t dataType, int32_t tileSize) {
    Coded coded{formatOf(dataType, tileSize, 30), {}};
    const std::vector<uint8_t> picture = jpegTestPicture(tileSize, tileSize, coded.format.samples, 3);
    coded.tile = storedTileOf(
        encodeJpegFrame(&coded.format, picture.data(), static_cast<size_t>(tileSize) * coded.format.samples));
    return coded;
}

// Decodes into a throwaway buffer with no padding and returns only the result. The tile is a
// separate argument, so a damaged copy can be decoded under the format of the sound one.
int32_t decode(const Coded &coded, const JpegBytes &tile, int32_t width, int32_t height, IhlError *error) {
    // Sizes of 0 or less count as 1 for the buffer and the stride only; a width of -1 cast to
    // size_t would ask for a huge vector. The decoder still gets the width and height as given,
    // since refusing them is what is tested.
    Bytes out(static_cast<size_t>(width > 0 ? width : 1) * (height > 0 ? height : 1) * coded.format.samples);
    return jpegDecodeTile(&coded.format, tile.data(), tile.size(), width, height, out.data(),
                          static_cast<size_t>(width > 0 ? width : 1) * coded.format.samples, error);
}

class JpegDamage : public ::testing::TestWithParam<int32_t> {};

// Every tile line is needed or not, the whole frame is read: a tile cut
// anywhere, even of its end marker alone, is refused, edge tiles too.
TEST_P(JpegDamage, CutAtEveryLengthIsRefused) {
    const Coded coded = codedTile(GetParam(), 24);
    ASSERT_FALSE(coded.tile.empty());
    // Starts from no bytes at all and stops one short of the full tile, so the whole tile is never
    // among the cuts.
    for (size_t length = 0; length < coded.tile.size(); ++length) {
        const JpegBytes cut(coded.tile.begin(), coded.tile.begin() + static_cast<long>(length));
        IhlError error{};
        // Asks for only the 5 x 3 corner. The pixels wanted may be complete long before the cut,
        // yet the tile must still be refused.
        ASSERT_EQ(decode(coded, cut, 5, 3, &error), IHL_BAD_TILES) << "cut to " << length;
        ASSERT_NE(strstr(error.message, "tile of"), nullptr) << error.message;
    }
}

// A flipped byte of entropy data may decode to other pixels without a
// sign; it must never do worse. Those that break the stream's structure
// are refused.
TEST_P(JpegDamage, FlippedBytesDecodeOrAreRefused) {
    const Coded coded = codedTile(GetParam(), 24);
    ASSERT_FALSE(coded.tile.empty());
    for (size_t at = 0; at < coded.tile.size(); ++at) {
        // The lowest bit, the highest bit and all bits. None of the masks is 0, so the byte always
        // changes; 0xFF also turns a 0x00 into 0xFF, the byte that starts a marker.
        for (uint32_t mask : {0x01u, 0x80u, 0xFFu}) {
            JpegBytes flipped = coded.tile;
            flipped[at] = static_cast<uint8_t>(flipped[at] ^ mask);
            IhlError error{};
            const int32_t result = decode(coded, flipped, 24, 24, &error);
            // Any other code fails the test: the arguments are sound, so IHL_BAD_ARGUMENT would be
            // as wrong here as a crash.
            ASSERT_TRUE(result == IHL_OK || result == IHL_BAD_TILES) << "byte " << at << ": " << result;
            if (result != IHL_OK) {
                ASSERT_NE(error.message[0], '\0');
            }
        }
    }
}

// Each case pairs a function that returns a damaged copy with words the message must hold, so a
// tile refused for some other reason does not pass.
struct StructureCase {
    const char *what;
    JpegBytes (*damage)(const JpegBytes &);
    const char *messagePart;
};

JpegBytes withoutEndMarker(const JpegBytes &t) {
    // Drops the two bytes of the end marker. As two others replace them the length stays the same,
    // so the refusal cannot come from a missing byte.
    JpegBytes d(t.begin(), t.end() - 2);
    d.push_back(0xFF);
    d.push_back(0xD8);  // a second start of image instead
    return d;
}
JpegBytes withRestartInside(const JpegBytes &t) {
    JpegBytes d = t;
    // 0xFF 0xD0 is the first restart marker. It goes in at the middle, well away from both ends,
    // so the decoder meets it while still reading entropy data.
    d.insert(d.begin() + static_cast<long>(d.size() / 2), {0xFF, 0xD0});
    return d;
}
JpegBytes withBytesBeforeEnd(const JpegBytes &t) {
    JpegBytes d = t;
    // None of the eight bytes is 0xFF, so they cannot be read as a marker; they are plain
    // leftovers between the data and the end marker.
    d.insert(d.end() - 2, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    return d;
}
JpegBytes withFramePrefix(const JpegBytes &t) {
    JpegBytes d(t.size() + 2);
    d[0] = 0xFF;  // a full stream's start, which the format's tiles lack
    d[1] = 0xD8;
    memcpy(d.data() + 2, t.data(), t.size());
    return d;
}

TEST_P(JpegDamage, BrokenStructureIsRefused) {
    const Coded coded = codedTile(GetParam(), 24);
    const StructureCase cases[] = {
        {"start of image for the end marker", withoutEndMarker, "SOI"},
        {"a restart marker inside", withRestartInside, "Corrupt JPEG data"},
        {"bytes between the data and the end", withBytesBeforeEnd, "extraneous"},
        {"a start of image in front", withFramePrefix, "tile of"},
    };
    for (const StructureCase &c : cases) {
        SCOPED_TRACE(c.what);
        IhlError error{};
        ASSERT_EQ(decode(coded, c.damage(coded.tile), 24, 24, &error), IHL_BAD_TILES);
        EXPECT_NE(strstr(error.message, c.messagePart), nullptr) << error.message;
    }
}

// A tile coded in a frame other than the directory's tile size: too small
// runs out of data, too large leaves data over.
TEST_P(JpegDamage, TileOfAnotherFrameIsRefused) {
    for (int32_t codedSize : {16, 40}) {
        SCOPED_TRACE(codedSize);
        Coded coded = codedTile(GetParam(), codedSize);
        // Changed only after coding: the tile's bytes stay those of a 16 or 40 frame while the
        // decoder is told 24.
        coded.format.tileSize = 24;
        IhlError error{};
        ASSERT_EQ(decode(coded, coded.tile, 24, 24, &error), IHL_BAD_TILES);
        EXPECT_NE(strstr(error.message, "24 x 24 frame"), nullptr) << error.message;
    }
}

TEST_P(JpegDamage, DimensionsOutsideTheFrameAreRefused) {
    const Coded coded = codedTile(GetParam(), 24);
    // Zero in either direction, one past the frame in either direction, and a negative width. The
    // tile itself is undamaged, so the code expected is IHL_BAD_ARGUMENT and not IHL_BAD_TILES.
    const int32_t sizes[][2] = {{0, 24}, {24, 0}, {25, 24}, {24, 25}, {-1, 5}};
    for (const auto &size : sizes) {
        IhlError error{};
        EXPECT_EQ(decode(coded, coded.tile, size[0], size[1], &error), IHL_BAD_ARGUMENT) << size[0] << " x " << size[1];
        EXPECT_NE(strstr(error.message, "asked of a 24 x 24 frame"), nullptr) << error.message;
    }
    // Sized for three samples, which is enough for both kinds. The stride of 23 is one byte short
    // of a grey row of 24 and well short of a colour row of 72, so one call serves both.
    Bytes out(24 * 24 * 3);
    IhlError error{};
    EXPECT_EQ(jpegDecodeTile(&coded.format, coded.tile.data(), coded.tile.size(), 24, 24, out.data(), 23, &error),
              IHL_BAD_ARGUMENT);
    EXPECT_NE(strstr(error.message, "stride 23"), nullptr) << error.message;
}

// Runs each JpegDamage test once for grey and once for colour; a test added to the fixture gets
// both by itself.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegDamage, ::testing::Values(JPEG_TILE_GREY, JPEG_TILE_COLOUR),
                         [](const ::testing::TestParamInfo<int32_t> &kind) {
                             return std::string(kind.param == JPEG_TILE_GREY ? "Grey" : "Colour");
                         });

}  // namespace
