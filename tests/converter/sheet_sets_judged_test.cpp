// A set of sheets reads every sheet as it was judged: a sheet whose name
// comes to name another file is still read from the file judged, and a
// file changed where it lies fails the set, named, before any row of it
// reaches a page sized for what it was. Judging and writing are called
// apart so that each case can change a sheet between them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ingrrle_host.h"
#include "converter/convert.h"
#include "converter/image_format.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string pathOf(const std::string &name) { return scratchFolder() + "/" + name; }

// Rows of alternating black and white bytes.
int32_t stripedRow(void *user, int32_t, uint8_t *row) {
    const int32_t width = *static_cast<int32_t *>(user);
    for (size_t i = 0; i < rowBytesFor(width); ++i) row[i] = i % 2 == 0 ? 0xff : 0x00;
    if (width % 8 != 0) row[rowBytesFor(width) - 1] &= static_cast<uint8_t>(0xff << (8 - width % 8));
    return 1;
}

void writeSheet(const std::string &path, int32_t width, int32_t height) {
    IhlWriteOptions options;
    ihlDefaultWriteOptions(&options, width, height);
    options.threads = 1;
    IhlError error;
    ASSERT_EQ(ihlWriteFile(path.c_str(), &options, stripedRow, &width, &error), IHL_OK) << path << ": " << error.message;
}

