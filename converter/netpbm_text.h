// The text parts of netpbm headers and plain rasters, shared by the PBM
// reader and the PGM, PPM and PAM reader.
#ifndef INGRRLE_CONVERTER_NETPBM_TEXT_H
#define INGRRLE_CONVERTER_NETPBM_TEXT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// Skips whitespace and # comments; the next character, or EOF.
int netpbmSkipSpaceAndComments(FILE *file);

// A decimal number up to `highest`; one whitespace character after it is
// taken (in binary files the raster follows it). False for no number or
// one above `highest`.
bool netpbmReadNumber(FILE *file, int32_t highest, int32_t *value);

// The reason a header's rows cannot be in the file: each row takes at least
// `leastRowBytes` (a plain raster a character a value, a binary one its
// bytes), so a claim of more than the file holds is refused before a row's
// buffer is sized from it. `what` names the row's units ("samples").
// Empty when the rows may fit, or when the file has no size (a pipe).
std::string netpbmRowRefusal(FILE *file, int64_t leastRowBytes, const char *what);

#endif
