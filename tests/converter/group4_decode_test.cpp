// Type-24 files through the converter's decode: to PBM as their rows; to
// TIFF and PDF with their own Group 4 data copied (the output holds the
// input's stream) or coded again (copyCodedData off, --invert), both ways
// giving the same pixels as libtiff and poppler read them; damaged data
// failing either way and leaving no output.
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
#include "converter/convert.h"
#include "converter/image_format.h"
#include "platform/worker_pool.h"
#include "tests/support/group4_files.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tiled_writer.h"

namespace {

// Names are fixed, so a later pass of a loop writes over the earlier pass's file. Two files that
// must exist at the same time need different names.
std::string tempPath(const std::string &name) { return scratchFolder() + "/" + name; }

// Zero bytes after the stream, as real files carry them: a copy keeps them,
// the encoder's own stream of the same rows has none, which tells the two
// ways apart.
const size_t PADDING = 6;

// The stream is taken by value, so the caller keeps the unpadded one. The tests compare outputs
// with padded(stream), which holds only while group4File is given the same PADDING.
Bytes padded(Bytes stream) {
    stream.insert(stream.end(), PADDING, 0);
    return stream;
}

// Rows of one byte a pixel (0 or 1), as the tiled writer cuts tiles of.
std::vector<Bytes> bytePixels(const std::vector<Bytes> &rows, int32_t width) {
    std::vector<Bytes> out;
    for (const Bytes &row : rows) {
        Bytes pixels(static_cast<size_t>(width));
        // The leftmost pixel is the highest bit of its byte: x = 10 reads row[1] shifted right by
        // 5.
        for (int32_t x = 0; x < width; ++x) pixels[x] = (row[x / 8] >> (7 - x % 8)) & 1;
        out.push_back(pixels);
    }
    return out;
}

// A tile's Group 4 stream, as type 24 stores it, from its rows of byte pixels.
Bytes codeTile(const std::vector<Bytes> &pixels) {
    // The first row sets the width for the whole tile, so there must be at least one row and all
    // rows must be equally long.
    const int32_t width = static_cast<int32_t>(pixels[0].size());
    std::vector<Bytes> rows;
    for (const Bytes &p : pixels) {
        // The byte count is rounded up and starts at zero, so the bits past the last pixel stay 0:
        // a 150 pixel row takes 19 bytes and leaves two spare bits.
        Bytes row((p.size() + 7) / 8, 0);
        for (size_t x = 0; x < p.size(); ++x)
            if (p[x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        rows.push_back(row);
    }
    // The tile is stored with its bits in the opposite order to what group4Stream gives. The tiled
    // test applies bitsReversed once more to get the bytes it expects in the TIFF.
    return padded(bitsReversed(group4Stream(rows, width)));
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// What a TIFF holds: its rows as libtiff decodes them and its raw strips
// or tiles.
struct TiffContent {
    // Packed eight pixels to a byte, highest bit first, with 1 for black: the same form the tests'
    // input rows have, so the two can be compared directly.
    std::vector<Bytes> rows;
    // The coded bytes as they lie in the file, in strip or tile order, not decoded. They show
    // whether a stream was copied.
    std::vector<Bytes> striles;
    bool tiled = false;
};

// Uses EXPECT and an early return because GoogleTest's ASSERT macros work only in functions
// returning void. A file that does not open gives empty content and a recorded failure.
TiffContent readTiff(const std::string &path) {
    TiffContent content;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (tif == nullptr) return content;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    content.tiled = TIFFIsTiled(tif);
    const uint32_t striles = content.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < striles; ++i) {
        // The buffer is sized from the file's own byte count, so trailing zero bytes that belong
        // to the strip or tile are read too.
        Bytes raw(TIFFGetStrileByteCount(tif, i));
        if (content.tiled) TIFFReadRawTile(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
        else TIFFReadRawStrip(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
        content.striles.push_back(raw);
    }
    // The width is widened before the multiplication, so the product is not cut to 32 bits.
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
    // (Tiled or not, the RGBA reader gives every pixel.)
    EXPECT_EQ(TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    // The RGBA reader has already applied the file's photometric meaning, so a red of 0 is black
    // whichever way the bits were stored. The top-left orientation puts row y at y * w.
    for (uint32_t y = 0; y < h; ++y) {
        Bytes row((w + 7) / 8, 0);
        for (uint32_t x = 0; x < w; ++x)
            if (TIFFGetR(rgba[static_cast<size_t>(y) * w + x]) == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        content.rows.push_back(row);
    }
    TIFFClose(tif);
    return content;
}

Outcome decode(const std::string &in, const std::string &out, bool copy, bool invert = false) {
    ConvertSettings settings;
    settings.copyCodedData = copy;
    settings.invert = invert;
    return decodeFile(in, out, settings, processWorkerPool(2));
}

// Works on its own copy of the rows, leaving the caller's as they were for further comparison.
std::vector<Bytes> inverted(std::vector<Bytes> rows, int32_t width) {
    for (Bytes &row : rows) {
        for (uint8_t &b : row) b = static_cast<uint8_t>(~b);
        // Flipping also sets the unused bits after the last pixel, so they are cleared again, as
        // readTiff leaves them. For width 189 the remainder is 5, and 0xff << 3 cut to a byte is
        // 0xf8, which keeps the five real pixels.
        if (width % 8 != 0) row.back() &= static_cast<uint8_t>(0xff << (8 - width % 8));
    }
    return rows;
}

struct Image {
    const char *what;
    int32_t width, height;
    int density;
};

// Tests pick entries 1 and 2 by position, and the set test repeats their sizes as plain numbers,
// so reordering or resizing these entries means changing those tests as well.
const Image IMAGES[] = {
    {"one pixel wide", 1, 9, 300},
    {"the sample's size", 189, 135, 40},
    {"changes at most pixels", 61, 20, 900},
    {"a wide sparse sheet", 2300, 40, 5},
};

std::vector<Bytes> rowsOf(const Image &image) {
    // Each row gets a different second argument, y + 7, so rows of one picture are not all built
    // from the same arguments.
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < image.height; ++y)
        rows.push_back(randomRow(static_cast<uint32_t>(image.width), static_cast<uint32_t>(y + 7), image.density));
    return rows;
}

// Each picture is written once as a type-24 file. It goes to PBM a single time, since that holds
// plain rows, and to TIFF and PDF once per way of handling the coded data.
TEST(Group4Decode, StripsToEveryFormatGiveTheirRowsCopiedOrCodedAgain) {
    for (const Image &image : IMAGES) {
        SCOPED_TRACE(image.what);
        const std::vector<Bytes> rows = rowsOf(image);
        const Bytes stream = group4Stream(rows, image.width);
        const std::string in = tempPath("in.cit");
        ASSERT_TRUE(writeWholeFile(in, group4File(rows, image.width, stream, PADDING)));

        Outcome outcome = decode(in, tempPath("out.pbm"), true);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(differences(pbmRows(readWholeFile(tempPath("out.pbm")), image.width, image.height), rows), "");

        for (const bool copy : {true, false}) {
            SCOPED_TRACE(copy ? "copied" : "coded again");
            outcome = decode(in, tempPath("out.tif"), copy);
            ASSERT_TRUE(outcome.ok) << outcome.message;
            // The strip check below expects equality to match the flag itself: true when copied,
            // false when coded again, because the encoder's stream lacks the six padding bytes. A
            // copy made despite the flag being off therefore fails too.
            const TiffContent tiff = readTiff(tempPath("out.tif"));
            EXPECT_EQ(differences(tiff.rows, rows), "");
            // Copied, the one strip is the input's stream itself.
            EXPECT_EQ(tiff.striles.size() == 1 && tiff.striles[0] == padded(stream), copy);

            outcome = decode(in, tempPath("out.pdf"), copy);
            ASSERT_TRUE(outcome.ok) << outcome.message;
            EXPECT_EQ(pdfImageStream(readWholeFile(tempPath("out.pdf"))) == padded(stream), copy);
            // Without poppler only the pixel check is skipped; the stream comparison above still
            // runs.
            if (popplerInstalled()) {
                EXPECT_EQ(differences(pdfImageRows(tempPath("out.pdf"), image.width, image.height), rows), "");
            }
        }
    }
}

TEST(Group4Decode, InvertCodesTheSwappedRowsAgain) {
    const Image image = IMAGES[1];
    const std::vector<Bytes> rows = rowsOf(image);
    const Bytes stream = group4Stream(rows, image.width);
    const std::string in = tempPath("invert.cit");
    ASSERT_TRUE(writeWholeFile(in, group4File(rows, image.width, stream, PADDING)));
    // Copying is asked for together with inversion, and the rows must still come out swapped:
    // inversion has to win over the copy setting.
    const Outcome outcome = decode(in, tempPath("invert.tif"), true, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    const TiffContent tiff = readTiff(tempPath("invert.tif"));
    EXPECT_EQ(differences(tiff.rows, inverted(rows, image.width)), "");
    EXPECT_NE(tiff.striles[0], stream);
}

TEST(Group4Decode, DamagedDataFailEveryWayAndLeaveNoOutput) {
    const Image image = IMAGES[1];
    const std::vector<Bytes> rows = rowsOf(image);
    const Bytes stream = group4Stream(rows, image.width);
    Bytes cut = group4File(rows, image.width, stream, PADDING);
    // The stream starts after 1024 bytes of header, so this keeps the whole header and the first
    // half of the data. The padding goes with the rest.
    cut.resize(1024 + stream.size() / 2);
    // Unlike the cut file this one keeps its full length; only six bytes, a third of the way into
    // the stream, are overwritten.
    Bytes garbled = group4File(rows, image.width, stream, PADDING);
    // Codes no row can hold: runs of more than the width, a byte of ones
    // (an extension code Group 4 files do not carry) in the middle.
    for (size_t i = 1024 + stream.size() / 3; i < 1024 + stream.size() / 3 + 6; ++i) garbled[i] = 0xff;
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {{"cut short", cut}, {"garbled", garbled}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = tempPath("damaged.cit");
        ASSERT_TRUE(writeWholeFile(in, c.file));
        // PBM and PNG are tried under both settings too, so the copy flag must not change how
        // damage is reported for them.
        for (const char *extension : {"tif", "pdf", "pbm", "png"}) {
            for (const bool copy : {true, false}) {
                SCOPED_TRACE(std::string(extension) + (copy ? " copied" : " coded again"));
                const std::string out = tempPath(std::string("damaged.") + extension);
                const Outcome outcome = decode(in, out, copy);
                EXPECT_FALSE(outcome.ok);
                // The message has to speak of a row, so a failure for some unrelated reason, such
                // as an unopened file, is less likely to pass as the expected one.
                EXPECT_NE(outcome.message.find("row"), std::string::npos) << outcome.message;
                // The same output name serves both settings and both damaged files, so a leftover
                // from one pass would also show up in the next.
                EXPECT_FALSE(exists(out));
            }
        }
    }
}

// Tiles of a TIFF's own kind (an edge a multiple of 16, every tile full
// size) are copied as its tiles; others are decoded into its strips.
TEST(Group4Decode, TiledFilesGiveTheirRowsAndFullTilesAreCopiedAsTiffTiles) {
    // The last field is the expected result, not a setting. An image of 128 x 64 divides evenly
    // into tiles of 64, so every tile is full size and can be copied even with fullEdges off.
    const struct {
        const char *what;
        int32_t width, height;
        uint32_t tileSize;
        bool fullEdges;
        bool copiedAsTiles;
    } cases[] = {
        {"full edge tiles of 64", 150, 100, 64, true, true},
        {"cropped edge tiles of 64", 150, 100, 64, false, false},
        {"tiles filling the image", 128, 64, 64, false, true},
        {"tiles of 40, no multiple of 16", 90, 50, 40, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = {c.what, c.width, c.height, 60};
        const std::vector<Bytes> rows = rowsOf(image);
        TiledLayout layout;
        layout.tileSize = c.tileSize;
        layout.fullEdgeTiles = c.fullEdges;
        std::vector<Bytes> streams;
        // The writer calls back for the coding of each tile. The callback keeps every stream it
        // returns, in call order, for the count and byte comparisons further down.
        const TiledFile tiled = writeTiledSamples(bytePixels(rows, c.width), static_cast<uint32_t>(c.width), 1, 24,
                                                  layout, [&](const std::vector<Bytes> &pixels) {
                                                      streams.push_back(codeTile(pixels));
                                                      return streams.back();
                                                  });
        const std::string in = tempPath("tiled.cit");
        ASSERT_TRUE(writeWholeFile(in, tiled.bytes));

        IhlCodedData data;
        IhlError error;
        // The coded data is first queried through the bridge alone, so a wrong tile size or count
        // shows up here and not only as wrong pixels after conversion.
        ASSERT_EQ(ihlCodedDataFile(in.c_str(), &data, &error), IHL_OK) << error.message;
        EXPECT_EQ(data.tileSize, static_cast<int32_t>(c.tileSize));
        EXPECT_EQ(data.streamCount, static_cast<int32_t>(streams.size()));
        // True when the last column or row of tiles reaches past the image: 150 % 64 is 22, so it
        // does, while 128 x 64 leaves no remainder either way. Only then can edge tiles count as
        // full.
        const bool crossesEdge = c.width % c.tileSize != 0 || c.height % c.tileSize != 0;
        EXPECT_EQ(data.edgeTilesFull, c.fullEdges && crossesEdge ? 1 : 0);
        ihlCodedDataRelease(&data);

        for (const bool copy : {true, false}) {
            SCOPED_TRACE(copy ? "copied" : "coded again");
            Outcome outcome = decode(in, tempPath("tiled.tif"), copy);
            ASSERT_TRUE(outcome.ok) << outcome.message;
            const TiffContent tiff = readTiff(tempPath("tiled.tif"));
            EXPECT_EQ(differences(tiff.rows, rows), "");
            // Both conditions are needed: with copying off, even suitable tiles must come out as
            // strips.
            const bool asTiles = copy && c.copiedAsTiles;
            EXPECT_EQ(tiff.tiled, asTiles);
            if (asTiles) {
                std::vector<Bytes> expected;
                // Padding is part of the saved streams, so the expected tiles include it, and
                // tiles coded afresh without it would not match.
                for (const Bytes &s : streams) expected.push_back(bitsReversed(s));
                EXPECT_TRUE(tiff.striles == expected) << "the tiles are the input's streams";
            }
            outcome = decode(in, tempPath("tiled.pdf"), copy);
            ASSERT_TRUE(outcome.ok) << outcome.message;
            if (popplerInstalled()) {
                EXPECT_EQ(differences(pdfImageRows(tempPath("tiled.pdf"), c.width, c.height), rows), "");
            }
        }
    }
}

TEST(Group4Decode, ASetMixesCopiedAndDecodedPages) {
    // The pages differ in size, 189 x 135 and 61 x 20, so a page in the wrong place cannot pass
    // for another.
    const std::vector<Bytes> first = rowsOf(IMAGES[1]), second = rowsOf(IMAGES[2]);
    const std::string group4 = tempPath("sheet24.cit"), runs = tempPath("sheet9.rle");
    ASSERT_TRUE(writeWholeFile(group4, group4File(first, IMAGES[1].width, group4Stream(first, IMAGES[1].width), PADDING)));
    ASSERT_TRUE(writeWholeFile(runs, writeStripFile(second, static_cast<uint32_t>(IMAGES[2].width), false)));
    for (const char *extension : {"tif", "pdf"}) {
        SCOPED_TRACE(extension);
        const std::string out = tempPath(std::string("set.") + extension);
        std::vector<PageSize> pages;
        size_t failed = 0;
        // The type-24 file is listed twice around the run-coded one, so a page with Group 4 data
        // comes both before and after a page without it. The output format follows from the name's
        // extension.
        const Outcome outcome =
            decodeSet({group4, runs, group4}, out, formatForOutputName(out), ConvertSettings(), processWorkerPool(2),
                      &failed, &pages);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(pages.size(), 3u);
        if (std::string(extension) == "tif") {
            TIFF *tif = TIFFOpen(out.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            // A multi-page TIFF holds one directory per page.
            EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
            TIFFClose(tif);
        } else if (popplerInstalled()) {
            // pdfimages numbers its files from 000 in page order, which is how the three
            // comparisons below find their pages. The quotes keep a path with spaces as one
            // argument.
            const std::string command = "pdfimages '" + out + "' '" + out + ".image'";
            ASSERT_EQ(system(command.c_str()), 0);
            EXPECT_EQ(differences(pbmRows(readWholeFile(out + ".image-000.pbm"), 189, 135), first), "");
            EXPECT_EQ(differences(pbmRows(readWholeFile(out + ".image-001.pbm"), 61, 20), second), "");
            EXPECT_EQ(differences(pbmRows(readWholeFile(out + ".image-002.pbm"), 189, 135), first), "");
        }
    }
}

}  // namespace
