// The usage line and each command's help, as the program prints them.
#ifndef INGRRLE_CLI_HELP_H
#define INGRRLE_CLI_HELP_H

#include <string>

// The usage of every command, after a usage error and for --help alone.
extern const char *const USAGE;
extern const char *const INFO_HELP;
extern const char *const DECODE_HELP;
extern const char *const ENCODE_HELP;

// The lines of a help text that show how its command is used: the first,
// "usage: ...", and the command lines under it.
std::string usageLines(const char *help);

#endif
