// encode --type N and --tile N through the converter's encodeFile: inputs
// of every kind it reads as samples (PGM, PPM, PNG, TIFF, Intergraph files),
// written as each type that holds them and read back by the host layer
// exactly; the bitonal types 9 and 24 into each other without loss; and
// the types that cannot hold an input refused with the reason.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/convert.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the converter by a round trip: makeImage invents samples, writePnm, writePng or writeTiff
// stores them as an input file, encodeAs converts that file and readBack returns the rows of the
// result. The rows are compared with the invented ones, or with widened's version when the target
// type has larger samples. In the bitonal and retiling tests an output becomes the next input, so
// an error in one step shows in those after it. Refused conversions are checked for their message
// and for leaving no output. All files live in the scratch folder under names that differ within a
// test.
struct Image {
    int32_t width, height, samples, bits;
    int32_t format;  // IHL_SAMPLE_
    std::vector<Bytes> rows;  // the layer's layout: machine order, interleaved
};

// An image whose samples depend on their place, with runs and changes.
Image makeImage(int32_t width, int32_t height, int32_t samples, int32_t bits, int32_t format) {
    Image image = {width, height, samples, bits, format, {}};
    // Bytes in one sample, so bits has to be a multiple of 8; bitonal images are packed by their
    // own test instead.
    const size_t bytes = static_cast<size_t>(bits / 8);
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(static_cast<size_t>(width * samples) * bytes);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t s = 0; s < samples; ++s) {
                // The first nine pixels of a row are all 3, which gives a run; after them the
                // value moves with column, row and sample. At x = 10, y = 2, s = 1 it is 50 + 22 +
                // 70 = 142. The remainder keeps it within 0 to 250, so it fits a byte.
                const int32_t v = (x < 9 ? 3 : x * 5 + y * 11 + s * 70) % 251;
                uint8_t *at = row.data() + (static_cast<size_t>(x * samples + s)) * bytes;
                if (bits == 8) {
                    *at = static_cast<uint8_t>(v);
                } else if (bits == 16) {
                    // Spreads the value over 16 bits: 142 becomes 36494, and the largest, 250,
                    // becomes 64250. Values above 32767 are thus present, which a signed 16-bit
                    // sample could not hold.
                    const uint16_t w = static_cast<uint16_t>(v * 257);
                    // The row is a plain byte buffer, so wider samples are copied in rather than
                    // stored through a cast pointer.
                    memcpy(at, &w, 2);
                } else if (format == IHL_SAMPLE_FLOAT) {
                    // Quarters are exact in binary, so the values can be compared bit for bit.
                    // They run from -10 to 52.5, with 3 giving -9.25, so both signs and fractions
                    // occur.
                    const float f = static_cast<float>(v) / 4.0f - 10.0f;
                    memcpy(at, &f, 4);
                } else {
                    // Gives negative values too large for 16 bits, such as -120027 for 3, while
                    // the extreme, 250 * -40009 = -10002250, stays well inside 32 bits.
                    const int32_t i = v * -40009;
                    memcpy(at, &i, 4);
                }
            }
        }
        image.rows.push_back(row);
    }
    return image;
}

std::string pathFor(const std::string &name) { return scratchFolder() + "/" + name; }

// Takes unsigned images of 8 or 16 bits with one or three samples. The largest value in the header
// tells a reader the sample size: above 255, each sample takes two bytes.
void writePnm(const std::string &path, const Image &image) {
    FILE *f = fopen(path.c_str(), "wb");
    fprintf(f, "P%c\n%d %d\n%d\n", image.samples == 3 ? '6' : '5', image.width, image.height,
            image.bits == 16 ? 65535 : 255);
    for (const Bytes &row : image.rows) {
        Bytes stored = row;
        if (image.bits == 16) {
            for (size_t i = 0; i + 1 < stored.size(); i += 2) {
                uint16_t v;
                memcpy(&v, &row[i], 2);
                // PNM stores the high byte first. The shifts give that order on any machine, while
                // the rows keep the machine's own.
                stored[i] = static_cast<uint8_t>(v >> 8);
                stored[i + 1] = static_cast<uint8_t>(v);
            }
        }
        fwrite(stored.data(), 1, stored.size(), f);
    }
    fclose(f);
}

