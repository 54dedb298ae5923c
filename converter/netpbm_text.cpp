/*
 * Parses netpbm text one character at a time: numbers start where the shared skipper stops, and a
 * separate check compares a claimed row size with the file's.
 */
#include "converter/netpbm_text.h"

#include <ctype.h>

#include "platform/platform_files.h"

int netpbmSkipSpaceAndComments(FILE *file) {
    int c = fgetc(file);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = fgetc(file);
        } else if (c != EOF && isspace(c)) {
            c = fgetc(file);
        } else {
            return c;
        }
    }
}

bool netpbmReadNumber(FILE *file, int32_t highest, int32_t *value) {
    int c = netpbmSkipSpaceAndComments(file);
    if (c == EOF || !isdigit(c)) return false;
    int64_t n = 0;
    while (c != EOF && isdigit(c)) {
        n = n * 10 + (c - '0');
        // Tested after each digit, so n stays at or below highest * 10 + 9 and cannot overflow
        // int64_t.
        if (n > highest) return false;
        c = fgetc(file);
    }
    // A '#' goes back too, so the next skip sees the comment.
    if (c != EOF && !isspace(c)) ungetc(c, file);
    *value = static_cast<int32_t>(n);
    return true;
}

std::string netpbmRowRefusal(FILE *file, int64_t leastRowBytes, const char *what) {
    int64_t size = -1;
    if (platformFileKind(fileno(file), &size) != PLATFORM_REGULAR_FILE || leastRowBytes <= size) return "";
    return "header claims rows of " + std::to_string(leastRowBytes) + " " + what + ", more than the file's " +
           std::to_string(size) + " bytes";
}
