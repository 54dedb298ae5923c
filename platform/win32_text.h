// Windows only: UTF-8 inside, UTF-16 at the system's wide calls, and the
// system's error codes as the errno values the messages are made from.
#ifndef INGRRLE_BRIDGE_WIN32_TEXT_H
#define INGRRLE_BRIDGE_WIN32_TEXT_H

#if defined(_WIN32)
#include <string>

// The UTF-16 form of a UTF-8 text; false (errno EINVAL) when it is not UTF-8.
bool wideFromUtf8(const char *text, std::wstring *wide);
// The UTF-8 form of a UTF-16 text (unpaired surrogates become U+FFFD).
std::string utf8FromWide(const wchar_t *text);
// The errno value closest to a GetLastError() code.
int errnoFromWin32(unsigned long error);
#endif

#endif
