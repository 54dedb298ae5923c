// Writing every data type but the module's own type-9 strips: the sampled
// types in strips (sample_rows.h), type 24 as one Group 4 stream, and the
// tiled form (data type 65) of any of them. The module's fltSave writes
// type-9 strips as before (writer.cpp); type-9 tiles are its runs too,
// through a coder writer.cpp hands over.
//
// Tiled files are laid out as bridge/tiles.h describes them: the header,
// the directory, then the tiles row by row, left to right. Edge tiles are
// stored cropped to the image, as the tiled type-9 files we know are: a
// reader that takes full-size tiles only needs the directory's sizes, and
// no byte is spent on pixels outside the image.
#ifndef INGRRLE_BRIDGE_TYPED_WRITER_H
#define INGRRLE_BRIDGE_TYPED_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "bridge/sample_rows.h"
#include "bridge/streams.h"

// Where a writer's rows come from: a source of one row a call, or of many.
struct RowFeed {
    IhlRowSource row;
    IhlBandSource band;
    void *user;
};
// Rows first to first + count - 1 into `rows`, `stride` apart: the feed's
// answer, 1 when every row came (writer.cpp).
int32_t feedRows(const RowFeed *feed, int32_t first, int32_t count, uint8_t *rows, size_t stride);

// Codes a tile's rows (packed, options->width wide, `stride` apart) as the
// type-9 run data the module writes, without its header, onto runs.
typedef int32_t (*RunTileCoder)(const IhlWriteOptions *options, const uint8_t *rows, size_t stride, ByteBuffer *runs,
                                IhlError *error);

// 1 when the options ask for something other than type-9 strips.
int32_t isTypedWrite(const IhlWriteOptions *options);
// The options' data type, tile size and colour table against the table of
// data types; IHL_OK or IHL_BAD_ARGUMENT with a message naming the fault.
int32_t checkTypedOptions(const IhlWriteOptions *options, IhlError *error);
// Bytes of one row the feed hands over for the options' data type.
size_t typedRowBytes(const IhlWriteOptions *options);
// Writes the whole file into the stream from offset 0; *systemError (when
// given) is the errno its functions record.
int32_t writeTyped(AttachedStream *stream, const int32_t *systemError, const IhlWriteOptions *options,
                   const RowFeed *feed, RunTileCoder runCoder, IhlError *error);

#endif
