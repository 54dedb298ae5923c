/*
 * Where a line of run data ends and what makes it damaged, for every reader
 * that follows runs without drawing them: the host layer's bands and tiles.
 * A line's runs alternate background, foreground, ..., background; the
 * line ends at the background run that brings it to the width, never at a
 * foreground run (one that reaches the width is closed by an empty
 * background run), and a run that carries it past the width is damage.
 * The module's decoder keeps a loop of its own, which draws pixels as it
 * goes; a test holds it to these rules.
 *
 * Inline, so that the callers' loops lose nothing to a call a line.
 */
#ifndef INGRRLE_FORMAT_RUN_LINES_H
#define INGRRLE_FORMAT_RUN_LINES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "module/format/raster_format.h"

/* How a call left the line it followed. */
enum LineEnd {
    LINE_OPEN = 0,      /* the words ran out with the line still short of the width */
    LINE_COMPLETE = 1,  /* a background run brought it to the width */
    LINE_PAST_WIDTH = 2 /* a run carried it past the width: damage */
};

/* Where a line stands between calls. width below 2^31, so that sums of runs
 * cannot wrap. */
struct LineCursor {
    uint32_t width;
    uint32_t lineBits;         /* pixels of the line so far */
    uint32_t nextIsBackground; /* 1 at the start of a line */
};

