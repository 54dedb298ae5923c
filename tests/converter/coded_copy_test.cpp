// Group 4 data copied, not recoded: a type-24 file's stream written as a
// TIFF's strip and as a PDF image's stream holds exactly the input's bytes
// (bit-reversed), and libtiff and poppler read back exactly the pixels the
// rows give when they are coded afresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/codecs/codecs.h"
#include "converter/image_format.h"
#include "platform/worker_pool.h"
#include "tests/support/group4_files.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tiled_writer.h"

namespace {

// Passes the same bitonal image twice to an output format, once as its stored Group 4 bytes and
// once as plain rows, and compares both results with the source rows. rowsOf makes the rows,
// writeOutput drives the writer in either way and closes the file, and only then do readTiff or
// the poppler helpers read it. A sample file goes through the copying way alone. Two further tests
// look at refusals: tile layouts described in memory only, and an input cut short after its
// streams were located. The image tests reuse their file names, so each image overwrites the files
// of the one before.
std::string tempPath(const std::string &name) { return scratchFolder() + "/" + name; }

enum class Way { Copied, Recoded };

// Writes `out` in `format` from the input's coded data, or from its rows.
void writeOutput(const ImageFormat *format, const std::string &input, const std::vector<Bytes> &rows, int32_t width,
                 Way way, const std::string &out) {
    IhlCodedData data;
    IhlError error;
    ASSERT_EQ(ihlCodedDataFile(input.c_str(), &data, &error), IHL_OK) << error.message;
    // Required for the recoding way too, so both outputs come from an input that the format
    // accepts as coded data.
    ASSERT_TRUE(format->takesCoded(&data));
    const int in = open(input.c_str(), O_RDONLY);
    const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(fd, 0);
    WorkerPool *pool = workerPoolCreate(2);
    ImageWriter writer;
    std::string message;
    // Both ways open the writer with the same size, resolution and pool, so the two files differ
    // only in where their coded data come from. The height is the number of rows; when copying,
    // the rows serve for nothing else.
    ASSERT_TRUE(openImageWriter(format, fd, width, static_cast<int32_t>(rows.size()), 300.0, &writer, &message, pool))
        << message;
    // Holds the input's descriptor and a pointer to the located streams, not the coded bytes, so
    // both must stay valid until writeCoded has returned.
    const CodedImage coded = {in, &data};
    if (way == Way::Copied) {
        EXPECT_TRUE(format->writeCoded(&writer, &coded, &message)) << message;
    } else {
        for (const Bytes &row : rows) ASSERT_TRUE(format->writeRow(&writer, row.data(), &message)) << message;
    }
    EXPECT_TRUE(format->finishWriter(&writer, &message)) << message;
    // The writer was handed the pool and the output descriptor, so it is closed before either of
    // them goes.
    closeImageWriter(&writer);
    workerPoolDestroy(pool);
    close(fd);
    close(in);
    ihlCodedDataRelease(&data);
}

// The TIFF's rows as libtiff decodes them, and its one strip's raw bytes.
void readTiff(const std::string &path, std::vector<Bytes> *rows, Bytes *strip, uint32_t *strips) {
    // Rows are appended to what the caller passes, so the vector has to be empty for its indexes
    // to match the image's rows.
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t compression = 0, fill = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // FillOrder is optional in a TIFF. The defaulted call yields MSB2LSB when the tag is absent,
    // where the plain one would leave 0 and fail the check below.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(fill, FILLORDER_MSB2LSB);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    *strips = TIFFNumberOfStrips(tif);
    // The buffer takes the strip's stored byte count, so padding after the coded data is read as
    // well. The raw read does no decoding, which is what lets the bytes be compared with the
    // input's stream.
    strip->assign(TIFFGetStrileByteCount(tif, 0), 0);
    TIFFReadRawStrip(tif, 0, strip->data(), static_cast<tmsize_t>(strip->size()));
    Bytes scanline(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, scanline.data(), y, 0), 1) << "row " << y;
        // A row is cut to its packed length: 189 pixels take (189 + 7) / 8 = 24 bytes, the last of
        // which holds 5 pixels.
        rows->push_back(Bytes(scanline.begin(), scanline.begin() + (w + 7) / 8));
    }
    TIFFClose(tif);
}

// The page as poppler renders it at the image's resolution, in grey.
Bytes renderedPage(const std::string &path) {
    // The 300 matches the resolution writeOutput gives the file. pdftoppm adds the page number and
    // suffix to the name it is given, hence "-1.pgm" below. The quotes keep a path with spaces in
    // one piece.
    const std::string command = "pdftoppm -gray -r 300 '" + path + "' '" + path + ".page'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return readWholeFile(path + ".page-1.pgm");
}

