// The host layer's one worker pool for the process (ihlWorkerPool): every
// read in bands, save in bands and tiled read runs on it, and the converter
// borrows it, so that the process's thread count is the pool's whatever the
// number of files under way.
#ifndef INGRRLE_BRIDGE_PROCESS_POOL_H
#define INGRRLE_BRIDGE_PROCESS_POOL_H

#include <stdint.h>

#include "platform/worker_pool.h"

// The pool, made with `threads` (0: one per core the process may use) by
// the first call; later calls get it as it is. Null when no thread could be
// started (asked again, it tries again).
WorkerPool *hostWorkerPool(int32_t threads);

#endif
