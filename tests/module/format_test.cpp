/*
 * Checks the header rules on plain byte buffers, with no file or kernel involved. A valid header
 * is built first, one field is overwritten, and validateHeader must give the expected answer,
 * which ties each result to a single rule. The length rule has its own table because it depends on
 * arithmetic, and the last test runs buildHeader's output back through the validator and the field
 * readers.
 */
#include <gtest/gtest.h>

#include "module/format/raster_format.h"
#include "tests/support/fixtures.h"

namespace {

Bytes validHeader() { return headerOf(makeFile({}, 10, 2)); }

// One overwrite of an otherwise valid header; an empty byte list leaves it as built.
struct HeaderCase {
    const char *label;
    size_t offset;
    std::vector<uint8_t> bytes;  // written at offset
    int32_t expected;
};

TEST(ValidateHeader, EachRuleBrokenAlone) {
    const HeaderCase cases[] = {
        {"valid as built", 0, {}, FLT_OK},
        {"header type 0x0909", 0, {0x09, 0x09}, FLT_BAD_FORMAT},
        {"header type byte-swapped", 0, {0x09, 0x08}, FLT_BAD_FORMAT},
        {"data type 24", 4, {24, 0}, FLT_BAD_FORMAT},
        {"data type 65", 4, {65, 0}, FLT_BAD_FORMAT},
        {"word 6 non-zero, low byte", 6, {1, 0}, FLT_BAD_FORMAT},
        {"word 6 non-zero, high byte", 6, {0, 1}, FLT_BAD_FORMAT},
        {"scannable flag 1", 195, {1}, FLT_OK},
        {"scannable flag 2", 195, {2}, FLT_BAD_FORMAT},
        {"scannable flag 255", 195, {255}, FLT_BAD_FORMAT},
        {"word 212 non-zero", 212, {0, 0x80}, FLT_BAD_FORMAT},
        {"byte 511 is 0", 511, {0}, FLT_BAD_FORMAT},
        {"byte 511 is 1", 511, {1}, FLT_OK},
        {"byte 511 is 2", 511, {2}, FLT_OK},
        {"byte 511 is 4", 511, {4}, FLT_BAD_FORMAT},
        {"byte 511 is 255", 511, {255}, FLT_BAD_FORMAT},
        {"words to follow 509", 2, {0xFD, 0x01}, FLT_BAD_FORMAT},
        {"unexamined bytes may hold anything", 8, {0xFF, 0xFF, 0xFF, 0xFF}, FLT_OK},
        {"width and height are not checked", 184, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, FLT_OK},
        {"bytes 512 and on are not examined", 512, {0xFF, 0xFF, 0xFF}, FLT_OK},
    };
    for (const HeaderCase &c : cases) {
        // A fresh copy per case keeps an earlier overwrite from deciding a later result.
        Bytes header = validHeader();
        // The copy has no bounds check, so offset plus byte count must stay within the header.
        std::copy(c.bytes.begin(), c.bytes.end(), header.begin() + static_cast<long>(c.offset));
        EXPECT_EQ(validateHeader(header.data()), c.expected) << c.label;
    }
}

TEST(ValidateHeader, WordsToFollowMustMakeWholeBlocks) {
    const struct {
        uint16_t words;
        int32_t expected;
        uint32_t length;
    } cases[] = {
        {254, FLT_OK, 512},     {510, FLT_OK, 1024},    {766, FLT_OK, 1536},
        {5374, FLT_OK, 10752},  {65534, FLT_OK, 131072}, {0, FLT_BAD_FORMAT, 4},
        {255, FLT_BAD_FORMAT, 514}, {509, FLT_BAD_FORMAT, 1022}, {511, FLT_BAD_FORMAT, 1026},
        {65535, FLT_BAD_FORMAT, 131074}, {256, FLT_BAD_FORMAT, 516},
    };
    // The length is 2 * (words + 2) bytes and must be a multiple of 512: 254 gives 512 and passes,
    // 255 gives 514 and fails. The length is also computed for refused values, and 65535 gives
    // 131074, so it must not wrap at 16 bits.
    for (const auto &c : cases) {
        Bytes header = validHeader();
        storeLe16(&header[2], c.words);
        EXPECT_EQ(validateHeader(header.data()), c.expected) << c.words;
        EXPECT_EQ(headerLength(header.data()), c.length) << c.words;
    }
}

TEST(BuildHeader, WritesExactlyTheDocumentedBytes) {
    // The 0xEE fill exposes any byte buildHeader fails to write, including those that must be
    // zero.
    Bytes header(WRITTEN_HEADER_SIZE, 0xEE);
    // Four different bytes in each number make a wrong byte order visible: 0x01020304 must be
    // stored as 04 03 02 01.
    buildHeader(header.data(), 0x01020304u, 0xA0B0C0D0u);
    Bytes expected(WRITTEN_HEADER_SIZE, 0);
    const std::pair<size_t, uint8_t> set[] = {
        {0, 0x08}, {1, 0x09}, {2, 0xFE}, {3, 0x01}, {4, 0x09},
        {184, 0x04}, {185, 0x03}, {186, 0x02}, {187, 0x01},
        {188, 0xD0}, {189, 0xC0}, {190, 0xB0}, {191, 0xA0},
        {194, 4}, {511, 3}};
    for (const auto &b : set) expected[b.first] = b.second;
    EXPECT_EQ(header, expected);

    Bytes readBack(header.begin(), header.begin() + HEADER_READ_SIZE);
    EXPECT_EQ(validateHeader(readBack.data()), FLT_OK);
    EXPECT_EQ(headerLength(readBack.data()), 1024u);
    EXPECT_EQ(headerPixelsPerLine(readBack.data()), 0x01020304u);
    EXPECT_EQ(headerNumberOfLines(readBack.data()), 0xA0B0C0D0u);
    EXPECT_EQ(headerScannableFlag(readBack.data()), 0);
}

}  // namespace
