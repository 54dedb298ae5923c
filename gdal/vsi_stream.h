// The host layer's file access over GDAL's virtual file layer, so that
// /vsimem/, /vsizip/, /vsicurl/ and plain paths all work alike.
#ifndef INGRRLE_GDAL_VSI_STREAM_H
#define INGRRLE_GDAL_VSI_STREAM_H

#include "bridge/ingrrle_host.h"

#include "cpl_vsi.h"

struct VsiStream {
    VSILFILE *file;  // owned by whoever filled the record, not by the stream
    IhlStream stream;
    // The file's size as first learned, -1 until then: a read that stops
    // short of it failed (a network timeout, a connection cut), whatever
    // GDAL's handler makes of it, and is no end of file.
    int64_t knownSize;
};

// Points stream at file; the record must stay where it is while in use.
void vsiStreamInit(VsiStream *vsi, VSILFILE *file);

#endif
