#include "converter/shown_text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace {

// The length of the text character at text[at] (a printable UTF-8
// sequence), or 0 when the byte there starts none: a control, DEL, a C1
// control (U+0080 to U+009F) or a byte of no valid sequence.
size_t printableLength(const std::string &text, size_t at) {
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = static_cast<uint8_t>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

// One byte inside $'...': the letters the shell and ls use, else octal.
void appendEscape(uint8_t byte, std::string *out) {
    static const char letters[] = "abtnvfr";  // \a is 7, ... \r is 13
    if (byte >= 7 && byte <= 13) {
        *out += '\\';
        *out += letters[byte - 7];
        return;
    }
    char octal[8];
    snprintf(octal, sizeof octal, "\\%03o", byte);
    *out += octal;
}

// The bytes from text[at] that are no text, as $'...'; the index past them.
size_t appendUnprintable(const std::string &text, size_t at, std::string *out) {
    *out += "$'";
    while (at < text.size() && printableLength(text, at) == 0) appendEscape(static_cast<uint8_t>(text[at++]), out);
    *out += "'";
    return at;
}

}  // namespace

bool needsEscaping(const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = printableLength(text, at);
        if (length == 0) return true;
        at += length;
    }
    return false;
}

std::string escapedName(const std::string &name) {
    if (!needsEscaping(name)) return name;
    // 'text'$'\033''text': quoted runs of text, a ' in them as '\''.
    std::string out = "'";
    bool endsEscaped = false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = printableLength(name, at);
        if (length == 0) {
            out += "'";
            at = appendUnprintable(name, at, &out);
            out += "'";
            endsEscaped = true;
            continue;
        }
        out += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
        at += length;
        endsEscaped = false;
    }
    if (endsEscaped) {
        out.pop_back();  // no empty '' after the last $'...', as ls writes it
    } else {
        out += "'";
    }
    return out;
}

std::string escapedText(const std::string &text) {
    if (!needsEscaping(text)) return text;
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = printableLength(text, at);
        if (length == 0) {
            at = appendUnprintable(text, at, &out);
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
