// The decoders of the data types the layer decodes itself (every type it
// reads but 9, which goes through the module): one record a type, found
// by the pixels' data type. Each decodes the rows of one image, a strip
// file's or one tile's, from a byte source, one row at a time, into rows
// as ihlReadRows hands them over; memory is a row or two, never the image.
#ifndef INGRRLE_BRIDGE_ROW_CODECS_H
#define INGRRLE_BRIDGE_ROW_CODECS_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/byte_source.h"
#include "bridge/ingrrle_host.h"

// One image's decoding: what the decoder is told, and what it keeps from
// row to row.
typedef struct RowDecoding {
    ByteSource *source;
    int32_t dataType;
    int32_t width;        // pixels per row
    int32_t height;       // rows
    int64_t rowBytes;     // bytes of a row handed over
    int32_t row;          // rows decoded so far
    // Types whose runs go on from one row into the next (27, 29): the
    // run not yet used up.
    int32_t runLeft;
    int32_t runLiteral;   // 1: the run's bytes follow one by one; 0: one byte repeated
    uint8_t runValue;
    uint8_t *stored;      // a row as stored, where it differs from the row handed over
    void *codecState;     // a decoder's own, made by start
} RowDecoding;

typedef struct RowCodec {
    int32_t dataType;
    // The fewest data bytes an image of width x height can be stored in:
    // a file shorter than its header plus this is refused before anything
    // is sized from its header.
    int64_t (*leastBytes)(int32_t dataType, int64_t width, int64_t height);
    // Prepares decoding->row 0; start again from the source's first byte.
    int32_t (*start)(RowDecoding *decoding, IhlError *error);
    // Decodes row decoding->row into row (decoding->rowBytes bytes) and
    // counts it; a failure names the row and what is wrong with it.
    int32_t (*decodeRow)(RowDecoding *decoding, uint8_t *row, IhlError *error);
    // Gives back what start took; safe after a failed start.
    void (*end)(RowDecoding *decoding);
} RowCodec;

// The decoder of a data type, null for a type the layer does not decode itself.
const RowCodec *findRowCodec(int32_t dataType);

// The decoders of each family of types (uncompressed_rows.cpp,
// run_length_rows.cpp, g4_rows.cpp), for findRowCodec's list.
extern const RowCodec UNCOMPRESSED_CODECS[];
extern const int32_t UNCOMPRESSED_CODEC_COUNT;
extern const RowCodec RUN_LENGTH_CODECS[];
extern const int32_t RUN_LENGTH_CODEC_COUNT;
extern const RowCodec G4_CODECS[];
extern const int32_t G4_CODEC_COUNT;

// For the decoders: fills decoding's fields from the image's size and type
// (rowBytes from the table of data types) and sets row 0.
void rowDecodingInit(RowDecoding *decoding, ByteSource *source, int32_t dataType, int32_t width, int32_t height);
// "type 2 (8-bit integers)": the type as every decoder's message names it.
const char *rowTypeName(int32_t dataType, char *buffer, size_t capacity);
// The failure of a row whose data end early (IHL_BAD_ARGUMENT never: a
// short file is FLT_READ_ERROR, a failing stream IHL_SYSTEM_ERROR).
int32_t failShortRow(const RowDecoding *decoding, int32_t readResult, IhlError *error);

#endif
