// Every description a TIFF can give of its samples (photometric, samples a
// pixel, bits, planes, tiles, extra samples, sample format) is read right
// or refused: a table of files of four pixels, dark, light, dark, light,
// each read through the converter's reader and expected as 1010 or as a
// refusal that says why. Netpbm headers and rasters likewise.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "converter/image_format.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes small TIFF and Netpbm files, reads them back through openImageReader and readRow, and
// compares the packed bits or the wording of the refusal. For TIFF, one Description drives the
// writing and the check: sampleValue picks a sample, rowOf and putValue pack a row, writeDescribed
// stores it with libtiff, and the test reopens the path as a plain FILE. Netpbm cases carry their
// bytes literally, and formatForContent picks the format from those bytes. Each test reuses one
// scratch path, so every case writes over the file of the case before it.
const uint32_t WIDTH = 4, HEIGHT = 2, TILE = 16;
// Lies outside the kinds libtiff defines (0, 1 and 2), so it can share the extraSample field with
// them.
const uint16_t NO_EXTRA_TAG = 0xffff;  // ExtraSamples left out

// One TIFF to write and what reading it must give. The fields go to the tags as they stand, even
// when they contradict each other: RGB with a single sample is written that way so that the reader
// has something to refuse.
struct Description {
    const char *name;
    uint16_t photometric;
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint16_t planar;
    bool tiled;
    uint16_t extraSample;  // the first extra sample's kind, or NO_EXTRA_TAG
    uint16_t sampleFormat;
    uint16_t compression;
    // Pixels fill the byte from its top bit, so dark, light, dark, light is 1010 in the upper
    // half, 0xA0. Refused rows put 0 here and it is not compared.
    uint8_t expectedRow;     // the row's bits, 1 for dark, as the reader gives them
    // A piece of the error text to look for, not the whole message.
    const char *refusal;     // nullptr: read
};

