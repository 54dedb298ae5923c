// Strip files of the types the layer decodes itself (row_codecs.h): the
// data behind the header read in chunks and decoded a row at a time on the
// caller's thread. Memory is a chunk and a row, whatever the image.
#ifndef INGRRLE_BRIDGE_SAMPLE_STRIPS_H
#define INGRRLE_BRIDGE_SAMPLE_STRIPS_H

#include <stdint.h>

#include "bridge/byte_source.h"
#include "bridge/ingrrle_host.h"
#include "bridge/row_codecs.h"
#include "bridge/streams.h"

// The most bytes of one row the layer holds: a header may claim any width.
#define SAMPLE_ROW_BYTES_MAX (256LL << 20)

typedef struct SampleStrips {
    int32_t active;  // 1 once sampleStripsOpen succeeded
    const RowCodec *codec;
    ByteSource source;
    RowDecoding decoding;
    uint8_t *row;  // the row last decoded, decoding.rowBytes bytes
    int32_t started;
} SampleStrips;

// IHL_OK when the file's data (fileSize less the header; fileSize -1:
// unknown, then only the row's size is judged) can hold the rows the
// header claims of a type with a decoder here, else IHL_IMPLAUSIBLE
// saying both.
int32_t judgeSampleStrips(const IhlInfo *info, IhlError *error);
// Prepares reading the rows of the strip file behind file, whose probe
// filled info.
int32_t sampleStripsOpen(SampleStrips *strips, const AttachedStream *file, const IhlInfo *info, IhlError *error);
// Row `row`: the next one, or an earlier one after the decode starts again
// from the top; *bits stays valid until the next call.
int32_t sampleStripsRow(SampleStrips *strips, int32_t row, const uint8_t **bits, IhlError *error);
// Gives back everything; safe on strips that never opened.
void sampleStripsClose(SampleStrips *strips);

#endif
