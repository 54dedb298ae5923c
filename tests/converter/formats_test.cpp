// The converter's image readers and writers: bilevel images keep their bits
// and say what bit value 0 is; everything else is reduced by luminance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "converter/codecs/codecs.h"
#include "converter/image_format.h"
#include "converter/image_format_lists.h"
#include "converter/json_text.h"
#include "converter/sha256.h"
#include "converter/world_file.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string tempPath(const std::string &name) { return scratchFolder() + "/" + name; }

// A reader over a file, its format found from its content as the
// converter finds it.
struct Source {
    // A unique_ptr holds the Source, so leaving a test early through ASSERT still closes the
    // reader.
    ImageReader reader;
    ~Source() { closeImageReader(&reader); }
};

// Chooses the format from the leading bytes and never from the name, then hands the file to that
// format's reader. The result is null on failure, with the reason in `error`. `threshold` goes to
// the reader as given; it matters for images that must be reduced to two colours.
std::unique_ptr<Source> openSource(const std::string &path, int threshold, std::string *error) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return nullptr;
    }
    uint8_t head[16];
    // Short files are fine here: `count` says how many of the 16 bytes are real, and the lookup is
    // given that number. The rewind then lets the reader start at the signature again, not 16
    // bytes past it.
    const size_t count = fread(head, 1, sizeof head, file);
    rewind(file);
    const ImageFormat *format = formatForContent(head, count);
    if (format == nullptr) {
        *error = "no format recognised";
        fclose(file);
        return nullptr;
    }
    // make_unique value-initialises the Source, so when opening fails below the destructor closes
    // a reader with defined contents rather than leftover memory.
    auto source = std::make_unique<Source>();
    // The file goes to the reader with this call and is not closed in this function afterwards,
    // unlike on the path above where no format was found.
    if (!openImageReader(format, file, threshold, &source->reader, error)) return nullptr;
    return source;
}

// Writes rows to a file in the format its name asks for.
bool writeImage(const std::string &path, int32_t width, int32_t height, const std::vector<Bytes> &rows,
                std::string *error) {
    // The format is looked up before the file is opened, so a name with no format neither creates
    // nor truncates a file.
    const ImageFormat *format = formatForOutputName(path);
    if (format == nullptr) {
        *error = "no format for " + path;
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ImageWriter writer;
    // The order of the tests matters: with no descriptor the writer is never opened, and once a
    // step has failed no later one runs, so `error` keeps the message of the step that failed.
    bool ok = fd >= 0 && openImageWriter(format, fd, width, height, &writer, error);
    // Rows go in from the top, one call each. The count comes from `rows`, so the caller must pass
    // a `height` that equals rows.size().
    for (size_t y = 0; ok && y < rows.size(); ++y) ok = format->writeRow(&writer, rows[y].data(), error);
    // A writer is complete only after finishWriter; closing alone does not stand in for it, so a
    // file counts as written only when both the rows and the finish succeed.
    ok = ok && format->finishWriter(&writer, error);
    if (fd >= 0) {
        // Runs even when openImageWriter failed, so opening has to leave the writer in a state
        // that can be closed. The descriptor stays the caller's and is closed after the writer,
        // which may still refer to it.
        closeImageWriter(&writer);
        close(fd);
    }
    return ok;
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
    // The palette has to be set before png_write_info, because PLTE is among the chunks written
    // there, ahead of the pixel data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // libpng answers 1 for a plain image and 7 for Adam7. The whole set of rows is offered on each
    // pass and libpng picks out the pixels that belong to it, so callers pass the same full rows
    // either way.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (const Bytes &row : rows) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Takes the rows in sequence from the reader's present position, so it is meant to be called once
// on a freshly opened source; it does not go back to the top.
std::vector<Bytes> readAll(Source *source) {
    std::vector<Bytes> rows;
    std::string error;
    ImageReader *reader = &source->reader;
    for (int32_t y = 0; y < reader->height; ++y) {
        // One bit a pixel, rounded up to whole bytes: width 7 gives 1 byte, 9 and 11 give 2. The
        // 0xEE filling makes a row the reader left untouched show up as a mismatch instead of
        // passing for white.
        Bytes row((reader->width + 7) / 8, 0xEE);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns the rows. A failed row is still added, so the result keeps one entry
        // per image row.
        EXPECT_TRUE(reader->format->readRow(reader, row.data(), &error)) << error;
        rows.push_back(row);
    }
    return rows;
}

TEST(Formats, GreyWithAlphaIsThresholdedAndLaidOnWhite) {
    // Pixels: black, 127, 128, white, then black at alpha 0, 255 and 100.
    const Bytes row = {0, 255, 127, 255, 128, 255, 255, 255, 0, 0, 0, 255, 0, 100};
    const std::string path = tempPath("grey.png");
    writePng(path, 7, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {row});
    std::string error;
    // A pixel becomes 1, dark, when its value is strictly below the threshold. At 128 the values
    // 0, 127, 128, 255, 255, 0, 155 give 1100010, padded with a 0 to 0xC4. At 127 the second pixel
    // is no longer below, giving 0x84; at 200 the 128 and the 155 turn dark too, giving 0xE6; at 0
    // nothing can be below.
    for (const auto &c : std::vector<std::pair<int, uint8_t>>{{128, 0xC4}, {127, 0x84}, {200, 0xE6}, {0, 0x00}}) {
        // A new source for each threshold: the threshold is fixed when the reader is opened, and
        // the rows of the previous one are used up.
        auto source = openSource(path, c.first, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->reader.width, 7);
        EXPECT_EQ(source->reader.zeroColour[0], 255) << "reduced images: bit value 0 is white";
        // alpha 100 over white: (0 * 100 + 255 * 155) / 255 = 155
        EXPECT_EQ(readAll(source.get())[0], Bytes({c.second})) << "threshold " << c.first;
    }
}

TEST(Formats, ColourAndPaletteImagesByLuminance) {
    const std::string rgb = tempPath("rgb.png");
    writePng(rgb, 4, 1, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200}});
    const std::string pal = tempPath("palette.png");
    writePng(pal, 4, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2, 1}}, false, {{0, 0, 0}, {250, 250, 250}, {30, 40, 50}});
    std::string error;
    auto red = openSource(rgb, 128, &error);
    ASSERT_TRUE(red) << error;
    // Luminance: red 77, green 150, blue 29, grey 200: red and blue are dark.
    EXPECT_EQ(readAll(red.get())[0], Bytes({0xA0}));
    auto indexed = openSource(pal, 128, &error);
    ASSERT_TRUE(indexed) << error;
    // The indexes 0, 1, 2, 1 stand for black, 250, a dark blue-grey of luminance about 38, and 250
    // again, so the bits are 1010 and the byte 0xA0. Thresholding the indexes themselves would
    // make all four dark.
    EXPECT_EQ(readAll(indexed.get())[0], Bytes({0xA0}));
}

