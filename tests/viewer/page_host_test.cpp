// The viewer page's host built natively, over its own kernel and the
// platform without threads, as the page runs it: the samples and the tests'
// own strip and tiled files decode to the expected pixels, refusals keep
// the drawing shown before and leave the host ready for the next file, and
// frames of every view (any scale, any place, sheets of odd sizes) are
// drawn without reaching outside the bitmap, showing the right colours
// wherever a frame pixel lies wholly on black, on white or off the sheet.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bridge/tiles.h"
#include "tests/support/random_rows.h"
#include "tests/support/tiled_writer.h"
#include "viewer/page_host.h"

namespace {

// The page's file: the one the test opened (the import carries no context).
const std::vector<uint8_t> *openedFile = nullptr;

std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int32_t openBytes(PageHost *host, const std::vector<uint8_t> &bytes) {
    openedFile = &bytes;
    const int32_t result = pageOpen(host, static_cast<uint32_t>(bytes.size()));
    openedFile = nullptr;
    return result;
}

struct Pbm {
    int32_t width = 0, height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;
};

Pbm readPbm(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Pbm pbm;
    in >> magic >> pbm.width >> pbm.height;
    in.get();
    pbm.stride = (static_cast<size_t>(pbm.width) + 7) / 8;
    pbm.bits.resize(pbm.stride * static_cast<size_t>(pbm.height));
    in.read(reinterpret_cast<char *>(pbm.bits.data()), static_cast<std::streamsize>(pbm.bits.size()));
    return pbm;
}

bool black(const Pbm &image, int64_t x, int64_t y) {
    return (image.bits[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
}

// A type-9 file of the image, no line headers: the runs of each row,
// background first, none longer than a run can be.
std::vector<uint8_t> typeNineFile(const Pbm &image) {
    TileDirectory directory;
    memset(&directory, 0, sizeof directory);
    directory.orientation = 4;
    const TileRect whole = {0, 0, image.width, image.height};
    std::vector<uint8_t> file(TILE_VIEW_HEADER_SIZE);
    tileViewHeader(&directory, &whole, file.data());
    auto put = [&file](uint32_t run) {
        file.push_back(static_cast<uint8_t>(run));
        file.push_back(static_cast<uint8_t>(run >> 8));
    };
    for (int32_t y = 0; y < image.height; ++y) {
        bool colour = false;
        int64_t x = 0;
        while (x < image.width) {
            int64_t end = x;
            while (end < image.width && black(image, end, y) == colour) ++end;
            for (int64_t left = end - x;; left -= 65535) {
                put(static_cast<uint32_t>(left > 65535 ? 65535 : left));
                if (left <= 65535) break;
                put(0);  // the other colour, for nothing
            }
            x = end;
            colour = !colour;
        }
        if (!colour) put(0);  // lines end on background: an odd number of runs
    }
    return file;
}

// Left part black, right part white; a single black pixel at a corner.
Pbm halves(int32_t width, int32_t height, int32_t blackUntil) {
    Pbm image;
    image.width = width;
    image.height = height;
    image.stride = (static_cast<size_t>(width) + 7) / 8;
    image.bits.assign(image.stride * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < blackUntil; ++x)
            image.bits[y * image.stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return image;
}

class PageHostTest : public ::testing::Test {
protected:
    void SetUp() override { host = pageCreate(); }
    void TearDown() override { pageDestroy(host); }
    PageHost *host = nullptr;
};

std::string sample(const char *name) {
    return std::string(INGRRLE_SAMPLES_DIR) + "/" + name;
}

TEST_F(PageHostTest, SamplesDecodeToTheExpectedPixels) {
    const Pbm expected = readPbm(sample("frmt09.expected.pbm"));
    if (expected.width == 0) GTEST_SKIP() << "the sample files are not in " << INGRRLE_SAMPLES_DIR;
    struct Case {
        const char *name;
        int32_t tileSize;
        int32_t lineHeaders;
    };
    for (const Case &c : {Case{"frmt09.cot", 0, 1}, Case{"frmt09t.cot", 128, 0}}) {
        const std::vector<uint8_t> file = readBytes(sample(c.name));
        ASSERT_EQ(openBytes(host, file), IHL_OK) << c.name << ": " << pageMessage(host);
        ASSERT_EQ(pageWidth(host), expected.width) << c.name;
        ASSERT_EQ(pageHeight(host), expected.height) << c.name;
        EXPECT_EQ(memcmp(pageImage(host), expected.bits.data(), expected.bits.size()), 0) << c.name;
        EXPECT_EQ(pageTileSize(host), c.tileSize) << c.name;
        EXPECT_EQ(pageLineHeaders(host), c.lineHeaders) << c.name;
    }
}

TEST_F(PageHostTest, WrittenImagesOfOddSizesDecodeExactly) {
    for (const int32_t width : {1, 7, 8, 9, 63, 64, 65, 65535, 65536, 140001}) {
        const Pbm image = halves(width, 3, width / 3);
        const std::vector<uint8_t> file = typeNineFile(image);
        ASSERT_EQ(openBytes(host, file), IHL_OK) << width << ": " << pageMessage(host);
        EXPECT_EQ(memcmp(pageImage(host), image.bits.data(), image.bits.size()), 0) << width;
    }
}

// A refused file leaves the drawing shown before as it was, with its
// facts, until another file opens.
void expectShown(PageHost *host, const Pbm &image, const char *when) {
    ASSERT_NE(pageImage(host), nullptr) << when;
    EXPECT_EQ(pageWidth(host), image.width) << when;
    EXPECT_EQ(pageHeight(host), image.height) << when;
    EXPECT_EQ(memcmp(pageImage(host), image.bits.data(), image.bits.size()), 0) << when;
    ASSERT_NE(pageFrame(host, 4, 4), nullptr) << when;
    EXPECT_EQ(pageDraw(host, 0, 0, 1, 0), 1) << when;
    EXPECT_EQ(host->frame[0], PAGE_BLACK) << when;
}

TEST_F(PageHostTest, RefusedFileKeepsTheDrawingShownAndTheNextOpens) {
    const Pbm image = halves(100, 50, 30);
    const std::vector<uint8_t> good = typeNineFile(image);
    EXPECT_EQ(openBytes(host, std::vector<uint8_t>()), IHL_UNSUPPORTED);
    EXPECT_STREQ(pageMessage(host), "is empty");
    EXPECT_EQ(pageImage(host), nullptr);  // nothing was shown before
    EXPECT_EQ(pageDraw(host, 0, 0, 1, 0), 0);
    ASSERT_EQ(openBytes(host, good), IHL_OK);
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 40));
    EXPECT_EQ(openBytes(host, cut), FLT_BAD_FORMAT);
    EXPECT_STREQ(pageMessage(host), "run data is damaged or the file ends before the last row");
    expectShown(host, image, "after a damaged file");
    const std::vector<uint8_t> empty;
    EXPECT_EQ(openBytes(host, empty), IHL_UNSUPPORTED);
    EXPECT_STREQ(pageMessage(host), "is empty");
    expectShown(host, image, "after an empty file");
    const Pbm other = halves(40, 30, 39);
    ASSERT_EQ(openBytes(host, typeNineFile(other)), IHL_OK);
    EXPECT_STREQ(pageMessage(host), "");
    expectShown(host, other, "after the next file");
}

// Tiled files made by the tests' own writer, with and without line headers,
// tiles left out and stored last first: the rows of tiles decode in order
// on the page's one thread.
TEST_F(PageHostTest, TiledFilesDecodeExactly) {
    struct Case {
        uint32_t width, height, tileSize;
        bool lineHeaders, reverseTiles, blankNotStored;
    };
    for (const Case &c : {Case{300, 200, 128, false, false, false}, Case{129, 513, 64, true, false, true},
                          Case{1000, 70, 256, false, true, true}}) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < c.height; ++y)
            rows.push_back(y % 90 < 40 ? Bytes((c.width + 7) / 8, 0) : randomRow(c.width, y, 30));
        TiledLayout layout;
        layout.tileSize = c.tileSize;
        layout.lineHeaders = c.lineHeaders;
        layout.reverseTiles = c.reverseTiles;
        layout.blankNotStored = c.blankNotStored;
        const TiledFile tiled = writeTiledFile(rows, c.width, layout);
        ASSERT_EQ(openBytes(host, tiled.bytes), IHL_OK) << c.width << ": " << pageMessage(host);
        EXPECT_EQ(pageTileSize(host), static_cast<int32_t>(c.tileSize));
        EXPECT_EQ(pageTilesAcross(host), static_cast<int32_t>(tiled.tilesAcross));
        EXPECT_EQ(pageTilesDown(host), static_cast<int32_t>(tiled.tilesDown));
        const size_t stride = (c.width + 7) / 8;
        int32_t wrongRows = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            wrongRows += memcmp(pageImage(host) + y * stride, rows[y].data(), stride) != 0;
        EXPECT_EQ(wrongRows, 0) << c.width << " x " << c.height;
    }
}

