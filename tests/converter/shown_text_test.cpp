// Names and messages as shown to a person: every byte a terminal would act
// on, or that is no UTF-8, written as ls writes it on a terminal, and text
// left as it is.
#include <gtest/gtest.h>

#include <string>

#include "converter/shown_text.h"

namespace {

struct ShownCase {
    const char *what;
    std::string raw, name, text;  // the bytes; escapedName's; escapedText's
};

// The quoted names are those ls --quoting-style=shell-escape prints.
const ShownCase SHOWN_CASES[] = {
    {"plain name", "scan 1.rle", "scan 1.rle", "scan 1.rle"},
    {"accented UTF-8 is text", "pl\xc3\xa4n.rle", "pl\xc3\xa4n.rle", "pl\xc3\xa4n.rle"},
    {"four-byte UTF-8 is text", "\xf0\x9f\x93\x84.rle", "\xf0\x9f\x93\x84.rle", "\xf0\x9f\x93\x84.rle"},
    {"clear screen", "a\x1b[2Jb", "'a'$'\\033''[2Jb'", "a$'\\033'[2Jb"},
    {"window title", "\x1b]0;owned\x07.rle", "''$'\\033'']0;owned'$'\\a''.rle'", "$'\\033']0;owned$'\\a'.rle"},
    {"escape first", "\x1bx", "''$'\\033''x'", "$'\\033'x"},
    {"escape last", "end\x1b", "'end'$'\\033'", "end$'\\033'"},
    {"a run of them", "\x1b\x1b", "''$'\\033\\033'", "$'\\033\\033'"},
    {"tab", "tab\there", "'tab'$'\\t''here'", "tab$'\\t'here"},
    {"newline and a quote", "it's\ncool", "'it'\\''s'$'\\n''cool'", "it's$'\\n'cool"},
    {"carriage return hides what came before", "ok\rbad", "'ok'$'\\r''bad'", "ok$'\\r'bad"},
    {"delete", "\x7f" "del", "''$'\\177''del'", "$'\\177'del"},
    {"a byte of no UTF-8", "bad\xff" "byte", "'bad'$'\\377''byte'", "bad$'\\377'byte"},
    {"the C1 CSI in UTF-8", "c1\xc2\x9bx", "'c1'$'\\302\\233''x'", "c1$'\\302\\233'x"},
    {"the C1 CSI as one byte", "c1\x9b" "x", "'c1'$'\\233''x'", "c1$'\\233'x"},
    {"an overlong slash", "a\xc0\xaf" "b", "'a'$'\\300\\257''b'", "a$'\\300\\257'b"},
    {"a surrogate", "a\xed\xa0\x80" "b", "'a'$'\\355\\240\\200''b'", "a$'\\355\\240\\200'b"},
    {"UTF-8 cut short at the end", "a\xe2\x82", "'a'$'\\342\\202'", "a$'\\342\\202'"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'", "$'\\364\\220\\200\\200'"},
};

class ShownTextTable : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTable, NamesAreQuotedAsLsQuotesThemAndTextEscapedInPlace) {
    const ShownCase &c = GetParam();
    EXPECT_EQ(escapedName(c.raw), c.name);
    EXPECT_EQ(escapedText(c.raw), c.text);
    EXPECT_EQ(needsEscaping(c.raw), c.raw != c.name);
    // What is shown is text: shown again, it stays as it is.
    EXPECT_FALSE(needsEscaping(escapedName(c.raw)));
    EXPECT_EQ(escapedText(escapedName(c.raw)), escapedName(c.raw));
}

INSTANTIATE_TEST_SUITE_P(Shown, ShownTextTable, ::testing::ValuesIn(SHOWN_CASES),
                         [](const ::testing::TestParamInfo<ShownCase> &info) {
                             std::string name = info.param.what;
                             for (char &c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(ShownText, EveryControlByteIsEscaped) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string raw(1, static_cast<char>(byte));
        EXPECT_TRUE(needsEscaping(raw)) << byte;
        EXPECT_EQ(escapedText(raw).find(static_cast<char>(byte)), std::string::npos) << byte;
    }
}

}  // namespace
