// The layer's words for what went wrong: every IhlError message is made
// here, so that all hosts say the same thing about the same file.
#ifndef INGRRLE_BRIDGE_MESSAGES_H
#define INGRRLE_BRIDGE_MESSAGES_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"

// MinGW's own printf (the Windows build's) takes the same formats as glibc's.
#if defined(__MINGW32__)
#define INGRRLE_PRINTF_FORMAT gnu_printf
#else
#define INGRRLE_PRINTF_FORMAT printf
#endif

// Fills error (when given) with code, errno value and a formatted message;
// returns code, so that a failure is one line: return failWith(...).
int32_t failWith(IhlError *error, int32_t code, int32_t systemError, const char *format, ...)
    __attribute__((format(INGRRLE_PRINTF_FORMAT, 4, 5)));
// The same with the plain description of code.
int32_t failWithCode(IhlError *error, int32_t code);
// Clears error to "no failure".
void clearError(IhlError *error);

// What a load result means once the header was accepted: a refused header
// and damaged run data are both FLT_BAD_FORMAT to the module.
const char *describeLoadResult(int32_t code);
// The common name of an Intergraph data type code, or null (the table's).
const char *dataTypeName(uint32_t dataType);

#endif
