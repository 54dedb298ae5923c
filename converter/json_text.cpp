#include "converter/json_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 if there is none
// (stray continuation bytes, overlong forms, surrogates, past U+10FFFF).
size_t utf8SequenceLength(const std::string &text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string &text, bool *replaced) {
    std::string out = "\"";
    if (replaced != nullptr) *replaced = false;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (const size_t length = utf8SequenceLength(text, i)) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD
            if (replaced != nullptr) *replaced = true;
            ++i;
        }
    }
    return out + "\"";
}

std::string jsonFileMember(const std::string &file) {
    bool replaced = false;
    std::string member = "\"file\": " + jsonString(file, &replaced);
    if (!replaced) return member;
    member += ", \"fileBytes\": \"";
    for (unsigned char c : file) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", c);
        member += digits;
    }
    return member + "\"";
}
