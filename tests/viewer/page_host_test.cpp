// The viewer page's host built natively, over its own kernel and the
// platform without threads, as the page runs it: the samples and the tests'
// own strip and tiled files decode to the expected pixels, refusals keep
// the drawing shown before and leave the host ready for the next file, and
// frames of every view (any scale, any place, sheets of odd sizes) are
// drawn without reaching outside the bitmap, showing the right colours
// wherever a frame pixel lies wholly on black, on white or off the sheet.
#include <gtest/gtest.h>

#include <malloc.h>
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

// --- what a file costs the page ----------------------------------------------

// The heap in use, where the C library tells it (glibc's mallinfo2; a
// sanitizer's allocator keeps its own books): -1 elsewhere.
int64_t heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

bool heapIsMeasured() {
    const int64_t before = heapInUse();
    void *volatile block = malloc(1 << 20);
    const int64_t during = heapInUse();
    free(block);
    return before >= 0 && during - before >= (1 << 20);
}

// The most the heap held above `base` while the page read its file (the
// reader's buffers are live then) and once the drawing was made.
int64_t heapBase = 0, heapPeak = 0;
void sampleHeap() {
    const int64_t now = heapInUse() - heapBase;
    if (now > heapPeak) heapPeak = now;
}

int32_t openMeasured(PageHost *host, const std::vector<uint8_t> &bytes) {
    heapBase = heapInUse();
    heapPeak = 0;
    const int32_t result = openBytes(host, bytes);
    sampleHeap();
    return result;
}

// A strip file of the given rows, sound, claiming `width` x `rows` with as
// many bytes as a blank sheet of that size needs (the tests' generator of
// wide-row files), without holding any of its pixels.
std::vector<uint8_t> blankStrips(uint32_t width, uint32_t rows) {
    return writeBlankStripFile(width, rows);
}

uint64_t needAlone(const PageHost *host) {
    return host->need.bitmap + host->need.views + host->need.reading + host->need.frame;
}

// Sheets past what the page spends (a four-row sheet of 2^31 - 8 pixels, a
// gigabyte of bitmap; more rows than that) are refused from their header,
// before the layer's reader takes rows for them, with what they would need
// and the limit; the drawing shown stays.
TEST_F(PageHostTest, SheetsPastWhatThePageSpendsAreRefusedBeforeAnyIsTaken) {
    const Pbm shown = halves(40, 30, 11);
    ASSERT_EQ(openBytes(host, typeNineFile(shown)), IHL_OK);
    const bool measured = heapIsMeasured();
    struct Case {
        uint32_t width, rows;
        const char *needs;
    };
    for (const Case &c : {Case{0x7FFFFFF8u, 4, "a sheet of 2147483640 x 4 pixels needs 2308308989 bytes (1073741824 for "
                                                "the bitmap, 357564416 for its reduced views, 809500669 to read it, "
                                                "67502080 for the frame), more than the 1610612736 the page spends"},
                          Case{0x7FFFFFF0u, 8, "a sheet of 2147483632 x 8 pixels needs "},
                          Case{1u << 20, 20000, "a sheet of 1048576 x 20000 pixels needs "}}) {
        const std::vector<uint8_t> file = blankStrips(c.width, c.rows);
        EXPECT_EQ(openMeasured(host, file), FLT_NO_MEMORY) << c.width << " x " << c.rows;
        const std::string message = pageMessage(host);
        EXPECT_EQ(message.rfind(c.needs, 0), 0u) << message;
        EXPECT_NE(message.find("more than the 1610612736 the page spends"), std::string::npos) << message;
        EXPECT_GT(pageNeed(host), static_cast<double>(PAGE_SPEND_LIMIT)) << message;
        if (measured) {
            EXPECT_LT(heapPeak, 1 << 20) << c.width << " x " << c.rows << ": taken before the refusal";
        }
        expectShown(host, shown, message.c_str());
    }
    if (!measured) GTEST_SKIP() << "the heap in use cannot be measured here: refusals checked, not what they took";
}

