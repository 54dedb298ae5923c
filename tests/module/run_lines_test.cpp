// The line rule every reader of the run data follows, on the table of run
// streams: each followed whole, cut at every word and stopped after every
// line.
#include <gtest/gtest.h>

#include "module/format/run_lines.h"
#include "tests/module/run_line_cases.h"
#include "tests/support/fixtures.h"

namespace {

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

// The same by followLine alone (for streams without line headers).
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
    for (const RunLinesCase &c : RUN_LINE_CASES) {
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
    for (const RunLinesCase &c : RUN_LINE_CASES) {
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