// One generated input. The density goes to randomRow unchanged, and padding is the number of zero
// bytes expected after the coded stream.
struct Image {
    const char *what;
    int32_t width;
    int32_t height;
    int density;
    size_t padding;
};

// None of the widths is a multiple of 8, so each image has rows that end inside a byte: 61 pixels
// fill 7 bytes and 5 bits, 2300 fill 287 bytes and 4 bits.
const Image IMAGES[] = {
    {"one pixel wide", 1, 9, 300, 0},
    {"an odd width, padded", 189, 135, 40, 512},
    {"changes at most pixels", 61, 20, 900, 3},
    {"a wide sparse sheet", 2300, 40, 5, 0},
};

// The row number plus one is passed along with each row, so rows differ in their arguments and
// none passes 0. The same image asks for the same rows in each test that uses it.
std::vector<Bytes> rowsOf(const Image &image) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < image.height; ++y)
        rows.push_back(randomRow(static_cast<uint32_t>(image.width), static_cast<uint32_t>(y + 1), image.density));
    return rows;
}

TEST(CodedCopy, ATiffStripHoldsTheInputsStreamAndDecodesAsTheRowsCodedAfresh) {
    for (const Image &image : IMAGES) {
        SCOPED_TRACE(image.what);
        const std::vector<Bytes> rows = rowsOf(image);
        const Bytes stream = group4Stream(rows, image.width);
        const std::string input = tempPath("in.cit");
        // The rows and the stream coded from them go into the file together, so the test knows
        // both what must be copied and what must be decoded.
        ASSERT_TRUE(writeWholeFile(input, group4File(rows, image.width, stream, image.padding)));
        std::vector<Bytes> copiedRows, recodedRows;
        Bytes strip, ignored;
        uint32_t strips = 0, recodedStrips = 0;
        writeOutput(&TIFF_FORMAT, input, rows, image.width, Way::Copied, tempPath("copied.tif"));
        readTiff(tempPath("copied.tif"), &copiedRows, &strip, &strips);
        writeOutput(&TIFF_FORMAT, input, rows, image.width, Way::Recoded, tempPath("recoded.tif"));
        readTiff(tempPath("recoded.tif"), &recodedRows, &ignored, &recodedStrips);
        EXPECT_EQ(strips, 1u);
        // The strip is the stream itself, padding and all: nothing coded again.
        Bytes expected = stream;
        // For the 189-pixel image this adds 512 zeros, so a copy that stopped where the code ends
        // would be too short to match.
        expected.insert(expected.end(), image.padding, 0);
        EXPECT_EQ(strip, expected);
        EXPECT_EQ(differences(copiedRows, rows), "");
        // The first comparison ties the copy to the source rows, this one to what the encoder's
        // own file decodes to.
        EXPECT_EQ(differences(copiedRows, recodedRows), "");
    }
}

TEST(CodedCopy, APdfImageStreamIsTheInputsStreamAndRendersAsTheRowsCodedAfresh) {
    for (const Image &image : IMAGES) {
        SCOPED_TRACE(image.what);
        const std::vector<Bytes> rows = rowsOf(image);
        const Bytes stream = group4Stream(rows, image.width);
        const std::string input = tempPath("in.cit");
        ASSERT_TRUE(writeWholeFile(input, group4File(rows, image.width, stream, image.padding)));
        writeOutput(&PDF_FORMAT, input, rows, image.width, Way::Copied, tempPath("copied.pdf"));
        writeOutput(&PDF_FORMAT, input, rows, image.width, Way::Recoded, tempPath("recoded.pdf"));
        Bytes expected = stream;
        expected.insert(expected.end(), image.padding, 0);
        // This compares bytes taken from the PDF itself and needs no poppler, so it comes before
        // the check that the tools are there.
        EXPECT_EQ(pdfImageStream(readWholeFile(tempPath("copied.pdf"))), expected);
        if (!popplerInstalled()) GTEST_SKIP() << "poppler's tools are not installed (scripts/install-deps tests)";
        const std::vector<Bytes> copied = pdfImageRows(tempPath("copied.pdf"), image.width, image.height);
        EXPECT_EQ(differences(copied, rows), "");
        EXPECT_EQ(differences(copied, pdfImageRows(tempPath("recoded.pdf"), image.width, image.height)), "");
        const Bytes page = renderedPage(tempPath("copied.pdf"));
        // Two empty results would compare equal below, so the page must first be shown to hold
        // something.
        EXPECT_FALSE(page.empty());
        // Compared as a plain truth value, so a failure prints this message instead of page bytes.
        EXPECT_TRUE(page == renderedPage(tempPath("recoded.pdf"))) << "the pages render differently";
    }
}

