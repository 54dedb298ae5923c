// Run streams and where their lines end, what is damage and how many words
// each takes: the table the format's line rule is tested by, and the
// module's decoder held to.
#ifndef INGRRLE_TESTS_MODULE_RUN_LINE_CASES_H
#define INGRRLE_TESTS_MODULE_RUN_LINE_CASES_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "module/format/run_lines.h"
#include "tests/support/fixtures.h"

struct RunLinesCase {
    const char *label;
    uint32_t width;
    uint32_t lineHeaders;
    Words words;
    std::vector<size_t> lineEnds;  // the word after each complete line
    LineEnd tail;                  // LINE_OPEN: the words ran out; LINE_PAST_WIDTH: damage
    size_t used;                   // the words taken in all, the damaged run among them
};

inline Words repeated(const Words &pattern, int times) {
    Words out;
    for (int t = 0; t < times; ++t) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

inline Words joined(std::initializer_list<Words> parts) {
    Words out;
    for (const Words &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The pairs a line's runs are followed one by one before the groups.
constexpr uint32_t SHORT = SHORT_LINE_PAIRS;

inline const RunLinesCase RUN_LINE_CASES[] = {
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
    // Lines long enough for the eight-run groups, which begin after
    // SHORT_LINE_PAIRS pairs, each ending at a place within a group where a
    // wrong bound would carry it on. Each starts with those pairs of (2, 3).
    {"a long line closed after a foreground run at the width", 100 + 5 * SHORT, 0,
     joined({repeated({2, 3}, 20 + SHORT), {0}}), {41 + 2 * SHORT}, LINE_OPEN, 41 + 2 * SHORT},
    {"long lines that end at a group's first run", 47 + 5 * SHORT, 0,
     repeated(joined({repeated({2, 3}, 9 + SHORT), {2}}), 3), {19 + 2 * SHORT, 38 + 4 * SHORT, 57 + 6 * SHORT},
     LINE_OPEN, 57 + 6 * SHORT},
    {"a line that ends at a group's last background run", 42 + 5 * SHORT, 0,
     joined({repeated({2, 3}, 8 + SHORT), {2}, {0, 42 + 5 * SHORT, 0}}), {17 + 2 * SHORT, 20 + 2 * SHORT}, LINE_OPEN,
     20 + 2 * SHORT},
    {"a group's last foreground run past the width", 24 + 5 * SHORT, 0, joined({repeated({2, 3}, 4 + SHORT), {2, 3}}),
     {}, LINE_PAST_WIDTH, 10 + 2 * SHORT},
    {"a group's last foreground run at the width", 25 + 5 * SHORT, 0,
     joined({repeated({2, 3}, 5 + SHORT), {0, 25 + 5 * SHORT}}), {11 + 2 * SHORT, 12 + 2 * SHORT}, LINE_OPEN,
     12 + 2 * SHORT},
    {"damage deep in a long line", 1000, 0, joined({repeated({1, 2}, 100), {701, 1}}), {}, LINE_PAST_WIDTH, 201},
    // Line headers: four words in front of every line, never looked at.
    {"line headers are passed over whatever they hold", 6, 1,
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 6, 1, 2, 3, 4, 0, 6, 0}, {5, 12}, LINE_OPEN, 12},
    {"the words run out inside a line header", 3, 1, {1, 2, 3, 4, 3, 7, 7}, {5}, LINE_OPEN, 7},
    {"damage after a line header", 3, 1, {1, 2, 3, 4, 3, 7, 7, 7, 7, 4}, {5}, LINE_PAST_WIDTH, 10},
    {"a long line after a line header", 100 + 5 * SHORT, 1, joined({{9, 9, 9, 9}, repeated({2, 3}, 20 + SHORT), {0}}),
     {45 + 2 * SHORT}, LINE_OPEN, 45 + 2 * SHORT},
};

#endif
