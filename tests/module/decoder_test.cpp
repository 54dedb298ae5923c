/*
 * Feeds short streams of 16-bit run lengths to the decoder and compares the rows, flags, indices
 * and results with tables or with a second walk over the same words. Runs alternate between
 * background and foreground, each line starts with background, and a line is complete when a
 * background run, possibly an empty one, brings the sum to the width. decodeInChunks does the work
 * for the bulk of the tests: it stands a recorder in for the host, cuts the bytes into pieces and
 * returns a DecodeOutcome to be judged. The test kernel is shared state, so it is reset before a
 * decode, and its ledger is read after the decoder's state is released.
 */
#include <gtest/gtest.h>

#include <random>

#include "module/format/raster_format.h"
#include "module/format/run_lines.h"
#include "module/load/decoder.h"
#include "tests/module/run_line_cases.h"
#include "tests/support/fixtures.h"
#include "tests/support/host_answers.h"

namespace {

// Filled by decodeInChunks. When initDecodeState refuses the bitmap, just the result is set: the
// rows stay empty and ledgerClean stays false, which then says nothing about a leak.
struct DecodeOutcome {
    int32_t result = FLT_NEED_MORE;
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    std::vector<int32_t> indices;
    size_t chunksFed = 0;
    bool ledgerClean = false;
};

// Decodes `data` cut into chunks of the given sizes (the last size repeats),
// stopping as the load driver would once the decoder answers anything but
// FLT_NEED_MORE.
DecodeOutcome decodeInChunks(const Bytes &data, int32_t width, int32_t height, uint32_t bytesPerLine,
                             uint8_t scannable, const std::vector<size_t> &sizes,
                             std::map<int32_t, int32_t> answers = {}) {
    // The kernel's state outlives a single decode, so what an earlier case left in the ledger
    // would otherwise be blamed on this one.
    resetTestKernel();
    RowRecorder recorder;
    prepareRecorder(&recorder, width, height, bytesPerLine);
    recorder.answerAt = answers;
    LoadRequest request = loadRequestFor(&recorder, "unused");
    // The header says 1 by 1 whatever the case, while the recorder carries the real size. The
    // expected rows therefore hold only if the decoder takes its dimensions from the request and
    // nothing but the scannable byte matters here.
    Bytes header = headerOf(makeFile({}, 1, 1, scannable));
    DecodeState state;
    DecodeOutcome outcome;
    outcome.result = initDecodeState(&state, &request, header.data());
    if (outcome.result != FLT_OK) return outcome;
    // The loop runs while the answer is FLT_NEED_MORE, so the FLT_OK from the set-up has to be
    // replaced. With empty data the loop is skipped and this value is the result, which
    // expectDecoderEnds relies on for prefixes of no words.
    outcome.result = FLT_NEED_MORE;
    size_t at = 0, which = 0;
    while (at < data.size() && outcome.result == FLT_NEED_MORE) {
        // Ten bytes with sizes {7} are fed as 7 and then 3, since the last size repeats and is cut
        // to what remains. The list must not be empty, and its last size must be above zero or the
        // loop would stop advancing.
        const size_t size = std::min(sizes[std::min(which, sizes.size() - 1)], data.size() - at);
        ++which;
        outcome.result = decodeChunk(&state, data.data() + at, static_cast<uint32_t>(size));
        at += size;
        ++outcome.chunksFed;
    }
    // The ledger can be empty only after the state has given its memory back, so this comes before
    // ledgerEmpty below. The recorder's rows are its own and can still be copied afterwards.
    releaseDecodeState(&state);
    outcome.rows = recorder.rows;
    outcome.flags = recorder.flags;
    outcome.indices = recorder.indices;
    outcome.ledgerClean = ledgerEmpty();
    return outcome;
}

// One stream and what it must give under any chunking. There can be fewer rows than the height
// when the data runs out or is refused, and the rows completed before that point still count.
struct DecodeCase {
    const char *label;
    int32_t width, height;
    uint8_t scannable;
    Words words;
    std::vector<std::string> rows;  // bit strings of the rows delivered
    int32_t result;
};

const DecodeCase CASES[] = {
    {"one background run", 10, 1, 0, {10}, {"0000000000"}, FLT_OK},
    {"foreground at the start", 10, 1, 0, {0, 3, 7}, {"1110000000"}, FLT_OK},
    {"foreground at the end, closing zero run", 10, 1, 0, {4, 6, 0}, {"0000111111"}, FLT_OK},
    {"line not complete after a foreground run", 10, 1, 0, {4, 6}, {}, FLT_NEED_MORE},
    {"run after a completing foreground run overflows", 10, 1, 0, {4, 6, 1}, {}, FLT_BAD_FORMAT},
    {"two rows, background then foreground", 10, 2, 0, {10, 0, 10, 0}, {"0000000000", "1111111111"}, FLT_OK},
    {"width 5 mixed", 5, 4, 0, {5, 0, 5, 0, 3, 2, 0, 0, 2, 3},
     {"00000", "11111", "00011", "11000"}, FLT_OK},
    {"width 5: 3, 2, 1 overflows", 5, 1, 0, {3, 2, 1}, {}, FLT_BAD_FORMAT},
    {"zero-length runs anywhere", 8, 1, 0, {0, 0, 2, 0, 0, 3, 3}, {"00111000"}, FLT_OK},
    {"zero run after a complete line belongs to the next", 4, 2, 0, {4, 0, 4, 0}, {"0000", "1111"}, FLT_OK},
    {"long background run from a byte boundary", 40, 1, 0, {24, 8, 8}, {std::string(24, '0') + std::string(8, '1') + std::string(8, '0')}, FLT_OK},
    {"background 16 from pixel 3", 24, 1, 0, {0, 3, 16, 5, 0},
     {"111" + std::string(16, '0') + "11111"}, FLT_OK},
    {"background 15 from pixel 3", 24, 1, 0, {0, 3, 15, 6, 0},
     {"111" + std::string(15, '0') + "111111"}, FLT_OK},
    {"background 17 ending off a boundary", 30, 1, 0, {0, 5, 17, 1, 7},
     {"11111" + std::string(17, '0') + "1" + std::string(7, '0')}, FLT_OK},
    {"last row mid-data: the rest is not read", 4, 1, 0, {4, 9999, 1, 2}, {"0000"}, FLT_OK},
    {"run of 65535 into a narrow bitmap", 100, 1, 0, {65535}, {}, FLT_BAD_FORMAT},
    {"wide foreground", 70000, 1, 0, {0, 65535, 0, 4465, 0}, {std::string(70000, '1')}, FLT_OK},
    {"line headers are skipped whatever they hold", 6, 2, 1,
     {0xFFFF, 0x1234, 6, 0, 0, 2, 2, 2, 0, 0x5900, 0x0027, 1, 0, 0, 6, 0},
     {"110011", "111111"}, FLT_OK},
    {"line header then zero runs", 3, 1, 1, {9, 9, 9, 9, 0, 3, 0}, {"111"}, FLT_OK},
    {"overflow after a line header", 3, 2, 1, {1, 2, 3, 4, 3, 7, 7, 7, 7, 4}, {"000"}, FLT_BAD_FORMAT},
    {"data ends inside a line header", 3, 2, 1, {1, 2, 3, 4, 3, 7, 7}, {"000"}, FLT_NEED_MORE},
    {"zero width: each line is one empty run", 0, 2, 0, {0, 0}, {"", ""}, FLT_OK},
    {"zero width: a non-empty run overflows", 0, 1, 0, {1}, {}, FLT_BAD_FORMAT},
    {"negative width refuses every run", -5, 1, 0, {0}, {}, FLT_BAD_FORMAT},
};

// Rounds up to whole bytes, so 10 pixels take 2 and 17 take 3. The cast comes before the addition
// so that a width near the top of int32_t cannot overflow. Zero and negative widths get one byte,
// enough for a row to compare.
uint32_t bytesFor(int32_t width) { return width > 0 ? (static_cast<uint32_t>(width) + 7) / 8 : 1; }

void expectOutcome(const DecodeCase &c, const DecodeOutcome &got, const std::string &how) {
    const uint32_t bytesPerLine = bytesFor(c.width);
    EXPECT_EQ(got.result, c.result) << c.label << " " << how;
    // A wrong row count ends this helper before the loop indexes got.rows; the calling test
    // carries on with its next chunking.
    ASSERT_EQ(got.rows.size(), c.rows.size()) << c.label << " " << how;
    for (size_t i = 0; i < c.rows.size(); ++i) {
        EXPECT_EQ(got.rows[i], rowFromBits(c.rows[i], bytesPerLine)) << c.label << " row " << i << " " << how;
        EXPECT_EQ(got.indices[i], static_cast<int32_t>(i));
    }
    EXPECT_TRUE(got.ledgerClean) << c.label << " " << how;
}

TEST(Decoder, CasesWholeAtEverySplitAndInOddChunks) {
    for (const DecodeCase &c : CASES) {
        const Bytes data = wordBytes(c.words);
        const uint32_t bytesPerLine = bytesFor(c.width);
        expectOutcome(c, decodeInChunks(data, c.width, c.height, bytesPerLine, c.scannable, {data.size()}), "whole");
        // Each split leaves two non-empty chunks, and the second size is cut to the remainder. Odd
        // splits fall inside a word, even ones between two words, including between a foreground
        // run and the empty run that closes its line.
        for (size_t split = 1; split < data.size(); ++split) {
            expectOutcome(c, decodeInChunks(data, c.width, c.height, bytesPerLine, c.scannable, {split, data.size()}),
                          "split at " + std::to_string(split));
        }
        // Odd sizes make the chunk borders alternate between the middle and the edge of a word;
        // with size 1 no word arrives whole.
        for (size_t size : {1u, 3u, 5u, 7u}) {
            expectOutcome(c, decodeInChunks(data, c.width, c.height, bytesPerLine, c.scannable, {size}),
                          "chunks of " + std::to_string(size));
        }
    }
}

// --- the decoder's own loop held to the format's line rule -------------------

// Where the lines of a stream end and what stops it, as the table gives them
// or as the rule finds them.
struct LineEnds {
    // Counted from the start of the stream, line headers included, so an entry is also the length
    // of the shortest prefix that completes the line. Words {5, 0, 5, 0} at width 5 give 1 and 4.
    std::vector<size_t> ends;  // the word after each complete line
    bool pastWidth;
    size_t used;  // the words taken, the damaged run among them
};

LineEnds endsByTheRule(const Words &words, uint32_t width, uint32_t lineHeaders) {
    const Bytes bytes = wordBytes(words);
    LineEnds out = {{}, false, 0};
    RunLines walk = runLinesAt(width, lineHeaders, 0);
    while (out.used < words.size() && walk.pastWidth == 0) {
        const int32_t before = walk.lines;
        // Asking for one line more than before makes the walk pause at each line's end, where the
        // number of words taken so far is the position to record. A word is two bytes, hence the
        // doubled offset.
        out.used += followLines(&walk, bytes.data() + 2 * out.used, words.size() - out.used, before + 1);
        if (walk.lines != before) out.ends.push_back(out.used);
    }
    out.pastWidth = walk.pastWidth != 0;
    return out;
}

// The decoder on the first `count` words of a stream, into a bitmap `height`
// rows high.
DecodeOutcome decodeFirstWords(const Words &words, size_t count, uint32_t width, int32_t height,
                               uint32_t lineHeaders, size_t chunk) {
    // Cutting the stream by words rather than bytes lets the caller ask for exactly the words up
    // to a line's end, or one fewer.
    const Words first(words.begin(), words.begin() + static_cast<long>(count));
    const Bytes data = wordBytes(first);
    return decodeInChunks(data, static_cast<int32_t>(width), height, bytesFor(static_cast<int32_t>(width)),
                          static_cast<uint8_t>(lineHeaders), {chunk});
}

// The decoder delivers a row exactly at each line's end, no sooner, and
// refuses the stream exactly at its damage.
void expectDecoderEnds(const Words &words, uint32_t width, uint32_t lineHeaders, const LineEnds &expected,
                       const std::string &label) {
    const int32_t lines = static_cast<int32_t>(expected.ends.size());
    for (size_t chunk : {2 * words.size() + 2, size_t{7}}) {
        // The bitmap is one row higher than the stream has lines, so the image can never be
        // finished and the result has to come from the stream itself: damage or a wish for more
        // data.
        const DecodeOutcome all = decodeFirstWords(words, words.size(), width, lines + 1, lineHeaders, chunk);
        EXPECT_EQ(all.rows.size(), expected.ends.size()) << label << ", chunks of " << chunk;
        EXPECT_EQ(all.result, expected.pastWidth ? FLT_BAD_FORMAT : FLT_NEED_MORE) << label << ", chunks of " << chunk;
    }
    // Every line's end in a short stream; in a long one, a sixteenth of them and the last.
    std::vector<size_t> checked;
    const size_t step = expected.ends.size() <= 24 ? 1 : expected.ends.size() / 16;
    for (size_t k = 1; k <= expected.ends.size(); k += step) checked.push_back(k);
    if (!expected.ends.empty() && checked.back() != expected.ends.size()) checked.push_back(expected.ends.size());
    for (size_t k : checked) {
        const size_t end = expected.ends[k - 1];
        // The height equals the line's number, so this line is the image's last row and its final
        // word must turn the answer into FLT_OK.
        const int32_t height = static_cast<int32_t>(k);
        const DecodeOutcome whole = decodeFirstWords(words, end, width, height, lineHeaders, 2 * end + 2);
        EXPECT_EQ(whole.result, FLT_OK) << label << ", line " << k << " ends at word " << end;
        EXPECT_EQ(whole.rows.size(), k) << label << ", line " << k;
        // One word less must leave the line open, even if that word is an empty run. If the line
        // ends at word 1 the prefix is empty, and the result is the FLT_NEED_MORE that
        // decodeInChunks starts with.
        const DecodeOutcome shorter = decodeFirstWords(words, end - 1, width, height, lineHeaders, 2 * end + 2);
        EXPECT_EQ(shorter.result, FLT_NEED_MORE) << label << ", line " << k << " not before word " << end;
        EXPECT_EQ(shorter.rows.size(), k - 1) << label << ", line " << k;
    }
    if (expected.pastWidth) {
        // The words used include the damaged run, so this prefix stops just before it. Together
        // with the FLT_BAD_FORMAT for the whole stream above, it pins the refusal to that single
        // word.
        const DecodeOutcome before = decodeFirstWords(words, expected.used - 1, width, lines + 1, lineHeaders,
                                                      2 * words.size() + 2);
        EXPECT_EQ(before.result, FLT_NEED_MORE) << label << ": the damage is at word " << expected.used - 1;
    }
}

TEST(Decoder, EndsLinesWhereTheLineRuleTableDoes) {
    for (const RunLinesCase &c : RUN_LINE_CASES) {
        const LineEnds expected = {c.lineEnds, c.tail == LINE_PAST_WIDTH, c.used};
        expectDecoderEnds(c.words, c.width, c.lineHeaders, expected, c.label);
    }
}

// Lines whose runs meet the width in every way the decoder's loop takes
// apart: empty runs, runs to the width (a background one ends the line, a
// foreground one is closed by an empty one), short and window-sized runs,
// the longest; line headers of any words; in about half the streams one run
// that passes the width, somewhere. Where the lines truly end is the rule's
// to say.
Words runsNearTheWidth(std::mt19937 *random, uint32_t width, uint32_t lineHeaders, size_t count) {
    const uint32_t windowish[] = {31, 32, 33, 63, 64, 65};
    // Drawn from twice the wanted length, so about half the draws lie beyond the end and leave the
    // stream undamaged. A position that falls inside a line header is passed over as well.
    const size_t damageAt = (*random)() % (2 * count);
    Words words;
    uint32_t sum = 0;
    bool background = true;
    if (lineHeaders != 0) words.insert(words.end(), LINE_HEADER_WORDS, static_cast<uint16_t>((*random)()));
    while (words.size() < count) {
        const uint32_t left = width - sum;
        // A run has to fit in 16 bits and must not pass the width. At width 70000 the first run
        // can take at most 65535, and the line needs more runs to finish.
        const uint32_t cap = left < 0xFFFF ? left : 0xFFFF;
        uint32_t run = 0;
        switch ((*random)() % 10) {
        case 0:
        case 1:
            run = 0;
            break;
        case 2:
        case 3:
            run = cap;
            break;
        case 4:
        case 5:
            run = 1 + (*random)() % 9;
            break;
        case 6:
            run = windowish[(*random)() % 6];
            break;
        default:
            run = (*random)() % (cap + 1);
            break;
        }
        // The fixed choices above may be longer than the line has left. After a foreground run has
        // reached the width, cap is 0 and whatever was drawn becomes 0, which is the empty
        // background run that closes the line.
        if (run > cap) run = cap;
        // One pixel too many is the smallest overflow. It needs left below 0xFFFF so that left + 1
        // still fits in a word. From here on sum is beyond the width and left wraps round, so the
        // words that follow are mere filler behind the point of refusal.
        if (words.size() == damageAt && left < 0xFFFF) run = left + 1;
        words.push_back(static_cast<uint16_t>(run));
        sum += run;
        // Reaching the width on foreground does not end the line. When a background run does, the
        // colour is not flipped, because the next line starts with background too.
        if (background && sum == width) {
            sum = 0;
            if (lineHeaders != 0) {
                for (int h = 0; h < LINE_HEADER_WORDS; ++h) words.push_back(static_cast<uint16_t>((*random)()));
            }
        } else {
            background = !background;
        }
    }
    return words;
}

TEST(Decoder, EndsLinesWhereTheLineRuleDoes) {
    const uint32_t widths[] = {0, 1, 2, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 1000, 13250, 70000, 200000};
    // One generator with a fixed seed serves all the streams, so a failure repeats from run to
    // run, but adding a width or changing the number of draws alters each stream after it. The
    // widths lie around byte, 32-bit and 64-bit edges, and the last two exceed the longest run a
    // word can hold.
    std::mt19937 random(20240613);
    for (uint32_t width : widths) {
        for (uint32_t lineHeaders : {0u, 1u}) {
            for (int stream = 0; stream < 12; ++stream) {
                const Words words = runsNearTheWidth(&random, width, lineHeaders, 120 + 40 * static_cast<size_t>(stream));
                const std::string label = "width " + std::to_string(width) + (lineHeaders != 0 ? ", line headers" : "") +
                                          ", stream " + std::to_string(stream);
                expectDecoderEnds(words, width, lineHeaders, endsByTheRule(words, width, lineHeaders), label);
            }
        }
    }
}

TEST(Decoder, FlagsMarkTheFirstAndLastRows) {
    const Bytes one = wordBytes({3});
    // The values share the bits of 3; the first row adds 4 and the last adds 8. A single row is
    // both, so 3 + 4 + 8 = 15, while three rows give 7, 3 and 11.
    EXPECT_EQ(decodeInChunks(one, 3, 1, 1, 0, {2}).flags, (std::vector<int32_t>{15}));
    const Bytes three = wordBytes({3, 3, 3});
    EXPECT_EQ(decodeInChunks(three, 3, 3, 1, 0, {6}).flags, (std::vector<int32_t>{7, 3, 11}));
}

TEST(Decoder, CallbackGetsTheRequestValuesAndOneRowPerCall) {
    resetTestKernel();
    RowRecorder recorder;
    prepareRecorder(&recorder, 8, 2, 4);
    LoadRequest request = loadRequestFor(&recorder, "unused");
    Bytes header = headerOf(makeFile({}, 1, 1));
    DecodeState state;
    ASSERT_EQ(initDecodeState(&state, &request, header.data()), FLT_OK);
    // The first 8 is a background row; 0, 8, 0 is a foreground row, whose pixels fill one byte of
    // the four in the row buffer.
    const Bytes data = wordBytes({8, 0, 8, 0});
    EXPECT_EQ(decodeChunk(&state, data.data(), static_cast<uint32_t>(data.size())), FLT_OK);
    releaseDecodeState(&state);
    EXPECT_EQ(recorder.dataSeen, (std::vector<uint32_t>{0xDA7A0002u, 0xDA7A0002u}));
    EXPECT_EQ(recorder.paramSeen, (std::vector<uint32_t>{0xC0FFEE01u, 0xC0FFEE01u}));
    EXPECT_EQ(recorder.countSeen, (std::vector<int32_t>{1, 1}));
    // Extra bytes of the row buffer stay zero.
    EXPECT_EQ(recorder.rows[1], (Bytes{0xFF, 0, 0, 0}));
}

TEST(Decoder, CallbackResultsOtherThanOneStopDecoding) {
    // Five one-word rows of width 2, with the special answer given for row index 2. The recorder
    // keeps the refused row too, so three rows are expected, and the words of the last two must
    // not lead to further calls.
    const Bytes data = wordBytes({2, 2, 2, 2, 2});
    const struct {
        int32_t answer, expected;
    } cases[] = {{0, 0}, {-100, -100}, {2, 2}, {FLT_NEED_MORE, FLT_BAD_FORMAT}, {-9, -9}};
    for (const auto &c : cases) {
        DecodeOutcome got = decodeInChunks(data, 2, 5, 1, 0, {data.size()}, {{2, c.answer}});
        EXPECT_EQ(got.result, c.expected) << c.answer;
        EXPECT_EQ(got.rows.size(), 3u) << "no row after the refused one";
    }
}

// Every answer of the table, at both ends of the 32-bit range among them,
// stops decoding unless it is exactly 1; decodeChunk hands it back as it came
// except 105, which would read as a request for more data.
TEST(Decoder, EveryCallbackAnswerIsKeptApartFromTheDecodersOwnSignals) {
    const Bytes data = wordBytes({2, 2, 2});
    for (const RowAnswerCase &c : ROW_ANSWERS) {
        // FLT_NEED_MORE coming from the callback has to be translated, or the caller would go on
        // feeding data to a decode that has stopped.
        const int32_t expected = c.answer == FLT_OK ? FLT_OK : c.answer == FLT_NEED_MORE ? FLT_BAD_FORMAT : c.answer;
        for (size_t chunk : {data.size(), size_t{1}, size_t{2}}) {
            DecodeOutcome got = decodeInChunks(data, 2, ANSWER_IMAGE_ROWS, 1, 0, {chunk}, {{ANSWERED_ROW, c.answer}});
            EXPECT_EQ(got.result, expected) << "answer " << c.answer << " chunk " << chunk;
            EXPECT_EQ(got.rows.size(), static_cast<size_t>(c.rowsDelivered)) << "answer " << c.answer;
        }

        // The status the load driver looks at, and the answer kept beside it.
        resetTestKernel();
        RowRecorder recorder;
        prepareRecorder(&recorder, 2, ANSWER_IMAGE_ROWS, 1);
        recorder.answerAt = {{ANSWERED_ROW, c.answer}};
        LoadRequest request = loadRequestFor(&recorder, "unused");
        const Bytes header = headerOf(makeFile({}, 1, 1));
        DecodeState state;
        ASSERT_EQ(initDecodeState(&state, &request, header.data()), FLT_OK);
        // One layer below decodeChunk the host's answer is not yet translated: the status says who
        // stopped, and hostAnswer holds the raw value, even one equal to FLT_NEED_MORE. It is read
        // before the state is released.
        const DecodeStatus status = decodeRunData(&state, data.data(), static_cast<uint32_t>(data.size()));
        if (c.answer == FLT_OK) {
            EXPECT_TRUE(status == DecodeStatus::IMAGE_DONE) << "answer " << c.answer;
        } else {
            EXPECT_TRUE(status == DecodeStatus::HOST_STOPPED) << "answer " << c.answer;
            EXPECT_EQ(state.hostAnswer, c.answer);
        }
        releaseDecodeState(&state);
        EXPECT_TRUE(ledgerEmpty());
    }
}

TEST(Decoder, OddChunkLastByteIsCarriedToTheNextChunk) {
    // 7 bytes: three words decoded now, the seventh byte joins the next chunk.
    const Bytes data = wordBytes({1, 1, 1, 0x0101, 0});
    DecodeOutcome got = decodeInChunks(data, 0x0104, 1, 33, 0, {7, 3});
    EXPECT_EQ(got.result, FLT_OK);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0][0], 0x5F);  // pixel 1, then foreground from pixel 3 on
    EXPECT_EQ(got.rows[0][32], 0xF0);
}

