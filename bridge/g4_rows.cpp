// Rows of type 24, CCITT Group 4: the image one stream, least significant
// bit first, decoded a row at a time by the layer's own decoder from the
// byte source's chunks.
#include <stdlib.h>
#include <string.h>

#include "bridge/g4_decoder.h"
#include "bridge/messages.h"
#include "bridge/row_codecs.h"
#include "module/interface/ingrrle.h"

namespace {

// A row the reference row predicts takes one bit: eight rows to a byte.
int64_t leastG4Bytes(int32_t, int64_t, int64_t height) {
    return (height + 7) / 8;
}

// Hands the decoder what is left of the source's chunk, then the next.
int32_t fillFromSource(void *user, const uint8_t **bytes, size_t *count) {
    ByteSource *source = static_cast<ByteSource *>(user);
    const int32_t filled = byteSourceFill(source);
    if (filled != 1) return filled;
    *bytes = source->bytes + source->at;
    *count = source->count - source->at;
    source->at = source->count;
    return 1;
}

int32_t startG4(RowDecoding *decoding, IhlError *error) {
    byteSourceRestart(decoding->source);
    decoding->row = 0;
    G4Decoder *decoder = static_cast<G4Decoder *>(calloc(1, sizeof(G4Decoder)));
    if (decoder == nullptr) return failWithCode(error, FLT_NO_MEMORY);
    const int32_t started = g4DecoderStart(decoder, decoding->width, 1, fillFromSource, decoding->source, error);
    if (started != IHL_OK) {
        free(decoder);
        return started;
    }
    decoding->codecState = decoder;
    return IHL_OK;
}

int32_t decodeG4Row(RowDecoding *decoding, uint8_t *row, IhlError *error) {
    const int32_t result = g4DecodeRow(static_cast<G4Decoder *>(decoding->codecState), row, error);
    if (result == IHL_OK) ++decoding->row;
    return result;
}

void endG4(RowDecoding *decoding) {
    G4Decoder *decoder = static_cast<G4Decoder *>(decoding->codecState);
    if (decoder == nullptr) return;
    g4DecoderEnd(decoder);
    free(decoder);
    decoding->codecState = nullptr;
}

}  // namespace

const RowCodec G4_CODECS[] = {
    {24, leastG4Bytes, startG4, decodeG4Row, endG4},
};
const int32_t G4_CODEC_COUNT = static_cast<int32_t>(sizeof G4_CODECS / sizeof G4_CODECS[0]);