int32_t copyRowOfEight(void *user, int32_t index, const uint8_t *row) {
    memcpy(static_cast<uint8_t *>(user) + static_cast<size_t>(index) * 8, row, 8);
    return 1;
}

// Built without threads, the layer never starts one: the whole image is
// read on the caller's thread (what the page does), and a reader that
// pulls rows one call at a time from a strip file, which needs a thread of
// its own, is refused as such rather than left waiting.
TEST(PageWithoutThreads, WholeImagesAreReadAndPullingStripRowsIsRefused) {
    const Pbm image = halves(64, 9, 20);  // rows of 8 bytes
    const std::vector<uint8_t> file = typeNineFile(image);
    struct Position {
        const std::vector<uint8_t> *bytes;
        int64_t at;
    } position = {&file, 0};
    IhlStream stream;
    memset(&stream, 0, sizeof stream);
    stream.user = &position;
    stream.read = [](void *user, void *buffer, int64_t count) -> int64_t {
        Position *p = static_cast<Position *>(user);
        const int64_t left = static_cast<int64_t>(p->bytes->size()) - p->at;
        const int64_t n = count < left ? count : left;
        memcpy(buffer, p->bytes->data() + p->at, static_cast<size_t>(n));
        p->at += n;
        return n;
    };
    stream.seek = [](void *user, int64_t offset) -> int32_t {
        static_cast<Position *>(user)->at = offset;
        return 0;
    };
    stream.size = [](void *user) -> int64_t {
        return static_cast<int64_t>(static_cast<Position *>(user)->bytes->size());
    };
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
    std::vector<uint8_t> rows(image.bits.size());
    EXPECT_EQ(ihlReadRows(reader, rows.data(), 1, image.stride, &error), IHL_SYSTEM_ERROR);
    EXPECT_STREQ(error.message, "cannot start the reading thread");
    ASSERT_EQ(ihlReadAll(reader, copyRowOfEight, rows.data(), &error), IHL_OK) << error.message;
    EXPECT_EQ(rows, image.bits);
    ihlClose(reader);
}

