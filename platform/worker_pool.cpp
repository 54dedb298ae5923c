#include "platform/worker_pool.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sched.h>
#endif

#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/platform_sync.h"

struct QueuedTask {
    WorkerTask task;
    void *context;
};

struct WorkerPool {
    PlatformLock lock;
    PlatformCondition wake;
    std::deque<QueuedTask> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
};

struct TaskTracker {
    PlatformLock lock;
    PlatformCondition changed;
};

namespace {

void runWorker(WorkerPool *pool, int worker) {
    for (;;) {
        QueuedTask next;
        {
            std::unique_lock<PlatformLock> guard(pool->lock);
            pool->wake.wait(guard, [pool] { return pool->stopping || !pool->queue.empty(); });
            if (pool->queue.empty()) return;  // stopping, and nothing left
            next = pool->queue.front();
            pool->queue.pop_front();
        }
        next.task(next.context, worker);
    }
}

}  // namespace

namespace {

// The cores this process may run on: under `taskset -c 0,1` or a container's
// CPU set that is fewer than the machine has, and threads beyond them only
// take turns. 0 when the system does not say.
int coresAllowed() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
#endif
}

}  // namespace

int workerPoolDefaultSize() {
    int cores = coresAllowed();
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores <= 0) return 1;
    return cores < WORKER_POOL_MOST_THREADS ? cores : WORKER_POOL_MOST_THREADS;
}

WorkerPool *workerPoolCreate(int workers) {
    if (workers <= 0) workers = workerPoolDefaultSize();
    WorkerPool *pool = new (std::nothrow) WorkerPool;
    if (pool == nullptr) return nullptr;
    try {
        pool->threads.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < workers; ++i) pool->threads.emplace_back(runWorker, pool, i);
    } catch (...) {
        if (pool->threads.empty()) {
            delete pool;
            return nullptr;
        }
        // Fewer threads than asked for still run every task.
    }
    return pool;
}

void workerPoolDestroy(WorkerPool *pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<PlatformLock> guard(pool->lock);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (std::thread &t : pool->threads) t.join();
    delete pool;
}

int workerPoolSize(const WorkerPool *pool) { return static_cast<int>(pool->threads.size()); }

bool workerPoolSubmit(WorkerPool *pool, WorkerTask task, void *context) {
    try {
        std::lock_guard<PlatformLock> guard(pool->lock);
        pool->queue.push_back(QueuedTask{task, context});
    } catch (...) {
        return false;
    }
    pool->wake.notify_one();
    return true;
}

TaskTracker *taskTrackerCreate() { return new (std::nothrow) TaskTracker; }

void taskTrackerDestroy(TaskTracker *tracker) { delete tracker; }

void taskTrackerMarkDone(TaskTracker *tracker, bool *doneFlag) {
    // Notified under the lock: once the waiter sees the flag it may free the
    // tracker, so nothing of it may be touched after the lock is released.
    std::lock_guard<PlatformLock> guard(tracker->lock);
    *doneFlag = true;
    tracker->changed.notify_all();
}

void taskTrackerWait(TaskTracker *tracker, const bool *doneFlag) {
    std::unique_lock<PlatformLock> guard(tracker->lock);
    tracker->changed.wait(guard, [doneFlag] { return *doneFlag; });
}