// Covers the sample kinds the other two writers cannot store, 32-bit integers and floats, as well
// as colour tables. A palette is 768 entries: 256 reds, then the greens, then the blues.
void writeTiff(const std::string &path, const Image &image, const uint16_t *palette = nullptr) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.samples));
    // Bits per sample alone cannot tell a 32-bit float from a 32-bit integer, so the tag is set
    // for each image.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(image.format == IHL_SAMPLE_FLOAT ? SAMPLEFORMAT_IEEEFP
                                                                 : image.format == IHL_SAMPLE_SIGNED ? SAMPLEFORMAT_INT
                                                                                                     : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, palette != nullptr ? PHOTOMETRIC_PALETTE
                                           : image.samples == 3 ? PHOTOMETRIC_RGB
                                                                : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    // Seven rows do not divide the 33-row images evenly: they make four full strips and a last one
    // of 5 rows, so the reader has to cross strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (palette != nullptr) TIFFSetField(tif, TIFFTAG_COLORMAP, palette, palette + 256, palette + 512);
    for (int32_t y = 0; y < image.height; ++y) {
        // A copy, because libtiff takes a writable buffer and may change it while encoding; the
        // image's rows are compared later.
        Bytes row = image.rows[static_cast<size_t>(y)];
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

void writePng(const std::string &path, const Image &image) {
    FILE *f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bits,
                 image.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
    png_write_info(png, info);
    // PNG stores the high byte first, and this tells libpng that the rows have the low byte first.
    // It is set after png_write_info and applies to the rows that follow.
    if (image.bits == 16) png_set_swap(png);
    for (const Bytes &row : image.rows) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// The rows a file holds, as the layer reads them.
std::vector<Bytes> readBack(const std::string &path, IhlInfo *info) {
    // A failure is recorded here and the rows read so far are returned, so the caller's comparison
    // fails as well instead of the program stopping.
    IhlReader *reader = nullptr;
    IhlError error;
    std::vector<Bytes> rows;
    if (ihlOpenFile(path.c_str(), &reader, info, &error) != IHL_OK) {
        ADD_FAILURE() << path << ": " << error.message;
        return rows;
    }
    for (int32_t y = 0; y < info->height; ++y) {
        // The row length comes from the info that ihlOpenFile filled in, so it follows the stored
        // type: 45 samples of 64 bits need 360 bytes.
        Bytes row(static_cast<size_t>(info->rowBytes));
        if (ihlReadRows(reader, row.data(), 1, row.size(), &error) != IHL_OK) {
            ADD_FAILURE() << error.message;
            // Leaves the loop rather than the function, so the reader is still closed.
            break;
        }
        rows.push_back(row);
    }
    ihlClose(reader);
    return rows;
}

// A dataType of 0 leaves the choice of type to encodeFile, and a tileSize of 0 asks for an untiled
// file.
Outcome encodeAs(const std::string &in, const std::string &out, int32_t dataType, int32_t tileSize = 0) {
    ConvertSettings settings;
    settings.dataType = dataType;
    settings.tileSize = tileSize;
    return encodeFile(in, out, settings);
}

// Samples of one layout widened to another, as the layer hands them over.
std::vector<Bytes> widened(const Image &image, int32_t bits, int32_t format) {
    std::vector<Bytes> rows;
    for (const Bytes &row : image.rows) {
        // Samples are counted from the old size and then given the new one: 90 bytes at 16 bits
        // are 45 samples, which take 360 bytes at 64 bits.
        Bytes out(row.size() / static_cast<size_t>(image.bits / 8) * static_cast<size_t>(bits / 8));
        for (size_t s = 0; s < row.size() / static_cast<size_t>(image.bits / 8); ++s) {
            // Only 8-bit and 16-bit unsigned sources are read here, since the 32-bit cases keep
            // their layout and skip this function. A double holds every such value exactly, so
            // passing through it loses nothing.
            double v = image.bits == 8 ? row[s] : 0;
            if (image.bits == 16) {
                uint16_t w;
                memcpy(&w, &row[2 * s], 2);
                v = w;
            }
            if (format == IHL_SAMPLE_FLOAT && bits == 32) {
                const float f = static_cast<float>(v);
                memcpy(&out[4 * s], &f, 4);
            } else if (format == IHL_SAMPLE_FLOAT) {
                memcpy(&out[8 * s], &v, 8);
            } else if (bits == 16) {
                // Reached from 8-bit sources only in the table below, so the value is at most 250
                // and the cast keeps it.
                const int16_t i = static_cast<int16_t>(v);
                memcpy(&out[2 * s], &i, 2);
            } else {
                const int32_t i = static_cast<int32_t>(v);
                memcpy(&out[4 * s], &i, 4);
            }
        }
        rows.push_back(out);
    }
    return rows;
}

// One conversion. The kind picks the writer and is also the input's file extension. The stored
// bits and format describe the samples expected on reading back, which differ from the input's
// when the type is wider.
struct Case {
    const char *name;
    const char *kind;  // pnm, png, tif
    int32_t samples, bits, format;
    int32_t dataType;
    int32_t storedBits, storedFormat;  // the type's samples
};

const Case CASES[] = {
    {"grey pgm as 2", "pnm", 1, 8, IHL_SAMPLE_UNSIGNED, 2, 8, IHL_SAMPLE_UNSIGNED},
    {"grey pgm as 10", "pnm", 1, 8, IHL_SAMPLE_UNSIGNED, 10, 8, IHL_SAMPLE_UNSIGNED},
    {"grey png as 29", "png", 1, 8, IHL_SAMPLE_UNSIGNED, 29, 8, IHL_SAMPLE_UNSIGNED},
    {"grey tiff as 3, widened", "tif", 1, 8, IHL_SAMPLE_UNSIGNED, 3, 16, IHL_SAMPLE_SIGNED},
    {"16-bit pgm as 4", "pnm", 1, 16, IHL_SAMPLE_UNSIGNED, 4, 32, IHL_SAMPLE_SIGNED},
    {"16-bit png as 5", "png", 1, 16, IHL_SAMPLE_UNSIGNED, 5, 32, IHL_SAMPLE_FLOAT},
    {"16-bit tiff as 6", "tif", 1, 16, IHL_SAMPLE_UNSIGNED, 6, 64, IHL_SAMPLE_FLOAT},
    {"int32 tiff as 4", "tif", 1, 32, IHL_SAMPLE_SIGNED, 4, 32, IHL_SAMPLE_SIGNED},
    {"float tiff as 5", "tif", 1, 32, IHL_SAMPLE_FLOAT, 5, 32, IHL_SAMPLE_FLOAT},
    {"ppm as 28", "pnm", 3, 8, IHL_SAMPLE_UNSIGNED, 28, 8, IHL_SAMPLE_UNSIGNED},
    {"png as 27", "png", 3, 8, IHL_SAMPLE_UNSIGNED, 27, 8, IHL_SAMPLE_UNSIGNED},
    {"tiff as 28", "tif", 3, 8, IHL_SAMPLE_UNSIGNED, 28, 8, IHL_SAMPLE_UNSIGNED},
};

TEST(EncodeTypes, EveryInputIsWrittenAsEachTypeThatHoldsItAndReadBackExactly) {
    int n = 0;
    for (const Case &c : CASES) {
        // Each case runs untiled and in tiles of 16. A 45 by 33 image then needs 3 by 3 tiles,
        // with 13 columns in the last column of tiles and a single row in the last row, so cut-off
        // edges are covered.
        for (int32_t tileSize : {0, 16}) {
            SCOPED_TRACE(testing::Message() << c.name << ", tiles " << tileSize);
            const Image image = makeImage(45, 33, c.samples, c.bits, c.format);
            // The counter rises once per run and the output reuses it, so no run reads a file left
            // by another.
            const std::string in = pathFor("in" + std::to_string(++n) + "." + c.kind);
            if (strcmp(c.kind, "pnm") == 0) writePnm(in, image);
            if (strcmp(c.kind, "png") == 0) writePng(in, image);
            if (strcmp(c.kind, "tif") == 0) writeTiff(in, image);
            const std::string out = pathFor("out" + std::to_string(n) + ".cot");
            const Outcome outcome = encodeAs(in, out, c.dataType, tileSize);
            ASSERT_TRUE(outcome.ok) << outcome.message;
            IhlInfo info;
            const std::vector<Bytes> back = readBack(out, &info);
            EXPECT_EQ(info.pixelType, c.dataType);
            EXPECT_EQ(info.tileSize, tileSize);
            // Bits and format both have to match: the 16-bit input for type 4, for example, is
            // expected back as 32-bit signed samples with the same values.
            const bool same = c.bits == c.storedBits && c.format == c.storedFormat;
            EXPECT_EQ(back, same ? image.rows : widened(image, c.storedBits, c.storedFormat));
            // PNM has no field for a resolution, so those inputs are left out. The PNG's 11811
            // pixels per metre come to 299.9994 per inch, hence a tolerance instead of equality.
            if (strcmp(c.kind, "pnm") != 0) EXPECT_NEAR(info.dpi, 300, 0.01) << "the input's resolution kept";
        }
    }
}

TEST(EncodeTypes, APaletteTiffKeepsItsColourTable) {
    const Image image = makeImage(20, 6, 1, 8, IHL_SAMPLE_UNSIGNED);
    std::vector<uint16_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        // TIFF colour tables have 16-bit entries, and multiplying by 257 maps 0 to 255 onto 0 to
        // 65535. Entry 10 gets 2570, 62965 and 7710, which must come back as the bytes 10, 245 and
        // 30.
        palette[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 257);
        palette[256 + static_cast<size_t>(i)] = static_cast<uint16_t>((255 - i) * 257);
        palette[512 + static_cast<size_t>(i)] = static_cast<uint16_t>((i * 3 % 256) * 257);
    }
    const std::string in = pathFor("palette.tif"), out = pathFor("palette.cot");
    writeTiff(in, image, palette.data());
    for (int32_t type : {0, 2, 10, 29}) {
        const Outcome outcome = encodeAs(in, out, type == 0 ? 2 : type);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        IhlInfo info;
        // The samples are indexes into the table, so they have to return unchanged along with it.
        EXPECT_EQ(readBack(out, &info), image.rows);
        ASSERT_EQ(info.colourCount, 256);
        EXPECT_EQ(info.colourTable[10][0], 10);
        EXPECT_EQ(info.colourTable[10][1], 245);
        EXPECT_EQ(info.colourTable[10][2], 30);
    }
    // Type 3 would widen the indexes to 16 bits; the converter refuses, and the message must name
    // the palette.
    const Outcome refused = encodeAs(in, out, 3);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("palette"), std::string::npos) << refused.message;
}