// Sheets of extreme shapes (one row, four rows, one column, a few pixels)
// and ordinary ones: the reduced views cost at most half the bitmap (a
// third on a sheet of whole cells; a view needs no more, whatever the
// shape: cells of 8 x 8 made a one-row sheet's cost 4 times its bitmap's),
// and what the page took while
// it read the file and made the drawing is within what it judged it would
// need (the frame aside: none is made here).
TEST_F(PageHostTest, EveryShapeCostsWhatItsViewsNeedAndNoMoreThanJudged) {
    const bool measured = heapIsMeasured();
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"one row of 2^27 - 8", blankStrips((1u << 27) - 8, 1)});
    cases.push_back({"four rows of 2^25", blankStrips(1u << 25, 4)});
    cases.push_back({"seven rows of 2^21", blankStrips(1u << 21, 7)});
    cases.push_back({"one column of 2^20", typeNineFile(halves(1, 1 << 20, 1))});
    cases.push_back({"three columns of 2^18", typeNineFile(halves(3, 1 << 18, 1))});
    cases.push_back({"7 x 3", typeNineFile(halves(7, 3, 2))});
    cases.push_back({"3000 x 2000", typeNineFile(halves(3000, 2000, 1000))});
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < 700; ++y) rows.push_back(randomRow(5000, y, 30));
    TiledLayout layout;
    layout.tileSize = 256;
    const TiledFile tiled = writeTiledFile(rows, 5000, layout);
    cases.push_back({"5000 x 700 in tiles of 256", tiled.bytes});
    for (const Case &c : cases) {
        ASSERT_EQ(openMeasured(host, c.file), IHL_OK) << c.name << ": " << pageMessage(host);
        const uint64_t bitmap = host->need.bitmap;
        EXPECT_LE(host->need.views, bitmap / 2 + 2 * REDUCED_LEVELS * sizeof(uint16_t))
            << c.name << ": views of " << host->need.views << " bytes for a bitmap of " << bitmap;
        EXPECT_EQ(host->shown.bytes, bitmap + host->need.views) << c.name;
        EXPECT_LE(pageNeed(host), static_cast<double>(PAGE_SPEND_LIMIT)) << c.name;
        if (measured) {
            // The drawing shown before is freed once the new one is made.
            const int64_t judged = static_cast<int64_t>(needAlone(host) - host->need.frame + host->need.kept);
            EXPECT_LE(heapPeak, judged) << c.name << ": took " << heapPeak << " bytes, judged " << judged;
        }
    }
    if (!measured) GTEST_SKIP() << "the heap in use cannot be measured here: the views' cost checked, not the peak";
}

// The drawing shown is held while the next file opens when both fit the
// page's limit, else let go first: a refused file then leaves none.
TEST_F(PageHostTest, TheDrawingShownIsKeptWhileTheNextOpensOnlyWhenBothFit) {
    const Pbm first = halves(3000, 2000, 700), second = halves(2000, 3000, 1500);
    const std::vector<uint8_t> firstFile = typeNineFile(first), secondFile = typeNineFile(second);
    std::vector<uint8_t> damaged(secondFile.begin(), secondFile.end() - 40);
    PageHost *probe = pageCreate();
    ASSERT_EQ(openBytes(probe, secondFile), IHL_OK);
    const uint64_t secondAlone = needAlone(probe);
    pageDestroy(probe);
    ASSERT_EQ(openBytes(host, firstFile), IHL_OK);
    const uint64_t firstBytes = host->shown.bytes;
    struct Case {
        uint64_t limit;
        bool kept;
    };
    for (const Case &c : {Case{secondAlone + firstBytes, true}, Case{secondAlone + firstBytes - 1, false}}) {
        host->spendLimit = PAGE_SPEND_LIMIT;
        ASSERT_EQ(openBytes(host, firstFile), IHL_OK);
        host->spendLimit = c.limit;
        EXPECT_EQ(openBytes(host, damaged), FLT_BAD_FORMAT) << c.limit;
        EXPECT_EQ(pageNeed(host), static_cast<double>(secondAlone + (c.kept ? firstBytes : 0))) << c.limit;
        if (c.kept) {
            expectShown(host, first, "a damaged file that fits beside it");
        } else {
            EXPECT_EQ(pageImage(host), nullptr) << "let go for a file that does not fit beside it";
        }
        host->spendLimit = PAGE_SPEND_LIMIT;
        ASSERT_EQ(openBytes(host, firstFile), IHL_OK);
        host->spendLimit = c.limit;
        ASSERT_EQ(openBytes(host, secondFile), IHL_OK) << c.limit << ": " << pageMessage(host);
        expectShown(host, second, "the next file");
    }
    host->spendLimit = secondAlone / 2;
    EXPECT_EQ(openBytes(host, firstFile), FLT_NO_MEMORY);
    expectShown(host, second, "a file past the limit alone");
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
    sampleHeap();
    memcpy(out, openedFile->data() + offset, count);
}

