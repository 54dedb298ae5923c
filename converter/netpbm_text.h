// The text parts of netpbm headers and plain rasters, shared by the PBM
// reader and the PGM, PPM and PAM reader.
#ifndef INGRRLE_CONVERTER_NETPBM_TEXT_H
#define INGRRLE_CONVERTER_NETPBM_TEXT_H

#include <stdint.h>
#include <stdio.h>

// Skips whitespace and # comments; the next character, or EOF.
int netpbmSkipSpaceAndComments(FILE *file);

// A decimal number up to `highest`; one whitespace character after it is
// taken (in binary files the raster follows it). False for no number or
// one above `highest`.
bool netpbmReadNumber(FILE *file, int32_t highest, int32_t *value);

#endif
