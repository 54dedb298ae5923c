// Group 4 data coded elsewhere, copied into another container: the bytes
// read at their place in the input and handed on in pieces, their bits
// reversed where the two orders differ. Memory is one piece.
#include <stdlib.h>

#include "converter/codecs/codecs.h"
#include "platform/platform_files.h"

namespace {

// Each byte's bits in the other order, built once from the byte's halves.
struct ReversedBytes {
    uint8_t of[256];
    ReversedBytes() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1) << (7 - bit);
            of[b] = static_cast<uint8_t>(r);
        }
    }
};
const ReversedBytes REVERSED;

}  // namespace

void reverseBitOrder(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = REVERSED.of[bytes[i]];
}

int codedCopy(int fd, int64_t offset, int64_t length, bool reverseBits, CodecSink sink, void *context) {
    if (offset < 0 || length < 0 || sink == nullptr) return CODEC_BAD_ARGUMENT;
    const int64_t most = CODED_COPY_PIECE;
    const int64_t pieceSize = length < most ? length : most;
    uint8_t *piece = static_cast<uint8_t *>(malloc(pieceSize > 0 ? static_cast<size_t>(pieceSize) : 1));
    if (piece == nullptr) return CODEC_NO_MEMORY;
    int result = CODEC_OK;
    uint32_t part = 0;
    for (int64_t done = 0; done < length && result == CODEC_OK; ++part) {
        const int64_t want = length - done < pieceSize ? length - done : pieceSize;
        const int64_t got = platformReadAt(fd, piece, want, offset + done);
        // The data were located within the file's size: a short read means
        // the file shrank or failed under us.
        if (got != want) {
            result = CODEC_READ_FAILED;
            break;
        }
        if (reverseBits) reverseBitOrder(piece, static_cast<size_t>(got));
        if (sink(context, part, piece, static_cast<size_t>(got)) != 0) result = CODEC_SINK_FAILED;
        done += got;
    }
    free(piece);
    return result;
}