// How many samples of a pixel carry its colour; the ones from this index on are extra samples. A
// palette index, like grey, counts as one.
uint16_t colourSamples(uint16_t photometric) {
    if (photometric == PHOTOMETRIC_RGB) return 3;
    return photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

// Sample s of pixel x: dark pixels are the even ones. Extra samples are
// opaque alpha, except "unspecified" ones, which are 0: read as alpha they
// would make the dark pixels vanish.
uint32_t sampleValue(const Description &d, uint32_t x, uint16_t s) {
    // A 32-bit value cannot be shifted by 32, so that width gets its maximum directly. Narrower
    // ones are computed: 4 bits give 16 - 1 = 15.
    const uint32_t most = d.bitsPerSample >= 32 ? 0xffffffffu : (1u << d.bitsPerSample) - 1;
    const bool dark = x % 2 == 0;
    // Tested before the switch, since an extra sample's value does not depend on the photometric.
    // A file without the ExtraSamples tag also gets the maximum here, so its second grey sample
    // reads as opaque if taken for alpha.
    if (s >= colourSamples(d.photometric)) return d.extraSample == EXTRASAMPLE_UNSPECIFIED ? 0 : most;
    switch (d.photometric) {
    case PHOTOMETRIC_MINISWHITE: return dark ? most : 0;
    // The sample is an index, not a brightness: the colour map set in writeDescribed makes 0 black
    // and 1 white at every depth.
    case PHOTOMETRIC_PALETTE: return dark ? 0 : 1;
    case PHOTOMETRIC_SEPARATED: return s == 3 && dark ? most : 0;  // black ink alone
    // Min-is-black grey and RGB: all colour samples of a pixel get the same value, so RGB pixels
    // are pure black or pure white.
    default: return dark ? 0 : most;
    }
}

// Packs values of `bits` each, most significant first, into bytes; values
// of 16 and 32 bits in the machine's order, as libtiff takes them.
void putValue(Bytes *out, size_t *bitAt, uint32_t value, uint16_t bits) {
    // The byte offset drops any odd bits, so *bitAt must be a multiple of 8 here. It is, because
    // all samples of one file have the same width and a row starts at bit 0.
    if (bits == 16 || bits == 32) {
        const size_t at = *bitAt / 8;
        if (bits == 16) {
            const uint16_t v = static_cast<uint16_t>(value);
            memcpy(out->data() + at, &v, 2);
        } else {
            memcpy(out->data() + at, &value, 4);
        }
        *bitAt += bits;
        return;
    }
    // Bits are only ever set, so the buffer must start as zeros. With 2-bit grey the row 0, 3, 0,
    // 3 becomes 00110011, 0x33: the first 3 starts at bit 2 and sets 0x20, then 0x10.
    for (int b = bits - 1; b >= 0; --b, ++*bitAt) {
        if ((value >> b) & 1) (*out)[*bitAt / 8] |= static_cast<uint8_t>(0x80 >> (*bitAt % 8));
    }
}

// One row (or tile row, `columns` wide) of plane `plane`, or of every
// sample when the samples are contiguous.
Bytes rowOf(const Description &d, uint32_t columns, int plane, size_t bytes) {
    // Zeros are what putValue needs, and they also leave the padding bits after the last sample
    // clear.
    Bytes row(bytes, 0);
    size_t bitAt = 0;
    for (uint32_t x = 0; x < columns; ++x) {
        for (uint16_t s = 0; s < d.samplesPerPixel; ++s) {
            // A plane of -1 takes every sample, interleaved pixel by pixel. A plane from 0 up
            // keeps one sample of each pixel, so *bitAt advances only for that one and the plane's
            // row is packed without gaps.
            if (plane >= 0 && s != plane) continue;
            // A tile row is 16 columns wide but the image has 4, so columns 4 to 15 are filled
            // with 0.
            putValue(&row, &bitAt, x < WIDTH ? sampleValue(d, x, s) : 0, d.bitsPerSample);
        }
    }
    return row;
}

// Writes the described image to path, replacing what was there, and returns false when the file
// cannot be created or a strip or tile cannot be written. The size, depth, sample count and plane
// tags have to be set before the pixels, because libtiff works out the row and tile sizes from
// them.
bool writeDescribed(const std::string &path, const Description &d) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, WIDTH);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HEIGHT);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, d.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, d.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, d.sampleFormat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, d.compression);
    const uint16_t colour = colourSamples(d.photometric);
    // The tag describes only samples beyond the colour ones, so it needs at least one of those.
    // Without it the reader has just the sample count to go by.
    if (d.extraSample != NO_EXTRA_TAG && d.samplesPerPixel > colour) {
        // One kind for each extra sample: grey with 5 samples has 4 entries. Only the first takes
        // the described kind and the rest stay unspecified.
        std::vector<uint16_t> kinds(d.samplesPerPixel - colour, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = d.extraSample;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(kinds.size()), kinds.data());
    }
    if (d.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads one 16-bit entry for every possible index, so the map has 2 entries at 1
        // bit and 256 at 8 bits. The same array serves as red, green and blue, which makes every
        // entry a grey.
        std::vector<uint16_t> map(size_t{1} << d.bitsPerSample, 0);
        map[1] = 0xffff;  // index 0 black, 1 white
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // Separate planes are written one sample at a time, three passes for RGB. Contiguous samples
    // take one pass as plane 0, and rowOf is then given -1 to interleave them.
    const int planes = d.planar == PLANARCONFIG_SEPARATE ? d.samplesPerPixel : 1;
    bool ok = true;
    if (d.tiled) {
        // TIFF wants tile sides in multiples of 16, so the smallest tile already covers the 4 by 2
        // image and each plane needs just the one at 0, 0.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, TILE);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, TILE);
        const size_t rowBytes = static_cast<size_t>(TIFFTileRowSize(tif));
        for (int plane = 0; plane < planes && ok; ++plane) {
            // Only the first two rows are copied in; the other 14 stay zero and lie outside the
            // image.
            Bytes tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
            const Bytes row = rowOf(d, TILE, planes > 1 ? plane : -1, rowBytes);
            for (uint32_t y = 0; y < HEIGHT; ++y) memcpy(tile.data() + y * rowBytes, row.data(), rowBytes);
            ok = TIFFWriteTile(tif, tile.data(), 0, 0, 0, static_cast<uint16_t>(plane)) >= 0;
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);  // a strip a row
        for (int plane = 0; plane < planes && ok; ++plane) {
            for (uint32_t y = 0; y < HEIGHT && ok; ++y) {
                // TIFFScanlineSize gives the bytes of one plane's row when planes are separate,
                // and of all samples together otherwise, which matches what rowOf packs. The row
                // is built anew for each line because libtiff takes a buffer it may alter.
                Bytes row = rowOf(d, WIDTH, planes > 1 ? plane : -1, static_cast<size_t>(TIFFScanlineSize(tif)));
                ok = TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) == 1;
            }
        }
    }
    // Closing writes out the directory with the tags, so the file can be read only after this. It
    // is reached after a failed write too, which keeps the handle from leaking.
    TIFFClose(tif);
    return ok;
}

const uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
const uint16_t UINT = SAMPLEFORMAT_UINT, NONE = COMPRESSION_NONE;

// Values follow the field order of Description. One-bit min-is-black gives 0x50 because its bits
// pass through unchanged, while the one-bit palette holds the same 0101 and is expected as 0xA0:
// its indexes go through the colour map first.
const Description DESCRIPTIONS[] = {
    // Bilevel rows keep their bits: min-is-black's dark pixels are 0.
    {"bilevel, min-is-white", PHOTOMETRIC_MINISWHITE, 1, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"bilevel, min-is-black", PHOTOMETRIC_MINISBLACK, 1, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0x50, nullptr},
    {"bilevel in tiles", PHOTOMETRIC_MINISWHITE, 1, 1, C, true, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"bilevel, Group 4", PHOTOMETRIC_MINISWHITE, 1, 1, C, false, NO_EXTRA_TAG, UINT, COMPRESSION_CCITTFAX4, 0xA0, nullptr},
    {"grey, 2 bits", PHOTOMETRIC_MINISBLACK, 2, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"grey, 4 bits", PHOTOMETRIC_MINISBLACK, 4, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"grey, 8 bits", PHOTOMETRIC_MINISBLACK, 8, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"grey, 8 bits, LZW", PHOTOMETRIC_MINISBLACK, 8, 1, C, false, NO_EXTRA_TAG, UINT, COMPRESSION_LZW, 0xA0, nullptr},
    {"grey, 8 bits, deflate", PHOTOMETRIC_MINISBLACK, 8, 1, C, false, NO_EXTRA_TAG, UINT, COMPRESSION_ADOBE_DEFLATE, 0xA0, nullptr},
    {"grey, 8 bits, PackBits", PHOTOMETRIC_MINISBLACK, 8, 1, C, false, NO_EXTRA_TAG, UINT, COMPRESSION_PACKBITS, 0xA0, nullptr},
    {"grey, 16 bits", PHOTOMETRIC_MINISBLACK, 16, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"min-is-white, 8 bits", PHOTOMETRIC_MINISWHITE, 8, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"grey in tiles", PHOTOMETRIC_MINISBLACK, 8, 1, C, true, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"grey and alpha", PHOTOMETRIC_MINISBLACK, 8, 2, C, false, EXTRASAMPLE_UNASSALPHA, UINT, NONE, 0xA0, nullptr},
    {"grey and premultiplied alpha", PHOTOMETRIC_MINISBLACK, 8, 2, C, false, EXTRASAMPLE_ASSOCALPHA, UINT, NONE, 0xA0, nullptr},
    {"grey and a sample that is no alpha", PHOTOMETRIC_MINISBLACK, 8, 2, C, false, EXTRASAMPLE_UNSPECIFIED, UINT, NONE, 0xA0, nullptr},
    {"grey and four samples that are no alpha", PHOTOMETRIC_MINISBLACK, 8, 5, C, false, EXTRASAMPLE_UNSPECIFIED, UINT, NONE, 0xA0, nullptr},
    {"grey and alpha, no ExtraSamples", PHOTOMETRIC_MINISBLACK, 8, 2, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"RGB", PHOTOMETRIC_RGB, 8, 3, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"RGB, 16 bits", PHOTOMETRIC_RGB, 16, 3, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"RGB in planes", PHOTOMETRIC_RGB, 8, 3, S, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"RGB in planes and tiles", PHOTOMETRIC_RGB, 8, 3, S, true, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"RGBA", PHOTOMETRIC_RGB, 8, 4, C, false, EXTRASAMPLE_UNASSALPHA, UINT, NONE, 0xA0, nullptr},
    {"RGBA premultiplied", PHOTOMETRIC_RGB, 8, 4, C, false, EXTRASAMPLE_ASSOCALPHA, UINT, NONE, 0xA0, nullptr},
    {"RGB and a sample that is no alpha", PHOTOMETRIC_RGB, 8, 4, C, false, EXTRASAMPLE_UNSPECIFIED, UINT, NONE, 0xA0, nullptr},
    {"RGBA in planes", PHOTOMETRIC_RGB, 8, 4, S, false, EXTRASAMPLE_UNASSALPHA, UINT, NONE, 0xA0, nullptr},
    {"palette, 8 bits", PHOTOMETRIC_PALETTE, 8, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"palette, 4 bits", PHOTOMETRIC_PALETTE, 4, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"palette, 1 bit", PHOTOMETRIC_PALETTE, 1, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, C, false, NO_EXTRA_TAG, UINT, NONE, 0xA0, nullptr},
    // Descriptions that cannot be read right are refused, never guessed at.
    {"RGB of one sample", PHOTOMETRIC_RGB, 8, 1, C, false, NO_EXTRA_TAG, UINT, NONE, 0, "RGB"},
    {"signed grey", PHOTOMETRIC_MINISBLACK, 8, 1, C, false, NO_EXTRA_TAG, SAMPLEFORMAT_INT, NONE, 0, "signed"},
    {"signed grey, 16 bits", PHOTOMETRIC_MINISBLACK, 16, 1, C, false, NO_EXTRA_TAG, SAMPLEFORMAT_INT, NONE, 0, "signed"},
    {"floating-point grey", PHOTOMETRIC_MINISBLACK, 32, 1, C, false, NO_EXTRA_TAG, SAMPLEFORMAT_IEEEFP, NONE, 0, "floating"},
};

