// The line rule every reader of the run data follows: where lines end, what
// is damage and how many words each takes, for a table of run streams, each
// followed whole, cut at every word and stopped after every line.
#include <gtest/gtest.h>

#include <limits.h>

#include "module/format/run_lines.h"
#include "tests/support/fixtures.h"

namespace {

struct RunLinesCase {
    const char *label;
    uint32_t width;
    uint32_t lineHeaders;
    Words words;
    std::vector<size_t> lineEnds;  // the word after each complete line
    LineEnd tail;                  // LINE_OPEN: the words ran out; LINE_PAST_WIDTH: damage
    size_t used;                   // the words taken in all, the damaged run among them
};

Words repeated(const Words &pattern, int times) {
    Words out;
    for (int t = 0; t < times; ++t) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

Words joined(std::initializer_list<Words> parts) {
    Words out;
    for (const Words &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const RunLinesCase CASES[] = {
    {"no words", 10, 0, {}, {}, LINE_OPEN, 0},
    {"one background run", 10, 0, {10}, {1}, LINE_OPEN, 1},
    {"foreground at the start", 10, 0, {0, 3, 7}, {3}, LINE_OPEN, 3},
    {"a foreground run at the width leaves the line open", 10, 0, {4, 6}, {}, LINE_OPEN, 2},
    {"an empty background run closes it", 10, 0, {4, 6, 0}, {3}, LINE_OPEN, 3},
    {"a run after a foreground run at the width is damage", 10, 0, {4, 6, 1}, {}, LINE_PAST_WIDTH, 3},
    {"a background run past the width", 10, 0, {11}, {}, LINE_PAST_WIDTH, 1},
    {"a foreground run past the width", 10, 0, {0, 11}, {}, LINE_PAST_WIDTH, 2},
    {"background short of the width, the words run out", 10, 0, {4}, {}, LINE_OPEN, 1},
    {"zero-length runs only pass the turn", 8, 0, {0, 0, 2, 0, 0, 3, 3}, {7}, LINE_OPEN, 7},
    {"lines of one run and of a full foreground", 10, 0, {10, 0, 10, 0, 10}, {1, 4, 5}, LINE_OPEN, 5},
    {"an empty run after a complete line starts the next", 4, 0, {4, 0, 4, 0}, {1, 4}, LINE_OPEN, 4},
    {"damage in the second line", 5, 0, {5, 3, 2, 1}, {1}, LINE_PAST_WIDTH, 4},
    {"the rest of a line after its words ran out", 5, 0, {3, 2}, {}, LINE_OPEN, 2},
    {"zero width: each line one empty run", 0, 0, {0, 0, 0}, {1, 2, 3}, LINE_OPEN, 3},
    {"zero width: a run of one is damage", 0, 0, {0, 1}, {1}, LINE_PAST_WIDTH, 2},
    {"runs of 65535 across a wide line", 262140, 0, {65535, 65535, 65535, 65535, 0, 7}, {5}, LINE_OPEN, 6},
    {"nine runs of 65535, twice", 589815, 0, repeated({65535}, 18), {9, 18}, LINE_OPEN, 18},
    // Lines long enough for the eight-run groups, each ending at a place
    // within a group where a wrong bound would carry it on.
    {"a long line closed after a foreground run at the width", 100, 0, joined({repeated({2, 3}, 20), {0}}), {41},
     LINE_OPEN, 41},
    {"long lines that end at a group's first run", 47, 0, repeated(joined({repeated({2, 3}, 9), {2}}), 3),
     {19, 38, 57}, LINE_OPEN, 57},
    {"a line that ends at a group's last background run", 42, 0, joined({repeated({2, 3}, 8), {2}, {0, 42, 0}}),
     {17, 20}, LINE_OPEN, 20},
    {"a group's last foreground run past the width", 24, 0, joined({repeated({2, 3}, 4), {2, 3}}), {},
     LINE_PAST_WIDTH, 10},
    {"a group's last foreground run at the width", 25, 0, joined({repeated({2, 3}, 5), {0, 25}}), {11, 12},
     LINE_OPEN, 12},
    {"damage deep in a long line", 1000, 0, joined({repeated({1, 2}, 100), {701, 1}}), {}, LINE_PAST_WIDTH, 201},
    // Line headers: four words in front of every line, never looked at.
    {"line headers are passed over whatever they hold", 6, 1,
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 6, 1, 2, 3, 4, 0, 6, 0}, {5, 12}, LINE_OPEN, 12},
    {"the words run out inside a line header", 3, 1, {1, 2, 3, 4, 3, 7, 7}, {5}, LINE_OPEN, 7},
    {"damage after a line header", 3, 1, {1, 2, 3, 4, 3, 7, 7, 7, 7, 4}, {5}, LINE_PAST_WIDTH, 10},
    {"a long line after a line header", 100, 1, joined({{9, 9, 9, 9}, repeated({2, 3}, 20), {0}}), {45}, LINE_OPEN,
     45},
};

struct Walked {
    std::vector<size_t> lineEnds;
    LineEnd tail = LINE_OPEN;
    size_t used = 0;
};

std::string describe(const RunLinesCase &c, const std::string &how) {
    return std::string(c.label) + ", " + how;
}

void expectWalked(const RunLinesCase &c, const Walked &got, const std::string &how) {
    EXPECT_EQ(got.lineEnds, c.lineEnds) << describe(c, how);
    EXPECT_EQ(got.tail, c.tail) << describe(c, how);
    EXPECT_EQ(got.used, c.used) << describe(c, how);
}

// The stream given to followLines in two pieces, [0, split) and the rest,
// one line at a time so that every line's end is seen.
Walked walkLines(const RunLinesCase &c, size_t split) {
    const Bytes bytes = wordBytes(c.words);
    Walked out;
    RunLines walk = runLinesAt(c.width, c.lineHeaders, 0);
    const size_t pieces[2][2] = {{0, split}, {split, c.words.size()}};
    for (const auto &piece : pieces) {
        size_t at = piece[0];
        while (at < piece[1] && walk.pastWidth == 0) {
            const int32_t before = walk.lines;
            at += followLines(&walk, bytes.data() + 2 * at, piece[1] - at, before + 1);
            if (walk.lines != before) out.lineEnds.push_back(at);
        }
        out.used = at;
        if (walk.pastWidth != 0) break;
    }
    out.tail = walk.pastWidth != 0 ? LINE_PAST_WIDTH : LINE_OPEN;
    return out;
}

// The same by followLine alone (for streams without line headers), the
// cursor checked where the damage stops it.
Walked walkByLine(const RunLinesCase &c, size_t split) {
    const Bytes bytes = wordBytes(c.words);
    Walked out;
    LineCursor cursor = lineCursorAt(c.width);
    const size_t pieces[2][2] = {{0, split}, {split, c.words.size()}};
    for (const auto &piece : pieces) {
        size_t at = piece[0];
        while (at < piece[1]) {
            size_t used = 0;
            const LineEnd end = followLine(&cursor, bytes.data() + 2 * at, piece[1] - at, &used);
            at += used;
            out.used = at;
            if (end == LINE_COMPLETE) {
                EXPECT_EQ(cursor.lineBits, 0u) << describe(c, "a new line");
                EXPECT_EQ(cursor.nextIsBackground, 1u) << describe(c, "a new line");
                out.lineEnds.push_back(at);
                continue;
            }
            if (end == LINE_PAST_WIDTH) {
                // The cursor stands before the run that passed the width.
                EXPECT_LE(cursor.lineBits, c.width) << describe(c, "damage");
                EXPECT_GT(cursor.lineBits + c.words[at - 1], c.width) << describe(c, "damage");
                out.tail = LINE_PAST_WIDTH;
                return out;
            }
            EXPECT_EQ(at, piece[1]) << describe(c, "an open line takes every word");
            break;
        }
    }
    return out;
}

TEST(RunLines, CasesWholeAndCutAtEveryWord) {
    for (const RunLinesCase &c : CASES) {
        for (size_t split = 0; split <= c.words.size(); ++split) {
            const std::string how = "cut at word " + std::to_string(split);
            expectWalked(c, walkLines(c, split), "followLines " + how);
            if (c.lineHeaders == 0) expectWalked(c, walkByLine(c, split), "followLine " + how);
        }
    }
}

// Asked to stop after line k, the walk stops right after it; asked for no
// stop, it goes to the damage or the last word.
TEST(RunLines, StopsAfterTheLineAskedFor) {
    for (const RunLinesCase &c : CASES) {
        const Bytes bytes = wordBytes(c.words);
        for (size_t k = 1; k <= c.lineEnds.size(); ++k) {
            RunLines walk = runLinesAt(c.width, c.lineHeaders, 0);
            EXPECT_EQ(followLines(&walk, bytes.data(), c.words.size(), static_cast<int32_t>(k)), c.lineEnds[k - 1])
                << c.label << ", stop after line " << k;
            EXPECT_EQ(walk.lines, static_cast<int32_t>(k)) << c.label;
            EXPECT_EQ(walk.pastWidth, 0u) << c.label;
        }
        RunLines walk = runLinesAt(c.width, c.lineHeaders, 0);
        EXPECT_EQ(followLines(&walk, bytes.data(), c.words.size(), INT32_MAX), c.used) << c.label;
        EXPECT_EQ(walk.lines, static_cast<int32_t>(c.lineEnds.size())) << c.label;
        EXPECT_EQ(walk.pastWidth != 0, c.tail == LINE_PAST_WIDTH) << c.label;
    }
}

// A walk that starts further down counts on from the lines before it, and
// stops at a line counted from the top.
TEST(RunLines, CountsOnFromTheLinesBefore) {
    const Bytes bytes = wordBytes({5, 0, 5, 0, 5, 0, 2, 3, 0});
    RunLines walk = runLinesAt(5, 0, 700);
    EXPECT_EQ(followLines(&walk, bytes.data(), 9, 702), 4u);
    EXPECT_EQ(walk.lines, 702);
    EXPECT_EQ(followLines(&walk, bytes.data() + 8, 5, 800), 5u);
    EXPECT_EQ(walk.lines, 704);
}

}  // namespace
