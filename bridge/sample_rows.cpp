// Row coders for the sampled data types (sample_rows.h).
#include "bridge/sample_rows.h"

#include <stdlib.h>
#include <string.h>

#include "bridge/ingrrle_host.h"
#include "module/format/raster_format.h"

namespace {

const bool MACHINE_IS_LITTLE_ENDIAN =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Samples of `bytesPerSample` in machine order, stored little-endian.
void putSamples(const uint8_t *row, size_t samples, int32_t bytesPerSample, uint8_t *out) {
    const size_t count = samples * static_cast<size_t>(bytesPerSample);
    if (MACHINE_IS_LITTLE_ENDIAN || bytesPerSample == 1) {
        memcpy(out, row, count);
        return;
    }
    for (size_t s = 0; s < samples; ++s) {
        for (int32_t b = 0; b < bytesPerSample; ++b) out[s * bytesPerSample + b] = row[s * bytesPerSample + bytesPerSample - 1 - b];
    }
}

void putWord(uint8_t **out, uint32_t value) {
    storeLe16(*out, static_cast<uint16_t>(value));
    *out += 2;
}

// Type 10: a line header, then (value, count) pairs, a count never above
// what a word holds.
uint8_t *codeValueRuns(const uint8_t *row, int32_t width, int32_t lineNumber, uint8_t *out) {
    uint8_t *header = out;
    out += 2 * LINE_HEADER_WORDS;
    for (int32_t x = 0; x < width;) {
        const uint8_t value = row[x];
        int32_t end = x + 1;
        while (end < width && row[end] == value && end - x < MAX_RUN_LENGTH) ++end;
        putWord(&out, value);
        putWord(&out, static_cast<uint32_t>(end - x));
        x = end;
    }
    // Words after the first two: the line number, the offset, the pairs.
    const size_t wordsToFollow = static_cast<size_t>(out - header) / 2 - 2;
    storeLe16(header, RUN_LINE_MARK);
    storeLe16(header + 2, static_cast<uint16_t>(wordsToFollow));
    storeLe16(header + 4, static_cast<uint16_t>(lineNumber + 1));
    storeLe16(header + 6, 0);
    return out;
}

// Bytes from `at` that repeat row[at]: 3 or more are worth a packet.
size_t repeatAt(const uint8_t *bytes, size_t at, size_t count, size_t step) {
    size_t n = 1;
    while (at + n < count && n < PACKET_MOST && bytes[(at + n) * step] == bytes[at * step]) ++n;
    return n;
}

// Type 27 and 29 packets over `count` bytes, `step` apart (3 for one colour
// of a pixel-interleaved row).
uint8_t *codePackets(const uint8_t *bytes, size_t count, size_t step, uint8_t *out) {
    size_t at = 0;
    while (at < count) {
        const size_t repeat = repeatAt(bytes, at, count, step);
        if (repeat >= 3) {
            *out++ = static_cast<uint8_t>(-static_cast<int32_t>(repeat));
            *out++ = bytes[at * step];
            at += repeat;
            continue;
        }
        // Literal bytes up to the next repeat of three, or the packet's end.
        size_t end = at;
        while (end < count && end - at < PACKET_MOST && repeatAt(bytes, end, count, step) < 3) ++end;
        *out++ = static_cast<uint8_t>(end - at);
        for (size_t k = at; k < end; ++k) *out++ = bytes[k * step];
        at = end;
    }
    return out;
}

}  // namespace

bool byteBufferReserve(ByteBuffer *buffer, size_t more) {
    if (buffer->capacity - buffer->size >= more) return true;
    size_t capacity = buffer->capacity > 0 ? buffer->capacity : 4096;
    while (capacity - buffer->size < more) capacity *= 2;
    uint8_t *grown = static_cast<uint8_t *>(realloc(buffer->bytes, capacity));
    if (grown == nullptr) return false;
    buffer->bytes = grown;
    buffer->capacity = capacity;
    return true;
}

void byteBufferRelease(ByteBuffer *buffer) {
    free(buffer->bytes);
    buffer->bytes = nullptr;
    buffer->size = buffer->capacity = 0;
}

int32_t isSampleRowType(int32_t dataType) {
    switch (dataType) {
    case 2: case 3: case 4: case 5: case 6: case 10: case 27: case 28: case 29:
        return 1;
    default:
        return 0;
    }
}

size_t mostCodedRowBytes(int32_t dataType, int32_t width) {
    const IhlDataType *type = ihlFindDataType(dataType);
    if (type == nullptr || !isSampleRowType(dataType)) return 0;
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(type->samplesPerPixel);
    if (dataType == 10) return 2 * LINE_HEADER_WORDS + 4 * static_cast<size_t>(width);
    // A literal packet's head for every PACKET_MOST bytes, for each colour.
    if (dataType == 27 || dataType == 29) return samples + 3 * (static_cast<size_t>(width) / PACKET_MOST + 1);
    return samples * static_cast<size_t>(type->bitsPerSample / 8);
}

bool codeSampleRow(int32_t dataType, const uint8_t *row, int32_t width, int32_t lineNumber, ByteBuffer *out) {
    const IhlDataType *type = ihlFindDataType(dataType);
    if (type == nullptr || !isSampleRowType(dataType)) return false;
    uint8_t *at = out->bytes + out->size;
    const size_t pixels = static_cast<size_t>(width);
    if (dataType == 10) {
        at = codeValueRuns(row, width, lineNumber, at);
    } else if (dataType == 29) {
        at = codePackets(row, pixels, 1, at);
    } else if (dataType == 27) {
        for (int colour = 0; colour < 3; ++colour) at = codePackets(row + colour, pixels, 3, at);
    } else {
        const size_t samples = pixels * static_cast<size_t>(type->samplesPerPixel);
        putSamples(row, samples, type->bitsPerSample / 8, at);
        at += samples * static_cast<size_t>(type->bitsPerSample / 8);
    }
    out->size = static_cast<size_t>(at - out->bytes);
    return true;
}