// ---- pictures: grey, palette, colour and grids -------------------------------

namespace {

// An uncompressed file of data type `dataType`: a two-block header, an
// IGDS colour table where `colours` holds one (red, green, blue bytes),
// then the stored samples.
std::vector<uint8_t> sampleFile(int32_t dataType, int32_t width, int32_t height, const std::vector<uint8_t> &data,
                                const std::vector<uint8_t> &colours = {}) {
    constexpr size_t HEADER_BYTES = 1024;
    std::vector<uint8_t> file(HEADER_BYTES + data.size(), 0);
    auto put16 = [&file](size_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&put16](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 0x0908);
    put16(2, static_cast<uint32_t>(HEADER_BYTES / 2 - 2));
    put16(4, static_cast<uint32_t>(dataType));
    put32(184, static_cast<uint32_t>(width));
    put32(188, static_cast<uint32_t>(height));
    file[194] = 4;
    file[511] = 3;
    if (!colours.empty()) {
        put16(532, 1);  // IGDS: 8-bit red, green, blue from byte 768
        put32(536, static_cast<uint32_t>(colours.size() / 3));
        memcpy(file.data() + 768, colours.data(), colours.size());
    }
    std::copy(data.begin(), data.end(), file.begin() + HEADER_BYTES);
    return file;
}

uint32_t rgbaOf(uint32_t red, uint32_t green, uint32_t blue) {
    return 0xFF000000u | (blue << 16) | (green << 8) | red;
}

// A picture as the test expects it shown at 1:1, and the text of each
// pixel's value(s).
struct Expected {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> colours;
    std::vector<std::string> values;
};

struct PictureCase {
    const char *name;
    int32_t dataType;
    int32_t width, height;
};

// Stored little-endian samples of each pixel, made from its place so that
// neighbours differ; a grid's first value is the type's smallest, its last
// the greatest, so that the stretch spans them.
template <typename T>
std::vector<uint8_t> gridData(int32_t width, int32_t height, T low, T high, double step) {
    std::vector<uint8_t> data;
    const int32_t count = width * height;
    for (int32_t i = 0; i < count; ++i) {
        T v = i == 0 ? low : i == count - 1 ? high : static_cast<T>((i * 7919 % 251) * step);
        uint8_t bytes[sizeof(T)];
        memcpy(bytes, &v, sizeof v);  // the tests run on little-endian machines, as the page does
        data.insert(data.end(), bytes, bytes + sizeof v);
    }
    return data;
}

template <typename T>
Expected expectGrid(int32_t width, int32_t height, const std::vector<uint8_t> &data, const char *format) {
    Expected e;
    e.width = width;
    e.height = height;
    std::vector<double> values;
    for (size_t i = 0; i + sizeof(T) <= data.size(); i += sizeof(T)) {
        T v;
        memcpy(&v, data.data() + i, sizeof v);
        values.push_back(static_cast<double>(v));
    }
    double low = 0, high = 0;
    bool any = false;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (!any || v < low) low = v;
        if (!any || v > high) high = v;
        any = true;
    }
    for (double v : values) {
        const int32_t level = std::isfinite(v) ? static_cast<int32_t>((v - low) / (high - low) * 255 + 0.5) : 0;
        e.colours.push_back(rgbaOf(level, level, level));
        char text[64];
        snprintf(text, sizeof text, format, v);
        e.values.push_back(text);
    }
    return e;
}

// The mean of each 2 x 2 block of a level's colours, channel by channel,
// rounded, over the pixels a block holds at the edges.
Expected halve(const Expected &level) {
    Expected half;
    half.width = (level.width + 1) / 2;
    half.height = (level.height + 1) / 2;
    for (int32_t y = 0; y < half.height; ++y) {
        for (int32_t x = 0; x < half.width; ++x) {
            uint32_t sums[4] = {0, 0, 0, 0}, count = 0;
            for (int32_t dy = 0; dy < 2 && 2 * y + dy < level.height; ++dy) {
                for (int32_t dx = 0; dx < 2 && 2 * x + dx < level.width; ++dx, ++count) {
                    const uint32_t c = level.colours[static_cast<size_t>(2 * y + dy) * level.width + 2 * x + dx];
                    for (int k = 0; k < 4; ++k) sums[k] += (c >> (8 * k)) & 0xFF;
                }
            }
            uint32_t mean = 0;
            for (int k = 0; k < 4; ++k) mean |= ((sums[k] + count / 2) / count) << (8 * k);
            half.colours.push_back(mean);
        }
    }
    return half;
}

