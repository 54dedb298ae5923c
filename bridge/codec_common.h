// The parts every coder of ours shares, the host layer's and the
// converter's: result codes, the sink coded bytes go to, and the bounds on
// the bands a coder keeps in flight.
#ifndef INGRRLE_BRIDGE_CODEC_COMMON_H
#define INGRRLE_BRIDGE_CODEC_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "platform/worker_pool.h"

// Results of every coder's functions.
enum {
    CODEC_OK = 0,
    CODEC_NO_MEMORY = -1,
    CODEC_SINK_FAILED = -2,   // the sink said no; nothing more is written
    CODEC_BAD_ARGUMENT = -3,
    CODEC_READ_FAILED = -4,   // the input file is damaged or cannot be read
    CODEC_NOT_HANDLED = -5,   // an input the read-ahead does not take: read it otherwise
};

// --- Worker pool ------------------------------------------------------------

// The most strips or blocks one encoder has in flight, whatever the pool's
// size, so that its memory stays bounded on a machine of any core count.
const int CODEC_MOST_IN_FLIGHT = 16;
// The bands an encoder keeps: one being filled, and one more waiting than
// the workers it can keep busy.
inline int codecRingSize(const WorkerPool *pool) {
    const int busy = workerPoolSize(pool);
    return (busy < CODEC_MOST_IN_FLIGHT ? busy : CODEC_MOST_IN_FLIGHT) + 2;
}
// The most bytes of rows one Group 4 encoder or TIFF read-ahead keeps in its
// bands, all bands together: the encoder gives rows so wide that the ring
// would pass it bands of fewer rows, and fewer bands, down to one band of
// one row; the read-ahead keeps fewer bands, or leaves such a file to be
// read in order.
const size_t CODEC_ROW_BYTES_MOST = 8u << 20;

// Where coded bytes go, in order, always on the thread that feeds the rows.
// `part` is the strip number for Group 4 strips (one call per whole strip)
// and a running count of pieces otherwise. Anything but 0 stops the encoder.
typedef int (*CodecSink)(void *context, uint32_t part, const uint8_t *data, size_t size);

#endif
