// The host layer as its hosts use it: files and streams in, rows out in
// bands or whole, images written through safe outputs, and every refusal
// with the words a person reads.
#include <set>
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "standin_kernel/standin_kernel.h"
#include "tests/support/host_answers.h"
#include "tests/support/random_rows.h"

namespace {

namespace fs = std::filesystem;

// One folder per run under the build tree, removed when the run ends,
// also when a test fails.
fs::path scratch;

// GoogleTest calls SetUp once before the first test and TearDown once after the last, so the path
// in scratch is empty until the run starts. Nothing that executes during static initialisation may
// use it. AddGlobalTestEnvironment takes ownership of the object, which is why no code here
// deletes it.
class ScratchFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps runs that share a work directory apart. Ids are reused, so a folder
        // of the same name may survive from a run that was killed before TearDown, and it is
        // cleared before being created again.
        scratch = fs::path(INGRRLE_TEST_WORK_DIR) / ("run-" + std::to_string(getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }
};
::testing::Environment *const scratchFolder = ::testing::AddGlobalTestEnvironment(new ScratchFolder);

// Hands back an empty folder below scratch, deleting whatever a previous call with the same name
// left there. Several tests rely on that by asking for the same name on every turn of a loop, and
// count the folder's entries afterwards.
fs::path freshFolder(const std::string &name) {
    const fs::path folder = scratch / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A file that cannot be opened yields an empty result and no error, so a missing output shows up
// as a mismatch in the caller's comparison.
Bytes readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is truncated and rewritten in place, so it keeps the permissions it had. The
// stream's destructor flushes and closes it, which means the bytes are on hand for the module as
// soon as this returns.
void writeBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Directory iteration has no defined order, so the names are sorted before tests compare them with
// a literal list. Names that start with a dot are included, so a leftover temporary file is
// noticed whatever it is called. Subfolders are listed by name but not entered.
std::vector<std::string> folderEntries(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ledger counts over the whole process, so only the difference between two calls means
// something. Take the first value right before the work under test, and the second once its
// readers are closed and its threads joined.
int64_t liveBlocks() {
    StandinLedger ledger;
    standinAllocationLedger(&ledger);
    return ledger.liveBlocks;
}

// An image as rows of (width + 7) / 8 bytes.
struct Image {
    int32_t width = 0, height = 0;
    std::vector<Bytes> rows;
};

// Row y is drawn from seed + y, so the same arguments give the same image again, and two images
// have no row seed in common when their seeds lie further apart than their heights. The threads
// test spaces its seeds by 1000 for that reason.
Image randomImage(int32_t width, int32_t height, uint32_t seed, int density) {
    Image image;
    image.width = width;
    image.height = height;
    for (int32_t y = 0; y < height; ++y) image.rows.push_back(randomRow(static_cast<uint32_t>(width), seed + y, density));
    return image;
}

// The white image is simply what randomRow gives for density 0. The black one overwrites those
// rows, which already have the right length.
Image uniformImage(int32_t width, int32_t height, bool black) {
    Image image = randomImage(width, height, 1, 0);
    if (black) {
        for (Bytes &row : image.rows) {
            std::fill(row.begin(), row.end(), 0xff);
            // Whole bytes are compared later, so the padding bits after the last pixel must be 0
            // here too. For width 100, 100 % 8 is 4 and 0xff << 4 cut to a byte is 0xf0: four
            // black pixels, four clear bits. Width 1 gives 0x80. A width divisible by 8 has no
            // padding, and the shift would wrongly clear the full last byte.
            if (width % 8 != 0) row.back() = static_cast<uint8_t>(0xff << (8 - width % 8));
        }
    }
    return image;
}

// The row source most write tests pass: it copies one row into the writer's buffer and answers 1,
// which means go on. Callers cast away const only because the callback takes a plain void pointer;
// the image is not changed. All rows have the length of row 0, so that length serves for each.
int32_t rowFromImage(void *user, int32_t rowIndex, uint8_t *row) {
    const Image *image = static_cast<const Image *>(user);
    memcpy(row, image->rows[static_cast<size_t>(rowIndex)].data(), image->rows[0].size());
    return 1;
}

// Writes through the file interface with default options apart from the resolution. A dpi of 0 is
// read back as 0. The image is only borrowed, so it must live until the call returns.
int32_t writeImage(const fs::path &path, const Image &image, IhlError *error, double dpi = 0) {
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    options.dpi = dpi;
    return ihlWriteFile(path.c_str(), &options, rowFromImage, const_cast<Image *>(&image), error);
}

// Every row, read in bands of `band` rows.
std::vector<Bytes> readInBands(IhlReader *reader, const IhlInfo &info, int32_t band) {
    const size_t rowBytes = (static_cast<size_t>(info.width) + 7) / 8;
    // The three extra bytes lie between rows in the buffer. Only rowBytes are copied out below, so
    // a reader that packed rows tightly and ignored the stride would produce shifted rows and fail
    // the comparison.
    const size_t stride = rowBytes + 3;  // a stride wider than a row must work too
    std::vector<Bytes> rows;
    Bytes buffer(stride * static_cast<size_t>(band));
    while (ihlNextRow(reader) < info.height) {
        // The reader's own counter drives the loop, so reading starts wherever the reader stands
        // and the last band shrinks to what is left. With 300 rows and a band of 64, four bands
        // reach row 256 and the fifth asks for 44.
        const int32_t count = std::min(band, info.height - ihlNextRow(reader));
        IhlError error;
        const int32_t result = ihlReadRows(reader, buffer.data(), count, stride, &error);
        EXPECT_EQ(result, IHL_OK) << error.message;
        // Without this a failing read that does not move the counter would repeat for ever. The
        // rows gathered so far are returned, and the caller's comparison then fails as well.
        if (result != IHL_OK) break;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *row = buffer.data() + static_cast<size_t>(i) * stride;
            rows.emplace_back(row, row + rowBytes);
        }
    }
    return rows;
}

// Probes first to learn the size, then reads the image in one call with rows packed tightly, and
// cuts the buffer into rows so that the result compares directly with Image::rows and with
// readInBands. The checks are EXPECT because GoogleTest's ASSERT macros need a function that
// returns void.
std::vector<Bytes> readWholeFile(const fs::path &path, IhlInfo *info) {
    IhlError error;
    EXPECT_EQ(ihlProbeFile(path.c_str(), info, &error), IHL_OK) << error.message;
    const size_t rowBytes = (static_cast<size_t>(info->width) + 7) / 8;
    Bytes image(rowBytes * static_cast<size_t>(info->height));
    EXPECT_EQ(ihlReadImageFile(path.c_str(), image.data(), rowBytes, &error), IHL_OK) << error.message;
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < info->height; ++y) {
        rows.emplace_back(image.begin() + static_cast<ptrdiff_t>(y * rowBytes),
                          image.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes));
    }
    return rows;
}

fs::path samplePath(const char *name) { return fs::path(INGRRLE_SAMPLES_DIR) / name; }

// GTEST_SKIP returns from the function it stands in, so this works only directly in a test body.
// In a helper it would leave the helper and let the test run on.
#define SKIP_WITHOUT_SAMPLE(path) \
    if (!fs::exists(path)) GTEST_SKIP() << "sample " << (path) << " not found: the samples folder is absent"

// A valid header of a given height over `runBytes` bytes of run data.
Bytes headerClaiming(uint32_t width, uint32_t height, size_t runBytes, uint8_t lineHeaders = 0) {
    // The run data stays all zeros, so such a file suits probing and identifying but has no
    // meaningful rows. Byte 4 holds the data type, bytes 184 and 188 start the width and height,
    // and byte 195 tells whether lines carry headers. Tests change single bytes of this header to
    // see which of them matter.
    Bytes file(1024 + runBytes, 0);
    file[0] = 0x08;
    file[1] = 0x09;
    file[2] = 0xfe;
    file[3] = 0x01;
    file[4] = 9;
    memcpy(&file[184], &width, 4);
    memcpy(&file[188], &height, 4);
    file[195] = lineHeaders;
    file[511] = 3;
    return file;
}

// --- the sample ----------------------------------------------------------

struct Pbm {
    int32_t width = 0, height = 0;
    Bytes bits;
};

Pbm readPbm(const fs::path &path) {
    Pbm pbm;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> pbm.width >> pbm.height;
    // The formatted reads stop right after the height's digits. Exactly one whitespace byte
    // separates them from the pixels in a binary PBM, and only that one may be dropped: a first
    // pixel byte such as 0x20 or 0x0a is data, which skipping all whitespace would eat.
    in.get();
    pbm.bits.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return pbm;
}