// Draws a frame of the whole sheet at 1 / 2^halvings and compares it with
// the expected level, pixel by pixel (the last, cut short by the sheet's
// edge, shown whole), with one frame column and row of backdrop past it.
void expectFrame(PageHost *host, const Expected &level, int32_t halvings, const char *name) {
    const int32_t width = level.width + 1, height = level.height + 1;
    uint32_t *frame = pageFrame(host, width, height);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(pageDraw(host, 0, 0, 1.0 / (1 << halvings), 0), 1);
    int32_t wrong = 0;
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            const bool onSheet = i < level.width && j < level.height;
            const uint32_t expected = onSheet ? level.colours[static_cast<size_t>(j) * level.width + i] : PAGE_BACKDROP;
            if (frame[static_cast<size_t>(j) * width + i] != expected && wrong++ < 5) {
                ADD_FAILURE() << name << " at 1/" << (1 << halvings) << ": frame pixel " << i << ", " << j << " is "
                              << std::hex << frame[static_cast<size_t>(j) * width + i] << ", not " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << name << " at 1/" << (1 << halvings);
}

void expectPicture(PageHost *host, const std::vector<uint8_t> &file, int32_t dataType, const Expected &expected,
                   const char *name) {
    ASSERT_EQ(openBytes(host, file), IHL_OK) << name << ": " << pageMessage(host);
    EXPECT_EQ(pageBitonal(host), 0) << name;
    EXPECT_EQ(pageDataType(host), dataType) << name;
    EXPECT_STRNE(pageTypeName(host), "") << name;
    EXPECT_EQ(host->shown.bytes, host->need.bitmap + host->need.views) << name;
    EXPECT_EQ(host->need.bitmap, static_cast<uint64_t>(host->shown.info.rowBytes) * expected.height + 4) << name;
    int32_t wrongValues = 0;
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            const std::string &want = expected.values[static_cast<size_t>(y) * expected.width + x];
            const std::string got = pageValueAt(host, x, y);
            if (got != want && wrongValues++ < 5) ADD_FAILURE() << name << " at " << x << ", " << y << ": " << got << ", not " << want;
        }
        const uint32_t *row = pagePictureRow(host, y);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(memcmp(row, expected.colours.data() + static_cast<size_t>(y) * expected.width,
                         sizeof(uint32_t) * static_cast<size_t>(expected.width)),
                  0)
            << name << ": row " << y;
    }
    EXPECT_EQ(wrongValues, 0) << name;
    for (const auto &off : {std::pair<int32_t, int32_t>{-1, 0}, {0, -1}, {expected.width, 0}, {0, expected.height}})
        EXPECT_STREQ(pageValueAt(host, off.first, off.second), "") << name;
    EXPECT_EQ(pagePictureRow(host, expected.height), nullptr) << name;
    Expected level = expected;
    for (int32_t halvings = 0; halvings <= 3; ++halvings) {
        if (halvings > 0) level = halve(level);
        expectFrame(host, level, halvings, name);
    }
}

}  // namespace

