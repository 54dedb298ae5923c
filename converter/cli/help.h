// The usage line and each command's help, as the program prints them.
#ifndef INGRRLE_CLI_HELP_H
#define INGRRLE_CLI_HELP_H

// The usage of every command, after a usage error and for --help alone.
extern const char *const USAGE;
extern const char *const INFO_HELP;
extern const char *const DECODE_HELP;
extern const char *const ENCODE_HELP;

#endif
