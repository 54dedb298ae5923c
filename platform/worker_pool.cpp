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

// One lock for the queues and every tracker's flags: a worker waiting on a
// tracker must wake both for its flag and for a task it could run.
struct WorkerPool {
    PlatformLock lock;
    PlatformCondition wake;     // free workers: work queued, or stopping
    PlatformCondition helpers;  // workers waiting on a tracker: a flag set, or a task queued
    PlatformCondition others;   // other threads waiting on a tracker: a flag set
    std::deque<QueuedTask> tasks;
    std::deque<QueuedTask> jobs;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids;  // threads[i]'s, for workerPoolSelf
    int idle = 0;  // workers waiting for work in runWorker
    int helpersWaiting = 0;
    int othersWaiting = 0;
    bool stopping = false;
};

struct TaskTracker {
    WorkerPool *pool;
};

namespace {

// Takes the next task, else (when `jobsToo`) the next job; false when both
// queues are empty. Under the pool's lock.
bool takeQueued(WorkerPool *pool, bool jobsToo, QueuedTask *next) {
    std::deque<QueuedTask> *queue = &pool->tasks;
    if (queue->empty()) queue = &pool->jobs;
    if (queue->empty() || (queue == &pool->jobs && !jobsToo)) return false;
    *next = queue->front();
    queue->pop_front();
    return true;
}

// Tasks that no free worker will take: only those are worth a waiting
// worker's time, which the caller it serves would otherwise lose (while it
// runs a task the one it waits for may end). Under the pool's lock.
bool moreTasksThanIdle(const WorkerPool *pool) {
    return pool->tasks.size() > static_cast<size_t>(pool->idle);
}

void runWorker(WorkerPool *pool, int worker) {
    std::unique_lock<PlatformLock> guard(pool->lock);
    for (;;) {
        QueuedTask next;
        ++pool->idle;
        pool->wake.wait(guard, [pool] { return pool->stopping || !pool->tasks.empty() || !pool->jobs.empty(); });
        --pool->idle;
        if (!takeQueued(pool, true, &next)) return;  // stopping, and nothing left
        guard.unlock();
        next.task(next.context, worker);
        guard.lock();
    }
}

bool enqueue(WorkerPool *pool, std::deque<QueuedTask> *queue, WorkerTask task, void *context) {
    try {
        std::lock_guard<PlatformLock> guard(pool->lock);
        queue->push_back(QueuedTask{task, context});
        // A waiting worker may take a task, never a job.
        if (queue == &pool->tasks && pool->helpersWaiting > 0 && moreTasksThanIdle(pool)) pool->helpers.notify_one();
    } catch (...) {
        return false;
    }
    pool->wake.notify_one();
    return true;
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
    if (workers > WORKER_POOL_MOST_THREADS) workers = WORKER_POOL_MOST_THREADS;
    WorkerPool *pool = new (std::nothrow) WorkerPool;
    if (pool == nullptr) return nullptr;
    try {
        pool->threads.reserve(static_cast<size_t>(workers));
        pool->ids.reserve(static_cast<size_t>(workers));
        // Under the lock, so that no worker looks itself up before every id is in.
        std::lock_guard<PlatformLock> guard(pool->lock);
        for (int i = 0; i < workers; ++i) {
            pool->threads.emplace_back(runWorker, pool, i);
            pool->ids.push_back(pool->threads.back().get_id());
        }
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

int workerPoolSelf(const WorkerPool *pool) {
    const std::thread::id self = std::this_thread::get_id();
    for (size_t i = 0; i < pool->ids.size(); ++i) {
        if (pool->ids[i] == self) return static_cast<int>(i);
    }
    return -1;
}

bool workerPoolSubmit(WorkerPool *pool, WorkerTask task, void *context) {
    return enqueue(pool, &pool->tasks, task, context);
}

bool workerPoolSubmitJob(WorkerPool *pool, WorkerTask job, void *context) {
    return enqueue(pool, &pool->jobs, job, context);
}

TaskTracker *taskTrackerCreate(WorkerPool *pool) {
    if (pool == nullptr) return nullptr;
    TaskTracker *tracker = new (std::nothrow) TaskTracker;
    if (tracker != nullptr) tracker->pool = pool;
    return tracker;
}

void taskTrackerDestroy(TaskTracker *tracker) { delete tracker; }

void taskTrackerMarkDone(TaskTracker *tracker, bool *doneFlag) {
    // Notified under the lock: once the waiter sees the flag it may free the
    // tracker, so nothing of it may be touched after the lock is released.
    WorkerPool *pool = tracker->pool;
    std::lock_guard<PlatformLock> guard(pool->lock);
    *doneFlag = true;
    if (pool->helpersWaiting > 0) pool->helpers.notify_all();
    if (pool->othersWaiting > 0) pool->others.notify_all();
}

void taskTrackerWait(TaskTracker *tracker, const bool *doneFlag) {
    WorkerPool *pool = tracker->pool;
    const int self = workerPoolSelf(pool);
    std::unique_lock<PlatformLock> guard(pool->lock);
    if (self < 0) {
        ++pool->othersWaiting;
        pool->others.wait(guard, [doneFlag] { return *doneFlag; });
        --pool->othersWaiting;
        return;
    }
    // A worker that only waited would hold a thread the tasks it waits for
    // may need: with every worker waiting, nothing would run them.
    while (!*doneFlag) {
        QueuedTask next;
        if (moreTasksThanIdle(pool) && takeQueued(pool, false, &next)) {
            guard.unlock();
            next.task(next.context, self);
            guard.lock();
            continue;
        }
        ++pool->helpersWaiting;
        pool->helpers.wait(guard);
        --pool->helpersWaiting;
    }
    // Woken for a task as well as for the flag: another waiting worker takes it.
    if (moreTasksThanIdle(pool) && pool->helpersWaiting > 0) pool->helpers.notify_one();
}
