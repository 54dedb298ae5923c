// PBM: P4 (binary) written, P4 and P1 (plain) read. 1 is black, as ours.
#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <vector>

#include "converter/image_format.h"
#include "converter/netpbm_text.h"

namespace {

struct PbmReadState {
    bool plain;
};

struct PbmWriteState {
    FILE *file;
    std::vector<char> buffer;  // the stream's, closed before it goes
    size_t rowBytes;
    bool ok;
};

bool recognisePbm(const uint8_t *bytes, size_t count) {
    return count >= 3 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4') && isspace(bytes[2]);
}

bool openPbmReader(ImageReader *reader, std::string *error) {
    char magic[2];
    if (fread(magic, 1, 2, reader->file) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
        *error = "not a PBM file (P1 or P4)";
        return false;
    }
    if (!netpbmReadNumber(reader->file, INT32_MAX, &reader->width) || !netpbmReadNumber(reader->file, INT32_MAX, &reader->height) ||
        reader->width < 1 || reader->height < 1) {
        *error = "PBM header is damaged or ends early";
        return false;
    }
    PbmReadState *state = new PbmReadState;
    state->plain = magic[1] == '1';
    reader->state = state;
    // A plain row takes a character a pixel, a binary one its bytes.
    const int64_t leastRowBytes = state->plain ? reader->width : static_cast<int64_t>(rowBytesFor(reader->width));
    *error = netpbmRowRefusal(reader->file, leastRowBytes, state->plain ? "pixels" : "bytes");
    return error->empty();  // 1 is black, so bit value 0 is white
}

bool readPbmRow(ImageReader *reader, uint8_t *bits, std::string *error) {
    const PbmReadState *state = static_cast<const PbmReadState *>(reader->state);
    const size_t bytes = rowBytesFor(reader->width);
    if (!state->plain) {
        if (fread(bits, 1, bytes, reader->file) == bytes) return true;
        *error = "PBM raster ends early";
        return false;
    }
    // Only black pixels are set below, so bits left from an earlier row would otherwise stay
    // black.
    memset(bits, 0, bytes);
    for (int32_t x = 0; x < reader->width; ++x) {
        // The character returned is already taken from the stream, so digits need no spaces
        // between them: "0110" and "0 1 1 0" both give four pixels. Line ends count as whitespace,
        // and EOF fails the test below like any other character.
        const int c = netpbmSkipSpaceAndComments(reader->file);
        if (c != '0' && c != '1') {
            *error = "bad or missing pixel in plain PBM";
            return false;
        }
        if (c == '1') setPixel(bits, x);
    }
    return true;
}

// P4 rows lie one after another in the file: rows packed as tightly are
// read by one fread, which reads most of them straight from the file into
// place rather than through the stream's buffer.
bool readPbmRows(ImageReader *reader, uint8_t *rows, int32_t count, size_t stride, std::string *error) {
    const PbmReadState *state = static_cast<const PbmReadState *>(reader->state);
    const size_t bytes = rowBytesFor(reader->width);
    if (state->plain || stride != bytes) {
        for (int32_t r = 0; r < count; ++r) {
            if (!readPbmRow(reader, rows + static_cast<size_t>(r) * stride, error)) return false;
        }
        return true;
    }
    const size_t total = bytes * static_cast<size_t>(count);
    if (fread(rows, 1, total, reader->file) == total) return true;
    *error = "PBM raster ends early";
    return false;
}

void closePbmReader(ImageReader *reader) { delete static_cast<PbmReadState *>(reader->state); }

bool openPbmWriter(ImageWriter *writer, std::string *error) {
    FILE *file = streamOnDuplicate(writer->fd);
    if (file == nullptr) {
        *error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    // Large writes: with stdio's 4 KB an A0 sheet is 7,600 system calls,
    // each paying the file system's per-call cost. glibc ignores the size
    // asked for unless the buffer is given too.
    PbmWriteState *state = new PbmWriteState;
    state->buffer.resize(256 * 1024);
    // This must come before the first output to the stream, and the vector may not be resized
    // afterwards, since stdio keeps the pointer.
    setvbuf(file, state->buffer.data(), _IOFBF, state->buffer.size());
    state->file = file;
    state->rowBytes = rowBytesFor(writer->width);
    // A failed header does not fail the open; ok carries it to the first row or to the finish,
    // which report it.
    state->ok = fprintf(file, "P4\n%d %d\n", writer->width, writer->height) > 0;
    writer->state = state;
    return true;
}

bool writePbmRow(ImageWriter *writer, const uint8_t *bits, std::string *error) {
    PbmWriteState *state = static_cast<PbmWriteState *>(writer->state);
    state->ok = state->ok && fwrite(bits, 1, state->rowBytes, state->file) == state->rowBytes;
    if (!state->ok) *error = std::string("cannot write: ") + strerror(errno);
    return state->ok;
}

bool finishPbmWriter(ImageWriter *writer, std::string *error) {
    PbmWriteState *state = static_cast<PbmWriteState *>(writer->state);
    // Closing flushes what the buffer still holds, so a full disk may first show here, even after
    // every row succeeded.
    const bool closed = fclose(state->file) == 0;
    // The stream is gone even when fclose fails; null keeps closePbmWriter from closing it twice.
    state->file = nullptr;
    if (state->ok && closed) return true;
    *error = std::string("cannot write: ") + strerror(errno);
    return false;
}

void closePbmWriter(ImageWriter *writer) {
    PbmWriteState *state = static_cast<PbmWriteState *>(writer->state);
    if (state == nullptr) return;
    // Still open when the writer is given up before finishing. It closes before the delete because
    // the flush reads the buffer that state owns.
    if (state->file != nullptr) fclose(state->file);
    delete state;
}

}  // namespace

const char *const PBM_NAMES[] = {"PBM", nullptr};

// No place for georeferencing: a world file beside it.
const ImageFormat PBM_FORMAT = {
    PBM_NAMES, "pbm", nullptr, false, true,
    recognisePbm, openPbmReader, readPbmRow, closePbmReader,
    openPbmWriter, writePbmRow, finishPbmWriter, closePbmWriter,
    nullptr, nullptr,  // one image per file
    readPbmRows,
};
