// JSON text (RFC 8259) for strings of any bytes, such as file names.
#ifndef INGRRLE_CONVERTER_JSON_TEXT_H
#define INGRRLE_CONVERTER_JSON_TEXT_H

#include <string>

// A JSON string, quotes included. Valid UTF-8 passes as it is; each byte
// that is not part of valid UTF-8 becomes U+FFFD, so that the text is
// always valid JSON, and *replaced (when given) says whether that happened.
std::string jsonString(const std::string &text, bool *replaced = nullptr);

// The member "file" for a file name; a name that is not valid UTF-8 also
// gets "fileBytes", the name's bytes in hexadecimal, from which it can be
// rebuilt exactly.
std::string jsonFileMember(const std::string &file);

#endif