TEST(HostLayerSample, WholeImageAndEveryBandSizeGiveTheExpectedRows) {
    const fs::path sample = samplePath("frmt09.cot");
    SKIP_WITHOUT_SAMPLE(sample);
    const Pbm expected = readPbm(samplePath("frmt09.expected.pbm"));
    IhlInfo info;
    const std::vector<Bytes> whole = readWholeFile(sample, &info);
    ASSERT_EQ(info.width, 189);
    ASSERT_EQ(info.height, 135);
    EXPECT_EQ(info.lineHeaders, 1);
    EXPECT_EQ(info.headerLength, 10752);
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.hasMatrix, 0) << "the sample's matrix is the identity";
    EXPECT_EQ(info.fileSize, 19266);
    // A binary PBM packs pixels like the reader, with the first pixel in the top bit, 1 for black
    // and each row padded to a byte. Joining the rows is therefore enough for a direct comparison:
    // (189 + 7) / 8 is 24 bytes a row, 3240 bytes for 135 rows.
    Bytes joined;
    for (const Bytes &row : whole) joined.insert(joined.end(), row.begin(), row.end());
    EXPECT_EQ(joined, expected.bits);

    // The sizes include the edges: 1 row at a time, 134 which leaves a final band of a single row,
    // and 135 which takes the image in one call.
    for (int32_t band : {1, 2, 7, 64, 134, 135}) {
        IhlReader *reader = nullptr;
        IhlError error;
        ASSERT_EQ(ihlOpenFile(sample.c_str(), &reader, &info, &error), IHL_OK) << error.message;
        EXPECT_EQ(readInBands(reader, info, band), whole) << "band of " << band;
        ihlClose(reader);
    }
}

// --- reading in bands, rewinding, closing early -------------------------------

TEST(HostLayerReader, BandsRewindAndEarlyCloseGiveTheSameRowsAndLeaveNothing) {
    const fs::path folder = freshFolder("bands");
    const Image image = randomImage(1000, 300, 7, 30);
    IhlError error;
    ASSERT_EQ(writeImage(folder / "a.rle", image, &error), IHL_OK) << error.message;
    // Counted after the file is written and before a reader exists, so the check at the end covers
    // just the two readers opened below.
    const int64_t blocksBefore = liveBlocks();

    IhlReader *reader = nullptr;
    IhlInfo info;
    ASSERT_EQ(ihlOpenFile((folder / "a.rle").c_str(), &reader, &info, &error), IHL_OK) << error.message;
    // One reader serves all bands. Each pass ends at the last row, and the rewind has to bring it
    // back to row 0 with nothing left over from the previous pass, or the next comparison fails.
    for (int32_t band : {1, 5, 64, 65, 299, 300}) {
        EXPECT_EQ(readInBands(reader, info, band), image.rows) << "band of " << band;
        ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
        EXPECT_EQ(ihlNextRow(reader), 0);
    }
    // Rewind in the middle, then read on to the end.
    Bytes some(125 * 10);
    // Rows of 1000 pixels take 125 bytes, so the buffer holds exactly ten. The reader stands at
    // row 10 when it is rewound, and the pass that follows must begin with row 0, not with rows
    // already decoded ahead.
    ASSERT_EQ(ihlReadRows(reader, some.data(), 10, 125, &error), IHL_OK) << error.message;
    ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
    EXPECT_EQ(readInBands(reader, info, 13), image.rows);
    // Past the end is refused without harm.
    EXPECT_EQ(ihlReadRows(reader, some.data(), 1, 125, &error), IHL_BAD_ARGUMENT);
    EXPECT_EQ(ihlReadRows(reader, some.data(), 1, 124, &error), IHL_BAD_ARGUMENT) << "stride below a row";
    ihlClose(reader);

    // Closed after a few rows, with the worker blocked on a full buffer.
    ASSERT_EQ(ihlOpenFile((folder / "a.rle").c_str(), &reader, &info, &error), IHL_OK);
    ASSERT_EQ(ihlReadRows(reader, some.data(), 3, 125, &error), IHL_OK);
    ihlClose(reader);
    EXPECT_EQ(liveBlocks(), blocksBefore) << "every block the module took came back";
}

// Keeps a copy of each row with the index it was announced under. The fixed 4 bytes fit only
// images 32 pixels wide, which is what the one test using it writes.
int32_t collectRow(void *user, int32_t rowIndex, const uint8_t *row) {
    auto *rows = static_cast<std::vector<std::pair<int32_t, Bytes>> *>(user);
    rows->emplace_back(rowIndex, Bytes(row, row + 4));
    return 1;
}

// State for a sink that goes on with 1 except at one chosen row. The count includes the row that
// was refused, so refusing row 4 after a rewind leaves seen at 5.
struct StopAt {
    int32_t row;
    int32_t answer;
    int32_t seen = 0;
};

int32_t stopAtRow(void *user, int32_t rowIndex, const uint8_t *) {
    StopAt *stop = static_cast<StopAt *>(user);
    ++stop->seen;
    return rowIndex == stop->row ? stop->answer : 1;
}

TEST(HostLayerReader, ReadAllHandsOverTheRowsNotYetReadAndStopsWhenTheSinkSays) {
    const fs::path folder = freshFolder("readall");
    const Image image = randomImage(32, 20, 3, 100);
    IhlError error;
    ASSERT_EQ(writeImage(folder / "a.rle", image, &error), IHL_OK);
    IhlReader *reader = nullptr;
    IhlInfo info;
    ASSERT_EQ(ihlOpenFile((folder / "a.rle").c_str(), &reader, &info, &error), IHL_OK);
    // Takes rows 0 to 4 by band, so that ihlReadAll has to continue at row 5. The 15 rows it
    // delivers must carry their index in the image, 5 to 19, and not a count starting again at 0.
    Bytes first(4 * 5);
    ASSERT_EQ(ihlReadRows(reader, first.data(), 5, 4, &error), IHL_OK);
    std::vector<std::pair<int32_t, Bytes>> rest;
    ASSERT_EQ(ihlReadAll(reader, collectRow, &rest, &error), IHL_OK) << error.message;
    ASSERT_EQ(rest.size(), 15u);
    for (size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(rest[i].first, static_cast<int32_t>(i + 5));
        EXPECT_EQ(rest[i].second, image.rows[i + 5]);
    }
    EXPECT_EQ(ihlNextRow(reader), 20);

    static_assert(LAYER_BAD_ARGUMENT == IHL_BAD_ARGUMENT, "the table's words for the layer's code");
    // Each answer of the shared table is given at row 4. Only 1 goes on, to 20 rows seen. With
    // another answer the sink has seen 5 rows while the reader still stands at 4, so a refused row
    // does not count as read. The rewind at the top must also work on a reader stopped this way.
    for (const LayerAnswerCase &a : LAYER_ANSWERS) {
        ASSERT_EQ(ihlRewind(reader, &error), IHL_OK);
        StopAt stop{4, a.answer};
        EXPECT_EQ(ihlReadAll(reader, stopAtRow, &stop, &error), a.result) << a.answer;
        EXPECT_EQ(error.code, a.result);
        const bool goesOn = a.answer == 1;
        EXPECT_EQ(stop.seen, goesOn ? 20 : 5) << a.answer << ": no row after the refused one";
        EXPECT_EQ(ihlNextRow(reader), goesOn ? 20 : 4) << a.answer;
    }
    ihlClose(reader);
}

// --- round trips -------------------------------------------------------------

TEST(HostLayerWriter, RoundTripsKeepRowsResolutionOrientationAndMatrix) {
    const fs::path folder = freshFolder("roundtrip");
    const struct {
        const char *name;
        Image image;
        double dpi;
    } cases[] = {
        {"1x1 black", uniformImage(1, 1, true), 0},
        {"width not a multiple of 8", randomImage(13, 9, 11, 300), 300},
        {"wider than 65535", randomImage(70001, 3, 5, 1), 400},
        {"all white", uniformImage(100, 40, false), 0},
        {"all black", uniformImage(100, 40, true), 72},
        {"long black runs", uniformImage(140000, 2, true), 0},
    };
    // All cases write the same path, so from the second one on each write also replaces the
    // previous case's file. The image is read whole and then in bands of 2, which for the 1 x 1
    // and 13 x 9 images includes a short last band. A run longer than 65535 is stored in pieces
    // with an empty run between, so the widest black rows need several: 65535, 65535 and 8930
    // pixels make 140000.
    for (const auto &c : cases) {
        const fs::path path = folder / "out.rle";
        IhlError error;
        ASSERT_EQ(writeImage(path, c.image, &error, c.dpi), IHL_OK) << c.name << ": " << error.message;
        IhlInfo info;
        EXPECT_EQ(readWholeFile(path, &info), c.image.rows) << c.name;
        IhlReader *reader = nullptr;
        ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << c.name;
        EXPECT_EQ(readInBands(reader, info, 2), c.image.rows) << c.name << ", in bands";
        ihlClose(reader);
        EXPECT_EQ(info.dpi, c.dpi) << c.name;
        EXPECT_EQ(info.hasMatrix, 0) << c.name;
        EXPECT_EQ(info.orientation, 4) << c.name << ": the module's own orientation byte";
    }

    IhlWriteOptions options;
    const Image image = randomImage(50, 20, 9, 50);
    ihlDefaultWriteOptions(&options, image.width, image.height);
    options.dpi = 254;
    options.orientation = 6;
    options.hasMatrix = 1;
    // The numbers are all exact in binary floating point. Together with the byte comparison below
    // this demands that the matrix passes through the file bit for bit, with no rounding and no
    // half-pixel shift.
    const double matrix[16] = {0.5, 0, 0, 1000.25, 0, -0.5, 0, 2000.75, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(options.matrix, matrix, sizeof matrix);
    IhlError error;
    const fs::path path = folder / "geo.rle";
    ASSERT_EQ(ihlWriteFile(path.c_str(), &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK);
    IhlInfo info;
    EXPECT_EQ(readWholeFile(path, &info), image.rows);
    EXPECT_EQ(info.dpi, 254);
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.hasMatrix, 1);
    EXPECT_EQ(memcmp(info.matrix, matrix, sizeof matrix), 0);
    const Bytes bytes = readBytes(path);
    // The field is 16 bits wide, low byte first. Minus 254 is 0x10000 - 254 = 65282 = 0xff02, so
    // byte 192 holds 0x02 and byte 193 holds 0xff.
    EXPECT_EQ(bytes[192] | (bytes[193] << 8), 0x10000 - 254) << "resolution stored as minus the dpi";
}

TEST(HostLayerWriter, BlackAsZeroIsStoredWithWhiteAsBackground) {
    // Rows where 0 is black: read back, every bit comes out inverted.
    const fs::path folder = freshFolder("zeroblack");
    const Image image = randomImage(21, 6, 2, 200);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    // Sets the three colour bytes that describe a 0 bit to black. The source rows themselves are
    // unchanged; only their meaning is turned round.
    memset(options.zeroColour, 0, 3);
    IhlError error;
    ASSERT_EQ(ihlWriteFile((folder / "a.rle").c_str(), &options, rowFromImage, const_cast<Image *>(&image), &error),
              IHL_OK);
    IhlInfo info;
    const std::vector<Bytes> rows = readWholeFile(folder / "a.rle", &info);
    ASSERT_EQ(rows.size(), image.rows.size());
    // Compares pixel by pixel, not by byte, because 21 pixels leave three padding bits in the
    // third byte that are not part of the image. Pixel 10 is in byte 1 under mask 0x80 >> 2 =
    // 0x20. Both sides are masked, so each is 0 or the mask, and unequal means inverted.
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const int mask = 0x80 >> (x % 8);
            EXPECT_NE(rows[y][x / 8] & mask, image.rows[y][x / 8] & mask) << y << "," << x;
        }
    }
}

