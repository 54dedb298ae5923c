// decode --compression on every sample file: the uncompressed TIFF holds
// exactly the samples, the colour map and the tags of the one written by
// default, with Compression 1; a type-24 file's rows are decoded rather
// than its Group 4 data copied; a set of sheets of several types is
// uncompressed on every page.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/convert.h"
#include "converter/image_format.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One page of a TIFF as libtiff reads it: its tags and its rows.
struct TiffPage {
    // Each field starts at zero and libtiff leaves a variable alone when its tag is absent, so a
    // missing tag shows up as 0 in the comparison instead of as leftover memory.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, format = 0, photometric = 0, compression = 0;
    std::vector<uint16_t> colourMap;
    std::vector<Bytes> rows;
};

// Reads the current page of `tif`; false (with a failure) when it cannot.
bool readPage(TIFF *tif, TiffPage *page) {
    // The results of these calls are not tested: without a height tag the page keeps height 0 and
    // comes back with no rows, which the row count comparison then catches.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height);
    // The Defaulted calls give the TIFF standard's default for a tag that is absent, so a file
    // that leaves out one bit per sample and a file that writes it compare as equal.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page->bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page->format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page->photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &page->compression);
    // These pointers lead into memory libtiff owns, valid only while this directory is current, so
    // the values are copied out at once.
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        // Red lands at 0 to 255, green at 256 to 511 and blue at 512 to 767. The count of 256
        // holds for 8-bit indices only, since a colour map has two to the power of the bit depth
        // entries per channel. A page without a map keeps an empty vector and so differs from one
        // that has it.
        page->colourMap.assign(red, red + 256);
        page->colourMap.insert(page->colourMap.end(), green, green + 256);
        page->colourMap.insert(page->colourMap.end(), blue, blue + 256);
    }
    Bytes row(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Rows are read top to bottom because a coded strip can only be decoded in order: Group 4
    // codes each row against the one above it.
    for (uint32_t y = 0; y < page->height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
            ADD_FAILURE() << "row " << y << " cannot be read";
            return false;
        }
        // The vector takes a copy, so the one row buffer can serve every scanline.
        page->rows.push_back(row);
    }
    return true;
}

// Returns the pages read up to the first failure. ADD_FAILURE is used since the ASSERT macros need
// a function returning void; the test has failed already by the time a short or empty list comes
// back.
std::vector<TiffPage> readTiff(const std::string &path) {
    std::vector<TiffPage> pages;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << path << " cannot be opened";
        return pages;
    }
    // TIFFOpen already stands on the first directory, so the body runs once before
    // TIFFReadDirectory moves on; that call gives 0 when no page is left.
    do {
        pages.emplace_back();
        if (!readPage(tif, &pages.back())) break;
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    return pages;
}

// Only the plain page's coding is checked here, because the coded one's varies with the sample. An
// ASSERT that fails leaves this helper, not the test that called it.
void expectSameImage(const TiffPage &plain, const TiffPage &coded) {
    EXPECT_EQ(plain.compression, COMPRESSION_NONE);
    EXPECT_EQ(plain.width, coded.width);
    EXPECT_EQ(plain.height, coded.height);
    EXPECT_EQ(plain.bits, coded.bits);
    EXPECT_EQ(plain.samples, coded.samples);
    EXPECT_EQ(plain.format, coded.format);
    EXPECT_EQ(plain.photometric, coded.photometric);
    EXPECT_EQ(plain.colourMap, coded.colourMap);
    // The loop indexes both lists by the plain page's count, so unequal counts have to stop the
    // comparison first.
    ASSERT_EQ(plain.rows.size(), coded.rows.size());
    for (size_t y = 0; y < plain.rows.size(); ++y) ASSERT_EQ(plain.rows[y], coded.rows[y]) << "row " << y;
}

struct SampleCase {
    const char *file;
    uint16_t defaultCompression;  // what decode writes without --compression
};

// Every kind of pixel the samples hold, in strips and in tiles; frmt24.cit
// is the type-24 file whose Group 4 data the default copies.
const SampleCase SAMPLES[] = {
    {"frmt09.cot", COMPRESSION_CCITTFAX4},    {"frmt09t.cot", COMPRESSION_CCITTFAX4},
    {"frmt24.cit", COMPRESSION_CCITTFAX4},    {"frmt02.cot", COMPRESSION_ADOBE_DEFLATE},
    {"8bit_pal.cot", COMPRESSION_ADOBE_DEFLATE}, {"8bit_rgb.cot", COMPRESSION_ADOBE_DEFLATE},
    {"frmt28.cot", COMPRESSION_ADOBE_DEFLATE}, {"frmt10.cot", COMPRESSION_ADOBE_DEFLATE},
    {"frmt27.cot", COMPRESSION_ADOBE_DEFLATE}, {"frmt29.cot", COMPRESSION_ADOBE_DEFLATE},
    {"uint32.cot", COMPRESSION_ADOBE_DEFLATE},
};

