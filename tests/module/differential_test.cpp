// The fast row writer and encoder against the pixel-by-pixel ones: the same
// files loaded and the same bitmaps saved through both modules must give the
// same rows, results, files and kernel calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <random>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"
#include "tests/support/host_answers.h"

namespace {

typedef int32_t (*LoadFn)(LoadRequest *);
typedef int32_t (*SaveFn)(SaveRequest *);

struct Reference {
    void *library = nullptr;
    LoadFn load = nullptr;
    SaveFn save = nullptr;
};

const Reference &reference() {
    static Reference ref = [] {
        Reference r;
        r.library = dlopen(INGRRLE_REFERENCE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (r.library != nullptr) {
            r.load = reinterpret_cast<LoadFn>(dlsym(r.library, "fltLoad"));
            r.save = reinterpret_cast<SaveFn>(dlsym(r.library, "fltSave"));
        }
        return r;
    }();
    return ref;
}

std::string describe(const std::vector<KernelCall> &log) {
    std::string out;
    for (const KernelCall &call : log) {
        out += call.name + "(";
        for (int64_t a : call.args) out += std::to_string(a) + ",";
        out += ")=" + std::to_string(call.result) + " ";
    }
    return out;
}

struct LoadOutcome {
    int32_t result;
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    std::string calls;
    bool operator==(const LoadOutcome &o) const {
        return result == o.result && rows == o.rows && flags == o.flags && calls == o.calls;
    }
};

LoadOutcome runLoad(LoadFn load, const Bytes &file, int32_t width, int32_t height, uint32_t bytesPerLine,
                    const std::vector<uint32_t> &reads, std::map<int32_t, int32_t> answers = {}) {
    resetTestKernel();
    testKernel().files["in"] = file;
    testKernel().faults.readPattern = reads;
    RowRecorder recorder;
    prepareRecorder(&recorder, width, height, bytesPerLine);
    recorder.answerAt = answers;
    LoadRequest request = loadRequestFor(&recorder, "in");
    LoadOutcome outcome;
    outcome.result = load(&request);
    outcome.rows = recorder.rows;
    outcome.flags = recorder.flags;
    outcome.calls = describe(testKernel().log);
    EXPECT_TRUE(ledgerEmpty());
    return outcome;
}

// Run data for `lines` lines of `width`, mostly valid: runs of every length
// class, zero runs anywhere, and now and then a run that overflows the line.
Words randomRuns(std::mt19937 &rng, int32_t width, int lines, bool lineHeaders, bool allowOverflow) {
    Words words;
    std::uniform_int_distribution<int> kind(0, 99);
    for (int line = 0; line < lines; ++line) {
        if (lineHeaders) {
            for (int i = 0; i < LINE_HEADER_WORDS; ++i) words.push_back(static_cast<uint16_t>(rng()));
        }
        int64_t left = width;
        bool background = true;
        for (;;) {
            const int k = kind(rng);
            uint32_t run;
            if (k < 15) run = 0;
            else if (k < 55) run = rng() % 9;
            else if (k < 80) run = rng() % 40;
            else if (k < 97) run = rng() % 600;
            else run = rng() % 65536;
            if (allowOverflow && k == 99 && rng() % 8 == 0) {
                words.push_back(static_cast<uint16_t>(std::min<int64_t>(left + 1 + rng() % 5, 65535)));
                return words;
            }
            if (run > left) run = static_cast<uint32_t>(left);
            words.push_back(static_cast<uint16_t>(run));
            left -= run;
            if (left == 0 && background) break;
            background = !background;
        }
    }
    return words;
}

TEST(Differential, LoadsMatchThePixelByPixelDecoder) {
    ASSERT_NE(reference().load, nullptr) << dlerror();
    std::mt19937 rng(20261222);
    const int32_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 255, 1000, 4099, 65535, 65536, 70001};
    const std::vector<std::vector<uint32_t>> readPlans = {{}, {536, 1}, {536, 3, 2048, 7}, {536, 1000}};
    int compared = 0;
    for (int32_t width : widths) {
        for (int trial = 0; trial < 6; ++trial) {
            const bool lineHeaders = trial % 2 == 1;
            const int lines = 1 + static_cast<int>(rng() % 5);
            const Bytes file = makeFile(randomRuns(rng, width, lines, lineHeaders, trial >= 4), static_cast<uint32_t>(width),
                                        static_cast<uint32_t>(lines), lineHeaders ? 1 : 0);
            // Spare bytes in the row buffer must stay as the reference leaves them.
            const uint32_t bytesPerLine = (static_cast<uint32_t>(width) + 7) / 8 + static_cast<uint32_t>(trial % 3);
            for (const auto &reads : readPlans) {
                const LoadOutcome fast = runLoad(fltLoad, file, width, lines, bytesPerLine, reads);
                const LoadOutcome model = runLoad(reference().load, file, width, lines, bytesPerLine, reads);
                ASSERT_TRUE(fast == model) << "width " << width << " trial " << trial << " result " << fast.result
                                           << " vs " << model.result;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 20 * 6 * 4);
}

TEST(Differential, RunsEndingAndStartingAtEveryBitPosition) {
    ASSERT_NE(reference().load, nullptr) << dlerror();
    // Every (start, length) of a foreground run within three bytes, in one line each.
    for (uint16_t start = 0; start < 8; ++start) {
        for (uint16_t length = 0; length <= 20; ++length) {
            const Bytes file = makeFile({start, length, static_cast<uint16_t>(32 - start - length)}, 32, 1);
            const LoadOutcome fast = runLoad(fltLoad, file, 32, 1, 4, {});
            const LoadOutcome model = runLoad(reference().load, file, 32, 1, 4, {});
            ASSERT_TRUE(fast == model) << start << " " << length;
            ASSERT_EQ(fast.result, FLT_OK);
        }
    }
}

// One line of `width` pixels whose runs are drawn from `lengths` (or, for
// a negative entry, anything below its magnitude), cut to what the line has
// left; a line that ends on a foreground run is closed by an empty one.
Words lineOfRuns(std::mt19937 &rng, int32_t width, const std::vector<int32_t> &lengths) {
    Words words;
    int64_t left = width;
    for (bool background = true;; background = !background) {
        const int32_t pick = lengths[rng() % lengths.size()];
        int64_t run = pick >= 0 ? pick : static_cast<int64_t>(rng() % static_cast<uint32_t>(-pick));
        if (run > left) run = left;
        words.push_back(static_cast<uint16_t>(run));
        left -= run;
        if (left == 0) {
            if (!background) words.push_back(0);
            return words;
        }
    }
}

// Runs of every length around the 64-pixel windows and the bytes, pairs
// inside one window and pairs across two or more, empty runs of both
// colours, at every width up to 200: every line end falls in every place
// of a word. Some files end with a run past the width, so that the
// refusals agree too.
TEST(Differential, EveryWidthUpTo200LoadsAsThePixelByPixelDecoder) {
    ASSERT_NE(reference().load, nullptr) << dlerror();
    std::mt19937 rng(20261225);
    const std::vector<std::vector<int32_t>> lengthMixes = {
        {0, 1, 2, 3, -4},                                             // halftone: pairs within a window
        {0, 1, 7, 8, 9, 31, 32, 33, 62, 63, 64, 65, 66, 127, 128, 129},  // around bytes and windows
        {-200, 0, 1},                                                 // anything, across windows
    };
    const std::vector<std::vector<uint32_t>> readPlans = {{}, {536, 1}, {536, 5, 2048, 3}};
    for (int32_t width = 1; width <= 200; ++width) {
        for (int trial = 0; trial < 6; ++trial) {
            const bool lineHeaders = trial % 3 == 2;
            const int lines = 6;
            Words words;
            for (int line = 0; line < lines; ++line) {
                if (lineHeaders) words.insert(words.end(), LINE_HEADER_WORDS, static_cast<uint16_t>(rng()));
                const Words runs = lineOfRuns(rng, width, lengthMixes[static_cast<size_t>(trial + line) % lengthMixes.size()]);
                words.insert(words.end(), runs.begin(), runs.end());
            }
            if (trial == 5) {
                // The last line's last run carried one pixel too far.
                words.back() = static_cast<uint16_t>(words.back() + 1);
            }
            const Bytes file = makeFile(words, static_cast<uint32_t>(width), static_cast<uint32_t>(lines), lineHeaders ? 1 : 0);
            const uint32_t bytesPerLine = (static_cast<uint32_t>(width) + 7) / 8 + static_cast<uint32_t>(trial % 3) * 4;
            for (const auto &reads : readPlans) {
                const LoadOutcome fast = runLoad(fltLoad, file, width, lines, bytesPerLine, reads);
                const LoadOutcome model = runLoad(reference().load, file, width, lines, bytesPerLine, reads);
                ASSERT_TRUE(fast == model) << "width " << width << " trial " << trial << " result " << fast.result
                                           << " vs " << model.result;
                if (trial < 5) ASSERT_EQ(model.result, FLT_OK) << "width " << width << " trial " << trial;
            }
        }
    }
}

// Runs of the longest length a word holds and lines as wide as one, two and
// more of them, with short runs on either side of the long ones.
TEST(Differential, LongestRunsLoadAsThePixelByPixelDecoder) {
    ASSERT_NE(reference().load, nullptr) << dlerror();
    std::mt19937 rng(65535);
    const int32_t widths[] = {65535, 65536, 65599, 131070, 131072, 196605, 200003};
    const std::vector<int32_t> lengths = {0, 1, 63, 64, 65, 65534, 65535, 65535, -65536};
    for (int32_t width : widths) {
        for (int trial = 0; trial < 4; ++trial) {
            const int lines = 3;
            Words words;
            for (int line = 0; line < lines; ++line) {
                const Words runs = lineOfRuns(rng, width, lengths);
                words.insert(words.end(), runs.begin(), runs.end());
            }
            const Bytes file = makeFile(words, static_cast<uint32_t>(width), static_cast<uint32_t>(lines));
            const uint32_t bytesPerLine = (static_cast<uint32_t>(width) + 7) / 8 + static_cast<uint32_t>(trial % 2);
            for (const auto &reads : std::vector<std::vector<uint32_t>>{{}, {536, 3}}) {
                const LoadOutcome fast = runLoad(fltLoad, file, width, lines, bytesPerLine, reads);
                const LoadOutcome model = runLoad(reference().load, file, width, lines, bytesPerLine, reads);
                ASSERT_TRUE(fast == model) << "width " << width << " trial " << trial;
                ASSERT_EQ(model.result, FLT_OK) << "width " << width << " trial " << trial;
            }
        }
    }
}

// Both decoders answer the table of RowCallback answers as fltLoad must,
// with a refusal met in the middle of a chunk and at a chunk's last word.
TEST(Differential, BothDecodersAnswerEveryCallbackAnswerAlike) {
    ASSERT_NE(reference().load, nullptr) << dlerror();
    const Bytes file = makeFile({8, 0, 8, 0, 2, 4, 2}, 8, ANSWER_IMAGE_ROWS);
    for (const RowAnswerCase &c : ROW_ANSWERS) {
        for (const auto &reads : std::vector<std::vector<uint32_t>>{{}, {536, 2}, {536, 4}}) {
            const LoadOutcome fast = runLoad(fltLoad, file, 8, ANSWER_IMAGE_ROWS, 1, reads, {{ANSWERED_ROW, c.answer}});
            const LoadOutcome model = runLoad(reference().load, file, 8, ANSWER_IMAGE_ROWS, 1, reads, {{ANSWERED_ROW, c.answer}});
            EXPECT_TRUE(fast == model) << "answer " << c.answer;
            EXPECT_EQ(model.result, c.loadResult) << "answer " << c.answer;
            EXPECT_EQ(model.rows.size(), static_cast<size_t>(c.rowsDelivered)) << "answer " << c.answer;
        }
    }
}

struct SaveOutcome {
    int32_t result;
    Bytes file;
    std::string calls;
};

SaveOutcome runSave(SaveFn save, int32_t width, const std::vector<Bytes> &rows, uint8_t colour, int shortWriteAt,
                    int32_t beginAnswer = 1, std::map<int32_t, int32_t> getRowAnswers = {}) {
    resetTestKernel();
    testKernel().faults.shortWriteAt = shortWriteAt;
    SaveHost host;
    prepareSaveHost(&host, width, static_cast<int32_t>(rows.size()), colour);
    host.rows = rows;
    host.beginAnswer = beginAnswer;
    host.getRowAnswerAt = getRowAnswers;
    SaveRequest request = saveRequestFor(&host, "out");
    SaveOutcome outcome;
    outcome.result = save(&request);
    outcome.file = testKernel().files["out"];
    outcome.calls = describe(testKernel().log);
    EXPECT_TRUE(ledgerEmpty());
    return outcome;
}

Bytes stretchRow(uint32_t width, uint32_t seed) {
    // Long stretches of one value around 65535 and byte and word boundaries.
    Bytes row((width + 7) / 8, 0);
    std::mt19937 rng(seed);
    uint32_t at = 0;
    int bit = static_cast<int>(rng() % 2);
    while (at < width) {
        const uint32_t classes[] = {1, 7, 8, 9, 63, 64, 65, 65534, 65535, 65536, 131071};
        uint32_t length = classes[rng() % 11] + rng() % 3;
        for (uint32_t i = at; i < std::min(width, at + length); ++i) {
            if (bit) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        at += length;
        bit ^= 1;
    }
    // Junk beyond the width must be ignored by both: any pattern, not just
    // a continuation of the last pixel.
    if (width % 8 != 0) row.back() |= static_cast<uint8_t>((rng() & 0xFF) >> (width % 8));
    return row;
}

TEST(Differential, SavesMatchThePixelByPixelEncoder) {
    ASSERT_NE(reference().save, nullptr) << dlerror();
    const uint32_t widths[] = {1, 3, 8, 9, 63, 64, 65, 127, 255, 256, 257, 511, 1000, 2047, 2048, 4097, 65535, 65536, 65537, 200003};
    int compared = 0;
    for (uint32_t width : widths) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
            std::vector<Bytes> rows;
            for (uint32_t y = 0; y < 3; ++y) {
                rows.push_back(seed < 2 ? randomRow(width, seed * 7 + y, seed == 0 ? 400 : 20) : stretchRow(width, seed + y));
            }
            for (uint8_t colour : {uint8_t{255}, uint8_t{0}}) {
                for (int shortWriteAt : {0, 2}) {
                    const SaveOutcome fast = runSave(fltSave, static_cast<int32_t>(width), rows, colour, shortWriteAt);
                    const SaveOutcome model = runSave(reference().save, static_cast<int32_t>(width), rows, colour, shortWriteAt);
                    ASSERT_EQ(fast.result, model.result) << width;
                    ASSERT_EQ(fast.file, model.file) << width << " seed " << seed;
                    ASSERT_EQ(fast.calls, model.calls) << width;
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 20 * 4 * 4);
}

// Rows of every width up to 200, from a change at almost every pixel to a
// few changes a row, with junk past the width; enough rows that the run
// buffer fills at every place within a word, and short writes at two of
// those places.
TEST(Differential, EveryWidthUpTo200SavesAsThePixelByPixelEncoder) {
    ASSERT_NE(reference().save, nullptr) << dlerror();
    const int densities[] = {1000, 600, 150, 20};
    for (uint32_t width = 1; width <= 200; ++width) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < 48; ++y) {
            Bytes row = randomRow(width, width * 131 + y, densities[y % 4]);
            if (width % 8 != 0) row.back() |= static_cast<uint8_t>((width * 37 + y) & (0xFFu >> (width % 8)));
            rows.push_back(row);
        }
        for (uint8_t colour : {uint8_t{255}, uint8_t{0}}) {
            for (int shortWriteAt : {0, 2, 3}) {
                const SaveOutcome fast = runSave(fltSave, static_cast<int32_t>(width), rows, colour, shortWriteAt);
                const SaveOutcome model = runSave(reference().save, static_cast<int32_t>(width), rows, colour, shortWriteAt);
                ASSERT_EQ(fast.result, model.result) << "width " << width << " short write " << shortWriteAt;
                ASSERT_EQ(fast.file, model.file) << "width " << width << " short write " << shortWriteAt;
                ASSERT_EQ(fast.calls, model.calls) << "width " << width << " short write " << shortWriteAt;
            }
        }
    }
}

// Changes at the first and last pixel of a word, of a row and of a stretch
// of exactly the longest run, on rows a few words wide.
TEST(Differential, ChangesAtWordEdgesSaveAsThePixelByPixelEncoder) {
    ASSERT_NE(reference().save, nullptr) << dlerror();
    struct EdgeCase {
        uint32_t width;
        std::vector<uint32_t> changes;  // pixels where the value turns
    };
    const EdgeCase cases[] = {
        {64, {0}},          {64, {63}},        {64, {1, 63}},           {65, {64}},
        {128, {63, 64}},    {128, {64, 127}},  {129, {0, 64, 128}},     {192, {62, 63, 64, 65, 126, 127, 128}},
        {65535, {65534}},   {65536, {65535}},  {65600, {65535, 65536}}, {131072, {65535, 131070, 131071}},
        {131136, {0, 65535, 65536, 131071, 131072}},
    };
    for (const EdgeCase &c : cases) {
        Bytes row((c.width + 7) / 8, 0);
        int bit = 0;
        size_t next = 0;
        for (uint32_t x = 0; x < c.width; ++x) {
            if (next < c.changes.size() && c.changes[next] == x) {
                bit ^= 1;
                ++next;
            }
            if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        for (uint8_t colour : {uint8_t{255}, uint8_t{0}}) {
            const SaveOutcome fast = runSave(fltSave, static_cast<int32_t>(c.width), {row, row}, colour, 0);
            const SaveOutcome model = runSave(reference().save, static_cast<int32_t>(c.width), {row, row}, colour, 0);
            ASSERT_EQ(model.result, FLT_OK) << "width " << c.width;
            ASSERT_EQ(fast.file, model.file) << "width " << c.width << " first change " << c.changes[0];
        }
    }
}

TEST(Differential, BothEncodersAnswerEveryConversionAnswerAlike) {
    ASSERT_NE(reference().save, nullptr) << dlerror();
    const std::vector<Bytes> rows = {rowFromBits("0110", 1), rowFromBits("1111", 1), rowFromBits("0001", 1)};
    static_assert(ANSWER_IMAGE_ROWS == 3, "three rows");
    for (const GetRowAnswerCase &c : GET_ROW_ANSWERS) {
        const SaveOutcome fast = runSave(fltSave, 4, rows, 255, 0, 1, {{ANSWERED_ROW, c.answer}});
        const SaveOutcome model = runSave(reference().save, 4, rows, 255, 0, 1, {{ANSWERED_ROW, c.answer}});
        EXPECT_EQ(fast.result, model.result) << "GetRow answer " << c.answer;
        EXPECT_EQ(model.result, c.saveResult) << "GetRow answer " << c.answer;
        EXPECT_EQ(fast.file, model.file) << "GetRow answer " << c.answer;
        EXPECT_EQ(fast.calls, model.calls) << "GetRow answer " << c.answer;
    }
    for (const BeginAnswerCase &c : BEGIN_ANSWERS) {
        const SaveOutcome fast = runSave(fltSave, 4, rows, 255, 0, c.answer);
        const SaveOutcome model = runSave(reference().save, 4, rows, 255, 0, c.answer);
        EXPECT_EQ(fast.result, model.result) << "BeginConversion answer " << c.answer;
        EXPECT_EQ(model.result, c.saveResult) << "BeginConversion answer " << c.answer;
        EXPECT_EQ(fast.calls, model.calls) << "BeginConversion answer " << c.answer;
    }
}

}  // namespace