inline LineCursor lineCursorAt(uint32_t width) {
    LineCursor cursor = {width, 0, 1};
    return cursor;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
/* The sum of the four 16-bit runs in 8 file bytes. */
inline uint32_t sumOfFourRuns(uint64_t four) {
    const uint64_t pairs = (four & 0x0000FFFF0000FFFFull) + ((four >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
}

/* Passes over groups of four background and foreground pairs that leave the
 * line open, eight runs in two loads, from a background run on. The ends of
 * the runs only grow, so a group leaves the line open when its last
 * background run ends short of the width and its last foreground run at the
 * width at most. The words passed over; *bits moves with them. */
inline size_t skipOpenGroups(const uint8_t *words, size_t count, uint32_t width, uint32_t *bits) {
    size_t i = 0;
    uint32_t at = *bits;
    for (; count - i >= 8; i += 8) {
        uint64_t low, high;
        memcpy(&low, words + 2 * i, 8);
        memcpy(&high, words + 2 * i + 8, 8);
        const uint32_t end = at + sumOfFourRuns(low) + sumOfFourRuns(high);
        const uint32_t lastForeground = static_cast<uint32_t>(high >> 48);
        if (end - lastForeground >= width || end > width) break;
        at = end;
    }
    *bits = at;
    return i;
}
#else
inline size_t skipOpenGroups(const uint8_t *, size_t, uint32_t, uint32_t *) {
    return 0;
}
#endif

/* Passes over the whole pairs of a long line (a dither's) that leave it
 * open, from a background run on: eight runs at once, then two at a time up
 * to the pair that ends the line. The words passed over; *bits moves with
 * them. Not inlined, so that the registers it takes are not held for the
 * short lines of the callers' loops. */
__attribute__((noinline)) inline size_t skipOpenPairs(const uint8_t *words, size_t count, uint32_t width,
                                                      uint32_t *bits) {
    size_t i = skipOpenGroups(words, count, width, bits);
    uint32_t at = *bits;
    while (count - i >= 2) {
        const uint32_t backgroundEnd = at + loadLe16(words + 2 * i);
        if (backgroundEnd >= width) break;
        const uint32_t foregroundEnd = backgroundEnd + loadLe16(words + 2 * i + 2);
        if (foregroundEnd > width) break;
        at = foregroundEnd;
        i += 2;
    }
    *bits = at;
    return i;
}

/* Pairs taken a run at a time before a line counts as long: most lines of
 * a drawing, and of its tiles, end within them. */
enum { SHORT_LINE_PAIRS = 16 };

/* Where a call leaves the cursor, and what it tells its caller; each
 * return of followLine names its own end, so that a caller's test of it
 * folds away. */
inline LineEnd stopLine(LineCursor *cursor, LineEnd end, uint32_t bits, uint32_t nextIsBackground, size_t taken,
                        size_t *used) {
    cursor->lineBits = bits;
    cursor->nextIsBackground = nextIsBackground;
    *used = taken;
    return end;
}

/* Follows the runs of `count` words (little-endian, from `words`) through
 * the line the cursor stands in, until the line is complete, a run passes
 * the width or the words run out; *used tells the words taken, the run that
 * completes the line or passes the width among them. When the line is
 * complete the cursor stands at the start of the next; when the words ran
 * out, where this line stands, for the next call to go on from; after a run
 * past the width, nowhere to go on from. */
inline LineEnd followLine(LineCursor *cursor, const uint8_t *words, size_t count, size_t *used) {
    const uint32_t width = cursor->width;
    uint32_t bits = cursor->lineBits;
    size_t i = 0;
    // Most lines of a drawing's tiles are one background run: no loop for them.
    if (count != 0 && cursor->nextIsBackground != 0 && bits + loadLe16(words) == width)
        return stopLine(cursor, LINE_COMPLETE, 0, 1, 1, used);
    if (cursor->nextIsBackground == 0) {
        if (count == 0) return stopLine(cursor, LINE_OPEN, bits, 0, 0, used);
        bits += loadLe16(words);  // the foreground run the last call stopped before
        i = 1;
        if (bits > width) return stopLine(cursor, LINE_PAST_WIDTH, bits, 0, i, used);
    }
    for (uint32_t pairs = 0; i < count; ++pairs) {
        bits += loadLe16(words + 2 * i++);
        if (bits >= width) {
            if (bits > width) return stopLine(cursor, LINE_PAST_WIDTH, bits, 1, i, used);
            return stopLine(cursor, LINE_COMPLETE, 0, 1, i, used);
        }
        if (i == count) return stopLine(cursor, LINE_OPEN, bits, 0, i, used);
        bits += loadLe16(words + 2 * i++);
        if (bits > width) return stopLine(cursor, LINE_PAST_WIDTH, bits, 0, i, used);
        if (pairs >= SHORT_LINE_PAIRS) i += skipOpenPairs(words + 2 * i, count - i, width, &bits);
    }
    return stopLine(cursor, LINE_OPEN, bits, 1, i, used);
}

/* Where a walk through a whole run stream stands between calls: the line
 * being followed, the line header being passed over, the lines done. */
struct RunLines {
    LineCursor line;
    uint32_t lineHeaderWords; /* LINE_HEADER_WORDS with line headers, else 0 */
    uint32_t headerWordsOwed; /* of the header in front of the current line */
    int32_t lines;            /* lines complete */
    uint32_t pastWidth;       /* 1 once a run passed the width: the walk stops there */
};

/* A walk from the start of a line, `lines` lines having gone before. */
inline RunLines runLinesAt(uint32_t width, uint32_t lineHeaders, int32_t lines) {
    RunLines walk;
    walk.line = lineCursorAt(width);
    walk.lineHeaderWords = lineHeaders != 0 ? LINE_HEADER_WORDS : 0;
    walk.headerWordsOwed = walk.lineHeaderWords;
    walk.lines = lines;
    walk.pastWidth = 0;
    return walk;
}

/* Follows the lines of `count` words, each after its line header (whose
 * words are never looked at), until line `stopAt` is complete, a run passes
 * the width or the words run out: the words used. Resumable at any word. */
inline size_t followLines(RunLines *walk, const uint8_t *words, size_t count, int32_t stopAt) {
    size_t i = 0;
    while (i < count && walk->pastWidth == 0) {
        if (walk->headerWordsOwed != 0) {
            const size_t take = walk->headerWordsOwed < count - i ? walk->headerWordsOwed : count - i;
            walk->headerWordsOwed -= static_cast<uint32_t>(take);
            i += take;
            continue;
        }
        size_t used = 0;
        const LineEnd end = followLine(&walk->line, words + 2 * i, count - i, &used);
        i += used;
        if (end == LINE_PAST_WIDTH) walk->pastWidth = 1;
        if (end != LINE_COMPLETE) break;
        walk->headerWordsOwed = walk->lineHeaderWords;
        if (++walk->lines == stopAt) break;
    }
    return i;
}

#endif /* INGRRLE_FORMAT_RUN_LINES_H */