// --- streams -----------------------------------------------------------------

struct MemoryFile {
    // A growable buffer with a single position that reads and writes share and move, as with a
    // file descriptor. The callbacks below take it as their user pointer.
    Bytes bytes;
    int64_t position = 0;
};

int64_t memoryRead(void *user, void *buffer, int64_t count) {
    MemoryFile *file = static_cast<MemoryFile *>(user);
    const int64_t left = static_cast<int64_t>(file->bytes.size()) - file->position;
    // Gives fewer bytes near the end and 0 at it: with 100 bytes, position 90 and a count of 4096,
    // it moves 10. A position beyond the end makes left negative, and the lower bound turns that
    // into 0 as well.
    const int64_t n = std::max<int64_t>(0, std::min(count, left));
    memcpy(buffer, file->bytes.data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}
int64_t memoryWrite(void *user, const void *buffer, int64_t count) {
    MemoryFile *file = static_cast<MemoryFile *>(user);
    // Grows the buffer only when the write passes its end. Going back to rewrite earlier bytes
    // thus keeps what follows them, and a write after a seek past the end fills the gap with
    // zeros.
    if (file->bytes.size() < static_cast<size_t>(file->position + count)) file->bytes.resize(static_cast<size_t>(file->position + count));
    memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(count));
    file->position += count;
    return count;
}
int32_t memorySeek(void *user, int64_t offset) {
    static_cast<MemoryFile *>(user)->position = offset;
    return 0;
}
int64_t memorySize(void *user) { return static_cast<int64_t>(static_cast<MemoryFile *>(user)->bytes.size()); }

IhlStream memoryStream(MemoryFile *file) {
    // The members go in by position: the user pointer, then read, write, seek and size. The stream
    // only points to the file, so the MemoryFile must outlive the stream and any reader opened on
    // it.
    IhlStream stream = {file, memoryRead, memoryWrite, memorySeek, memorySize};
    return stream;
}

TEST(HostLayerStreams, AnInMemoryStreamIsWrittenProbedAndReadLikeAFile) {
    const Image image = randomImage(333, 77, 21, 40);
    MemoryFile memory;
    // The same stream is written, probed and opened, and the test does not seek in between. Each
    // call has to begin at offset 0 by itself, since the one before leaves the position elsewhere.
    const IhlStream stream = memoryStream(&memory);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    options.dpi = 600;
    IhlError error;
    ASSERT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK)
        << error.message;
    // The same bytes as a file written from the same rows.
    const fs::path folder = freshFolder("streams");
    ASSERT_EQ(writeImage(folder / "same.rle", image, &error, 600), IHL_OK);
    EXPECT_EQ(memory.bytes, readBytes(folder / "same.rle"));

    IhlInfo info;
    ASSERT_EQ(ihlProbeStream(&stream, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.width, 333);
    EXPECT_EQ(info.dpi, 600);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(memory.bytes.size()));
    IhlReader *reader = nullptr;
    ASSERT_EQ(ihlOpenStream(&stream, &reader, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(readInBands(reader, info, 10), image.rows);
    ihlClose(reader);
}

int64_t refuseWrite(void *, const void *, int64_t) { return -1; }

TEST(HostLayerStreams, AStreamThatCannotBeWrittenFailsTheWriteWithTheModulesCode) {
    const Image image = randomImage(64, 8, 2, 50);
    MemoryFile memory;
    IhlStream stream = memoryStream(&memory);
    stream.write = refuseWrite;
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    IhlError error;
    EXPECT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), FLT_WRITE_ERROR);
    EXPECT_STREQ(error.message, "cannot write the file (disk full?)");
    // The resolution is stored negated in 16 bits, and -40000 lies below the lowest signed value,
    // -32768. The stream still refuses writes here, so IHL_BAD_ARGUMENT in place of
    // FLT_WRITE_ERROR shows that the options are judged first.
    options.dpi = 40000;
    EXPECT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_BAD_ARGUMENT)
        << "a resolution the header cannot hold";
    // Puts the resolution back to a valid value, so that the zero width is the only reason left
    // for the refusal.
    options.dpi = 0;
    options.width = 0;
    EXPECT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_BAD_ARGUMENT);
}

// A stream that takes the first `accept` bytes written and refuses the rest.
struct FillingFile {
    MemoryFile memory;
    int64_t accept;
};

int64_t fillingWrite(void *user, const void *buffer, int64_t count) {
    FillingFile *file = static_cast<FillingFile *>(user);
    // The limit applies to the position, so rewriting bytes already inside it still succeeds. A
    // write that would cross it is refused whole: with accept at 1024, 4096 bytes at position 0
    // store nothing.
    if (file->memory.position + count > file->accept) return -1;
    return memoryWrite(&file->memory, buffer, count);
}

// Needed beside memorySeek because the user pointer here is a FillingFile, whose MemoryFile must
// be picked out first.
int32_t fillingSeek(void *user, int64_t offset) {
    return memorySeek(&static_cast<FillingFile *>(user)->memory, offset);
}

// The kernel gathers the module's writes and passes the last of them on at
// the module's close: a stream that fills up anywhere, the last bytes
// included, fails the write.
TEST(HostLayerStreams, AStreamThatFillsUpAnywhereFailsTheWrite) {
    const Image image = randomImage(4000, 1000, 3, 40);
    MemoryFile whole;
    IhlStream stream = memoryStream(&whole);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    IhlError error;
    ASSERT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK);
    const int64_t size = static_cast<int64_t>(whole.bytes.size());
    // The file must span several of the kernel's blocks, so that some limits are hit while rows
    // are still being written and others only when the remainder goes out at the close. A smaller
    // file would be written entirely at the close and leave the first kind untested.
    ASSERT_GT(size, 300 * 1024) << "more than one of the kernel's blocks";
    // The limits run from nothing at all to one byte short of the whole file. The last two fall
    // near the end, where the refused bytes may still be in the kernel's buffer when the module's
    // own writes have all reported success. The failure must reach the caller all the same.
    for (const int64_t accept : {int64_t{0}, int64_t{1024}, size / 2, size - 4096, size - 1}) {
        FillingFile file = {MemoryFile(), accept};
        // Writing needs only the write and seek functions; read and size may be null, as here.
        const IhlStream filling = {&file, nullptr, fillingWrite, fillingSeek, nullptr};
        EXPECT_EQ(ihlWriteStream(&filling, &options, rowFromImage, const_cast<Image *>(&image), &error),
                  FLT_WRITE_ERROR)
            << accept << " of " << size << " bytes taken";
    }
    // The opposite bound: with room for exactly size bytes the last write ends at the limit, which
    // is allowed. This proves that the failures above come from the limit and not from the way
    // this stream works.
    FillingFile roomy = {MemoryFile(), size};
    const IhlStream enough = {&roomy, nullptr, fillingWrite, fillingSeek, nullptr};
    ASSERT_EQ(ihlWriteStream(&enough, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK)
        << error.message;
    EXPECT_EQ(roomy.memory.bytes, whole.bytes);
}

// State for a source that fills rows normally but gives a chosen answer at row 3. The calls are
// counted to show whether the writer asks for more rows after a refusal.
struct AnsweringSource {
    const Image *image;
    int32_t answer;  // for row 3
    int32_t calls = 0;
};

int32_t answerAtRowThree(void *user, int32_t rowIndex, uint8_t *row) {
    AnsweringSource *source = static_cast<AnsweringSource *>(user);
    ++source->calls;
    // Row 3 is answered without being filled, so for the answer 1 its pixels are whatever the
    // buffer held. The test therefore checks the result and the number of calls, 8 or 4, and
    // leaves the pixels alone.
    if (rowIndex == 3) return source->answer;
    return rowFromImage(const_cast<Image *>(source->image), rowIndex, row);
}

