// How paths are taken apart and told apart: the folders an output folder
// goes through below its root (Windows' forms on every system, this
// system's own through the platform call), and names compared as the file
// system compares them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32_text.h"
#endif

#include "platform/platform_files.h"

namespace {

using Chain = std::vector<std::string>;

struct ChainCase {
    const char *path;
    Chain folders;
};

// Every path form a Windows user may give as an output folder; the root
// (drive, share, extended-length or device prefix) is never among the
// folders to make.
const ChainCase WINDOWS_CHAINS[] = {
    {"", {}},
    {"out", {"out"}},
    {"out\\2019\\nov", {"out", "out\\2019", "out\\2019\\nov"}},
    {"out/2019/", {"out", "out/2019"}},
    {"a\\\\b", {"a", "a\\\\b"}},
    {"C:", {}},
    {"C:\\", {}},
    {"C:out\\a", {"C:out", "C:out\\a"}},
    {"C:\\out\\a", {"C:\\out", "C:\\out\\a"}},
    {"d:/out", {"d:/out"}},
    {"\\out\\a", {"\\out", "\\out\\a"}},
    {"/out", {"/out"}},
    {"\\\\server", {}},
    {"\\\\server\\share", {}},
    {"\\\\server\\share\\", {}},
    {"\\\\server\\share\\a\\b", {"\\\\server\\share\\a", "\\\\server\\share\\a\\b"}},
    {"//server/share/a/b", {"//server/share/a", "//server/share/a/b"}},
    {"\\\\?\\C:", {}},
    {"\\\\?\\C:\\", {}},
    {"\\\\?\\C:\\out\\a", {"\\\\?\\C:\\out", "\\\\?\\C:\\out\\a"}},
    {"//?/C:/out", {"//?/C:/out"}},
    {"\\\\?\\UNC\\server\\share", {}},
    {"\\\\?\\UNC\\server\\share\\a", {"\\\\?\\UNC\\server\\share\\a"}},
    {"\\\\?\\unc\\server\\share\\a\\b", {"\\\\?\\unc\\server\\share\\a", "\\\\?\\unc\\server\\share\\a\\b"}},
    // "UNC" only as a whole component names a share.
    {"\\\\?\\UNCLE\\a", {"\\\\?\\UNCLE\\a"}},
    {"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\\out",
     {"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\\out"}},
    {"\\\\.\\C:\\out", {"\\\\.\\C:\\out"}},
    {"\\\\.\\PhysicalDrive0", {}},
    // Not a drive: a digit, or two letters, before the colon.
    {"1:\\a", {"1:", "1:\\a"}},
};

TEST(FolderChain, WindowsFormsBelowTheirRoots) {
    for (const ChainCase &c : WINDOWS_CHAINS) EXPECT_EQ(windowsFolderChain(c.path), c.folders) << c.path;
}

#if defined(_WIN32)
TEST(FolderChain, ThisSystemsIsWindows) {
    for (const ChainCase &c : WINDOWS_CHAINS) EXPECT_EQ(platformFolderChain(c.path), c.folders) << c.path;
}
#else
TEST(FolderChain, ThisSystemsIsPosix) {
    const ChainCase cases[] = {
        {"", {}},
        {"/", {}},
        {"out", {"out"}},
        {"/data/out/a", {"/data", "/data/out", "/data/out/a"}},
        {"//srv/a", {"//srv", "//srv/a"}},
        {"out//a/", {"out", "out//a"}},
        // A backslash and a colon are letters of a name here.
        {"C:\\out\\a", {"C:\\out\\a"}},
        {"\\\\server\\share/a", {"\\\\server\\share", "\\\\server\\share/a"}},
    };
    for (const ChainCase &c : cases) EXPECT_EQ(platformFolderChain(c.path), c.folders) << c.path;
}
#endif

struct NamePair {
    const char *a, *b;
    bool oneFileOnWindows;
};

// Names that differ in their letters alone.
const NamePair CASE_PAIRS[] = {
    {"out\\low.png", "out\\low.png", true},
    {"out\\low.png", "out\\LOW.png", true},
    {"out\\low.png", "OUT\\Low.PNG", true},
    {"\u00c4rger.png", "\u00e4RGER.PNG", true},                      // Ärger, äRGER
    {"\u0447\u0435\u0440\u0442\u0451\u0436", "\u0427\u0415\u0420\u0422\u0401\u0416", true},  // чертёж, ЧЕРТЁЖ
    {"\u03c3\u03c7\u03ad\u03b4\u03b9\u03bf", "\u03a3\u03a7\u0388\u0394\u0399\u039f", true},  // σχέδιο, ΣΧΈΔΙΟ
    {"low.png", "low.pn", false},
    {"a.png", "b.png", false},
    {"out\\a\\low.png", "out\\low.png", false},
    // No letter becomes two, and no language's rule applies: the file
    // system's folding is one unit for one unit, the same everywhere.
    {"stra\u00dfe.png", "STRASSE.PNG", false},  // straße
    {"i.png", "\u0130.png", false},             // i, İ
};

// Spellings the system resolves to one name before any file is looked at.
const NamePair SPELLING_PAIRS[] = {
    {"out/low.png", "out\\low.png", true},
    {"out\\.\\low.png", "out\\low.png", true},
    {"out\\2019\\..\\low.png", "out\\low.png", true},
    {"out\\\\low.png", "out\\low.png", true},
    {"out\\low.png.", "out\\low.png", true},
    {"out\\low.png ", "out\\low.png", true},
    {"out\\2019.\\low.png", "out\\2019\\low.png", true},
    // An extended-length name is taken as given: its dots are letters.
    {"\\\\?\\C:\\out\\2019.\\low.png", "\\\\?\\C:\\out\\2019\\low.png", false},
    {"\\\\?\\C:\\out\\LOW.png", "\\\\?\\C:\\out\\low.png", true},
    {"out\\low.png", "low.png", false},
};

void expectKeys(const NamePair &pair) {
#if defined(_WIN32)
    const bool expected = pair.oneFileOnWindows;
#else
    const bool expected = std::string(pair.a) == pair.b;
#endif
    EXPECT_EQ(platformNameKey(pair.a) == platformNameKey(pair.b), expected) << pair.a << " and " << pair.b;
}

TEST(NameKey, OneFileUnderEveryLetterCaseTheFileSystemFolds) {
    for (const NamePair &pair : CASE_PAIRS) expectKeys(pair);
}

TEST(NameKey, OneFileUnderEverySpellingTheSystemResolves) {
    for (const NamePair &pair : SPELLING_PAIRS) expectKeys(pair);
}

#if defined(_WIN32)
// The key agrees with the system's own comparison of names, ignoring case.
TEST(NameKey, AgreesWithTheSystemsOrdinalComparison) {
    for (const NamePair &pair : CASE_PAIRS) {
        std::wstring wideA, wideB;
        ASSERT_TRUE(wideFromUtf8(pair.a, &wideA) && wideFromUtf8(pair.b, &wideB));
        const bool equal = CompareStringOrdinal(wideA.c_str(), -1, wideB.c_str(), -1, TRUE) == CSTR_EQUAL;
        EXPECT_EQ(platformNameKey(pair.a) == platformNameKey(pair.b), equal) << pair.a << " and " << pair.b;
    }
}

// A relative name is the same file as its full form.
TEST(NameKey, RelativeNamesAreInTheCurrentFolder) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    std::string full = utf8FromWide(folder);
    if (full.back() != '\\') full += '\\';
    EXPECT_EQ(platformNameKey("Out\\low.png"), platformNameKey(full + "out\\LOW.png"));
    EXPECT_NE(platformNameKey("out\\low.png"), platformNameKey(full + "other\\low.png"));
}
#endif

}  // namespace
