// Strip files decoded in bands on several threads, against one load on one
// thread: the same rows, in order, every way a host reads them, and for
// damaged files the same rows before the fault and the same message.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <fstream>

#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "bridge/strip_bands.h"  // BANDED_FILE_MIN_BYTES
#include "module/format/raster_format.h"
#include "tests/support/random_rows.h"
#include "tests/support/scratch_folder.h"

namespace {

using Words = std::vector<uint16_t>;

struct Image {
    int32_t width = 0;
    std::vector<Bytes> rows;
};

Image randomImage(int32_t width, int32_t height, uint32_t seed, int density) {
    Image image;
    image.width = width;
    for (int32_t y = 0; y < height; ++y)
        image.rows.push_back(randomRow(static_cast<uint32_t>(width), seed + y, density));
    return image;
}

bool pixel(const Bytes &row, int32_t x) {
    return (row[static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
}

// One line's runs, background first, ending on a background run; a run
// longer than a word carries on across an empty run of the other colour.
Words lineRuns(const Bytes &row, int32_t width) {
    Words runs;
    bool colour = false;
    int32_t x = 0;
    while (x < width) {
        int32_t end = x;
        while (end < width && pixel(row, end) == colour) ++end;
        for (int32_t length = end - x;; length -= 65535) {
            if (length <= 65535) {
                runs.push_back(static_cast<uint16_t>(length));
                break;
            }
            runs.push_back(65535);
            runs.push_back(0);
        }
        x = end;
        colour = !colour;
    }
    if (!colour) runs.push_back(0);  // the last run was foreground
    if (runs.empty()) runs.push_back(0);
    return runs;
}

// What a line header's second word, the words to follow, holds: any
// value (the reader may not look at it), the line's true length, the true
// length but for row LYING_ROW, whose header claims two words more, or
// whose header claims the next row too, so that every length after it
// points at a line start, one row late.
enum class LineLengths { ANY, TRUE, ONE_LIES, ONE_SKIPS };
constexpr int32_t LYING_ROW = 700;

// A file of the image's lines, each behind a four-word line header when
// asked; line `badLine` gets a first run past the width.
Bytes fileOf(const Image &image, bool lineHeaders, int32_t badLine = -1, LineLengths lengths = LineLengths::ANY) {
    Bytes file(1024, 0);
    const uint16_t header16[] = {0x0908, 510, 9};
    for (int i = 0; i < 3; ++i) {
        file[2 * i] = static_cast<uint8_t>(header16[i]);
        file[2 * i + 1] = static_cast<uint8_t>(header16[i] >> 8);
    }
    const uint32_t height = static_cast<uint32_t>(image.rows.size());
    for (int i = 0; i < 4; ++i) {
        file[184 + i] = static_cast<uint8_t>(static_cast<uint32_t>(image.width) >> (8 * i));
        file[188 + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    file[195] = lineHeaders ? 1 : 0;
    file[511] = 3;
    std::vector<Words> lines;
    for (const Bytes &row : image.rows) lines.push_back(lineRuns(row, image.width));
    for (size_t y = 0; y < image.rows.size(); ++y) {
        Words words;
        Words runs = lines[y];
        if (static_cast<int32_t>(y) == badLine) runs[0] = static_cast<uint16_t>(image.width + 1);
        uint16_t toFollow = 3;
        if (lengths != LineLengths::ANY) toFollow = static_cast<uint16_t>(runs.size() + 2);
        if (static_cast<int32_t>(y) == LYING_ROW) {
            if (lengths == LineLengths::ONE_LIES) toFollow += 2;
            if (lengths == LineLengths::ONE_SKIPS) toFollow = static_cast<uint16_t>(toFollow + 4 + lines[y + 1].size());
        }
        if (lineHeaders) words = {0x5900, toFollow, static_cast<uint16_t>(y + 1), 0};
        words.insert(words.end(), runs.begin(), runs.end());
        for (uint16_t w : words) {
            file.push_back(static_cast<uint8_t>(w));
            file.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    return file;
}

std::string saveFile(const std::string &name, const Bytes &bytes) {
    const std::string path = scratchFolder() + "/" + name;
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return path;
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
    return path;
}

// What a read gave: its result, its message and the rows in the order
// they came. The sink stops at row stopAt with the answer stopAnswer.
struct Read {
    int32_t result = IHL_OK;
    std::string message;
    std::vector<Bytes> rows;
    std::vector<int32_t> indices;
    int threadsBefore = 0;  // threads of the process before the read (a sanitizer may keep one)
    int threadsSeen = 0;    // the most threads the process had while rows came
};

// Threads of this process, from the system's own count.
int threadsNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return 0;
}

struct Sink {
    Read *read;
    size_t rowBytes;
    int32_t stopAt;
    int32_t stopAnswer;
};

int32_t keepRow(void *user, int32_t rowIndex, const uint8_t *row) {
    Sink *sink = static_cast<Sink *>(user);
    sink->read->rows.emplace_back(row, row + sink->rowBytes);
    sink->read->indices.push_back(rowIndex);
    if (rowIndex % 64 == 0) sink->read->threadsSeen = std::max(sink->read->threadsSeen, threadsNow());
    return rowIndex == sink->stopAt ? sink->stopAnswer : 1;
}

Read readAll(const std::string &path, int32_t threads, int32_t stopAt = -1, int32_t stopAnswer = 1) {
    Read read;
    read.threadsBefore = threadsNow();
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    read.result = ihlOpenFile(path.c_str(), &reader, &info, &error);
    if (read.result == IHL_OK) {
        EXPECT_EQ(ihlSetThreads(reader, threads), IHL_OK);
        Sink sink = {&read, (static_cast<size_t>(info.width) + 7) / 8, stopAt, stopAnswer};
        read.result = ihlReadAll(reader, keepRow, &sink, &error);
    }
    read.message = error.message;
    ihlClose(reader);
    return read;
}

// Pulled `band` rows at a time, as the GDAL driver and Python read.
Read readPulled(const std::string &path, int32_t threads, int32_t band) {
    Read read;
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    read.result = ihlOpenFile(path.c_str(), &reader, &info, &error);
    if (read.result == IHL_OK) {
        EXPECT_EQ(ihlSetThreads(reader, threads), IHL_OK);
        const size_t rowBytes = (static_cast<size_t>(info.width) + 7) / 8;
        Bytes rows(rowBytes * static_cast<size_t>(band));
        while (read.result == IHL_OK && ihlNextRow(reader) < info.height) {
            const int32_t first = ihlNextRow(reader);
            const int32_t count = band < info.height - first ? band : info.height - first;
            read.result = ihlReadRows(reader, rows.data(), count, rowBytes, &error);
            for (int32_t i = 0; read.result == IHL_OK && i < count; ++i) {
                read.rows.emplace_back(rows.begin() + static_cast<long>(i * rowBytes),
                                       rows.begin() + static_cast<long>((i + 1) * rowBytes));
                read.indices.push_back(first + i);
            }
        }
    }
    read.message = error.message;
    ihlClose(reader);
    return read;
}

struct Sheet {
    const char *name;
    Image image;
    bool lineHeaders;
    LineLengths lengths;
};

// Images whose files pass the size bands start at, in the shapes that
// give the fewest and the most rows per band; line headers whose lengths
// the bands may be found by, and ones that would put them in the wrong place.
std::vector<Sheet> sheets() {
    return {
        {"dense", randomImage(6000, 1500, 11, 400), false, LineLengths::ANY},
        {"dense, line headers", randomImage(6000, 1500, 12, 400), true, LineLengths::ANY},
        {"dense, line headers of true lengths", randomImage(6000, 1500, 15, 400), true, LineLengths::TRUE},
        {"dense, a line header that lies", randomImage(6000, 1500, 16, 400), true, LineLengths::ONE_LIES},
        {"dense, a line header that skips a row", randomImage(6000, 1500, 18, 400), true, LineLengths::ONE_SKIPS},
        {"sparse and tall", randomImage(1200, 60000, 13, 30), false, LineLengths::ANY},
        {"sparse and tall, line headers of true lengths", randomImage(1200, 60000, 17, 30), true, LineLengths::TRUE},
        {"one row a band", randomImage(2600000, 9, 14, 100), false, LineLengths::ANY},
    };
}

TEST(StripBands, EveryWayOfReadingGivesTheRowsOfOneLoad) {
    for (const Sheet &sheet : sheets()) {
        const Bytes bytes = fileOf(sheet.image, sheet.lineHeaders, -1, sheet.lengths);
        const std::string path = saveFile("sheet.rle", bytes);
        ASSERT_GE(bytes.size(), static_cast<size_t>(BANDED_FILE_MIN_BYTES)) << sheet.name << ": too small to be cut";
        const Read one = readAll(path, 1);
        ASSERT_EQ(one.result, IHL_OK) << sheet.name << ": " << one.message;
        ASSERT_EQ(one.rows, sheet.image.rows) << sheet.name;
        EXPECT_EQ(one.threadsSeen, one.threadsBefore) << sheet.name << ": one thread asked for";
        for (const int32_t threads : {0, 2, 5}) {
            const Read all = readAll(path, threads);
            EXPECT_EQ(all.result, IHL_OK) << sheet.name << ", " << threads << " threads: " << all.message;
            // On the process's pool, made by the first read on threads: its
            // workers are there, and a read starts no threads of its own.
            if (threads == 5) {
                EXPECT_GE(all.threadsSeen, 3) << sheet.name << ": decoded on workers";
                EXPECT_EQ(all.threadsSeen, all.threadsBefore) << sheet.name << ": threads of the read's own";
            }
            EXPECT_EQ(all.rows, one.rows) << sheet.name << ", " << threads << " threads";
            EXPECT_EQ(all.indices, one.indices) << sheet.name << ", " << threads << " threads";
            const Read pulled = readPulled(path, threads, 7);
            EXPECT_EQ(pulled.result, IHL_OK) << sheet.name << ", " << threads << " threads: " << pulled.message;
            EXPECT_EQ(pulled.rows, one.rows) << sheet.name << ", pulled on " << threads << " threads";
        }
    }
}

// A fault anywhere, in the first band, in the middle, on the last row, or
// a file cut short anywhere: the rows before it and the same failure.
TEST(StripBands, ADamagedFileFailsAsOneLoadFailsAfterTheSameRows) {
    const Image image = randomImage(6000, 1500, 21, 400);
    struct Damage {
        const char *name;
        bool lineHeaders;
        int32_t badLine;
        double keep;  // the share of the file kept, 1 for all of it
        LineLengths lengths;
    };
    const Damage damages[] = {
        {"a run past the width in row 0", false, 0, 1, LineLengths::ANY},
        {"a run past the width in row 700", false, 700, 1, LineLengths::ANY},
        {"a run past the width in row 700, line headers", true, 700, 1, LineLengths::ANY},
        {"a run past the width in row 900, line headers of true lengths", true, 900, 1, LineLengths::TRUE},
        {"a run past the width in row 900, a line header that lies", true, 900, 1, LineLengths::ONE_LIES},
        {"a run past the width in the last row", false, 1499, 1, LineLengths::ANY},
        {"cut short in the first tenth", false, -1, 0.05, LineLengths::ANY},
        {"cut short in the middle", false, -1, 0.5, LineLengths::ANY},
        {"cut short in the middle, line headers of true lengths", true, -1, 0.5, LineLengths::TRUE},
        {"cut short in the middle, a line header that skips a row", true, -1, 0.5, LineLengths::ONE_SKIPS},
        {"a run past the width in row 900, a line header that skips a row", true, 900, 1, LineLengths::ONE_SKIPS},
        {"cut short by one byte", true, -1, -1, LineLengths::ANY},
        {"cut short by one byte, line headers of true lengths", true, -1, -1, LineLengths::TRUE},
    };
    for (const Damage &damage : damages) {
        Bytes bytes = fileOf(image, damage.lineHeaders, damage.badLine, damage.lengths);
        if (damage.keep < 0) {
            bytes.pop_back();
        } else if (damage.keep < 1) {
            bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * damage.keep));
        }
        const std::string path = saveFile("damaged.rle", bytes);
        const Read one = readAll(path, 1);
        ASSERT_NE(one.result, IHL_OK) << damage.name;
        for (const int32_t threads : {0, 3}) {
            const Read banded = readAll(path, threads);
            EXPECT_EQ(banded.result, one.result) << damage.name;
            EXPECT_EQ(banded.message, one.message) << damage.name;
            EXPECT_EQ(banded.rows.size(), one.rows.size()) << damage.name;
            EXPECT_TRUE(banded.rows == one.rows) << damage.name;
            const Read pulled = readPulled(path, threads, 64);
            EXPECT_EQ(pulled.result, one.result) << damage.name << ", pulled";
            EXPECT_EQ(pulled.message, one.message) << damage.name << ", pulled";
        }
    }
}

// A sink that says stop, with 0 or a negative answer, at a row in any band:
// no row after it, the same result.
TEST(StripBands, ASinkThatStopsGetsNoRowAfterAndTheSameResult) {
    const Bytes bytes = fileOf(randomImage(6000, 1500, 31, 400), false);
    const std::string path = saveFile("stop.rle", bytes);
    for (const int32_t stopAt : {0, 333, 1499}) {
        for (const int32_t answer : {0, -7}) {
            const Read one = readAll(path, 1, stopAt, answer);
            const Read banded = readAll(path, 0, stopAt, answer);
            EXPECT_NE(banded.result, IHL_OK);
            EXPECT_EQ(banded.result, one.result) << "stop at " << stopAt << " with " << answer;
            EXPECT_EQ(banded.message, one.message) << "stop at " << stopAt << " with " << answer;
            EXPECT_EQ(banded.indices.size(), static_cast<size_t>(stopAt) + 1);
            EXPECT_TRUE(banded.rows == one.rows) << "stop at " << stopAt;
        }
    }
}

TEST(StripBands, ANegativeThreadCountIsRefused) {
    const std::string path = saveFile("small.rle", fileOf(randomImage(100, 10, 41, 100), false));
    IhlReader *reader = nullptr;
    IhlInfo info;
    IhlError error;
    ASSERT_EQ(ihlOpenFile(path.c_str(), &reader, &info, &error), IHL_OK) << error.message;
    EXPECT_EQ(ihlSetThreads(reader, -1), IHL_BAD_ARGUMENT);
    EXPECT_EQ(ihlSetThreads(nullptr, 2), IHL_BAD_ARGUMENT);
    ihlClose(reader);
}

// --- saves in bands ------------------------------------------------------------

struct Source {
    const Image *image;
    int32_t refuseAt;
    int32_t answer;
    int32_t next = 0;            // the row a band source is to be asked for next
    bool outOfOrder = false;     // a band that did not start there
    bool stridesDiffer = false;  // a band whose rows were not (width + 7) / 8 apart
};

int32_t giveRow(void *user, int32_t rowIndex, uint8_t *row) {
    const Source *source = static_cast<const Source *>(user);
    if (rowIndex == source->refuseAt) return source->answer;
    const Bytes &bits = source->image->rows[static_cast<size_t>(rowIndex)];
    memcpy(row, bits.data(), bits.size());
    return 1;
}

// The rows of a band, every byte of them; the bytes it is given are
// scrambled first, so that a save that read any it did not fill would
// differ.
int32_t giveRows(void *user, int32_t firstRow, int32_t count, uint8_t *rows, size_t stride) {
    Source *source = static_cast<Source *>(user);
    source->outOfOrder = source->outOfOrder || firstRow != source->next || count < 1;
    source->stridesDiffer = source->stridesDiffer || stride != (static_cast<size_t>(source->image->width) + 7) / 8;
    source->next = firstRow + count;
    memset(rows, 0xa5, stride * static_cast<size_t>(count));
    for (int32_t r = 0; r < count; ++r) {
        if (firstRow + r == source->refuseAt) return source->answer;
        const Bytes &bits = source->image->rows[static_cast<size_t>(firstRow + r)];
        memcpy(rows + static_cast<size_t>(r) * stride, bits.data(), bits.size());
    }
    return 1;
}

enum class SourceKind { Rows, Bands };

struct Output {
    Bytes bytes;
    int64_t position = 0;
    int64_t accept = INT64_MAX;  // bytes it takes in all before it refuses
};

int64_t outputWrite(void *user, const void *buffer, int64_t count) {
    Output *out = static_cast<Output *>(user);
    if (out->position + count > out->accept) return -1;
    if (out->bytes.size() < static_cast<size_t>(out->position + count))
        out->bytes.resize(static_cast<size_t>(out->position + count));
    memcpy(out->bytes.data() + out->position, buffer, static_cast<size_t>(count));
    out->position += count;
    return count;
}

int32_t outputSeek(void *user, int64_t offset) {
    static_cast<Output *>(user)->position = offset;
    return 0;
}

struct Saved {
    int32_t result;
    std::string message;
    Bytes bytes;
};

Saved save(const Image &image, IhlWriteOptions options, int32_t threads, int32_t refuseAt = -1, int32_t answer = 1,
           int64_t accept = INT64_MAX, SourceKind kind = SourceKind::Rows) {
    Output out;
    out.accept = accept;
    const IhlStream stream = {&out, nullptr, outputWrite, outputSeek, nullptr};
    options.threads = threads;
    Source source = {&image, refuseAt, answer};
    IhlError error;
    Saved saved;
    saved.result = kind == SourceKind::Rows ? ihlWriteStream(&stream, &options, giveRow, &source, &error)
                                            : ihlWriteStreamBands(&stream, &options, giveRows, &source, &error);
    EXPECT_FALSE(source.outOfOrder) << "a band asked for out of order";
    EXPECT_FALSE(source.stridesDiffer) << "a band's rows not packed";
    saved.message = error.message;
    saved.bytes = out.bytes;
    return saved;
}

const char *kindName(SourceKind kind) { return kind == SourceKind::Rows ? "row source" : "band source"; }

// Rows of each density in turn, as many of each: bands change size as they go.
Image imageOfParts(int32_t width, int32_t rowsEach, std::initializer_list<int> densities) {
    Image image;
    image.width = width;
    uint32_t seed = 70;
    for (const int density : densities) {
        for (int32_t y = 0; y < rowsEach; ++y) image.rows.push_back(randomRow(static_cast<uint32_t>(width), seed++, density));
    }
    return image;
}

TEST(StripBands, ALargeImageSavedInBandsIsTheFileOfOneSave) {
    struct Case {
        const char *name;
        Image image;
        double dpi;
        bool blackIsZero;
    };
    const Case cases[] = {
        {"dense", randomImage(8000, 4500, 51, 300), 0, false},
        {"tall and sparse, 400 dpi, a matrix", randomImage(1000, 40000, 52, 20), 400, false},
        {"black as bit value 0", randomImage(8000, 4200, 53, 100), 300, true},
        {"sparse, dense, sparse and dense again", imageOfParts(8000, 1500, {20, 300, 5, 400}), 0, false},
    };
    for (const Case &c : cases) {
        IhlWriteOptions options;
        ihlDefaultWriteOptions(&options, c.image.width, static_cast<int32_t>(c.image.rows.size()));
        options.dpi = c.dpi;
        if (c.dpi > 0) {
            options.hasMatrix = 1;
            for (int i = 0; i < 16; ++i) options.matrix[i] = i % 5 == 0 ? 1.0 : 0.5 * i;
            options.orientation = 4;
        }
        if (c.blackIsZero) memset(options.zeroColour, 0, sizeof options.zeroColour);
        const Saved one = save(c.image, options, 1);
        ASSERT_EQ(one.result, IHL_OK) << c.name << ": " << one.message;
        ASSERT_GE(one.bytes.size(), static_cast<size_t>(WRITTEN_HEADER_SIZE)) << c.name;
        for (const SourceKind kind : {SourceKind::Rows, SourceKind::Bands}) {
            for (const int32_t threads : {1, 0, 2, 7}) {
                if (kind == SourceKind::Rows && threads == 1) continue;  // the save compared with
                const Saved banded = save(c.image, options, threads, -1, 1, INT64_MAX, kind);
                EXPECT_EQ(banded.result, IHL_OK)
                    << c.name << ", " << kindName(kind) << ", " << threads << " threads: " << banded.message;
                EXPECT_TRUE(banded.bytes == one.bytes) << c.name << ", " << kindName(kind) << ", " << threads
                                                       << " threads: " << banded.bytes.size() << " bytes against "
                                                       << one.bytes.size();
            }
        }
    }
}

TEST(StripBands, ASaveInBandsFailsAsOneSaveFails) {
    const Image image = randomImage(8000, 4500, 61, 300);
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, image.width, static_cast<int32_t>(image.rows.size()));
    const Saved whole = save(image, options, 1);
    ASSERT_EQ(whole.result, IHL_OK);
    const int64_t size = static_cast<int64_t>(whole.bytes.size());
    // A source that refuses a row, with 0 or its own negative code.
    for (const int32_t row : {0, 2222, 4499}) {
        for (const int32_t answer : {0, -9}) {
            const Saved one = save(image, options, 1, row, answer);
            EXPECT_NE(one.result, IHL_OK);
            for (const SourceKind kind : {SourceKind::Rows, SourceKind::Bands}) {
                for (const int32_t threads : {1, 0}) {
                    const Saved other = save(image, options, threads, row, answer, INT64_MAX, kind);
                    EXPECT_EQ(other.result, one.result)
                        << "row " << row << " refused with " << answer << ", " << kindName(kind) << ", " << threads;
                    EXPECT_EQ(other.message, one.message)
                        << "row " << row << " refused with " << answer << ", " << kindName(kind) << ", " << threads;
                }
            }
        }
    }
    // A stream that fills up anywhere, its last bytes included.
    for (const int64_t accept : {int64_t{100}, size / 3, size - 1}) {
        const Saved one = save(image, options, 1, -1, 1, accept);
        const Saved banded = save(image, options, 0, -1, 1, accept);
        EXPECT_EQ(one.result, FLT_WRITE_ERROR) << accept << " bytes taken";
        EXPECT_EQ(banded.result, FLT_WRITE_ERROR) << accept << " bytes taken";
        EXPECT_EQ(banded.message, one.message) << accept << " bytes taken";
    }
    options.threads = -1;
    Source source = {&image, -1, 1};
    Output out;
    const IhlStream stream = {&out, nullptr, outputWrite, outputSeek, nullptr};
    IhlError error;
    EXPECT_EQ(ihlWriteStream(&stream, &options, giveRow, &source, &error), IHL_BAD_ARGUMENT);
    EXPECT_EQ(ihlWriteStreamBands(&stream, &options, giveRows, &source, &error), IHL_BAD_ARGUMENT);
    options.threads = 0;
    EXPECT_EQ(ihlWriteStreamBands(&stream, &options, nullptr, &source, &error), IHL_BAD_ARGUMENT);
}

}  // namespace