TEST(TiffDescriptions, EachIsReadRightOrRefusedWithItsReason) {
    const std::string path = scratchFolder() + "/described.tif";
    for (const Description &d : DESCRIPTIONS) {
        // Adds the row's name to any failure below, since all rows share the same checks.
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(writeDescribed(path, d));
        FILE *file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ImageReader reader;
        std::string error;
        const bool opened = openImageReader(&TIFF_FORMAT, file, 128, &reader, &error);
        // A refusal has to come from opening; no row is read for these descriptions.
        if (d.refusal != nullptr) {
            EXPECT_FALSE(opened);
            EXPECT_NE(error.find(d.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(opened) << error;
        // Checked before any reading, because the row buffer below has room for two bytes and a
        // wrong width could make readRow write past it.
        ASSERT_EQ(reader.width, static_cast<int32_t>(WIDTH));
        for (uint32_t y = 0; y < HEIGHT; ++y) {
            uint8_t row[2] = {0xEE, 0xEE};  // one byte read; the second must stay
            ASSERT_TRUE(TIFF_FORMAT.readRow(&reader, row, &error)) << error;
            // Four pixels use the upper four bits; the lower four are padding and are masked off.
            EXPECT_EQ(row[0] & 0xF0, d.expectedRow) << "row " << y;
            EXPECT_EQ(row[1], 0xEE) << "row " << y << ": written past the row";
        }
        closeImageReader(&reader);
    }
}

// Premultiplied colour is laid on white by what its alpha leaves: grey 128
// at alpha 128 is white showing through a white half, 255, where the same
// samples unassociated are grey 128 at half, 191.
TEST(TiffDescriptions, PremultipliedAlphaIsLaidOnWhiteAsPremultiplied) {
    const std::string path = scratchFolder() + "/premultiplied.tif";
    // Both files hold the same pixel bytes and differ only in the ExtraSamples kind, so a
    // different result can come only from how alpha is treated.
    for (const uint16_t kind : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        uint16_t kinds[1] = {kind};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
        // Premultiplied, the white added is 255 - 128 = 127, and 128 + 127 = 255. Unassociated,
        // the grey is first scaled to 128 * 128 / 255, about 64, and 64 + 127 = 191.
        uint8_t pixel[4] = {128, 128, 128, 128};
        ASSERT_EQ(TIFFWriteScanline(tif, pixel, 0, 0), 1);
        TIFFClose(tif);
        FILE *file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ImageReader reader;
        std::string error;
        // The 200 passed here lies between the two results, 191 and 255, so the two files must
        // give different bits.
        ASSERT_TRUE(openImageReader(&TIFF_FORMAT, file, 200, &reader, &error)) << error;
        uint8_t row[1] = {0};
        ASSERT_TRUE(TIFF_FORMAT.readRow(&reader, row, &error)) << error;
        // One pixel sits in the top bit: 0x00 is white, 0x80 dark. The whole byte is compared, so
        // the seven padding bits must be 0.
        EXPECT_EQ(row[0], kind == EXTRASAMPLE_ASSOCALPHA ? 0x00 : 0x80) << "extra sample kind " << kind;
        closeImageReader(&reader);
    }
}

// A whole file held in memory with the result expected of it. A std::string keeps its length, so
// zero bytes in a raster do not end it.
struct NetpbmCase {
    const char *name;
    std::string bytes;
    uint8_t expectedRow;  // the first row's first byte
    const char *refusal;  // nullptr: every row read
};

// Joins a header, which ends at its NUL, with raster bytes given as numbers, so 0 and values above
// 127 can be written plainly. Plain formats have their digits in the header text and pass an empty
// raster.
std::string text(const char *header, std::initializer_list<int> raster) {
    std::string bytes = header;
    for (const int b : raster) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// A sample means what its maxval says: one past it has no meaning, and
// is refused whether the raster is plain or binary, of one byte or two.
TEST(NetpbmDescriptions, EachIsReadRightOrRefusedWithItsReason) {
    // Two-byte samples come most significant byte first: 0x03 0xE8 is 1000, just within its
    // maxval, and 0x03 0xE9 is 1001, one past it. In the readable PAM case both pixels are black,
    // but the second has alpha 0 and comes out light, hence 0x80.
    const NetpbmCase cases[] = {
        {"binary grey", text("P5\n4 1\n255\n", {0, 255, 0, 255}), 0xA0, nullptr},
        {"binary grey of maxval 1", text("P5\n4 1\n1\n", {0, 1, 0, 1}), 0xA0, nullptr},
        {"binary grey past maxval 1", text("P5\n4 1\n1\n", {0, 1, 0, 249}), 0, "above the maxval 1"},
        {"two-byte grey past its maxval", text("P5\n2 1\n1000\n", {0, 0, 0x03, 0xE9}), 0, "above the maxval 1000"},
        {"two-byte grey at its maxval", text("P5\n2 1\n1000\n", {0, 0, 0x03, 0xE8}), 0x80, nullptr},
        {"binary colour past its maxval", text("P6\n1 1\n100\n", {100, 100, 101}), 0, "above the maxval 100"},
        {"PAM grey and alpha past maxval 1", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nENDHDR\n", {0, 1, 0, 0xf9}), 0,
         "above the maxval 1"},
        {"PAM grey and alpha", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nENDHDR\n", {0, 1, 0, 0}), 0x80, nullptr},
        {"plain grey past its maxval", text("P2\n2 1\n7\n0 8\n", {}), 0, "above the maxval"},
        {"plain grey", text("P2\n2 1\n7\n0 7\n", {}), 0x80, nullptr},
        {"PAM of depth 5", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", {0, 0, 0, 0, 0}), 0, "depth 5"},
        {"PAM of maxval 65536", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nENDHDR\n", {0, 0}), 0, "maxval 65536"},
        {"PAM without a depth", text("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", {0}), 0, "damaged"},
        {"grey of maxval 0", text("P5\n1 1\n0\n", {0}), 0, "maxval 0"},
        {"plain PBM", text("P1\n4 1\n1 0 1 0\n", {}), 0xA0, nullptr},
        {"plain PBM of another digit", text("P1\n4 1\n1 0 2 0\n", {}), 0, "bad or missing pixel"},
    };
    const std::string path = scratchFolder() + "/described.pnm";
    for (const NetpbmCase &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(c.bytes.data(), 1, c.bytes.size(), out), c.bytes.size());
        // Buffered bytes may reach the file only at fclose, so its result is checked as well as
        // the write's.
        ASSERT_EQ(fclose(out), 0);
        FILE *file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // Every case must be recognised by its content, even one to be refused, so that the
        // refusal comes from the reader with its reason.
        const ImageFormat *format = formatForContent(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
        ASSERT_NE(format, nullptr);
        ImageReader reader;
        std::string error;
        bool read = openImageReader(format, file, 128, &reader, &error);
        uint8_t first = 0;
        // Testing read first keeps the reader's height from being used after a failed open, and
        // stops at the first bad row with that row's error.
        for (int32_t y = 0; read && y < reader.height; ++y) {
            std::vector<uint8_t> row(rowBytesFor(reader.width));
            read = format->readRow(&reader, row.data(), &error);
            if (y == 0) first = row[0];
        }
        // A case can fail at opening or at a later row, so whether there is a reader to close is
        // decided by its format and not by read.
        if (reader.format != nullptr) closeImageReader(&reader);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(first, c.expectedRow);
        }
    }
}

}  // namespace