TEST_F(PageHostTest, SheetsPastWhatThePageHoldsAreRefusedBeforeAnyIsTaken) {
    Pbm image = halves(8, 2, 1);
    std::vector<uint8_t> file = typeNineFile(image);
    // 2^31 pixels wide (less the 8 a row may be padded by) and as many rows
    // as the runs can pass for: 256 MiB a row.
    const uint32_t width = 0x7FFFFFF0u;
    memcpy(file.data() + 184, &width, 4);
    file.resize(TILE_VIEW_HEADER_SIZE + 2 * (2 + 4 * 32768) * 8);
    const uint32_t rows = 8;
    memcpy(file.data() + 188, &rows, 4);
    EXPECT_EQ(openBytes(host, file), FLT_NO_MEMORY);
    EXPECT_NE(strstr(pageMessage(host), "more than the 1073741824 the page holds"), nullptr) << pageMessage(host);
    EXPECT_EQ(pageImage(host), nullptr);
}

// Where a frame pixel's square of the sheet lies, with a margin of one
// frame pixel either way (the reduced levels place their cells to the
// nearest frame pixel): wholly off the sheet, wholly on the black part,
// wholly on the white part, or undecided.
enum Place { OFF, ON_BLACK, ON_WHITE, UNDECIDED };

Place placeOf(double left, double top, double r, const Pbm &image, int32_t blackUntil) {
    const double l = left - r, t = top - r, rr = left + 2 * r, b = top + 2 * r;
    if (rr <= 0 || b <= 0 || l >= image.width || t >= image.height) return OFF;
    if (l < 0 || t < 0 || rr > image.width || b > image.height) return UNDECIDED;
    if (rr <= blackUntil) return ON_BLACK;
    if (l >= blackUntil) return ON_WHITE;
    return UNDECIDED;
}