// Grey, palette and colour of 8 bits are shown as they are stored, grids
// of every other sample type stretched from their least value (black) to
// their greatest (white), NaN black and left out of the range; the values
// under the pointer are the stored ones; zoomed out, each frame pixel is
// the mean of the pixels it covers.
TEST_F(PageHostTest, PicturesShowTheirSamplesAndTheirValues) {
    const int32_t width = 13, height = 7;  // odd both ways: halvings with edges
    std::vector<uint8_t> grey, rgb;
    Expected greyShown, rgbShown, paletteShown;
    for (auto *e : {&greyShown, &rgbShown, &paletteShown}) e->width = width, e->height = height;
    const std::vector<uint8_t> colours = {10, 20, 30, 200, 100, 0, 0, 0, 255};
    for (int32_t i = 0; i < width * height; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 37);
        grey.push_back(v);
        greyShown.colours.push_back(rgbaOf(v, v, v));
        greyShown.values.push_back(std::to_string(v));
        const uint8_t r = static_cast<uint8_t>(i * 3), g = static_cast<uint8_t>(255 - i), b = static_cast<uint8_t>(i * 11);
        rgb.insert(rgb.end(), {r, g, b});
        rgbShown.colours.push_back(rgbaOf(r, g, b));
        rgbShown.values.push_back("red " + std::to_string(r) + ", green " + std::to_string(g) + ", blue " + std::to_string(b));
    }
    std::vector<uint8_t> indices;
    for (int32_t i = 0; i < width * height; ++i) {
        const uint8_t index = static_cast<uint8_t>(i % 4);  // 3 is past the table: black
        indices.push_back(index);
        const uint32_t c = index < 3 ? rgbaOf(colours[3 * index], colours[3 * index + 1], colours[3 * index + 2]) : rgbaOf(0, 0, 0);
        paletteShown.colours.push_back(c);
        paletteShown.values.push_back("index " + std::to_string(index) + ": red " + std::to_string(c & 0xFF) + ", green " +
                                      std::to_string((c >> 8) & 0xFF) + ", blue " + std::to_string((c >> 16) & 0xFF));
    }
    expectPicture(host, sampleFile(2, width, height, grey), 2, greyShown, "8-bit grey");
    expectPicture(host, sampleFile(28, width, height, rgb), 28, rgbShown, "24-bit colour");
    expectPicture(host, sampleFile(2, width, height, indices, colours), 2, paletteShown, "palette");

    const std::vector<uint8_t> shorts = gridData<int16_t>(width, height, -32768, 32767, 100);
    expectPicture(host, sampleFile(3, width, height, shorts), 3, expectGrid<int16_t>(width, height, shorts, "%.0f"),
                  "16-bit grid");
    const std::vector<uint8_t> ints = gridData<int32_t>(width, height, INT32_MIN, INT32_MAX, 1e6);
    expectPicture(host, sampleFile(4, width, height, ints), 4, expectGrid<int32_t>(width, height, ints, "%.0f"),
                  "32-bit grid");
    std::vector<uint8_t> floats = gridData<float>(width, height, -1.5e3f, 2.25e3f, 0.1);
    const float notANumber = NAN;
    memcpy(floats.data() + 4 * 5, &notANumber, 4);
    expectPicture(host, sampleFile(5, width, height, floats), 5, expectGrid<float>(width, height, floats, "%.9g"),
                  "float grid with a NaN");
    const std::vector<uint8_t> doubles = gridData<double>(width, height, -1e-3, 1e300, 1.0 / 3);
    expectPicture(host, sampleFile(6, width, height, doubles), 6, expectGrid<double>(width, height, doubles, "%.17g"),
                  "double grid");
    EXPECT_EQ(pageIsGrid(host), 1);
    EXPECT_EQ(pageLow(host), -1e-3);
    EXPECT_EQ(pageHigh(host), 1e300);
}

// A picture past the page's limit is refused naming its samples, with
// what it needs; the bitonal sample's pixels read as black and white.
TEST_F(PageHostTest, PicturesAreHeldToThePagesLimitAndBitonalValuesNamed) {
    const Pbm shown = halves(40, 30, 11);
    ASSERT_EQ(openBytes(host, typeNineFile(shown)), IHL_OK);
    EXPECT_EQ(pageBitonal(host), 1);
    EXPECT_STREQ(pageValueAt(host, 10, 3), "black");
    EXPECT_STREQ(pageValueAt(host, 11, 3), "white");
    EXPECT_EQ(pagePictureRow(host, 0), nullptr);
    const int32_t width = 300, height = 200;
    const std::vector<uint8_t> file = sampleFile(28, width, height, std::vector<uint8_t>(3 * width * height, 7));
    PageHost *probe = pageCreate();
    ASSERT_EQ(openBytes(probe, file), IHL_OK) << pageMessage(probe);
    const uint64_t alone = needAlone(probe);
    EXPECT_EQ(probe->need.bitmap, 3ull * width * height + 4);
    // The halvings (a third of the pixels, four bytes each, near enough) and a row of colours.
    EXPECT_GE(probe->need.views, 4ull * (width * height / 3 + width));
    EXPECT_LE(probe->need.views, 4ull * (width * height / 3 + width + 2 * (width + height)));
    pageDestroy(probe);
    host->spendLimit = alone - 1;
    EXPECT_EQ(openBytes(host, file), FLT_NO_MEMORY);
    EXPECT_NE(std::string(pageMessage(host)).find("for the samples"), std::string::npos) << pageMessage(host);
    host->spendLimit = alone + host->shown.bytes;
    ASSERT_EQ(openBytes(host, file), IHL_OK) << pageMessage(host);
    EXPECT_STREQ(pageValueAt(host, 299, 199), "red 7, green 7, blue 7");
}