TEST(HostLayerStreams, EveryAnswerOfARowSourceComesBackAsTheTableSays) {
    const Image image = randomImage(64, 8, 2, 50);
    for (const LayerAnswerCase &a : LAYER_ANSWERS) {
        MemoryFile memory;
        IhlStream stream = memoryStream(&memory);
        IhlWriteOptions options;
        ihlDefaultWriteOptions(&options, image.width, image.height);
        AnsweringSource source{&image, a.answer};
        IhlError error;
        EXPECT_EQ(ihlWriteStream(&stream, &options, answerAtRowThree, &source, &error), a.result) << a.answer;
        EXPECT_EQ(error.code, a.result) << a.answer;
        EXPECT_EQ(source.calls, a.answer == 1 ? 8 : 4) << a.answer << ": no row after the refused one";
    }
}

// --- refusals ------------------------------------------------------------------

struct Refusal {
    const char *name;
    int32_t code;
    const char *words;
};

// Checks that probing and opening give the same code, and that the message contains the expected
// words. Only part of the message is compared, so a case may name just the phrase that sets it
// apart.
void expectRefusal(const fs::path &path, const Refusal &r) {
    IhlInfo info;
    IhlError error;
    EXPECT_EQ(ihlProbeFile(path.c_str(), &info, &error), r.code) << r.name;
    EXPECT_EQ(error.code, r.code) << r.name;
    EXPECT_NE(std::string(error.message).find(r.words), std::string::npos) << r.name << ": " << error.message;
    // Starts from a non-null pointer that is not a reader and is not followed. If ihlOpenFile
    // failed without writing to it, the null check below would catch that; starting from null
    // would hide it.
    IhlReader *reader = reinterpret_cast<IhlReader *>(&info);  // must be set to null
    EXPECT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), r.code) << r.name;
    EXPECT_EQ(reader, nullptr) << r.name;
}

TEST(HostLayerRefusals, EachRefusedFileSaysWhatWasFound) {
    const fs::path folder = freshFolder("refusals");
    const Image image = randomImage(64, 10, 4, 50);
    IhlError error;
    ASSERT_EQ(writeImage(folder / "good.rle", image, &error), IHL_OK);
    const Bytes good = readBytes(folder / "good.rle");
    writeBytes(folder / "header-cut.rle", Bytes(good.begin(), good.begin() + 300));
    writeBytes(folder / "empty.rle", Bytes());
    fs::create_directories(folder / "folder.rle");
    writeBytes(folder / "png.rle", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13});
    writeBytes(folder / "text.rle", Bytes(600, 'x'));
    Bytes type7 = good;
    type7[4] = 7;
    writeBytes(folder / "type7.rle", type7);
    Bytes type99 = good;
    type99[4] = 99;
    writeBytes(folder / "type99.rle", type99);
    Bytes reserved = good;
    reserved[212] = 1;
    writeBytes(folder / "reserved.rle", reserved);

    const struct {
        const char *file;
        Refusal refusal;
    } cases[] = {
        {"header-cut.rle", {"cut in its header", FLT_READ_ERROR, "ends inside its header"}},
        {"empty.rle", {"empty", IHL_UNSUPPORTED, "is empty"}},
        {"folder.rle", {"folder", IHL_UNSUPPORTED, "is a folder"}},
        {"missing.rle", {"missing", IHL_SYSTEM_ERROR, "No such file"}},
        {"png.rle", {"PNG", IHL_UNSUPPORTED, "a PNG image"}},
        {"text.rle", {"text", FLT_BAD_FORMAT, "not an Intergraph type-9 file"}},
        {"type7.rle", {"type 7", IHL_UNSUPPORTED, "data type 7 (complex), which is not read"}},
        {"type99.rle", {"type 99", IHL_UNSUPPORTED, "data type 99, which the format does not define"}},
        {"reserved.rle", {"reserved field", FLT_BAD_FORMAT, "its header breaks the format's rules"}},
    };
    for (const auto &c : cases) expectRefusal(folder / c.file, c.refusal);

}

TEST(HostLayerRefusals, DamagedRunDataFailsTheReadWithTheRowsBeforeItDelivered) {
    const fs::path folder = freshFolder("damaged");
    const Image image = randomImage(64, 40, 4, 50);
    IhlError error;
    ASSERT_EQ(writeImage(folder / "good.rle", image, &error), IHL_OK);
    Bytes cut = readBytes(folder / "good.rle");
    // Keeps the 1024 header bytes and half of the run data. What remains must still be enough for
    // 40 rows at 2 bytes each, or opening would already refuse the height as implausible and the
    // damage would not be met while reading.
    cut.resize(1024 + (cut.size() - 1024) / 2);
    writeBytes(folder / "cut.rle", cut);
    IhlReader *reader = nullptr;
    IhlInfo info;
    ASSERT_EQ(ihlOpenFile((folder / "cut.rle").c_str(), &reader, &info, &error), IHL_OK) << error.message;
    Bytes rows(8 * 40);
    EXPECT_EQ(ihlReadRows(reader, rows.data(), 40, 8, &error), FLT_BAD_FORMAT);
    EXPECT_STREQ(error.message, "run data is damaged or the file ends before the last row");
    // After the failure ihlNextRow tells how much of the buffer is valid. Some rows but not all 40
    // must have arrived, and each one before that mark must equal the original; the bytes after it
    // are not looked at.
    EXPECT_GT(ihlNextRow(reader), 0);
    EXPECT_LT(ihlNextRow(reader), 40);
    for (int32_t y = 0; y < ihlNextRow(reader); ++y) {
        EXPECT_EQ(Bytes(rows.begin() + y * 8, rows.begin() + (y + 1) * 8), image.rows[static_cast<size_t>(y)]) << y;
    }
    ihlClose(reader);
    Bytes whole(8 * 40);
    EXPECT_EQ(ihlReadImageFile((folder / "cut.rle").c_str(), whole.data(), 8, &error), FLT_BAD_FORMAT);
}

TEST(HostLayerRefusals, AHeightTheFileCannotHoldIsRefusedBeforeAnyRow) {
    const fs::path folder = freshFolder("implausible");
    // A row needs at least one 2-byte run, so 10 bytes hold at most 5 rows of 8 pixels. Line
    // headers add 8 bytes a row: 19 bytes hold one such row, 20 hold two. At 65536 pixels the
    // minimum is three runs, 6 bytes, so 11 bytes hold one row and 12 hold two. At 131071 it is
    // five runs, 10 bytes, plus 8 for the line header: 17 bytes hold none, 18 hold one.
    const struct {
        uint32_t width, height;
        uint8_t lineHeaders;
        size_t runBytes;
        int32_t code;
        const char *words;
    } cases[] = {
        {8, 1000, 0, 10, IHL_IMPLAUSIBLE, "header claims 1000 rows, but the file's 1034 bytes can hold at most 5"},
        {8, 6, 0, 10, IHL_IMPLAUSIBLE, "at most 5"},
        {8, 5, 0, 10, IHL_OK, ""},
        {8, 2, 1, 19, IHL_IMPLAUSIBLE, "header claims 2 rows, but the file's 1043 bytes can hold at most 1"},
        {8, 2, 1, 20, IHL_OK, ""},
        {8, 2000000000u, 0, 100, IHL_IMPLAUSIBLE, "at most 50"},
        // 65536 pixels take three runs a line (65535, 0, 1), 131071 five.
        {65535, 5, 0, 10, IHL_OK, ""},
        {65536, 2, 0, 11, IHL_IMPLAUSIBLE, "at most 1"},
        {65536, 2, 0, 12, IHL_OK, ""},
        {131071, 1, 1, 17, IHL_IMPLAUSIBLE, "at most 0"},
        {131071, 1, 1, 18, IHL_OK, ""},
    };
    for (const auto &c : cases) {
        writeBytes(folder / "f.rle", headerClaiming(c.width, c.height, c.runBytes, c.lineHeaders));
        IhlInfo info;
        IhlError error;
        // Only the probe is called. The run data is all zeros and would not decode to real rows,
        // so an IHL_OK here speaks for the size check alone.
        EXPECT_EQ(ihlProbeFile((folder / "f.rle").c_str(), &info, &error), c.code) << c.height;
        if (c.code != IHL_OK) EXPECT_NE(std::string(error.message).find(c.words), std::string::npos) << error.message;
    }
}

TEST(HostLayerIdentify, LeadingBytesAloneTellStripsTiledAndOther) {
    Bytes header = headerClaiming(8, 1, 0);
    EXPECT_EQ(ihlIdentify(header.data(), header.size()), IHL_KIND_STRIPS);
    // 536 bytes is the least that can be identified. The same header passes above, so one byte
    // less is the sole difference.
    EXPECT_EQ(ihlIdentify(header.data(), 535), IHL_KIND_OTHER) << "fewer bytes than the probe reads";
    header[4] = 65;
    EXPECT_EQ(ihlIdentify(header.data(), header.size()), IHL_KIND_TILED);
    header[4] = 24;
    EXPECT_EQ(ihlIdentify(header.data(), header.size()), IHL_KIND_OTHER);
    // Back to type 9, so that clearing byte 511 is the only change. The type alone does not make a
    // file count as strips.
    header[4] = 9;
    header[511] = 0;
    EXPECT_EQ(ihlIdentify(header.data(), header.size()), IHL_KIND_OTHER);
}

