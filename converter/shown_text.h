// Names and messages as they are shown to a person: every byte that a
// terminal would take for a command (control characters, DEL, the C1
// controls) or that is not UTF-8 written as the shell would write it, so
// that a hostile file name cannot clear the screen or set the window's
// title, and the name shown can still be typed back. What is text already
// is left as it is.
#ifndef INGRRLE_CONVERTER_SHOWN_TEXT_H
#define INGRRLE_CONVERTER_SHOWN_TEXT_H

#include <string>

// Whether the text holds anything escapedName would change.
bool needsEscaping(const std::string &text);

// A file's name as ls shows it on a terminal (its shell-escape quoting):
// as it is when it needs no escaping, else quoted whole, each run of
// bytes that are no text as $'...': "a\033[2J.rle" -> 'a'$'\033''[2J.rle'.
std::string escapedName(const std::string &name);

// A line of free text whose names are not marked: each run of bytes that
// are no text becomes $'...' in place, the rest left as it is:
// "a\033[2J.rle: ends" -> a$'\033'[2J.rle: ends.
std::string escapedText(const std::string &text);

#endif