// Pictures in strips and tiles, of one and three samples and of floats, and
// of extreme shapes: what the page took while it read each and made its
// halvings is within what it judged it would need (the frame aside: none
// is made here), what it keeps is the samples and the halvings, and the
// 8-bit ones show their stored colours.
TEST_F(PageHostTest, EveryPictureCostsNoMoreThanJudged) {
    const bool measured = heapIsMeasured();
    auto stored = [](const std::vector<Bytes> &rows) {
        Bytes data;
        for (const Bytes &row : rows) data.insert(data.end(), row.begin(), row.end());
        return data;
    };
    auto samplesOf = [](uint32_t width, uint32_t height, uint32_t pixelBytes) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < height; ++y) {
            Bytes row(static_cast<size_t>(width) * pixelBytes);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 3);
            rows.push_back(row);
        }
        return rows;
    };
    TiledLayout layout;
    layout.tileSize = 256;
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::vector<Bytes> rows;  // 8-bit ones: their samples, to compare the colours shown with
        uint32_t pixelBytes;
    };
    std::vector<Case> cases;
    cases.push_back({"grey strips 3000 x 2000", sampleFile(2, 3000, 2000, stored(samplesOf(3000, 2000, 1))),
                     samplesOf(3000, 2000, 1), 1});
    cases.push_back({"colour strips 1000 x 700", sampleFile(28, 1000, 700, stored(samplesOf(1000, 700, 3))),
                     samplesOf(1000, 700, 3), 3});
    cases.push_back({"float grid of one row of 2^20", sampleFile(5, 1 << 20, 1, stored(samplesOf(1 << 20, 1, 4))), {}, 4});
    cases.push_back({"grey column of 2^18", sampleFile(2, 1, 1 << 18, stored(samplesOf(1, 1 << 18, 1))),
                     samplesOf(1, 1 << 18, 1), 1});
    cases.push_back({"grey tiles of 256, 5000 x 700",
                     writeTiledSamples(samplesOf(5000, 700, 1), 5000, 1, 2, layout, stored).bytes,
                     samplesOf(5000, 700, 1), 1});
    layout.tileSize = 128;
    cases.push_back({"colour tiles of 128, 1500 x 900",
                     writeTiledSamples(samplesOf(1500, 900, 3), 1500, 3, 28, layout, stored).bytes,
                     samplesOf(1500, 900, 3), 3});
    for (const Case &c : cases) {
        ASSERT_EQ(openMeasured(host, c.file), IHL_OK) << c.name << ": " << pageMessage(host);
        EXPECT_EQ(pageBitonal(host), 0) << c.name;
        EXPECT_EQ(host->shown.bytes, host->need.bitmap + host->need.views) << c.name;
        EXPECT_EQ(host->need.bitmap, static_cast<uint64_t>(host->shown.info.rowBytes) * host->shown.info.height + 4)
            << c.name;
        if (measured) {
            const int64_t judged = static_cast<int64_t>(needAlone(host) - host->need.frame + host->need.kept);
            EXPECT_LE(heapPeak, judged) << c.name << ": took " << heapPeak << " bytes, judged " << judged;
        }
        int32_t wrongRows = 0;
        for (size_t y = 0; y < c.rows.size(); ++y) {
            const uint32_t *shown = pagePictureRow(host, static_cast<int32_t>(y));
            ASSERT_NE(shown, nullptr) << c.name;
            const Bytes &row = c.rows[y];
            for (size_t x = 0; x < row.size() / c.pixelBytes; ++x) {
                const uint8_t *p = row.data() + x * c.pixelBytes;
                const uint32_t want = c.pixelBytes == 1 ? rgbaOf(p[0], p[0], p[0]) : rgbaOf(p[0], p[1], p[2]);
                if (shown[x] != want) {
                    if (wrongRows++ < 3) ADD_FAILURE() << c.name << ": pixel " << x << ", " << y;
                    break;
                }
            }
        }
        EXPECT_EQ(wrongRows, 0) << c.name;
    }
    if (!measured) GTEST_SKIP() << "the heap in use cannot be measured here: what is kept and shown checked, not the peak";
}