TEST(CodedCopySample, Frmt24CopiesToTheImageGdalExpectedOfIt) {
    const std::string samples = INGRRLE_SAMPLES_DIR;
    const Bytes expectedPbm = readWholeFile(samples + "/frmt09.expected.pbm");
    if (expectedPbm.empty()) GTEST_SKIP() << "samples not found in " << samples << ": the samples folder is absent";
    // The expected pixels come from another file's picture, not from decoding the input. Their 135
    // rows also give writeOutput its height.
    const std::vector<Bytes> expected = pbmRows(expectedPbm, 189, 135);
    const std::string input = samples + "/frmt24.cit";
    writeOutput(&TIFF_FORMAT, input, expected, 189, Way::Copied, tempPath("frmt24.tif"));
    std::vector<Bytes> rows;
    Bytes strip;
    uint32_t strips = 0;
    readTiff(tempPath("frmt24.tif"), &rows, &strip, &strips);
    EXPECT_EQ(differences(rows, expected), "");
    EXPECT_EQ(strip.size(), 1672u);
    if (!popplerInstalled()) GTEST_SKIP() << "poppler's tools are not installed (scripts/install-deps tests)";
    writeOutput(&PDF_FORMAT, input, expected, 189, Way::Copied, tempPath("frmt24.pdf"));
    EXPECT_EQ(differences(pdfImageRows(tempPath("frmt24.pdf"), 189, 135), expected), "");
}

TEST(CodedCopy, TilesATiffCannotHoldAsTheyAreAreLeftToBeDecoded) {
    // Four streams of 10 bytes, one after another, for the tiles at (0, 0), (64, 0), (0, 64) and
    // (64, 64). No file is behind them: takesCoded answers from the description alone.
    IhlCodedStream tiles[4] = {{2000, 10, 0, 0, 64, 64}, {2010, 10, 64, 0, 64, 64}, {2020, 10, 0, 64, 64, 64},
                               {2030, 10, 64, 64, 64, 64}};
    struct Case {
        const char *what;
        int32_t width, height, tileSize, edgeTilesFull;
        int64_t secondLength;
        bool tiff;
    };
    // A TIFF tile has sides that are multiples of 16 and is stored whole even at the image's edge.
    // With 64-pixel tiles, a 120 by 100 image leaves 56 columns and 36 rows for the last tiles, so
    // it passes only if those are stored full size. An edge of 60 is 3 * 16 + 12 and fails.
    const Case cases[] = {
        {"whole tiles of a multiple of 16", 128, 128, 64, 0, 10, true},
        {"edge tiles stored full size", 120, 100, 64, 1, 10, true},
        {"edge tiles cropped", 120, 100, 64, 0, 10, false},
        {"a tile edge not a multiple of 16", 120, 120, 60, 1, 10, false},
        {"a tile not stored", 128, 128, 64, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, since the array is shared and the last case turns this length to
        // 0.
        tiles[1].length = c.secondLength;
        // Each case's size gives two tiles across and two down, so the grid and the count of four
        // streams stay fixed.
        IhlCodedData data = {24, 1, c.width, c.height, c.tileSize, 2, 2, c.edgeTilesFull, 4, tiles};
        EXPECT_EQ(TIFF_FORMAT.takesCoded(&data), c.tiff);
        EXPECT_FALSE(PDF_FORMAT.takesCoded(&data));  // one stream an image
    }
}

TEST(CodedCopy, ShortCodedDataFailTheOutputInsteadOfEndingItEarly) {
    const Image image = {"short", 100, 30, 50, 0};
    const std::vector<Bytes> rows = rowsOf(image);
    const std::string input = tempPath("short.cit");
    ASSERT_TRUE(writeWholeFile(input, group4File(rows, image.width, group4Stream(rows, image.width), 0)));
    IhlCodedData data;
    IhlError error;
    ASSERT_EQ(ihlCodedDataFile(input.c_str(), &data, &error), IHL_OK) << error.message;
    // The located data still describe the longer file, so writeCoded asks for bytes that are no
    // longer there.
    truncate(input.c_str(), 1030);  // the file shrinks after it was located
    for (const ImageFormat *format : {&TIFF_FORMAT, &PDF_FORMAT}) {
        const int in = open(input.c_str(), O_RDONLY);
        const int fd = open(tempPath("short.out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ImageWriter writer;
        std::string message;
        ASSERT_TRUE(openImageWriter(format, fd, image.width, image.height, &writer, &message)) << message;
        const CodedImage coded = {in, &data};
        // The writer is closed without finishWriter after this, as a failed image is not to be
        // completed.
        EXPECT_FALSE(format->writeCoded(&writer, &coded, &message));
        EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
        closeImageWriter(&writer);
        close(fd);
        close(in);
    }
    ihlCodedDataRelease(&data);
}

}  // namespace