TEST(HostLayerMessages, EveryCodeHasWords) {
    EXPECT_STREQ(ihlDescribe(FLT_BAD_FORMAT), "not an Intergraph type-9 file");
    EXPECT_STREQ(ihlDescribe(FLT_READ_ERROR), "file is too short or cannot be read");
    EXPECT_STREQ(ihlDescribe(FLT_WRITE_ERROR), "cannot write the file (disk full?)");
    EXPECT_STREQ(ihlDescribe(FLT_NO_MEMORY), "out of memory");
    // The last value is no code the layer defines, so the description must fall back to some text
    // and not return an empty one. The braces give the enumerators and the plain number one common
    // type, which the list in a range loop requires.
    for (int32_t code : {int32_t{IHL_IMPLAUSIBLE}, int32_t{IHL_UNSUPPORTED}, int32_t{IHL_SYSTEM_ERROR}, int32_t{IHL_BAD_ARGUMENT}, int32_t{IHL_BAD_TILES}, int32_t{-12345}}) {
        EXPECT_GT(strlen(ihlDescribe(code)), 0u) << code;
    }
}

// --- safe outputs ----------------------------------------------------------------

struct FailingSource {
    // Like AnsweringSource, but the row at which the source refuses can be chosen, so a write can
    // be stopped at its start, in the middle or at its last row.
    const Image *image;
    int32_t failAt;
    int32_t answer;
};

int32_t failingRow(void *user, int32_t rowIndex, uint8_t *row) {
    FailingSource *source = static_cast<FailingSource *>(user);
    if (rowIndex == source->failAt) return source->answer;
    return rowFromImage(const_cast<Image *>(source->image), rowIndex, row);
}

TEST(HostLayerOutputs, AFailedWriteKeepsTheOldFileAndLeavesNothingNew) {
    const fs::path folder = freshFolder("outputs");
    const Image image = randomImage(2000, 50, 8, 20);
    const Bytes precious = {'k', 'e', 'e', 'p', '\n'};
    struct Case {
        int32_t failAt, answer, code;
    };
    // Covers the first and the last of the 50 rows. Negative answers come back unchanged as the
    // result, even INT32_MIN; a positive one other than 1, here 7, turns into IHL_BAD_ARGUMENT.
    std::vector<Case> cases = {{0, -3, -3}, {49, INT32_MIN, INT32_MIN}, {10, 7, IHL_BAD_ARGUMENT}};
    for (const LayerAnswerCase &a : LAYER_ANSWERS) {
        // The answer 1 is left out because the write would then succeed and replace the old file.
        if (a.answer != 1) cases.push_back({25, a.answer, a.result});
    }
    for (const Case &c : cases) {
        for (bool oldFile : {true, false}) {
            // Each round begins with an empty folder, so an entry left by one case cannot pass for
            // the result of another.
            fs::remove_all(folder);
            fs::create_directories(folder);
            if (oldFile) writeBytes(folder / "out.rle", precious);
            FailingSource source{&image, c.failAt, c.answer};
            IhlWriteOptions options;
            ihlDefaultWriteOptions(&options, image.width, image.height);
            IhlError error;
            EXPECT_EQ(ihlWriteFile((folder / "out.rle").c_str(), &options, failingRow, &source, &error), c.code)
                << c.answer;
            if (oldFile) {
                EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.rle"});
                EXPECT_EQ(readBytes(folder / "out.rle"), precious);
            } else {
                EXPECT_TRUE(folderEntries(folder).empty());
            }
        }
    }
    // A folder that does not exist: refused, nothing made.
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    IhlError error;
    // The error keeps the system's own number, ENOENT, beside the layer's code, and the missing
    // folder must not be created on the way.
    EXPECT_EQ(ihlWriteFile((folder / "no" / "out.rle").c_str(), &options, rowFromImage, const_cast<Image *>(&image),
                           &error),
              IHL_SYSTEM_ERROR);
    EXPECT_EQ(error.systemError, ENOENT);
    EXPECT_FALSE(fs::exists(folder / "no"));
}

