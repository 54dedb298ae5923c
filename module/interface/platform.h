/* The little the module takes from the operating system. */
#ifndef INGRRLE_INTERFACE_PLATFORM_H
#define INGRRLE_INTERFACE_PLATFORM_H

#if defined(_WIN32)
extern "C" __declspec(dllimport) char *__stdcall lstrcpyA(char *destination, const char *source);
#else
/* Copies a NUL-terminated string with its terminator, as the Windows call does. */
inline char *lstrcpyA(char *destination, const char *source) {
    char *out = destination;
    while ((*out++ = *source++) != '\0') {
    }
    return destination;
}
#endif

#endif /* INGRRLE_INTERFACE_PLATFORM_H */
