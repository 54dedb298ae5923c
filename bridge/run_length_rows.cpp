// Rows of the run-length types the layer decodes itself.
//
// Type 10: 16-bit little-endian words in pairs, a value (0 to 255) and the
// count of pixels it covers; a row's pairs cover its width exactly. A row
// may begin with a four-word line header (0x5900 or 0x5901, the words that
// follow, the line number, pixels to skip): no value is that large, so it
// is told apart whatever the scannable flag says.
//
// Types 27, 29 and 67: a stream of bytes in atoms, a signed head byte and its
// data: n > 0 is n bytes as they are, n < 0 one byte repeated -n times, 0
// nothing. The stream runs on from row to row as if the rows were one;
// a row of 27 (and of 67) is stored as its red, then its green, then its
// blue samples.
#include <stdlib.h>
#include <string.h>

#include "bridge/messages.h"
#include "bridge/row_codecs.h"
#include "module/format/raster_format.h"
#include "module/interface/ingrrle.h"

namespace {

enum { LINE_HEADER_MARK = 0x5900, LINE_HEADER_MARK_ALT = 0x5901, PAIR_BYTES = 4, LINE_HEADER_BYTES = 8 };

int32_t failRow(const RowDecoding *decoding, const char *what, IhlError *error) {
    char type[96];
    rowTypeName(decoding->dataType, type, sizeof type);
    return failWith(error, FLT_BAD_FORMAT, 0, "%s data damaged in row %d: %s", type, decoding->row, what);
}

int32_t readWord(RowDecoding *decoding, uint16_t *word) {
    uint8_t bytes[2];
    size_t got = 0;
    const int32_t read = byteSourceRead(decoding->source, bytes, 2, &got);
    if (got < 2) return read == 1 ? 0 : read;
    *word = loadLe16(bytes);
    return 1;
}

int32_t startFromTop(RowDecoding *decoding, IhlError *) {
    byteSourceRestart(decoding->source);
    decoding->row = 0;
    decoding->runLeft = 0;
    return IHL_OK;
}

// --- type 10 -----------------------------------------------------------------

// A pair can cover a row of up to 65535 pixels.
int64_t leastPairBytes(int32_t, int64_t width, int64_t height) {
    return (width + 65534) / 65535 * PAIR_BYTES * height;
}

// Reads a line header when the row begins with one: *dataWords is then
// the row's words behind it, else -1 and *first the row's first word.
int32_t takeLineHeader(RowDecoding *decoding, uint16_t *first, int64_t *dataWords, IhlError *error) {
    *dataWords = -1;
    int32_t read = readWord(decoding, first);
    if (read != 1) return failShortRow(decoding, read == 0 ? FLT_READ_ERROR : read, error);
    if (*first != LINE_HEADER_MARK && *first != LINE_HEADER_MARK_ALT) return IHL_OK;
    uint16_t header[3];
    for (uint16_t &word : header) {
        read = readWord(decoding, &word);
        if (read != 1) return failShortRow(decoding, read == 0 ? FLT_READ_ERROR : read, error);
    }
    // Words to follow count the line number and the skip too.
    if (header[0] < 2) return failRow(decoding, "its line header counts fewer words than it has", error);
    if (header[2] != 0) return failRow(decoding, "its line header skips pixels", error);
    *dataWords = header[0] - 2;
    return IHL_OK;
}

int32_t readPairWord(RowDecoding *decoding, uint16_t *word, int64_t *dataWords, IhlError *error) {
    if (*dataWords == 0) return failRow(decoding, "its runs end before its width", error);
    const int32_t read = readWord(decoding, word);
    if (read != 1) return failShortRow(decoding, read == 0 ? FLT_READ_ERROR : read, error);
    if (*dataWords > 0) --*dataWords;
    return IHL_OK;
}

int32_t decodePairRow(RowDecoding *decoding, uint8_t *row, IhlError *error) {
    uint16_t first = 0;
    int64_t dataWords = -1;
    int32_t result = takeLineHeader(decoding, &first, &dataWords, error);
    if (result != IHL_OK) return result;
    bool firstTaken = dataWords >= 0;
    int64_t filled = 0;
    while (filled < decoding->width) {
        uint16_t value = first, count = 0;
        if (firstTaken) {
            result = readPairWord(decoding, &value, &dataWords, error);
            if (result != IHL_OK) return result;
        }
        firstTaken = true;
        result = readPairWord(decoding, &count, &dataWords, error);
        if (result != IHL_OK) return result;
        if (value > 255) return failRow(decoding, "a value past 255", error);
        if (count > decoding->width - filled) return failRow(decoding, "its runs pass its width", error);
        memset(row + filled, value, count);
        filled += count;
    }
    // Pairs of no pixels may close a line its header counts.
    for (uint16_t rest = 0; dataWords > 0;) {
        const int32_t read = readWord(decoding, &rest);
        if (read != 1) return failShortRow(decoding, read == 0 ? FLT_READ_ERROR : read, error);
        --dataWords;
    }
    ++decoding->row;
    return IHL_OK;
}

void endNothing(RowDecoding *) {}

// --- types 27 and 29 ---------------------------------------------------------

int32_t samplesOf(int32_t dataType) {
    return ihlFindDataType(dataType)->samplesPerPixel;
}

// A repeat atom of two bytes covers 128 samples.
int64_t leastAtomBytes(int32_t dataType, int64_t width, int64_t height) {
    const int64_t samples = width * samplesOf(dataType) * height;
    return (samples + 127) / 128 * 2;
}

int32_t startAtoms(RowDecoding *decoding, IhlError *error) {
    startFromTop(decoding, error);
    if (samplesOf(decoding->dataType) == 1 || decoding->stored != nullptr) return IHL_OK;
    decoding->stored = static_cast<uint8_t *>(malloc(static_cast<size_t>(decoding->rowBytes)));
    return decoding->stored != nullptr ? IHL_OK : failWithCode(error, FLT_NO_MEMORY);
}

// The next byte of the source; 1, or the source's answer at its end.
inline int32_t nextByte(ByteSource *source, uint8_t *byte) {
    if (source->at == source->count) {
        const int32_t filled = byteSourceFill(source);
        if (filled != 1) return filled;
    }
    *byte = source->bytes[source->at++];
    return 1;
}

// Fills count bytes of out from the atoms, the last atom's rest carried
// into the next call.
int32_t takeAtoms(RowDecoding *decoding, uint8_t *out, int64_t count, IhlError *error) {
    ByteSource *source = decoding->source;
    int64_t filled = 0;
    while (filled < count) {
        if (decoding->runLeft == 0) {
            uint8_t head;
            const int32_t read = nextByte(source, &head);
            if (read != 1) return failShortRow(decoding, read == 0 ? FLT_READ_ERROR : read, error);
            const int32_t n = static_cast<int8_t>(head);
            if (n == 0) continue;
            decoding->runLiteral = n > 0;
            decoding->runLeft = n > 0 ? n : -n;
            if (!decoding->runLiteral) {
                const int32_t value = nextByte(source, &decoding->runValue);
                if (value != 1) return failShortRow(decoding, value == 0 ? FLT_READ_ERROR : value, error);
            }
        }
        int64_t take = decoding->runLeft;
        if (take > count - filled) take = count - filled;
        if (decoding->runLiteral && source->count - source->at >= static_cast<size_t>(take)) {
            memcpy(out + filled, source->bytes + source->at, static_cast<size_t>(take));
            source->at += static_cast<size_t>(take);
        } else if (decoding->runLiteral) {
            size_t got = 0;
            const int32_t read = byteSourceRead(source, out + filled, static_cast<size_t>(take), &got);
            if (got < static_cast<size_t>(take)) return failShortRow(decoding, read == 1 ? FLT_READ_ERROR : read, error);
        } else {
            memset(out + filled, decoding->runValue, static_cast<size_t>(take));
        }
        filled += take;
        decoding->runLeft -= static_cast<int32_t>(take);
    }
    return IHL_OK;
}

int32_t decodeAtomRow(RowDecoding *decoding, uint8_t *row, IhlError *error) {
    const int32_t samples = samplesOf(decoding->dataType);
    uint8_t *target = samples == 1 ? row : decoding->stored;
    const int32_t result = takeAtoms(decoding, target, decoding->rowBytes, error);
    if (result != IHL_OK) return result;
    if (samples == 3) {
        // Planes of the row to interleaved pixels, a pixel at a time.
        const int64_t width = decoding->width;
        const uint8_t *red = decoding->stored, *green = red + width, *blue = green + width;
        for (int64_t x = 0; x < width; ++x) {
            row[3 * x] = red[x];
            row[3 * x + 1] = green[x];
            row[3 * x + 2] = blue[x];
        }
    }
    ++decoding->row;
    return IHL_OK;
}

void endAtoms(RowDecoding *decoding) {
    free(decoding->stored);
    decoding->stored = nullptr;
}

}  // namespace

const RowCodec RUN_LENGTH_CODECS[] = {
    {10, leastPairBytes, startFromTop, decodePairRow, endNothing},
    {27, leastAtomBytes, startAtoms, decodeAtomRow, endAtoms},
    {29, leastAtomBytes, startAtoms, decodeAtomRow, endAtoms},
    {67, leastAtomBytes, startAtoms, decodeAtomRow, endAtoms},
};
const int32_t RUN_LENGTH_CODEC_COUNT = static_cast<int32_t>(sizeof RUN_LENGTH_CODECS / sizeof RUN_LENGTH_CODECS[0]);