TEST_F(PageHostTest, EveryViewDrawsTheRightColoursWhereTheyAreCertain) {
    std::mt19937 random(20261225);
    for (const int32_t width : {1, 13, 3000, 70001}) {
        const int32_t height = width == 70001 ? 40 : width / 2 + 1, blackUntil = width / 3;
        const Pbm image = halves(width, height, blackUntil);
        const std::vector<uint8_t> file = typeNineFile(image);
        ASSERT_EQ(openBytes(host, file), IHL_OK) << pageMessage(host);
        for (int32_t trial = 0; trial < 60; ++trial) {
            const int32_t frameWidth = 1 + static_cast<int32_t>(random() % 300),
                          frameHeight = 1 + static_cast<int32_t>(random() % 200);
            ASSERT_NE(pageFrame(host, frameWidth, frameHeight), nullptr);
            const double scale = exp(std::uniform_real_distribution<double>(log(1.0 / 400), log(64.0))(random));
            const double r = 1 / scale;
            const double originX = std::uniform_real_distribution<double>(-frameWidth * r, width + 1.0)(random);
            const double originY = std::uniform_real_distribution<double>(-frameHeight * r, height + 1.0)(random);
            const int32_t invert = trial % 5 == 0;
            ASSERT_EQ(pageDraw(host, originX, originY, scale, invert), 1);
            const uint32_t *frame = host->frame;
            int32_t wrong = 0;
            for (int32_t j = 0; j < frameHeight; ++j) {
                for (int32_t i = 0; i < frameWidth; ++i) {
                    const uint32_t shown = frame[static_cast<size_t>(j) * frameWidth + i];
                    const Place place = placeOf(originX + i * r, originY + j * r, r, image, blackUntil);
                    const uint32_t ink = invert ? PAGE_WHITE : PAGE_BLACK, paper = invert ? PAGE_BLACK : PAGE_WHITE;
                    if ((place == OFF && shown != PAGE_BACKDROP) || (place == ON_BLACK && shown != ink) ||
                        (place == ON_WHITE && shown != paper)) {
                        ++wrong;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "sheet " << width << " x " << height << ", frame " << frameWidth << " x "
                                << frameHeight << " at (" << originX << ", " << originY << "), scale " << scale;
        }
    }
}

TEST_F(PageHostTest, FarAwayAndExtremeViewsDrawBackdrop) {
    const std::vector<uint8_t> file = typeNineFile(halves(50, 20, 10));
    ASSERT_EQ(openBytes(host, file), IHL_OK);
    ASSERT_NE(pageFrame(host, 16, 9), nullptr);
    for (const double origin : {-1e300, -1e12, 1e12, 1e300}) {
        for (const double scale : {1.0 / 1000, 1.0, 1e6}) {
            ASSERT_EQ(pageDraw(host, origin, -origin, scale, 0), 1);
            for (int32_t k = 0; k < 16 * 9; ++k) EXPECT_EQ(host->frame[k], PAGE_BACKDROP) << origin << " " << scale;
        }
    }
    // A frame pixel that covers the whole sheet, and one far inside a pixel.
    EXPECT_EQ(pageDraw(host, -1e300, 0, 1e-300, 0), 1);
    EXPECT_EQ(pageDraw(host, 3.5, 2.5, 1e300, 0), 1);
    EXPECT_EQ(host->frame[0], PAGE_BLACK);
    EXPECT_EQ(pageDraw(host, 0, 0, 0, 0), 0);
    EXPECT_EQ(pageDraw(host, 0, 0, -1, 0), 0);
    EXPECT_EQ(pageDraw(host, 0, 0, NAN, 0), 0);
}

}  // namespace

extern "C" void pageReadFile(uint32_t offset, uint8_t *out, uint32_t count) {
    memcpy(out, openedFile->data() + offset, count);
}
