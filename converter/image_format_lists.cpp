// Lists of the formats, from their records.
#include "converter/image_format_lists.h"

#include <string.h>

#include <vector>

#include "converter/image_format.h"

namespace {

// Turns the table of format records into the lists that messages and help texts show. A list is
// built by walking IMAGE_FORMATS in table order, keeping the records of the asked set, gathering
// their words and joining them, so the order of the table is the order of each list. Help texts
// take the same path: a name in braces is looked up in NAMED_LISTS, whose row gives the set, the
// words and the two joiners. Nothing is cached, so each call builds its list anew.
bool inSet(const ImageFormat *format, FormatSet set) {
    switch (set) {
        case FormatSet::Written: return formatIsWritten(format);
        case FormatSet::Read: return formatIsRead(format);
        case FormatSet::Pages: return formatIsWritten(format) && formatHoldsPages(format);
        case FormatSet::WorldFile: return formatIsWritten(format) && formatTakesWorldFile(format);
    }
    return false;
}

void addWords(const ImageFormat *format, FormatWords words, std::vector<std::string> *items) {
    switch (words) {
        case FormatWords::Names:
            for (const char *const *name = format->names; *name != nullptr; ++name) items->push_back(*name);
            return;
        case FormatWords::Extension: items->push_back(format->extension); return;
        case FormatWords::DefaultMarked:
            items->push_back(std::string(format->extension) + (format == DEFAULT_OUTPUT_FORMAT ? " (default)" : ""));
            return;
        case FormatWords::Extensions:
        case FormatWords::DottedExtensions: {
            const char *dot = words == FormatWords::DottedExtensions ? "." : "";
            items->push_back(dot + std::string(format->extension));
            // aliases may be null, for a format with no other extension; names is read without
            // that test and so must point to a list that ends in null.
            for (const char *const *alias = format->aliases; alias != nullptr && *alias != nullptr; ++alias) {
                items->push_back(dot + std::string(*alias));
            }
            return;
        }
    }
}

struct NamedList {
    const char *name;
    FormatSet set;
    FormatWords words;
    const char *between, *last;
};

const NamedList NAMED_LISTS[] = {
    {"written-extensions", FormatSet::Written, FormatWords::Extensions, "|", "|"},
    {"read-extensions", FormatSet::Read, FormatWords::Extensions, "|", "|"},
    {"pages-extensions", FormatSet::Pages, FormatWords::Extensions, "|", "|"},
    {"format-choices", FormatSet::Written, FormatWords::DefaultMarked, ", ", " or "},
    {"written-names", FormatSet::Written, FormatWords::Names, ", ", " or "},
    {"read-names", FormatSet::Read, FormatWords::Names, ", ", " and "},
    {"world-file-names", FormatSet::WorldFile, FormatWords::Names, ", ", " or "},
};

}  // namespace

std::string listFormats(FormatSet set, FormatWords words, const char *between, const char *last) {
    std::vector<std::string> items;
    for (const ImageFormat *const *format = IMAGE_FORMATS; *format != nullptr; ++format) {
        if (inSet(*format, set)) addWords(*format, words, &items);
    }
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        // The joiner goes before an item: a single item gets none, two get only `last`, and A, B,
        // C with ", " and " or " give "A, B or C".
        if (i > 0) list += i + 1 == items.size() ? last : between;
        list += items[i];
    }
    return list;
}

std::string outputNameRefusal() {
    return "the output must end in " + listFormats(FormatSet::Written, FormatWords::DottedExtensions, ", ", " or ");
}

std::string withFormatLists(const char *text) {
    std::string result;
    for (const char *at = text; *at != '\0';) {
        const char *close = *at == '{' ? strchr(at, '}') : nullptr;
        const NamedList *found = nullptr;
        for (const NamedList &list : NAMED_LISTS) {
            const size_t length = strlen(list.name);
            // The length between the braces must match as well, so a longer name that merely
            // starts like a list's is not taken for it. close is null where no '{' stands or no
            // '}' follows.
            if (close != nullptr && static_cast<size_t>(close - at - 1) == length &&
                strncmp(at + 1, list.name, length) == 0) {
                found = &list;
            }
        }
        // Only one character is copied, so a '{' further on, even inside an unknown name, is still
        // tried as a start.
        if (found == nullptr) {
            result += *at++;
            continue;
        }
        result += listFormats(found->set, found->words, found->between, found->last);
        at = close + 1;
    }
    return result;
}
