/*
 * Dumps JSON values as text, and compares two such dumps of one string to decide whether a file
 * name also needs its bytes in hexadecimal.
 */
#include "converter/json_text.h"

#include <stdio.h>

std::string jsonText(const JsonValue &value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isValidUtf8(const std::string &text) {
    // The two handlers only differ where a byte is not valid UTF-8.
    const JsonValue value = text;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) ==
           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

void addFileMember(JsonValue *entry, const std::string &file) {
    (*entry)["file"] = file;
    if (isValidUtf8(file)) return;
    std::string hex;
    for (const char c : file) {
        char digits[3];
        // Where char is signed, the cast keeps a byte such as 0xe9 from being passed as a negative
        // int, which would print as ffffffe9.
        snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    (*entry)["fileBytes"] = hex;
}
