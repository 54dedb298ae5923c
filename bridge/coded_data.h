// Where a Group 4 file's coded data lie (ihlCodedDataFile and
// ihlCodedDataStream, ingrrle_host.h): the layer's own helpers behind them.
#ifndef INGRRLE_BRIDGE_CODED_DATA_H
#define INGRRLE_BRIDGE_CODED_DATA_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"

// The data type whose rows are CCITT Group 4 coded, in strips or in tiles.
enum { CODED_DATA_TYPE = 24 };

// Fills a zeroed record from the stream (read and seek set); on failure
// what was allocated is the caller's to release.
int32_t locateCodedData(const IhlStream *stream, IhlCodedData *data, IhlError *error);

#endif
