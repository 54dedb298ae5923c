// JSON text (RFC 8259) through nlohmann-json, for values holding strings of
// any bytes, such as file names.
#ifndef INGRRLE_CONVERTER_JSON_TEXT_H
#define INGRRLE_CONVERTER_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

// Members in the order they are added, as a person reads them.
using JsonValue = nlohmann::ordered_json;

// The text of a value, always valid JSON: valid UTF-8 passes as it is, and
// bytes that are not part of valid UTF-8 become U+FFFD. `indent` < 0 gives
// one line.
std::string jsonText(const JsonValue &value, int indent = -1);

// Whether a string is valid UTF-8, so that JSON shows it exactly.
bool isValidUtf8(const std::string &text);

// Adds the member "file" for a file name to an object; a name that is not
// valid UTF-8 also gets "fileBytes", the name's bytes in hexadecimal, from
// which it can be rebuilt exactly.
void addFileMember(JsonValue *entry, const std::string &file);

#endif