TEST(EncodeTypes, BitonalTypes9And24GoIntoEachOtherWithoutLoss) {
    // A drawing as PBM, then 9 -> 24 -> tiled 24 -> tiled 9 -> 9.
    const int32_t width = 150, height = 90;
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < height; ++y) {
        // 150 pixels need 19 bytes. The last two bits stay 0, and they count in the comparison
        // because whole bytes are compared.
        Bytes row((width + 7) / 8, 0);
        for (int32_t x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with the mask 0x80 >>
            // 2 = 0x20. The pattern mixes scattered dots, a solid bar from 41 to 59 and a slanted
            // line.
            if ((x * y) % 7 == 0 || (x > 40 && x < 60) || y == x / 2) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        rows.push_back(row);
    }
    const std::string pbm = pathFor("drawing.pbm");
    FILE *f = fopen(pbm.c_str(), "wb");
    fprintf(f, "P4\n%d %d\n", width, height);
    // PBM packs its rows the same way, so they are written as they are.
    for (const Bytes &row : rows) fwrite(row.data(), 1, row.size(), f);
    fclose(f);
    // Neither tile size divides 150 by 90: tiles of 32 make a 5 by 3 grid and tiles of 64 a 3 by 2
    // one, so partial tiles occur in both types.
    struct Step {
        int32_t type, tile;
    } steps[] = {{9, 0}, {24, 0}, {24, 32}, {9, 64}, {9, 0}, {24, 0}};
    // Moves on to each step's output in turn. After the loop it names the last one, an untiled
    // type 24, which the conversion without a type then reads.
    std::string in = pbm;
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "type " << step.type << " tiles " << step.tile << " from " << in);
        const std::string out = pathFor("step" + std::to_string(++n) + ".cit");
        const Outcome outcome = encodeAs(in, out, step.type, step.tile);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        IhlInfo info;
        // Compared with the original drawing rather than the previous step, so small losses cannot
        // add up unseen.
        EXPECT_EQ(readBack(out, &info), rows);
        EXPECT_EQ(info.pixelType, step.type);
        in = out;
    }
    // An Intergraph input of a bitonal type is type 9 unless told otherwise.
    const Outcome outcome = encodeAs(in, pathFor("plain.rle"), 0);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    IhlInfo info;
    EXPECT_EQ(readBack(pathFor("plain.rle"), &info), rows);
    EXPECT_EQ(info.dataType, 9);
}