// Adam7 stores the pixels in seven scattered passes, while readRow must still deliver finished
// rows from the top. The size, 11 x 9, is no multiple of 8 either way, so the passes end in
// partial blocks.
TEST(Formats, InterlacedPngReadsLikeAPlainOne) {
    std::vector<Bytes> rows;
    for (int y = 0; y < 9; ++y) {
        Bytes row(11);
        // Neighbouring pixels fall on both sides of the threshold, so a misplaced pixel is likely
        // to change a bit. Pixel (3, 2) is 111 + 182 = 293, which wraps to 37 and is dark.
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
    // Rows go to the writers with 1 as black. At 9 pixels the last one is alone in the top bit of
    // the second byte, which tests both the rounding up of the row length and the padding.
    const std::vector<Bytes> rows = {{0xA5, 0x80}, {0x0F, 0x00}};
    std::string error;
    // The name alone picks the writer, and the content alone picks the reader, so each turn also
    // shows that a writer's output is recognised as its own format.
    for (const char *name : {"bits.png", "bits.tif", "bits.pbm"}) {
        const std::string path = tempPath(name);
        ASSERT_TRUE(writeImage(path, 9, 2, rows, &error)) << name << ": " << error;
        auto source = openSource(path, 128, &error);
        ASSERT_TRUE(source) << name << ": " << error;
        EXPECT_EQ(source->reader.width, 9);
        EXPECT_EQ(source->reader.height, 2);
        std::vector<Bytes> back = readAll(source.get());
        if (source->reader.zeroColour[0] == 0) {
            // Stored with 0 as black (PNG's grey): the same picture, inverted bits.
            for (Bytes &row : back) {
                // With 0 as black, 0xA5 is read as 0x5A and inverting restores it. The padding
                // bits are inverted as well, which is why the masking below has to come after this
                // step.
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
    TIFFWriteScanline(tif, pixels, 0, 0);
    // The file must be closed before it is opened for reading, since libtiff writes the directory
    // that describes the image when it closes.
    TIFFClose(tif);
    std::string error;
    auto source = openSource(path, 128, &error);
    ASSERT_TRUE(source) << error;
    // Grey 10 is dark, grey 250 light, and pure blue has luminance 29, so it is dark: 101 and five
    // padding bits make 0xA0.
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
    EXPECT_EQ(bilevel->reader.zeroColour[0], 0) << "bit value 0 is black here";
    // The bits come back as stored, not turned round to make 0 white. What 0 means is told by
    // zeroColour alone, so a user of the reader has to look at it before treating 1 as black.
    EXPECT_EQ(readAll(bilevel.get())[0], Bytes({0x3C}));
}

TEST(Formats, RefusesWhatItCannotRead) {
    std::string error;
    FILE *f = fopen(tempPath("junk.png").c_str(), "wb");
    fputs("not a png at all", f);
    fclose(f);
    EXPECT_FALSE(openSource(tempPath("junk.png"), 128, &error)) << "recognised by content, not by name";
    // The full 8-byte signature, then an IHDR chunk that promises 13 bytes and breaks off inside
    // its own name. Recognition succeeds, so the refusal has to come from opening the PNG reader,
    // and the message must say PNG.
    const uint8_t damaged[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
    f = fopen(tempPath("damaged.png").c_str(), "wb");
    fwrite(damaged, 1, sizeof damaged, f);
    fclose(f);
    EXPECT_FALSE(openSource(tempPath("damaged.png"), 128, &error));
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;
    EXPECT_EQ(formatForOutputName(tempPath("out.gif")), nullptr);
    EXPECT_EQ(formatForOutputName("out.pnm"), &PNM_FORMAT) << "grey and colour files decode to PGM and PPM";
    EXPECT_EQ(formatForOutputName("a.TIFF"), &TIFF_FORMAT);
}

TEST(Formats, EachFormatKnowsItsOwnLeadingBytes) {
    // The length is given separately because both TIFF signatures contain a NUL, where strlen
    // would stop: "MM\0*" would count as 2 bytes instead of 4.
    struct Case {
        const char *bytes;
        size_t count;
        const ImageFormat *format;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", 8, &PNG_FORMAT}, {"II*\0", 4, &TIFF_FORMAT}, {"MM\0*", 4, &TIFF_FORMAT},
        {"P4\n", 3, &PBM_FORMAT},                {"P1 ", 3, &PBM_FORMAT},     {"P5\n", 3, &PNM_FORMAT},
        {"P2 ", 3, &PNM_FORMAT},                 {"P3\n", 3, &PNM_FORMAT},   {"P6\n", 3, &PNM_FORMAT},
        {"P7\n", 3, &PNM_FORMAT},                {"P8\n", 3, nullptr},       {"P5", 2, nullptr},
        {"GIF89a", 6, nullptr},                  {"%PDF-1.4", 8, nullptr},    {"\x89PNG", 4, nullptr},
    };
    for (const Case &c : cases) {
        // A prefix is not enough: "P5" without the whitespace after it and the first 4 bytes of
        // the PNG signature are both refused. P1 and P4 belong to PBM, the other known digits to
        // PNM, and P8 to none.
        EXPECT_EQ(formatForContent(reinterpret_cast<const uint8_t *>(c.bytes), c.count), c.format) << c.bytes;
    }
}

// ---- The table of formats ------------------------------------------------

TEST(FormatTable, OutputNamesFindTheFormatThatWritesThem) {
    const struct {
        const char *path;
        const ImageFormat *format;
    } cases[] = {
        {"out.png", &PNG_FORMAT},  {"a.TIFF", &TIFF_FORMAT},  {"b.tif", &TIFF_FORMAT}, {"c.Tiff", &TIFF_FORMAT},
        {"d.pbm", &PBM_FORMAT},    {"e.pdf", &PDF_FORMAT},    {"f.pnm", &PNM_FORMAT},  {"g.pgm", &PNM_FORMAT},
        {"h.gif", nullptr},        {"i.rle", nullptr},        {"noextension", nullptr}, {"dir.png/name", nullptr},
        {"trailing.", nullptr},
    };
    // Case is ignored, and the extension is taken from the last path component: "dir.png/name" has
    // none although a dot occurs earlier. A name ending in a dot has an empty extension, which
    // matches no format.
    for (const auto &c : cases) EXPECT_EQ(formatForOutputName(c.path), c.format) << c.path;
}

// Here the argument is a bare format name with no dot or path, as opposed to the file names
// formatForOutputName takes. Aliases lead to the same record, so comparing pointers is enough.
TEST(FormatTable, FormatNamesAreTheWrittenFormatsExtensionsAndAliases) {
    EXPECT_EQ(writtenFormatNamed("tif"), &TIFF_FORMAT);
    EXPECT_EQ(writtenFormatNamed("tiff"), &TIFF_FORMAT);
    EXPECT_EQ(writtenFormatNamed("pdf"), &PDF_FORMAT);
    EXPECT_EQ(writtenFormatNamed("pnm"), &PNM_FORMAT);
    EXPECT_EQ(writtenFormatNamed("ppm"), &PNM_FORMAT) << "grey or colour, as the image is";
    EXPECT_EQ(writtenFormatNamed("rle"), nullptr) << "encoding, not a decoded image";
    EXPECT_EQ(writtenFormatNamed(""), nullptr);
}

// Every record says what it is and what it can do, and no two claim one
// extension, so that a name always means one format.
TEST(FormatTable, EveryRecordIsWholeAndItsExtensionsItsOwn) {
    std::vector<std::string> seen;
    // The table ends with a null pointer and carries no count, so a new record has to be placed
    // before that end to be seen.
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        const ImageFormat *f = *format;
        // These three are ASSERTs because the lines that follow use the pointers, if only to print
        // a message; going on with a null one would crash the test.
        ASSERT_NE(f->names, nullptr);
        ASSERT_NE(f->names[0], nullptr);
        ASSERT_NE(f->extension, nullptr);
        EXPECT_TRUE(formatIsRead(f) || formatIsWritten(f)) << f->extension;
        EXPECT_NE(f->recognise, nullptr) << f->extension;
        // A format may be read, written or both, and needs the functions only for what it does:
        // PDF, for one, is written but is missing from the list of formats read.
        if (formatIsRead(f)) EXPECT_TRUE(f->readRow != nullptr && f->closeReader != nullptr) << f->extension;
        if (formatIsWritten(f)) {
            EXPECT_TRUE(f->writeRow != nullptr && f->finishWriter != nullptr && f->closeWriter != nullptr)
                << f->extension;
        }
        std::vector<std::string> extensions = {f->extension};
        // A record without aliases may have a null pointer in place of a list; otherwise the list
        // ends in null, like the table.
        for (const char *const *alias = f->aliases; alias != nullptr && *alias != nullptr; ++alias) {
            extensions.push_back(*alias);
        }
        for (const std::string &extension : extensions) {
            // `seen` spans the whole table and grows as each name is checked, so a clash is caught
            // between two records and also inside one, such as an alias that repeats the record's
            // own extension.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), extension), 0) << extension << " claimed twice";
            EXPECT_TRUE(formatHasExtension(f, extension));
            EXPECT_TRUE(isImageExtension(extension)) << extension;
            seen.push_back(extension);
        }
    }
    EXPECT_TRUE(formatIsWritten(DEFAULT_OUTPUT_FORMAT));
    // An Intergraph file is what gets converted, not an image format of the table, so its
    // extension must stay outside this set.
    EXPECT_FALSE(isImageExtension(INTERGRAPH_EXTENSION));
}

TEST(FormatTable, PropertiesAreTheRecordsOwn) {
    // The TIFF header points to the directory, so its offset has to be filled in after the pixel
    // data is out. An output that cannot seek is therefore unsuitable for this format.
    EXPECT_TRUE(writerSeeks(&TIFF_FORMAT)) << "its directory is written last";
    for (const ImageFormat *f : {&PNG_FORMAT, &PBM_FORMAT, &PDF_FORMAT}) EXPECT_FALSE(writerSeeks(f)) << f->extension;
    for (const ImageFormat *f : {&PNG_FORMAT, &PBM_FORMAT}) EXPECT_TRUE(formatTakesWorldFile(f)) << f->extension;
    // TIFF carries its georeferencing in its own tags, as the Georeferencing tests below show, so
    // no separate world file is written for it.
    for (const ImageFormat *f : {&TIFF_FORMAT, &PDF_FORMAT}) EXPECT_FALSE(formatTakesWorldFile(f)) << f->extension;
    for (const ImageFormat *f : {&TIFF_FORMAT, &PDF_FORMAT}) EXPECT_TRUE(formatHoldsPages(f)) << f->extension;
    for (const ImageFormat *f : {&PNG_FORMAT, &PBM_FORMAT}) EXPECT_FALSE(formatHoldsPages(f)) << f->extension;
}

TEST(FormatTable, ImageExtensionsIncludeKindsNeverRead) {
    // The set is wider than the table: gif, jpg and webp have no record, yet they are known as
    // images. A true answer does not mean that the file can be read or written.
    for (const char *extension : {"gif", "jpg", "jpeg", "bmp", "webp", "pam", "tiff"}) {
        EXPECT_TRUE(isImageExtension(extension)) << extension;
    }
    // The comparison is exact, so "PNG" is not found, although formatForOutputName accepts
    // "a.TIFF". A caller with a name in capitals has to lower it first.
    for (const char *extension : {"rle", "", "wld", "txt", "PNG"}) {
        EXPECT_FALSE(isImageExtension(extension)) << extension;
    }
}

TEST(FormatTable, NamesJoinAsMessagesSayThem) {
    EXPECT_EQ(formatName(&PNG_FORMAT), "PNG");
    EXPECT_EQ(formatName(&PNM_FORMAT), "PGM, PPM or PAM");
}

TEST(FormatTable, ListsHoldEachFormatOfTheirSetInTheTablesOrder) {
    // The first separator goes between entries and the second before the last one. Extension gives
    // one word per format, so PNM stands once as pnm; the dotted form below adds the aliases.
    EXPECT_EQ(listFormats(FormatSet::Written, FormatWords::Extension, ", ", " or "), "png, tif, pbm, pnm or pdf");
    EXPECT_EQ(listFormats(FormatSet::Written, FormatWords::DottedExtensions, ", ", " or "),
              ".png, .tif, .tiff, .pbm, .pnm, .pgm, .ppm, .pam or .pdf");
    // PDF drops out since it is not read. PNM contributes its three names as separate entries, so
    // the final "and" falls inside that one format.
    EXPECT_EQ(listFormats(FormatSet::Read, FormatWords::Names, ", ", " and "), "PNG, TIFF, PBM, PGM, PPM and PAM");
    // With two entries the separator before the last is the only one used; passing "|" for both
    // gives a plain alternation as help texts need it.
    EXPECT_EQ(listFormats(FormatSet::Pages, FormatWords::Extension, "|", "|"), "tif|pdf");
    EXPECT_EQ(listFormats(FormatSet::WorldFile, FormatWords::Names, ", ", " or "), "PNG, PBM, PGM, PPM or PAM");
    EXPECT_EQ(listFormats(FormatSet::Written, FormatWords::DefaultMarked, ", ", " or "),
              "png (default), tif, pbm, pnm or pdf");
}

TEST(FormatTable, HelpTextsGetTheirListsAndKeepEverythingElse) {
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"OUT.({written-extensions})", "OUT.(png|tif|tiff|pbm|pnm|pgm|ppm|pam|pdf)"},
        {"IN.({read-extensions})", "IN.(png|tif|tiff|pbm|pnm|pgm|ppm|pam)"},
        {"{pages-extensions}{world-file-names}", "tif|tiff|pdfPNG, PBM, PGM, PPM or PAM"},
        {"to {written-names}.", "to PNG, TIFF, PBM, PGM, PPM, PAM or PDF."},
        {"reads {read-names}", "reads PNG, TIFF, PBM, PGM, PPM and PAM"},
        {"F {format-choices}", "F png (default), tif, pbm, pnm or pdf"},
        {"{unknown} {written-names", "{unknown} {written-names"},
        {"{} { {{written-names}}", "{} { {PNG, TIFF, PBM, PGM, PPM, PAM or PDF}"},
        {"", ""},
    };
    // Known placeholders are replaced even side by side, and everything else passes through,
    // including unknown names and braces that never close. In "{{written-names}}" the outer brace
    // is kept as text and the inner placeholder still found, leaving one brace on each side of the
    // list.
    for (const auto &c : cases) EXPECT_EQ(withFormatLists(c.text), c.expected) << c.text;
}

TEST(FormatTable, AnOutputNameWithoutAFormatIsToldEveryExtension) {
    // The same list as the dotted one above, so adding a written format or an alias to the table
    // changes this message and its expected text too.
    EXPECT_EQ(outputNameRefusal(), "the output must end in .png, .tif, .tiff, .pbm, .pnm, .pgm, .ppm, .pam or .pdf");
}

// A bilevel 16 x 2 image in `format` at `dpi` (0: none), through the
// format's own writer or the codecs' on a pool.
bool writeAtResolution(const std::string &path, double dpi, WorkerPool *pool, std::string *error) {
    const ImageFormat *format = formatForOutputName(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (format == nullptr || fd < 0) return false;
    ImageWriter writer;
    const uint8_t row[2] = {0xF0, 0x0F};
    // A null pool selects the format's own writer, any other the codecs' one. Both are then driven
    // by the same calls, so the two files can be held to the same expectations.
    bool ok = openImageWriter(format, fd, 16, 2, dpi, &writer, error, pool);
    for (int y = 0; ok && y < 2; ++y) ok = format->writeRow(&writer, row, error);
    ok = ok && format->finishWriter(&writer, error);
    closeImageWriter(&writer);
    close(fd);
    return ok;
}

// The tolerance of 0.01 just allows for whole pixels per metre: 72 dpi is 2834.6, stored as 2835,
// which reads back as 72.009. The -pool files take the other writer through the same checks, and 0
// stands for an image that states no resolution, both going in and coming out.
TEST(Resolution, WrittenAsStatedAndReadBack) {
    WorkerPool *pool = workerPoolCreate(2);
    struct Case {
        const char *name;
        double dpi, expected;  // what the reader takes back
        bool onPool;
    } cases[] = {
        {"r300.png", 300, 300, false}, {"r300-pool.png", 300, 300, true}, {"r300.tif", 300, 300, false},
        {"r300-pool.tif", 300, 300, true}, {"r72.png", 72, 72, false},   {"r1200.tif", 1200, 1200, true},
        {"none.png", 0, 0, false},       {"none-pool.png", 0, 0, true},   {"none.tif", 0, 0, false},
        {"none-pool.tif", 0, 0, true},   {"r300.pbm", 300, 0, false},     // PBM has no place for it
    };
    for (const Case &c : cases) {
        const std::string path = tempPath(c.name);
        std::string error;
        ASSERT_TRUE(writeAtResolution(path, c.dpi, c.onPool ? pool : nullptr, &error)) << c.name << ": " << error;
        auto source = openSource(path, 128, &error);
        ASSERT_TRUE(source) << c.name << ": " << error;
        // pHYs holds whole pixels per metre: 300 dpi is 11811, 299.9994 dpi.
        EXPECT_NEAR(source->reader.dpi, c.expected, 0.01) << c.name;
    }
    // Each writer was closed inside writeAtResolution, so nothing uses the pool's threads any more
    // when it goes.
    workerPoolDestroy(pool);
    // The rows stay as stored: no Orientation tag to turn them.
    TIFF *tif = TIFFOpen(tempPath("r300-pool.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t orientation = 0, unit = 0;
    // TIFFGetField returns 0 for a tag that is not in the file. TIFFGetFieldDefaulted would supply
    // the default orientation instead and hide the difference.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(unit, RESUNIT_INCH);
    TIFFClose(tif);
}

void writePngWithPhys(const std::string &path, png_uint_32 x, png_uint_32 y, int unit) {
    FILE *f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 8, 1, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Must come before png_write_info, which puts pHYs out ahead of the pixels. The two directions
    // are separate values, so that oblong pixels can be described.
    png_set_pHYs(png, info, x, y, unit);
    png_write_info(png, info);
    uint8_t row[1] = {0x0F};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// unit 0: no ResolutionUnit tag (the default, inches); x 0: no resolution tags.
void writeTiffWithResolution(const std::string &path, float x, float y, uint16_t unit) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    if (x > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, x);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
    }
    if (unit != 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    uint8_t bits[1] = {0x0F};
    TIFFWriteScanline(tif, bits, 0, 0);
    TIFFClose(tif);
}

TEST(Resolution, ReadersTakeUnitsAndLeaveAspectRatiosAlone) {
    writePngWithPhys(tempPath("metre.png"), 11811, 11811, PNG_RESOLUTION_METER);
    writePngWithPhys(tempPath("aspect.png"), 1, 1, PNG_RESOLUTION_UNKNOWN);
    // Horizontal and vertical differ here and in oblong.tif, and the reader reports the horizontal
    // one: 300 is the smaller of the two in the PNG and the larger in the TIFF.
    writePngWithPhys(tempPath("oblong.png"), 11811, 23622, PNG_RESOLUTION_METER);
    writePng(tempPath("plain-grey.png"), 1, 1, PNG_COLOR_TYPE_GRAY, 8, {{0}});
    writeTiffWithResolution(tempPath("inch.tif"), 400, 400, RESUNIT_INCH);
    // 118.11 per centimetre times 2.54 is 299.9994 per inch, within the tolerance of the 300
    // expected.
    writeTiffWithResolution(tempPath("centimetre.tif"), 118.11f, 118.11f, RESUNIT_CENTIMETER);
    // Without a unit the two numbers give only the shape of a pixel, so 1 and 1 must come out as
    // no resolution, not as 1 dpi. The PNG of unknown unit above is the same case.
    writeTiffWithResolution(tempPath("aspect.tif"), 1, 1, RESUNIT_NONE);
    writeTiffWithResolution(tempPath("default-unit.tif"), 200, 200, 0);
    writeTiffWithResolution(tempPath("oblong.tif"), 300, 150, RESUNIT_INCH);
    writeTiffWithResolution(tempPath("no-tags.tif"), 0, 0, 0);
    const struct {
        const char *name;
        double dpi;
    } cases[] = {
        {"metre.png", 300},      {"aspect.png", 0},        {"oblong.png", 300},   {"plain-grey.png", 0},
        {"inch.tif", 400},       {"centimetre.tif", 300},  {"aspect.tif", 0},     {"default-unit.tif", 200},
        {"oblong.tif", 300},     {"no-tags.tif", 0},
    };
    for (const auto &c : cases) {
        std::string error;
        auto source = openSource(tempPath(c.name), 128, &error);
        ASSERT_TRUE(source) << c.name << ": " << error;
        EXPECT_NEAR(source->reader.dpi, c.dpi, 0.01) << c.name;
    }
}

TEST(JsonText, EveryNameBecomesValidJsonAndBadBytesAreKept) {
    const std::string R = "\xef\xbf\xbd";  // U+FFFD
    struct Case {
        std::string name;
        std::string shown;  // "file" as a JSON reader gets it back
        std::string bytes;  // "fileBytes", empty when there must be none
    } cases[] = {
        {"plain.rle", "plain.rle", ""},
        {"quote\"back\\slash", "quote\"back\\slash", ""},
        {"tab\tnl\n\x7f\x01", "tab\tnl\n\x7f\x01", ""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", ""},
        {"latin1-\xe9.rle", "latin1-" + R + ".rle", "6c6174696e312de92e726c65"},
        // Overlong slash, an encoded surrogate, a cut-off sequence at the
        // end: nothing of them passes, however many replacements they take.
        {"\xc0\xaf\xed\xa0\x80\xe2\x82", "", "c0afeda080e282"},
    };
    for (const Case &c : cases) {
        JsonValue entry = JsonValue::object();
        addFileMember(&entry, c.name);
        const std::string text = jsonText(entry);
        // A strict parser: it refuses text that is not valid UTF-8.
        const nlohmann::json back = nlohmann::json::parse(text, nullptr, false);
        // The parser was told not to throw, so bad text comes back as a discarded value and has to
        // be checked before any member is read.
        ASSERT_FALSE(back.is_discarded()) << text;
        const std::string shown = back.value("file", "");
        // An empty `shown` marks a name made entirely of bad bytes. How many replacement
        // characters a decoder uses for them is left open, so only their kind is checked.
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown) << text;
        } else {
            // Needed before the loop, which would run no turns on an empty string and so pass
            // without having checked anything.
            ASSERT_FALSE(shown.empty());
            // U+FFFD takes 3 bytes in UTF-8, so the string is walked in steps of 3; a stray byte
            // between or after the replacements makes a piece differ.
            for (size_t i = 0; i < shown.size(); i += R.size()) EXPECT_EQ(shown.substr(i, R.size()), R) << text;
        }
        // The bytes are in lower-case hex and cover the whole name, not just the bad part, so the
        // original can be rebuilt exactly. For a valid name the member is absent and value() gives
        // the empty default.
        EXPECT_EQ(back.value("fileBytes", ""), c.bytes) << text;
        EXPECT_EQ(isValidUtf8(c.name), c.bytes.empty()) << text;
    }
}

// ---- Georeferencing ----------------------------------------------------------

const struct GeoCase {
    const char *name;
    // In GDAL's order: x of the corner, x step per column, x step per row, then the same three for
    // y. The pixel in column c and row r starts at x = g[0] + c * g[1] + r * g[2].
    double geoTransform[6];
} GEO_CASES[] = {
    {"scale-only", {0, 2, 0, 0, 0, 2}},
    {"negative-y", {1000, 0.25, 0, 5000, 0, -0.25}},
    {"rotation", {-12.5, 0.001, 0.0002, 51.25, 0.0003, -0.001}},
    {"false-easting", {32512345.25, 0.1, 0, 5712345.75, 0, -0.1}},
    {"mirrored", {700, -3, 0, 100, 0, 3}},
    // Steps whose product underflows a double: an area all the same.
    {"tiny-pixels", {1000, 1e-200, 0, 5000, 0, -1e-200}},
};

// Returns nothing because ASSERT_NE requires a void function. The length comes from the string, so
// a NUL inside the text is written like any other byte.
void writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(Georeferencing, TiffTagsReadBackAsTheSameGeotransform) {
    WorkerPool *pool = workerPoolCreate(2);
    const std::vector<Bytes> rows(3, Bytes{0xA5, 0x5A});
    for (const GeoCase &c : GEO_CASES) {
        // Each case runs without and with the pool, so both TIFF writers must store the same tags.
        // The null pointer is cast so that the list has one element type.
        for (WorkerPool *on : {static_cast<WorkerPool *>(nullptr), pool}) {
            const std::string path = tempPath(std::string(c.name) + (on ? "-pool" : "") + ".tif");
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ImageWriter writer;
            std::string error;
            bool ok = openImageWriter(&TIFF_FORMAT, fd, 16, 3, 300, c.geoTransform, &writer, &error, on);
            for (const Bytes &row : rows) ok = ok && TIFF_FORMAT.writeRow(&writer, row.data(), &error);
            ok = ok && TIFF_FORMAT.finishWriter(&writer, &error);
            closeImageWriter(&writer);
            close(fd);
            ASSERT_TRUE(ok) << c.name << ": " << error;
            auto source = openSource(path, 128, &error);
            ASSERT_TRUE(source) << c.name << ": " << error;
            ASSERT_TRUE(source->reader.hasGeoTransform) << c.name;
            // Exact comparison of doubles: the values have to survive unrounded, down to steps of
            // 1e-200, so a tolerance would hide a loss.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(source->reader.geoTransform[i], c.geoTransform[i]) << c.name << " " << i;
            // No inversion is needed as for PNG: the rows come back from the TIFF with the same
            // bits that were given to the writer.
            EXPECT_EQ(readAll(source.get()), rows) << c.name;
        }
    }
    workerPoolDestroy(pool);
    std::string error;
    ASSERT_TRUE(writeImage(tempPath("plain.tif"), 16, 3, rows, &error)) << error;
    auto plain = openSource(tempPath("plain.tif"), 128, &error);
    ASSERT_TRUE(plain) << error;
    EXPECT_FALSE(plain->reader.hasGeoTransform) << "a TIFF without the tags places nothing";
}

TEST(Georeferencing, WorldFilesReadBackExactly) {
    for (const GeoCase &c : GEO_CASES) {
        const std::string image = tempPath(std::string(c.name) + ".png");
        EXPECT_EQ(worldFilePathFor(image), tempPath(std::string(c.name) + ".wld"));
        writeFile(worldFilePathFor(image), worldFileText(c.geoTransform));
        double back[6];
        std::string error;
        ASSERT_EQ(readWorldFileBeside(image, back, &error), 1) << c.name << ": " << error;
        // The file holds the pixel centre, so half a step is added on writing and taken off on
        // reading. For the mirrored case x goes from 700 to 698.5 and back, and the result must
        // equal the start exactly.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], c.geoTransform[i]) << c.name << " " << i;
        remove(worldFilePathFor(image).c_str());
    }
    // Lines 5 and 6 hold the first pixel's centre, not its corner.
    const double north[6] = {1000, 0.25, 0, 5000, 0, -0.25};
    // 1000 + 0.25 / 2 = 1000.125 and 5000 - 0.25 / 2 = 4999.875. The four steps come first, with
    // the two rotation terms, here 0, between the x and y scales.
    EXPECT_EQ(worldFileText(north), "0.25\n0\n0\n-0.25\n1000.125\n4999.875\n");
    // The dot belongs to the folder, so the name has no extension to replace and .wld is simply
    // added.
    EXPECT_EQ(worldFilePathFor("dir.v2/scan"), "dir.v2/scan.wld");
}

TEST(Georeferencing, WorldFilesAreFoundByEveryNameGdalReads) {
    const char *const names[] = {"sheet.pgw", "sheet.pngw", "sheet.wld", "sheet.PGW", "sheet.WLD"};
    // Half a step back from the centre: 10.25 - 0.25 = 10 and 4999.75 + 0.25 = 5000. Elements 0
    // and 3 are the ones compared below.
    const double expected[6] = {10, 0, 0, 5000, 0, -0.5};
    for (const char *name : names) {
        writeFile(tempPath(name), "0.5\n0\n0\n-0.5\n10.25\n4999.75\n");
        double gt[6];
        std::string error;
        EXPECT_EQ(readWorldFileBeside(tempPath("sheet.png"), gt, &error), 1) << name << ": " << error;
        EXPECT_EQ(gt[0], expected[0]) << name;
        EXPECT_EQ(gt[3], expected[3]) << name;
        // Removed before the next turn, so that each name has to be found by itself and not
        // through one left from an earlier turn.
        remove(tempPath(name).c_str());
    }
    writeFile(tempPath("scan.tfw"), "0.5\n0\n0\n-0.5\n10.25\n4999.75\n");
    double gt[6];
    std::string error;
    EXPECT_EQ(readWorldFileBeside(tempPath("scan.tif"), gt, &error), 1) << "TIFF's own name";
    // 0 means that no world file is there, which is not an error; 1 means one was read and -1 that
    // one was found but refused. The .tfw is read for a TIFF even though formatTakesWorldFile is
    // false for that format.
    EXPECT_EQ(readWorldFileBeside(tempPath("scan.png"), gt, &error), 0) << "another format's is not looked at";
    EXPECT_EQ(readWorldFileBeside(tempPath("nothing.png"), gt, &error), 0);
}

TEST(Georeferencing, WhatIsNotAWorldFileIsRefusedWithItsName) {
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"five numbers", "1\n0\n0\n-1\n5\n"},
        {"seven numbers", "1\n0\n0\n-1\n5\n6\n7\n"},
        {"words", "one\ntwo\n"},
        {"empty", ""},
        {"an image folded onto a line", "1\n1\n1\n1\n5\n6\n"},
        {"infinite", "inf\n0\n0\n-1\n5\n6\n"},
        {"out of range", "1e999\n0\n0\n-1\n5\n6\n"},
        {"a NUL inside", std::string("1\n0\n0\n-1\n5\n6\n\0", 15) + "junk"},
        {"longer than any world file", "1\n0\n0\n-1\n5\n6\n" + std::string(5000, ' ')},
    };
    // The folded case has steps 1, 1, 1, 1, whose area 1 * 1 - 1 * 1 is zero. It must be told
    // apart from the tiny-pixels case, where the product 1e-400 merely underflows to zero. The NUL
    // and overlong cases begin with six good numbers, so accepting a file as soon as six are
    // parsed would let them through.
    for (const auto &c : cases) {
        writeFile(tempPath("bad.wld"), c.text);
        double gt[6];
        std::string error;
        EXPECT_EQ(readWorldFileBeside(tempPath("bad.png"), gt, &error), -1) << c.name;
        EXPECT_NE(error.find("bad.wld: not a world file"), std::string::npos) << c.name << ": " << error;
    }
    remove(tempPath("bad.wld").c_str());
}

TEST(Pages, ATiffOfMorePagesThanItCanNumberIsRefusedBeforeWriting) {
    // A TIFF's PageNumber tag holds 16-bit values, so 65535 is the largest total it can state. The
    // counts are the last one accepted, the first one refused, and one well past it.
    for (const int32_t count : {65535, 65536, 70000}) {
        const std::string path = tempPath("pages.tif");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<PageSize> pages(static_cast<size_t>(count), PageSize{16, 1, 0});
        ImageWriter writer;
        std::string error;
        // The refusal must come from opening, when all the page sizes are known, and not after
        // thousands of pages have been written. No row is written in this test.
        const bool opened = openPagesWriter(&TIFF_FORMAT, fd, pages.data(), count, &writer, &error);
        if (count <= 65535) {
            EXPECT_TRUE(opened) << count << ": " << error;
        } else {
            EXPECT_FALSE(opened) << count;
            EXPECT_NE(error.find("at most 65535 numbered pages, not " + std::to_string(count)), std::string::npos)
                << error;
        }
        if (opened) closeImageWriter(&writer);
        close(fd);
        remove(path.c_str());
    }
}

TEST(Georeferencing, AWorldFileWhoseCornerIsPastEveryNumberIsRefused) {
    // The first pixel's centre is finite, its corner half a step on is not:
    // refused, never converted with the georeferencing dropped.
    writeFile(tempPath("far.wld"), "-1.7e308\n0\n0\n-1\n1.7e308\n6\n");
    double gt[6];
    std::string error;
    // The centre is at 1.7e308 and half a step is -0.85e308, so the corner would be 2.55e308,
    // beyond the largest double of about 1.8e308. All six numbers are finite in themselves, so the
    // check has to be made on the computed corner.
    EXPECT_EQ(readWorldFileBeside(tempPath("far.png"), gt, &error), -1);
    EXPECT_NE(error.find("far.wld: the image's corner lies beyond"), std::string::npos) << error;
    remove(tempPath("far.wld").c_str());
}

}  // namespace

// The report's digests: lengths around the 56-byte padding boundary and
// the 64-byte block, fed whole and in pieces that straddle blocks.
// Expected values are Python hashlib's for bytes (i * 7 + 1) mod 256.
TEST(Sha256, MatchesReferenceDigestsWhateverThePieces) {
    struct Case {
        // 55 bytes are the most that fit one block with the padding: 55 + 1 marker byte + 8 bytes
        // of length = 64. From 56 on the length spills into a further block.
        size_t length;
        const char *hex;
    };
    const Case cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {3, "ce562c676ea7aba9812f54db146b0096011bf3e423edfb0a6f8fb2b02674a801"},
        {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
        {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
        {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
        {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
        {65, "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
        {1000, "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> message(c.length);
        for (size_t i = 0; i < c.length; ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
        // Whole, byte by byte, in 7s and in full blocks. Nine pieces of 7 make 63 bytes, so the
        // tenth puts 1 byte in the first block and 6 in the next. For length 0 the piece is set to
        // 1 and sha256Add is never called, so the digest comes from start and finish alone.
        for (const size_t piece : {c.length == 0 ? size_t{1} : c.length, size_t{1}, size_t{7}, size_t{64}}) {
            Sha256 hash;
            sha256Start(&hash);
            for (size_t at = 0; at < c.length; at += piece) {
                // The last piece is cut to what remains: 1000 bytes in 64s are 15 full pieces and
                // one of 40.
                sha256Add(&hash, message.data() + at, std::min(piece, c.length - at));
            }
            uint8_t digest[SHA256_BYTES];
            sha256Finish(&hash, digest);
            std::string hex;
            for (const uint8_t byte : digest) {
                // Two hex digits and the terminating NUL; %02x keeps a leading zero, without which
                // the text would fall short of 64 characters.
                char two[3];
                snprintf(two, sizeof two, "%02x", byte);
                hex += two;
            }
            EXPECT_EQ(hex, c.hex) << c.length << " bytes in pieces of " << piece;
        }
    }
}