std::string contentOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `content` into the file at `path` itself: the same file, new bytes.
void overwriteInPlace(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The width and height of every page of a multi-page TIFF.
std::vector<PageSize> tiffPages(const std::string &path) {
    std::vector<PageSize> pages;
    for (int32_t page = 1;; ++page) {
        FILE *file = fopen(path.c_str(), "rb");
        if (file == nullptr) break;
        ImageReader reader;
        std::string error;
        if (!openImageReader(&TIFF_FORMAT, file, IHL_DEFAULT_THRESHOLD, &reader, &error, nullptr,
                             IHL_DEFAULT_MAX_PIXELS, page)) {
            break;
        }
        const bool past = page > reader.pageCount;
        if (!past) pages.push_back({reader.width, reader.height, 0});
        closeImageReader(&reader);
        if (past) break;
    }
    return pages;
}

// What happens to the changed sheet between the check and its rows.
enum class Change { None, Renamed, Removed, NewHeader, Longer };

struct SetCase {
    const char *name;
    size_t sheets;      // in the set, every one a copy of the 40 x 30 sheet
    size_t changed;     // the sheet changed
    Change change;
    bool written;       // the set is written, every page as judged
    const char *said;   // else the changed sheet's failure says this
};

void applyChange(Change change, const std::string &sheet) {
    switch (change) {
    case Change::None:
        break;
    case Change::Renamed: {  // another file of another size moved onto its name
        writeSheet(pathOf("narrow.rle"), 9, 70);
        ASSERT_EQ(rename(pathOf("narrow.rle").c_str(), sheet.c_str()), 0);
        break;
    }
    case Change::Removed:
        ASSERT_EQ(unlink(sheet.c_str()), 0);
        break;
    case Change::NewHeader:  // the same file rewritten as another size
        writeSheet(pathOf("narrow.rle"), 9, 70);
        overwriteInPlace(sheet, contentOf(pathOf("narrow.rle")));
        break;
    case Change::Longer:  // the same header, bytes added behind it
        overwriteInPlace(sheet, contentOf(sheet) + std::string(512, '\0'));
        break;
    }
}

TEST(SheetSets, EverySheetIsReadAsItWasJudged) {
    const size_t past = SET_SHEETS_KEPT_OPEN + 2;  // reopened by name
    const SetCase cases[] = {
        {"nothing changed", 4, 3, Change::None, true, ""},
        {"another file renamed onto a kept sheet's name", 4, 3, Change::Renamed, true, ""},
        {"a kept sheet removed", 4, 1, Change::Removed, true, ""},
        {"a kept sheet rewritten as another size", 4, 3, Change::NewHeader, false,
         "changed while the set was made (40 x 30 pixels when checked, 9 x 70 now)"},
        {"a kept sheet made longer", 4, 0, Change::Longer, false, "bytes when checked"},
        {"nothing changed past the sheets kept open", past + 1, past, Change::None, true, ""},
        {"another file renamed onto a sheet past those kept open", past + 1, past, Change::Renamed, false,
         "changed while the set was made (another file is at its name)"},
        {"a sheet past those kept open removed", past + 1, past, Change::Removed, false, "cannot open: "},
        {"a sheet past those kept open rewritten as another size", past + 1, past, Change::NewHeader, false,
         "changed while the set was made (40 x 30 pixels when checked, 9 x 70 now)"},
    };
    for (const SetCase &c : cases) {
        for (const ImageFormat *format : {&TIFF_FORMAT, &PDF_FORMAT}) {
            SCOPED_TRACE(std::string(c.name) + ", into " + format->extension);
            std::vector<std::string> ins;
            for (size_t i = 0; i < c.sheets; ++i) {
                ins.push_back(pathOf("sheet" + std::to_string(i) + ".rle"));
                writeSheet(ins.back(), 40, 30);
            }
            const std::string out = pathOf(std::string("set.") + format->extension);
            ConvertSettings settings;
            SheetSet set;
            std::vector<PageSize> pages;
            size_t failed = 0;
            const Outcome judged = judgeSheets(ins, settings, &set, &failed, &pages);
            ASSERT_TRUE(judged.ok) << judged.message;
            ASSERT_EQ(pages.size(), c.sheets);
            applyChange(c.change, ins[c.changed]);
            const Outcome written = writeSheets(&set, out, format, settings, nullptr, pages, &failed);
            closeSheets(&set);
            EXPECT_EQ(written.ok, c.written) << written.message;
            if (c.written) {
                EXPECT_EQ(failed, ins.size());
                if (format == &TIFF_FORMAT) {
                    const std::vector<PageSize> read = tiffPages(out);
                    ASSERT_EQ(read.size(), c.sheets);
                    for (const PageSize &page : read) EXPECT_TRUE(page.width == 40 && page.height == 30);
                }
            } else {
                EXPECT_EQ(failed, c.changed) << "the changed sheet is blamed";
                EXPECT_NE(written.message.find(c.said), std::string::npos) << written.message;
                EXPECT_NE(access(out.c_str(), F_OK), 0) << "no set is written";
            }
            for (const std::string &in : ins) remove(in.c_str());
            remove(out.c_str());
        }
    }
}

// Judging opens every sheet as reading does: what cannot be a page fails
// there, the sheet named, before any output exists.
TEST(SheetSets, WhatCannotBeAPageIsRefusedWhenJudged) {
    writeSheet(pathOf("good.rle"), 40, 30);
    overwriteInPlace(pathOf("short.rle"), contentOf(pathOf("good.rle")).substr(0, 300));
    overwriteInPlace(pathOf("empty.rle"), "");
    const struct {
        const char *name;
        const char *said;
    } cases[] = {
        {"short.rle", "ends inside its header"},
        {"empty.rle", "is empty"},
        {"missing.rle", "cannot open: "},
        {".", "is a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> ins = {pathOf("good.rle"), pathOf(c.name), pathOf("good.rle")};
        SheetSet set;
        std::vector<PageSize> pages;
        size_t failed = 0;
        const Outcome judged = judgeSheets(ins, ConvertSettings(), &set, &failed, &pages);
        closeSheets(&set);
        EXPECT_FALSE(judged.ok);
        EXPECT_EQ(failed, 1u);
        EXPECT_NE(judged.message.find(c.said), std::string::npos) << judged.message;
    }
    SheetSet set;
    std::vector<PageSize> pages;
    size_t failed = 0;
    EXPECT_FALSE(judgeSheets({}, ConvertSettings(), &set, &failed, &pages).ok) << "a set of no sheets";
    EXPECT_FALSE(writeSheets(&set, pathOf("none.pdf"), &PDF_FORMAT, ConvertSettings(), nullptr, pages, &failed).ok)
        << "a set never judged";
    EXPECT_NE(access(pathOf("none.pdf").c_str(), F_OK), 0);
}

}  // namespace
