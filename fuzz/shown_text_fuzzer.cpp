// Names and messages as shown to a person, over any bytes: what is shown is
// text (no control, DEL, C1 control or byte of no UTF-8), escapedText
// changes nothing that is text, and a name shown is read back by the
// shell's rules ('...', '\'' and $'...') as the very bytes it was.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "converter/shown_text.h"

namespace {

// One escape inside $'...' from text[*at] (just past the backslash).
bool readEscape(const std::string &text, size_t *at, std::string *out) {
    static const char letters[] = "abtnvfr";
    if (*at >= text.size()) return false;
    for (int i = 0; letters[i] != '\0'; ++i) {
        if (text[*at] == letters[i]) {
            out->push_back(static_cast<char>(7 + i));
            ++*at;
            return true;
        }
    }
    if (*at + 3 > text.size()) return false;
    int value = 0;
    for (int i = 0; i < 3; ++i) {
        const char digit = text[*at + i];
        if (digit < '0' || digit > '7') return false;
        value = value * 8 + (digit - '0');
    }
    *at += 3;
    out->push_back(static_cast<char>(value));
    return true;
}

// What the shell makes of a word of plain text, '...' and $'...' parts.
bool shellWord(const std::string &text, std::string *out) {
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "$'") == 0) {
            for (at += 2; at < text.size() && text[at] != '\''; ) {
                if (text[at] != '\\') return false;  // only escapes are put there
                ++at;
                if (!readEscape(text, &at, out)) return false;
            }
            if (at++ >= text.size()) return false;
        } else if (text[at] == '\'') {
            for (++at; at < text.size() && text[at] != '\''; ++at) out->push_back(text[at]);
            if (at++ >= text.size()) return false;
        } else if (text[at] == '\\') {
            if (at + 1 >= text.size()) return false;
            out->push_back(text[at + 1]);
            at += 2;
        } else {
            out->push_back(text[at++]);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string name = escapedName(raw);
    const std::string text = escapedText(raw);
    if (needsEscaping(name) || needsEscaping(text)) abort();
    if (!needsEscaping(raw) && (name != raw || text != raw)) abort();
    if (escapedText(name) != name) abort();
    if (needsEscaping(raw)) {
        std::string back;
        if (!shellWord(name, &back) || back != raw) abort();
    }
    return 0;
}
