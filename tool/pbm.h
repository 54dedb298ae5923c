// Netpbm bitmaps: P4 (binary) written and read, P1 (plain) read, row by row.
#ifndef INGRRLE_TOOL_PBM_H
#define INGRRLE_TOOL_PBM_H

#include <stdint.h>
#include <stdio.h>

#include <string>

struct PbmReader {
    FILE *file = nullptr;
    bool plain = false;  // P1
    int32_t width = 0;
    int32_t height = 0;
};

// Opens a PBM and reads its header; on failure returns false with a reason.
bool pbmOpen(PbmReader *reader, const char *path, std::string *error);
// Reads the next row into row[(width + 7) / 8], 1 = black, pixel 0 in 0x80.
bool pbmReadRow(PbmReader *reader, uint8_t *row, std::string *error);
void pbmClose(PbmReader *reader);

bool pbmWriteHeader(FILE *file, int32_t width, int32_t height);

#endif
