#include "bridge/process_pool.h"

#include <mutex>

#include "bridge/ingrrle_host.h"
#include "platform/platform_sync.h"

namespace {

// Never destroyed: it ends with the process, whose exit stops its threads
// wherever they wait; joining them from a static destructor could wait on
// a task the exit has cut short.
struct ProcessPool {
    PlatformLock lock;
    WorkerPool *pool = nullptr;
};

ProcessPool *processPool() {
    static ProcessPool *const shared = new ProcessPool;
    return shared;
}

}  // namespace

WorkerPool *hostWorkerPool(int32_t threads) {
    ProcessPool *process = processPool();
    std::lock_guard<PlatformLock> guard(process->lock);
    if (process->pool == nullptr) process->pool = workerPoolCreate(threads > 0 ? threads : 0);
    return process->pool;
}

extern "C" IhlWorkerPool *ihlWorkerPool(int32_t threads) {
    return reinterpret_cast<IhlWorkerPool *>(hostWorkerPool(threads));
}