TEST(HostLayerOutputs, AReplacedFileKeepsItsPermissionsAndANewOneGetsANewFilesPermissions) {
    const fs::path folder = freshFolder("commit");
    const Image image = randomImage(10, 10, 1, 100);
    // With this mask a new file gets 0666 without 027, which is 0640, the value expected at the
    // end. Modes in the loop such as 0660 and 0755 contain bits the mask would strip, so they
    // survive only if the old file's mode is put on the replacement explicitly.
    const mode_t oldMask = umask(027);
    for (const mode_t mode : {0600, 0640, 0604, 0755, 0660, 02750}) {
        writeBytes(folder / "out.rle", Bytes{'o', 'l', 'd'});
        // The mode is set by chmod because the mask limits what creating the file can give, and
        // because writeBytes keeps the mode of a file that already exists.
        ASSERT_EQ(chmod((folder / "out.rle").c_str(), mode), 0);
        IhlError error;
        ASSERT_EQ(writeImage(folder / "out.rle", image, &error), IHL_OK) << error.message;
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.rle"});
        struct stat status;
        ASSERT_EQ(stat((folder / "out.rle").c_str(), &status), 0);
        // The check covers all twelve mode bits, since 02750 includes the set-group-id bit, which
        // a comparison with 0777 would miss.
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        IhlInfo info;
        EXPECT_EQ(readWholeFile(folder / "out.rle", &info), image.rows);
    }
    fs::remove(folder / "out.rle");
    IhlError error;
    const int32_t written = writeImage(folder / "new.rle", image, &error);
    // The mask belongs to the whole process. It is restored before the result is asserted, because
    // a failing ASSERT returns at once and later tests would otherwise create files under 027.
    umask(oldMask);
    ASSERT_EQ(written, IHL_OK) << error.message;
    struct stat status;
    ASSERT_EQ(stat((folder / "new.rle").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// Runs `body` in a child process and returns its exit status: the sweep
// stops every later output of the process that makes it.
template <typename Body> int inChild(Body body) {
    // The child ends through _exit, so it does not run the parent's exit handlers or flush copies
    // of its buffered output. Failed assertions in a child would not reach the parent, so body
    // returns a number that names the step that failed. A child killed by a signal gives 100 plus
    // the signal, 111 for signal 11, which stays clear of those step numbers.
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(HostLayerOutputs, TemporaryFilesAreRemovedByTheSignalSafeSweep) {
    for (const bool named : {true, false}) {
        const fs::path folder = freshFolder(named ? "sweep-named" : "sweep-unnamed");
        const int status = inChild([&]() -> int {
            // Set in the child only, so the choice of named temporaries ends with it and the
            // second round starts without the variable.
            if (named) setenv("INGRRLE_NAMED_TEMPORARIES", "1", 1);
            // A committed output is no longer a temporary file: the sweep keeps it.
            IhlOutput kept, first, second;
            IhlError error;
            if (ihlOutputCreate((folder / "b.rle").c_str(), &kept, &error) != IHL_OK) return 1;
            if (write(kept.fd, "abc", 3) != 3 || ihlOutputCommit(&kept, &error) != IHL_OK) return 2;
            // Discarding after a commit releases the output but must not remove the file it has
            // become; the checks for b.rle further down depend on that.
            ihlOutputDiscard(&kept);
            if (ihlOutputCreate((folder / "a.rle").c_str(), &first, &error) != IHL_OK) return 3;
            if (ihlOutputCreate((folder / "a.rle").c_str(), &second, &error) != IHL_OK) return 4;
            // Two outputs for one target must not share a temporary file, or one writer would
            // overwrite the other's bytes.
            if (strcmp(first.tempPath, second.tempPath) == 0) return 5;
            if (write(first.fd, "abc", 3) != 3) return 6;
            // Named from the start, or no name at all until the commit.
            if (folderEntries(folder).size() != (named ? 3u : 1u)) return 7;
            // Removes the temporary files of first and second while both are still open. Just
            // before, the folder held b.rle and, with named temporaries, two more entries; now
            // only b.rle may remain, whichever way the temporaries were made.
            ihlRemoveTemporaryFiles();
            if (folderEntries(folder) != std::vector<std::string>{"b.rle"}) return 8;
            // After the sweep nothing new may appear: no new output, and no
            // commit of one under way.
            IhlOutput late;
            if (ihlOutputCreate((folder / "c.rle").c_str(), &late, &error) != IHL_SYSTEM_ERROR) return 9;
            if (ihlOutputCommit(&second, &error) != IHL_SYSTEM_ERROR) return 10;
            ihlOutputDiscard(&first);
            ihlOutputDiscard(&second);
            ihlOutputDiscard(&second);  // twice is harmless
            if (folderEntries(folder) != std::vector<std::string>{"b.rle"}) return 11;
            if (readBytes(folder / "b.rle") != Bytes{'a', 'b', 'c'}) return 12;
            return 0;
        });
        EXPECT_EQ(status, 0) << (named ? "named" : "unnamed") << " temporaries";
    }
    IhlOutput output;
    IhlError error;
    const fs::path folder = freshFolder("sweep-folder");
    // This part runs in the test process itself, where no sweep has taken place. After a sweep a
    // new output fails with the same code, and only the message would tell the two apart.
    EXPECT_EQ(ihlOutputCreate(folder.c_str(), &output, &error), IHL_SYSTEM_ERROR) << "a folder as the target";
    EXPECT_STREQ(error.message, "is a folder");
}

// Reads everything from `fd` until its writer closes it, on a thread of
// its own, so that the output can be written meanwhile.
struct Drain {
    // The thread fills bytes without a lock, so they may be read only after join. It also holds a
    // pointer to this object, which must therefore stay in place and be joined before it is
    // destroyed.
    Bytes bytes;
    std::thread thread;
    void start(std::function<int()> open) {
        // The descriptor is opened on the thread as well, because opening a FIFO for reading, or
        // accepting on a socket, waits for the other side. Done on the test's own thread, it would
        // block before the write that it waits for could begin.
        thread = std::thread([this, open] {
            const int fd = open();
            if (fd < 0) return;
            uint8_t buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
            close(fd);
        });
    }
    void join() {
        // The check makes a second join, or one without a start, do nothing; std::thread itself
        // would throw.
        if (thread.joinable()) thread.join();
    }
};

bool isLinkTo(const fs::path &link, const std::string &target) {
    std::error_code failed;
    // symlink_status looks at the link itself where status would follow it. The comparison is with
    // the text stored in the link, unresolved, so a relative link rewritten as an absolute path
    // counts as changed.
    return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link, failed).string() == target;
}

TEST(HostLayerOutputs, EveryKindOfTargetIsWrittenWhereItPointsAndNeverReplacedByAnotherKind) {
    const fs::path folder = freshFolder("targets");
    const Image image = randomImage(700, 40, 5, 30);
    IhlError error;
    // An ordinary write of the same image supplies the bytes each target must end up with. The
    // file is then removed, so that it is not mistaken for part of a case.
    ASSERT_EQ(writeImage(folder / "expected.rle", image, &error), IHL_OK) << error.message;
    const Bytes expected = readBytes(folder / "expected.rle");
    fs::remove(folder / "expected.rle");
    const Bytes old = {'o', 'l', 'd'};

    // In each case out.rle is a symbolic link, and the file to be written is what it leads to.
    // That also allows long names to be tested while the path passed to the writer stays short.
    // The count of new files covers the top folder only, so a case using a subfolder checks that
    // one itself.
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> setUp;  // makes "out.rle" and what it needs
        std::function<void(const fs::path &)> check;  // after a successful write
        size_t created;                               // files new in the folder afterwards
    };
    const Case cases[] = {
        {"a link to a file, kept as a link with its target replaced",
         [&](const fs::path &f) {
             writeBytes(f / "real.rle", old);
             chmod((f / "real.rle").c_str(), 0640);
             fs::create_symlink("real.rle", f / "out.rle");
         },
         [&](const fs::path &f) {
             EXPECT_TRUE(isLinkTo(f / "out.rle", "real.rle"));
             EXPECT_EQ(readBytes(f / "real.rle"), expected);
             EXPECT_EQ(fs::status(f / "real.rle").permissions(), fs::perms(0640));
         }, 0},
        {"a chain of links into another folder, the temporary file beside the last",
         [&](const fs::path &f) {
             fs::create_directories(f / "sub");
             writeBytes(f / "sub" / "real.rle", old);
             fs::create_symlink("real.rle", f / "sub" / "second");
             // A relative link is resolved from the folder that holds it: out.rle leads to
             // sub/second, and from there real.rle means the one in sub.
             fs::create_symlink("sub/second", f / "out.rle");
         },
         [&](const fs::path &f) {
             EXPECT_TRUE(isLinkTo(f / "out.rle", "sub/second"));
             EXPECT_TRUE(isLinkTo(f / "sub" / "second", "real.rle"));
             EXPECT_EQ(readBytes(f / "sub" / "real.rle"), expected);
             // Two entries, the second link and the real file: a temporary file made in sub must
             // be gone again.
             EXPECT_EQ(folderEntries(f / "sub").size(), 2u);
         }, 0},
        {"a dangling link, whose target is created",
         [&](const fs::path &f) { fs::create_symlink("made.rle", f / "out.rle"); },
         [&](const fs::path &f) {
             EXPECT_TRUE(isLinkTo(f / "out.rle", "made.rle"));
             EXPECT_EQ(readBytes(f / "made.rle"), expected);
         }, 1},
        {"a name of 255 bytes",
         [&](const fs::path &f) { fs::create_symlink(std::string(251, 'n') + ".rle", f / "out.rle"); },
         [&](const fs::path &f) { EXPECT_EQ(readBytes(f / (std::string(251, 'n') + ".rle")), expected); }, 1},
        {"a name of 218 bytes over an old file",
         [&](const fs::path &f) {
             // 214 letters and the four of the extension make 218 bytes. Linux file systems
             // commonly allow 255 in a name, so the target itself fits, but a temporary name built
             // by lengthening it has little room.
             writeBytes(f / (std::string(214, 'm') + ".rle"), old);
             fs::create_symlink(std::string(214, 'm') + ".rle", f / "out.rle");
         },
         [&](const fs::path &f) { EXPECT_EQ(readBytes(f / (std::string(214, 'm') + ".rle")), expected); }, 0},
        {"a name of 240 bytes of two-byte characters",
         [&](const fs::path &f) {
             std::string name;
             // Each character takes two bytes, so 118 of them and the extension come to 240 bytes
             // though only 122 characters. The file system's limit counts bytes.
             for (int i = 0; i < 118; ++i) name += "\xc3\xa9";
             fs::create_symlink(name + ".rle", f / "out.rle");
         },
         [&](const fs::path &f) {
             std::string name;
             for (int i = 0; i < 118; ++i) name += "\xc3\xa9";
             EXPECT_EQ(readBytes(f / (name + ".rle")), expected);
         }, 1},
    };
    for (const Case &c : cases) {
        const fs::path f = freshFolder("target");
        c.setUp(f);
        // Counted after setUp, so the links and old files of the case are part of the base, and
        // only what the write added is compared with created.
        const auto before = folderEntries(f).size();
        ASSERT_EQ(writeImage(f / "out.rle", image, &error), IHL_OK) << c.name << ": " << error.message;
        c.check(f);
        EXPECT_EQ(folderEntries(f).size(), before + c.created) << c.name << ": nothing left beside it";
    }
}

TEST(HostLayerOutputs, FifosSocketsAndDescriptorsAreWrittenDirectlyWithTheWholeFile) {
    const fs::path folder = freshFolder("direct");
    const Image image = randomImage(700, 40, 5, 30);
    IhlError error;
    ASSERT_EQ(writeImage(folder / "expected.rle", image, &error), IHL_OK) << error.message;
    const Bytes expected = readBytes(folder / "expected.rle");
    fs::remove(folder / "expected.rle");
    const std::string fifo = (folder / "fifo.rle").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Relative socket names: a socket's path must fit in 108 bytes.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "socket.rle");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Names the pipe's write end through the process's own descriptor, the way a shell passes a
    // process substitution to a program.
    const std::string descriptorName = "/dev/fd/" + std::to_string(pipeEnds[1]);

    // openReader runs on the drain's thread and supplies the descriptor to read from. afterWrite
    // runs on the test's thread once the write has returned.
    struct Case {
        const char *name;
        std::string target;
        std::function<int()> openReader;
        std::function<void()> afterWrite;
    };
    const Case cases[] = {
        {"a FIFO", fifo, [&] { return open(fifo.c_str(), O_RDONLY | O_CLOEXEC); }, [] {}},
        {"a socket", "socket.rle", [&] { return accept(listener, nullptr, nullptr); }, [] {}},
        {"a descriptor of the process", descriptorName, [&] { return pipeEnds[0]; }, [&] { close(pipeEnds[1]); }},
    };
    for (const Case &c : cases) {
        Drain drain;
        // The reader has to be started before the write, since a FIFO or pipe holds only a limited
        // amount and the writer would wait for someone to empty it.
        drain.start(c.openReader);
        EXPECT_EQ(writeImage(c.target, image, &error), IHL_OK) << c.name << ": " << error.message;
        // For the pipe this closes the test's own write end. A reader sees the end of the data
        // only when the last write end is closed, so without it the join below would wait for
        // ever.
        c.afterWrite();
        drain.join();
        EXPECT_EQ(drain.bytes, expected) << c.name << ": the whole file, spooled because the writer seeks";
    }
    struct stat status;
    EXPECT_TRUE(stat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << "the FIFO is still a FIFO";
    EXPECT_TRUE(stat("socket.rle", &status) == 0 && S_ISSOCK(status.st_mode)) << "the socket is still a socket";

    // An output that only appends goes to a FIFO as it is written.
    Drain drain;
    drain.start([&] { return open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
    IhlOutput output;
    ASSERT_EQ(ihlOutputCreateWith(fifo.c_str(), IHL_OUTPUT_APPENDS_ONLY, &output, &error), IHL_OK) << error.message;
    // Seeking is impossible on a FIFO, so lseek gives -1; on a spool file it would give the
    // current offset, 0.
    EXPECT_EQ(lseek(output.fd, 0, SEEK_CUR), -1) << "the FIFO itself, not a spool";
    ASSERT_EQ(write(output.fd, "rows", 4), 4);
    EXPECT_EQ(ihlOutputCommit(&output, &error), IHL_OK) << error.message;
    // The output must be finished before the drain is joined, because the drain reads until the
    // writing side is closed.
    ihlOutputDiscard(&output);
    drain.join();
    EXPECT_EQ(drain.bytes, (Bytes{'r', 'o', 'w', 's'}));

    close(listener);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(folderEntries(folder).size(), 2u) << "the FIFO and the socket, nothing else";
}

TEST(HostLayerOutputs, AFileTheUserMayNotWriteIsRefusedAndKept) {
    const fs::path folder = freshFolder("read-only");
    writeBytes(folder / "out.rle", Bytes{'o', 'l', 'd'});
    // Replacing a file by renaming another over it needs write permission on the folder only. The
    // system would therefore let a read-only file be replaced, and the refusal expected here has
    // to come from a check of the file itself.
    ASSERT_EQ(chmod((folder / "out.rle").c_str(), 0444), 0);
    const Image image = randomImage(20, 5, 1, 30);
    IhlError error;
    const int32_t result = writeImage(folder / "out.rle", image, &error);
    if (geteuid() == 0) {
        // As for cp, root may write any file: replaced, and still 0444.
        EXPECT_EQ(result, IHL_OK) << error.message;
        EXPECT_EQ(fs::status(folder / "out.rle").permissions(), fs::perms(0444));
    } else {
        EXPECT_EQ(result, IHL_SYSTEM_ERROR);
        EXPECT_STREQ(error.message, "is read-only");
        EXPECT_EQ(error.systemError, EACCES);
        EXPECT_EQ(readBytes(folder / "out.rle"), (Bytes{'o', 'l', 'd'}));
    }
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.rle"});
}

TEST(HostLayerOutputs, AScratchFileIsTheProcesssAloneAndGoneWhenDiscarded) {
    for (const bool named : {false, true}) {
        const fs::path folder = freshFolder("spool");
        const int status = inChild([&]() -> int {
            // Directs scratch files into a folder the test can list, so that one left behind after
            // the discard is seen.
            setenv("TMPDIR", folder.c_str(), 1);
            if (named) setenv("INGRRLE_NAMED_TEMPORARIES", "1", 1);
            // With an empty mask nothing is stripped from the mode, so the 0600 found below must
            // have been asked for by the creation itself.
            umask(0);
            IhlOutput scratch;
            IhlError error;
            if (ihlScratchCreate(&scratch, &error) != IHL_OK) return 1;
            struct stat status;
            if (fstat(scratch.fd, &status) != 0 || (status.st_mode & 0777) != 0600) return 2;
            if (write(scratch.fd, "abc", 3) != 3) return 3;
            // Opening by path must work even when the file has no entry in the folder, so tempPath
            // is usable in both rounds. The new descriptor starts at offset 0 and reads what was
            // written through the other one.
            const int again = open(scratch.tempPath, O_RDONLY | O_CLOEXEC);  // as the module opens it
            char got[3];
            if (again < 0 || read(again, got, 3) != 3 || memcmp(got, "abc", 3) != 0) return 4;
            close(again);
            // A scratch file has no target to be committed to, so this is refused as a bad
            // argument. The output stays valid and still has to be discarded.
            if (ihlOutputCommit(&scratch, &error) != IHL_BAD_ARGUMENT) return 5;
            ihlOutputDiscard(&scratch);
            return folderEntries(folder).empty() ? 0 : 6;
        });
        EXPECT_EQ(status, 0) << (named ? "named" : "unnamed");
    }
}

// Sweeps first, then restores the default action and raises the signal again, so that the process
// really dies of it and its parent sees that in the wait status. If the signal is blocked while
// the handler runs, the second one takes effect when the handler returns.
void removeAndDie(int signalNumber) {
    ihlRemoveTemporaryFiles();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

TEST(HostLayerOutputs, ATerminatedProcessLeavesTheOldFileAndNoTemporaryOne) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path folder = freshFolder("signal");
        const Bytes precious = {'o', 'l', 'd'};
        writeBytes(folder / "out.rle", precious);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // In the middle of a write, as a batch system's signal finds it.
            signal(signalNumber, removeAndDie);
            IhlOutput output;
            IhlError error;
            // If a step in the child goes wrong it exits with 3, 4 or 5. The parent then finds a
            // normal exit instead of a death by signal and prints the status.
            if (ihlOutputCreate((folder / "out.rle").c_str(), &output, &error) != IHL_OK) _exit(3);
            if (write(output.fd, "partial", 7) != 7) _exit(4);
            raise(signalNumber);
            _exit(5);  // not reached: the handler ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.rle"}) << signalNumber;
        EXPECT_EQ(readBytes(folder / "out.rle"), precious) << signalNumber;
    }
}

// --- threads ------------------------------------------------------------------

TEST(HostLayerThreads, ReadersOnManyThreadsGetTheirOwnRows) {
    const fs::path folder = freshFolder("threads");
    std::vector<Image> images;
    for (int i = 0; i < 8; ++i) {
        // Each image has its own size, from 100 x 50 to 359 x 127, and its own range of row seeds.
        // Rows that reached the wrong reader would therefore not match.
        images.push_back(randomImage(100 + 37 * i, 50 + 11 * i, static_cast<uint32_t>(i * 1000), 60));
        IhlError error;
        ASSERT_EQ(writeImage(folder / (std::to_string(i) + ".rle"), images.back(), &error), IHL_OK);
    }
    const int64_t blocksBefore = liveBlocks();
    // Each thread changes only its own element, so no lock is needed. That holds for int elements;
    // a vector of bool packs several into one word and would not allow it.
    std::vector<int> matches(images.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < images.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                IhlReader *reader = nullptr;
                IhlInfo info;
                IhlError error;
                // A failed open is not reported here. It leaves the thread's count below 3, which
                // the check after the joins picks up.
                if (ihlOpenFile((folder / (std::to_string(i) + ".rle")).c_str(), &reader, &info, &error) != IHL_OK) continue;
                if (readInBands(reader, info, 1 + static_cast<int32_t>(i) * 3) == images[i].rows) ++matches[i];
                ihlRewind(reader, &error);
                // One byte per pixel is far more than a row needs. The full length is passed as
                // the stride, which may be wider than a row.
                Bytes row(info.width);
                ihlReadRows(reader, row.data(), 1, row.size(), &error);
                ihlClose(reader);  // with the worker part way
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(matches[i], 3) << i;
    EXPECT_EQ(liveBlocks(), blocksBefore);
}

// Geotransforms as GIS users meet them: scale only (rows running up the
// ground), north up with negative y steps, rotated, a large false easting
// with fine pixels, and mirrored.
const struct GeoCase {
    const char *name;
    // In GDAL's order: x origin, x step per column, x step per row, y origin, y step per column, y
    // step per row.
    double geoTransform[6];
} GEO_CASES[] = {
    {"scale only", {0, 2, 0, 0, 0, 2}},
    {"negative y scale", {1000, 0.25, 0, 5000, 0, -0.25}},
    {"rotation", {-12.5, 0.001, 0.0002, 51.25, 0.0003, -0.001}},
    {"large false easting", {32512345.25, 0.1, 0, 5712345.75, 0, -0.1}},
    {"mirrored", {700, -3, 0, 100, 0, 3}},
};

void expectSameGeoTransform(const double *actual, const double *expected, const char *name) {
    for (int i = 0; i < 6; ++i) {
        // The conversion adds half a pixel and takes it off again, so the last digits may differ.
        // The tolerance grows with the value: about 0.00003 for an easting of 32512345.25, and
        // 1e-12 where 0 is expected.
        EXPECT_NEAR(actual[i], expected[i], 1e-12 * (1 + fabs(expected[i]))) << name << ", element " << i;
    }
}

TEST(HostLayerGeoreference, GeotransformGoesThroughTheMatrixAndBack) {
    for (const GeoCase &c : GEO_CASES) {
        double matrix[16], back[6];
        EXPECT_EQ(ihlMatrixFromGeoTransform(c.geoTransform, matrix), 1) << c.name;
        EXPECT_EQ(ihlGeoTransformFromMatrix(matrix, 4, back), 1) << c.name;
        expectSameGeoTransform(back, c.geoTransform, c.name);
        // The matrix's translation is the first pixel's centre along each axis.
        EXPECT_DOUBLE_EQ(matrix[3], c.geoTransform[0] + c.geoTransform[1] / 2) << c.name;
        // The geotransform's origin is the outer corner of the first pixel. An origin of 5000 with
        // a step of -0.25 gives 5000 - 0.125 = 4999.875 here, and 1000 with 0.25 gives 1000.125
        // for x.
        EXPECT_DOUBLE_EQ(matrix[7], c.geoTransform[3] + c.geoTransform[5] / 2) << c.name;
        EXPECT_EQ(matrix[15], 1.0) << c.name;
    }
}

TEST(HostLayerGeoreference, ZeroIdentityAndDefaultPlaceNothing) {
    // The nines stand for old contents. The call must overwrite them with the default even when it
    // reports 0, since the whole array is compared afterwards.
    double zero[16] = {0}, identity[16] = {0}, gt[6] = {9, 9, 9, 9, 9, 9};
    // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix.
    for (int i = 0; i < 16; i += 5) identity[i] = 1;
    const double none[6] = {0, 1, 0, 0, 0, 1};
    EXPECT_EQ(ihlGeoTransformFromMatrix(zero, 4, gt), 0);
    expectSameGeoTransform(gt, none, "zero");
    EXPECT_EQ(ihlGeoTransformFromMatrix(identity, 4, gt), 0);
    expectSameGeoTransform(gt, none, "identity");
    double matrix[16];
    // The matrix is filled in although the answer is 0, and the next check uses it. With half a
    // pixel added to the origin it is not the identity, so it must be recognised by the
    // geotransform it leads to.
    EXPECT_EQ(ihlMatrixFromGeoTransform(none, matrix), 0) << "GDAL's default is no georeferencing";
    // A matrix that is neither, but gives GDAL's default, places nothing either.
    EXPECT_EQ(ihlGeoTransformFromMatrix(matrix, 4, gt), 0);
}

TEST(HostLayerGeoreference, MatricesNoReaderCanUsePlaceNothing) {
    // A usable transform needs finite numbers and a nonzero determinant, element 1 times element 5
    // minus element 2 times element 4. The second entry gives 1 * 1 - 2 * 0.5 = 0, so all pixels
    // fall on one line.
    const double unusable[][6] = {
        {1000, 0, 0, 5000, 0, 0},         // a translation only: every pixel on one point
        {0, 1, 2, 0, 0.5, 1},             // a line
        {NAN, 1, 0, 0, 0, -1},            // not a number
        {0, INFINITY, 0, 0, 0, -1},       // infinite
    };
    for (const double *geoTransform : unusable) {
        double matrix[16], back[6];
        EXPECT_EQ(ihlMatrixFromGeoTransform(geoTransform, matrix), 0) << geoTransform[0] << " " << geoTransform[1];
        // The matrix made from the unusable transform is passed back as it is. It must be refused
        // in this direction too, as such a matrix could also come from a file.
        EXPECT_EQ(ihlGeoTransformFromMatrix(matrix, 4, back), 0) << geoTransform[0] << " " << geoTransform[1];
    }
}

TEST(HostLayerGeoreference, ProbeGivesTheGeotransformOfTheWrittenMatrix) {
    const fs::path folder = freshFolder("geotransform");
    const Image image = randomImage(30, 20, 3, 40);
    for (const GeoCase &c : GEO_CASES) {
        IhlWriteOptions options;
        ihlDefaultWriteOptions(&options, image.width, image.height);
        // The function's answer goes straight into hasMatrix, so a transform that places nothing
        // would be written without a matrix. For the cases here it is 1.
        options.hasMatrix = ihlMatrixFromGeoTransform(c.geoTransform, options.matrix);
        IhlError error;
        const fs::path path = folder / "geo.rle";
        ASSERT_EQ(ihlWriteFile(path.c_str(), &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK);
        IhlInfo info;
        ASSERT_EQ(ihlProbeFile(path.c_str(), &info, &error), IHL_OK) << error.message;
        EXPECT_EQ(info.hasGeoTransform, 1) << c.name;
        expectSameGeoTransform(info.geoTransform, c.geoTransform, c.name);
    }
    IhlWriteOptions plain;
    ihlDefaultWriteOptions(&plain, image.width, image.height);
    IhlError error;
    const fs::path path = folder / "plain.rle";
    ASSERT_EQ(ihlWriteFile(path.c_str(), &plain, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK);
    IhlInfo info;
    ASSERT_EQ(ihlProbeFile(path.c_str(), &info, &error), IHL_OK);
    // Without a matrix in the file the flag is 0, yet the array holds the default with steps of 1,
    // so a caller that reads it without looking at the flag gets pixel coordinates.
    EXPECT_EQ(info.hasGeoTransform, 0);
    EXPECT_EQ(info.geoTransform[1], 1.0);
    EXPECT_EQ(info.geoTransform[5], 1.0);
}

TEST(HostLayerIdentify, EveryIntergraphRasterHeaderLooksIntergraph) {
    struct Case {
        const char *name;
        int dataType;  // -1: leave as written
        size_t count;
        size_t patchAt;
        uint8_t patch;
        int32_t expected;
    } cases[] = {
        {"type 9", -1, 536, 0, 0, 1},
        {"tiled", 65, 536, 0, 0, 1},
        {"CCITT Group 4", 24, 536, 0, 0, 1},
        {"JPEG RGB", 31, 536, 0, 0, 1},
        {"eight bytes are enough", 24, 8, 0, 0, 1},
        {"seven are not", 24, 7, 0, 0, 0},
        {"a data type the format does not define", 99, 536, 0, 0, 0},
        {"not whole blocks", 24, 536, 2, 0x00, 0},
        {"word 6 set", 24, 536, 6, 0x01, 0},
        {"another header type", 24, 536, 1, 0x0a, 0},
    };
    for (const Case &c : cases) {
        Bytes header = headerClaiming(8, 1, 0);
        if (c.dataType >= 0) header[4] = static_cast<uint8_t>(c.dataType);
        // A patchAt of 0 means no change, so byte 0 cannot be patched by this table. The other
        // patches turn a header that is accepted into one that differs in a single byte.
        if (c.patchAt != 0) header[c.patchAt] = c.patch;
        // Only count bytes are offered, though the array behind them is longer. Eight are enough
        // and seven are not, so the decision must rest on the first eight alone.
        EXPECT_EQ(ihlLooksIntergraph(header.data(), c.count), c.expected) << c.name;
    }
    const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    EXPECT_EQ(ihlLooksIntergraph(png, sizeof png), 0);
    EXPECT_EQ(ihlLooksIntergraph(nullptr, 536), 0);
}

TEST(HostLayerOutputs, OnlyAnOutputThatBecomesAFileSaysItIsOne) {
    // What a host may hash through the output's descriptor before the
    // commit: the bytes that will be in place, never a stream's.
    const fs::path folder = freshFolder("is-file");
    writeBytes(folder / "old.rle", Bytes{1, 2, 3});
    fs::create_symlink("old.rle", folder / "link.rle");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string descriptorName = "/dev/fd/" + std::to_string(pipeEnds[1]);
    const struct {
        const char *name;
        std::string target;
        int32_t flags;
        int32_t expected;
    } cases[] = {
        {"a new file", (folder / "new.rle").string(), 0, 1},
        {"a file replaced", (folder / "old.rle").string(), 0, 1},
        {"a link's target replaced", (folder / "link.rle").string(), 0, 1},
        {"a device, written directly", "/dev/null", IHL_OUTPUT_APPENDS_ONLY, 0},
        {"a device, through a spool", "/dev/null", 0, 0},
        {"a descriptor, written directly", descriptorName, IHL_OUTPUT_APPENDS_ONLY, 0},
        {"a descriptor, through a spool", descriptorName, 0, 0},
    };
    for (const auto &c : cases) {
        IhlOutput output;
        IhlError error;
        ASSERT_EQ(ihlOutputCreateWith(c.target.c_str(), c.flags, &output, &error), IHL_OK) << c.name << ": "
                                                                                              << error.message;
        EXPECT_EQ(ihlOutputIsFile(&output), c.expected) << c.name;
        ihlOutputDiscard(&output);
        EXPECT_EQ(ihlOutputIsFile(&output), 0) << c.name << ": discarded";
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    IhlOutput scratchFile;
    IhlError error;
    ASSERT_EQ(ihlScratchCreate(&scratchFile, &error), IHL_OK) << error.message;
    EXPECT_EQ(ihlOutputIsFile(&scratchFile), 0) << "a scratch file is never put in place";
    ihlOutputDiscard(&scratchFile);
    EXPECT_EQ(ihlOutputIsFile(nullptr), 0);
}

}  // namespace

// The table of data types: one record a code, each readable type with a
// layout, and a probe describing a file's pixels by its type's record.
TEST(HostLayerDataTypes, EveryCodeHasOneRecordAndReadTypesALayout) {
    std::set<int32_t> codes;
    for (int32_t i = 0; ihlDataTypeAt(i) != nullptr; ++i) {
        const IhlDataType *type = ihlDataTypeAt(i);
        SCOPED_TRACE(type->code);
        EXPECT_TRUE(codes.insert(type->code).second) << "listed twice";
        EXPECT_EQ(ihlFindDataType(type->code), type);
        ASSERT_NE(type->name, nullptr);
        ASSERT_NE(type->compression, nullptr);
        if ((type->abilities & (IHL_CAN_READ | IHL_CAN_WRITE)) != 0 && type->code != 65) {
            EXPECT_GT(type->samplesPerPixel, 0);
            EXPECT_GT(type->bitsPerSample, 0);
            EXPECT_NE(type->sampleFormat, 0);
            EXPECT_NE(type->colour, 0);
        }
    }
    EXPECT_TRUE(codes.count(9) == 1 && codes.count(24) == 1 && codes.count(65) == 1);
    EXPECT_EQ(ihlFindDataType(0), nullptr);
    EXPECT_EQ(ihlFindDataType(11), nullptr);
    EXPECT_EQ(ihlDataTypeAt(-1), nullptr);
}

TEST(HostLayerDataTypes, AProbeDescribesTheRowsItHandsOver) {
    const Image image = randomImage(333, 7, 3, 40);
    MemoryFile memory;
    const IhlStream stream = memoryStream(&memory);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, image.height);
    IhlError error;
    ASSERT_EQ(ihlWriteStream(&stream, &options, rowFromImage, const_cast<Image *>(&image), &error), IHL_OK);
    IhlInfo info;
    ASSERT_EQ(ihlProbeStream(&stream, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(info.pixelType, 9);
    EXPECT_EQ(info.samplesPerPixel, 1);
    EXPECT_EQ(info.bitsPerSample, 1);
    EXPECT_EQ(info.sampleFormat, IHL_SAMPLE_UNSIGNED);
    EXPECT_EQ(info.colour, IHL_COLOUR_BITONAL);
    EXPECT_EQ(info.rowBytes, (333 + 7) / 8);
    EXPECT_EQ(info.colourCount, 0);
}