TEST(Decoder, RefusesBitmapsItCannotFillSafely) {
    // A row of 17 pixels needs 3 bytes, so 2 are refused. The largest width needs 0x10000000
    // bytes, one more than offered, and adding 7 to it in signed 32-bit arithmetic would overflow.
    // Widths of zero or below pass here and are dealt with by the line rule once runs arrive.
    const struct {
        const char *label;
        int32_t width, height;
        uint32_t bytesPerLine;
        int32_t expected;
    } cases[] = {
        {"height 0", 8, 0, 1, FLT_BAD_FORMAT},
        {"negative height", 8, -1, 1, FLT_BAD_FORMAT},
        {"row buffer one byte short", 17, 1, 2, FLT_BAD_FORMAT},
        {"row buffer exactly enough", 17, 1, 3, FLT_OK},
        {"largest width, buffer too small", 0x7FFFFFFF, 1, 0x0FFFFFFF, FLT_BAD_FORMAT},
        {"zero width needs no buffer", 0, 1, 0, FLT_OK},
        {"negative width needs no buffer", -3, 1, 0, FLT_OK},
    };
    for (const auto &c : cases) {
        resetTestKernel();
        RowRecorder recorder;
        prepareRecorder(&recorder, c.width, c.height, c.bytesPerLine);
        LoadRequest request = loadRequestFor(&recorder, "unused");
        Bytes header = headerOf(makeFile({}, 1, 1));
        DecodeState state;
        EXPECT_EQ(initDecodeState(&state, &request, header.data()), c.expected) << c.label;
        // A refused set-up must happen before any kernel call, as the empty log shows, so there is
        // no state to release on that path.
        if (c.expected == FLT_OK) {
            releaseDecodeState(&state);
        } else {
            EXPECT_TRUE(testKernel().log.empty()) << c.label << ": nothing allocated";
        }
        EXPECT_TRUE(ledgerEmpty()) << c.label;
    }
}

TEST(RowBits, AllocationFailuresLeaveNothingBehind) {
    // Failing the second allocation is the telling case: the first has already succeeded and must
    // be given back before null is returned.
    for (int failAt : {1, 2}) {
        resetTestKernel();
        testKernel().faults.failAllocAt = failAt;
        EXPECT_EQ(allocRowBits(16), nullptr);
        EXPECT_TRUE(ledgerEmpty()) << failAt;
    }
    resetTestKernel();
    RowBits *bits = allocRowBits(16);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(Bytes(bits->row, bits->row + 16), Bytes(16, 0)) << "zeroed despite the kernel's fill";
    // Both positions start at zero, so the first run written to a new buffer begins at the row's
    // first pixel.
    EXPECT_EQ(bits->bitIndex, 0);
    EXPECT_EQ(bits->byteIndex, 0u);
    freeRowBits(bits);
    EXPECT_TRUE(ledgerEmpty());
}

}  // namespace
