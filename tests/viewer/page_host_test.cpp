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
