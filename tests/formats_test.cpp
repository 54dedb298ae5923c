// The converter's image readers and writers: bilevel images keep their bits
// and say what bit value 0 is; everything else is reduced by luminance.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tool/formats.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The folder is made once, on the first call, by the initialiser of a static; later calls just
// join a name to it. The process id in its name keeps test processes running side by side out of
// each other's files.
std::string tempPath(const std::string &name) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("ingrrle-formats-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return (dir / name).string();
}

// Writes an 8-bit PNG of the given colour type, rows given as raw samples.
void writePng(const std::string &path, int width, int height, int colourType, int depth,
              const std::vector<Bytes> &rows, bool interlaced = false, const std::vector<png_color> &palette = {}) {
    FILE *f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng writes the palette out as part of png_write_info, so it has to be set before that
    // call.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // Returns 7 for Adam7 and 1 for a plain image. Every pass is handed all the full rows, and
    // libpng picks out the pixels that belong to that pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (const Bytes &row : rows) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Each row buffer starts as 0xEE, so a byte that readRow leaves unwritten shows up in a
// comparison. Rows are packed eight pixels to a byte, rounded up: 7 pixels take 1 byte, 11 take 2.
// Failures use EXPECT because gtest's ASSERT macros cannot stand in a function that returns a
// value.
std::vector<Bytes> readAll(RowSource *source) {
    std::vector<Bytes> rows;
    std::string error;
    for (int32_t y = 0; y < source->height; ++y) {
        Bytes row((source->width + 7) / 8, 0xEE);
        EXPECT_TRUE(source->readRow(row.data(), &error)) << error;
        rows.push_back(row);
    }
    return rows;
}

// Samples come in pairs of grey and alpha, and the first pixel lands in the highest bit. Laid on
// white, the greys are 0, 127, 128, 255, 255, 0 and 155; a pixel becomes 1 when its grey is below
// the threshold. At 128 that gives 1100010 and a padding 0, or 0xC4; at 127 the second pixel is no
// longer below, which gives 0x84.
TEST(Formats, GreyWithAlphaIsThresholdedAndLaidOnWhite) {
    // Pixels: black, 127, 128, white, then black at alpha 0, 255 and 100.
    const Bytes row = {0, 255, 127, 255, 128, 255, 255, 255, 0, 0, 0, 255, 0, 100};
    const std::string path = tempPath("grey.png");
    writePng(path, 7, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {row});
    std::string error;
    for (const auto &c : std::vector<std::pair<int, uint8_t>>{{128, 0xC4}, {127, 0x84}, {200, 0xE6}, {0, 0x00}}) {
        auto source = openSource(path, c.first, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->width, 7);
        EXPECT_EQ(source->zeroColour[0], 255) << "reduced images: bit value 0 is white";
        // alpha 100 over white: (0 * 100 + 255 * 155) / 255 = 155
        EXPECT_EQ(readAll(source.get())[0], Bytes({c.second})) << "threshold " << c.first;
    }
}

TEST(Formats, ColourAndPaletteImagesByLuminance) {
    const std::string rgb = tempPath("rgb.png");
    writePng(rgb, 4, 1, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200}});
    const std::string pal = tempPath("palette.png");
    // Indices 0, 1, 2, 1 pick dark, light, dark, light, hence 1010. Raw indices taken for greys
    // would all fall under 128 and give 0xF0.
    writePng(pal, 4, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2, 1}}, false, {{0, 0, 0}, {250, 250, 250}, {30, 40, 50}});
    std::string error;
    auto red = openSource(rgb, 128, &error);
    ASSERT_TRUE(red) << error;
    // Luminance: red 77, green 150, blue 29, grey 200: red and blue are dark.
    EXPECT_EQ(readAll(red.get())[0], Bytes({0xA0}));
    auto indexed = openSource(pal, 128, &error);
    ASSERT_TRUE(indexed) << error;
    EXPECT_EQ(readAll(indexed.get())[0], Bytes({0xA0}));
}

