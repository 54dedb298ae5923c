/*
 * Reads PBM bitmaps one row at a time into packed bits and writes the header of a binary one.
 * pbmOpen leaves the file at the first pixel, and each pbmReadRow continues from where the last
 * one stopped. No row count is kept, so the caller stops after height rows.
 */
#include "tool/pbm.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

namespace {

// Returns the first significant character, already consumed, or EOF.
int skipSpaceAndComments(FILE *file) {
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

bool readNumber(FILE *file, int32_t *value) {
    int c = skipSpaceAndComments(file);
    if (c == EOF || !isdigit(c)) return false;
    int64_t n = 0;
    while (c != EOF && isdigit(c)) {
        n = n * 10 + (c - '0');
        // Checked after each digit, so n never exceeds INT32_MAX before the next multiplication
        // and the 64-bit product cannot overflow.
        if (n > INT32_MAX) return false;
        c = fgetc(file);
    }
    // One whitespace character ends the number; in P4 it precedes the raster.
    if (c != EOF && !isspace(c)) ungetc(c, file);
    *value = static_cast<int32_t>(n);
    return true;
}

}  // namespace

bool pbmOpen(PbmReader *reader, const char *path, std::string *error) {
    reader->file = fopen(path, "rb");
    if (reader->file == nullptr) {
        *error = "cannot open " + std::string(path) + ": " + strerror(errno);
        return false;
    }
    char magic[2];
    if (fread(magic, 1, 2, reader->file) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
        *error = "not a PBM file (P1 or P4)";
        pbmClose(reader);
        return false;
    }
    reader->plain = magic[1] == '1';
    if (!readNumber(reader->file, &reader->width) || !readNumber(reader->file, &reader->height) ||
        reader->width < 1 || reader->height < 1) {
        *error = "bad PBM header";
        pbmClose(reader);
        return false;
    }
    return true;
}

bool pbmReadRow(PbmReader *reader, uint8_t *row, std::string *error) {
    const size_t rowBytes = (static_cast<size_t>(reader->width) + 7) / 8;
    if (!reader->plain) {
        if (fread(row, 1, rowBytes, reader->file) != rowBytes) {
            *error = "PBM raster ends early";
            return false;
        }
        return true;
    }
    // Pixels are only ORed in below, so old bits must go first; padding bits stay 0.
    memset(row, 0, rowBytes);
    for (int32_t x = 0; x < reader->width; ++x) {
        // Plain pixels may stand without spaces between them, so each is one character, not a
        // number.
        int c = skipSpaceAndComments(reader->file);
        if (c != '0' && c != '1') {
            *error = "bad or missing pixel in plain PBM";
            return false;
        }
        // Pixel 10 sets 0x20 in row[1].
        if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return true;
}

// Does nothing after a failed pbmOpen, which leaves file null.
void pbmClose(PbmReader *reader) {
    if (reader->file != nullptr) fclose(reader->file);
    reader->file = nullptr;
}

bool pbmWriteHeader(FILE *file, int32_t width, int32_t height) {
    return fprintf(file, "P4\n%d %d\n", width, height) > 0;
}