// GoogleTest builds a new Fixture for each TEST_F, so a scratch folder object lives exactly as
// long as one test.
struct Fixture : ::testing::Test {
    ScratchFolder scratch{INGRRLE_TEST_WORK_DIR};
    std::string path(const std::string &name) const { return scratch.path + "/" + name; }
    std::string sample(const std::string &name) const { return std::string(INGRRLE_SAMPLES_DIR) + "/" + name; }
};

// Decodes each sample twice, by default and with None, and compares the two files as libtiff reads
// them, once without a pool and once with one, so that both ways of decoding are held to the same
// samples.
TEST_F(Fixture, UncompressedTiffHoldsTheDefaultOutputsSamples) {
    WorkerPool *pool = processWorkerPool(0);
    for (const SampleCase &c : SAMPLES) {
        // The cast gives both list elements one type; a bare nullptr beside a WorkerPool pointer
        // would leave the list's type undeducible.
        for (WorkerPool *workers : {static_cast<WorkerPool *>(nullptr), pool}) {
            SCOPED_TRACE(std::string(c.file) + (workers != nullptr ? " on workers" : ""));
            // Made anew on every pass: the None set further down would otherwise carry over and
            // the next default output would be uncompressed too.
            ConvertSettings settings;
            const Outcome coded = decodeFile(sample(c.file), path("coded.tif"), settings, workers);
            ASSERT_TRUE(coded.ok) << coded.message;
            settings.compression = OutputCoding::None;
            const Outcome plain = decodeFile(sample(c.file), path("plain.tif"), settings, workers);
            ASSERT_TRUE(plain.ok) << plain.message;
            const std::vector<TiffPage> codedPages = readTiff(path("coded.tif"));
            const std::vector<TiffPage> plainPages = readTiff(path("plain.tif"));
            ASSERT_EQ(codedPages.size(), 1u);
            ASSERT_EQ(plainPages.size(), 1u);
            // Without this check the comparison would prove little, as two uncompressed files
            // would also agree.
            EXPECT_EQ(codedPages[0].compression, c.defaultCompression);
            expectSameImage(plainPages[0], codedPages[0]);
        }
    }
}

// A coding the file's pixels do not take fails that file alone, before its
// output exists.
TEST_F(Fixture, ACodingThePixelsDoNotTakeIsRefused) {
    const struct {
        const char *file;
        OutputCoding coding;
        const char *refusal;
    } cases[] = {
        {"frmt09.cot", OutputCoding::Deflate, "--compression deflate: TIFF codes bitonal images as group4 or none only"},
        {"frmt24.cit", OutputCoding::Deflate, "--compression deflate: TIFF codes bitonal images as group4 or none only"},
        {"frmt02.cot", OutputCoding::Group4,
         "--compression group4: TIFF codes 8-bit grey samples as deflate or none only"},
        {"frmt28.cot", OutputCoding::Group4,
         "--compression group4: TIFF codes 8-bit RGB samples as deflate or none only"},
    };
    // The whole message is compared, not a part of it, so a change of wording in the converter has
    // to be made in the table too.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ConvertSettings settings;
        settings.compression = c.coding;
        const Outcome outcome = decodeFile(sample(c.file), path("refused.tif"), settings);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.refusal);
        // All cases share one output name, so a file left behind by one of them also fails the
        // cases after it.
        EXPECT_NE(access(path("refused.tif").c_str(), F_OK), 0) << "no output";
    }
}

// Mixes a bitonal, a grey, a palette and an RGB sheet, so neighbouring pages differ in their tags
// and a page written with another's settings would show.
TEST_F(Fixture, ASetOfSheetsIsUncompressedOnEveryPage) {
    const std::vector<std::string> files = {"frmt24.cit", "frmt02.cot", "8bit_pal.cot", "frmt28.cot"};
    std::vector<std::string> ins;
    for (const std::string &file : files) ins.push_back(sample(file));
    ConvertSettings settings;
    std::vector<PageSize> pages;
    size_t failed = 0;
    Outcome outcome = decodeSet(ins, path("coded.tif"), &TIFF_FORMAT, settings, processWorkerPool(0), &failed, &pages);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    settings.compression = OutputCoding::None;
    outcome = decodeSet(ins, path("plain.tif"), &TIFF_FORMAT, settings, processWorkerPool(0), &failed, &pages);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    const std::vector<TiffPage> coded = readTiff(path("coded.tif")), plain = readTiff(path("plain.tif"));
    // Both counts must equal the number of sheets before the loop uses one index for the names and
    // for both page lists.
    ASSERT_EQ(coded.size(), files.size());
    ASSERT_EQ(plain.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        expectSameImage(plain[i], coded[i]);
    }
}

}  // namespace