TEST(EncodeTypes, AnIntergraphInputKeepsItsOwnTypeUnlessToldOtherwise) {
    const Image image = makeImage(30, 12, 3, 8, IHL_SAMPLE_UNSIGNED);
    const std::string ppm = pathFor("colour.ppm"), first = pathFor("first.cot"), second = pathFor("second.cot");
    writePnm(ppm, image);
    // The type is asked for by name here, so the second conversion, given none, has an input of
    // type 27 to take it from.
    ASSERT_TRUE(encodeAs(ppm, first, 27).ok);
    const Outcome again = encodeAs(first, second, 0, 16);  // the same type, tiled now
    ASSERT_TRUE(again.ok) << again.message;
    IhlInfo info;
    EXPECT_EQ(readBack(second, &info), image.rows);
    EXPECT_EQ(info.pixelType, 27);
    EXPECT_EQ(info.tileSize, 16);
}

TEST(EncodeTypes, ATypeThatCannotHoldTheInputIsRefusedSayingWhy) {
    // The samples of the input, the type asked for and the words the refusal must contain, which
    // name both the kind of sample and the type.
    struct Refusal {
        int32_t samples, bits, format, dataType;
        const char *kind, *said;
    } refusals[] = {
        {3, 8, IHL_SAMPLE_UNSIGNED, 2, "pnm", "a colour image does not fit type 2"},
        {1, 16, IHL_SAMPLE_UNSIGNED, 2, "pnm", "16-bit unsigned samples do not fit type 2"},
        {1, 16, IHL_SAMPLE_UNSIGNED, 3, "png", "16-bit unsigned samples do not fit type 3"},
        {1, 32, IHL_SAMPLE_FLOAT, 4, "tif", "32-bit floating-point samples do not fit type 4"},
        {1, 32, IHL_SAMPLE_SIGNED, 5, "tif", "32-bit signed samples do not fit type 5"},
        {1, 8, IHL_SAMPLE_UNSIGNED, 28, "pnm", "a one-sample image does not fit type 28"},
    };
    int n = 0;
    for (const Refusal &r : refusals) {
        const Image image = makeImage(10, 4, r.samples, r.bits, r.format);
        const std::string in = pathFor("refused" + std::to_string(++n) + "." + r.kind);
        if (strcmp(r.kind, "pnm") == 0) writePnm(in, image);
        if (strcmp(r.kind, "png") == 0) writePng(in, image);
        if (strcmp(r.kind, "tif") == 0) writeTiff(in, image);
        const std::string out = pathFor("refused" + std::to_string(n) + ".cot");
        const Outcome outcome = encodeAs(in, out, r.dataType);
        EXPECT_FALSE(outcome.ok) << r.said;
        EXPECT_NE(outcome.message.find(r.said), std::string::npos) << outcome.message;
        // Opening for reading does not create a file, so a null result shows that the refused
        // conversion left none behind.
        FILE *left = fopen(out.c_str(), "rb");
        EXPECT_EQ(left, nullptr) << "nothing written";
        if (left != nullptr) fclose(left);
    }
}

}  // namespace