TEST(Formats, InterlacedPngReadsLikeAPlainOne) {
    std::vector<Bytes> rows;
    for (int y = 0; y < 9; ++y) {
        Bytes row(11);
        // At 11 x 9 the image runs past one 8 x 8 Adam7 block both ways, and the greys lie on both
        // sides of the threshold, so a misplaced pixel can change a bit.
        for (int x = 0; x < 11; ++x) row[x] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
        rows.push_back(row);
    }
    writePng(tempPath("plain.png"), 11, 9, PNG_COLOR_TYPE_GRAY, 8, rows);
    writePng(tempPath("interlaced.png"), 11, 9, PNG_COLOR_TYPE_GRAY, 8, rows, true);
    std::string error;
    auto plain = openSource(tempPath("plain.png"), 128, &error);
    auto interlaced = openSource(tempPath("interlaced.png"), 128, &error);
    ASSERT_TRUE(plain && interlaced) << error;
    EXPECT_EQ(readAll(plain.get()), readAll(interlaced.get()));
}

TEST(Formats, BilevelImagesKeepTheirBitsAndSayWhatZeroIs) {
    // Nine pixels leave one image bit and seven padding bits in the second byte, which exercises
    // the rounding of row sizes in sink and source.
    const std::vector<Bytes> rows = {{0xA5, 0x80}, {0x0F, 0x00}};
    std::string error;
    for (const char *name : {"bits.png", "bits.tif", "bits.pbm"}) {
        const std::string path = tempPath(name);
        auto sink = createSink(path, 9, 2, &error);
        ASSERT_TRUE(sink) << error;
        for (const Bytes &row : rows) ASSERT_TRUE(sink->writeRow(row.data()));
        ASSERT_TRUE(sink->finish());
        auto source = openSource(path, 128, &error);
        ASSERT_TRUE(source) << name << ": " << error;
        EXPECT_EQ(source->width, 9);
        EXPECT_EQ(source->height, 2);
        std::vector<Bytes> back = readAll(source.get());
        if (source->zeroColour[0] == 0) {
            // Stored with 0 as black (PNG's grey): the same picture, inverted bits.
            for (Bytes &row : back) {
                // The complement turns the padding bits over too, which is why the mask below
                // comes after it.
                for (uint8_t &b : row) b = static_cast<uint8_t>(~b);
            }
        }
        for (Bytes &row : back) row[1] &= 0x80;  // only pixel 8 of the second byte is in the image
        EXPECT_EQ(back, rows) << name;
    }
}

TEST(Formats, TiffRgbAndMinIsBlackInputs) {
    const std::string path = tempPath("rgb.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint8_t pixels[9] = {10, 10, 10, 250, 250, 250, 0, 0, 255};
    // libtiff needs the size, depth and layout tags before the first scanline goes out; the
    // TIFFClose that follows writes the directory that makes the file readable.
    TIFFWriteScanline(tif, pixels, 0, 0);
    TIFFClose(tif);
    std::string error;
    auto source = openSource(path, 128, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(readAll(source.get())[0], Bytes({0xA0}));

    const std::string black = tempPath("minisblack.tif");
    tif = TIFFOpen(black.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t bits[1] = {0x3C};
    TIFFWriteScanline(tif, bits, 0, 0);
    TIFFClose(tif);
    auto bilevel = openSource(black, 128, &error);
    ASSERT_TRUE(bilevel) << error;
    EXPECT_EQ(bilevel->zeroColour[0], 0) << "bit value 0 is black here";
    // A one-bit image is not thresholded: 0x3C comes back as stored, and zeroColour alone says
    // which way round it is.
    EXPECT_EQ(readAll(bilevel.get())[0], Bytes({0x3C}));
}

TEST(Formats, RefusesWhatItCannotRead) {
    std::string error;
    EXPECT_FALSE(openSource(tempPath("missing.png"), 128, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    FILE *f = fopen(tempPath("junk.png").c_str(), "wb");
    fputs("not a png at all", f);
    fclose(f);
    EXPECT_FALSE(openSource(tempPath("junk.png"), 128, &error));
    // The capitals matter: the file's own lower-case .png name cannot satisfy this search, so the
    // match has to come from the message.
    EXPECT_NE(error.find("PNG"), std::string::npos);
    EXPECT_FALSE(openSource(tempPath("picture.gif"), 128, &error));
    EXPECT_FALSE(createSink(tempPath("out.gif"), 4, 4, &error));
}

}  // namespace
