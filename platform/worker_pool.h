// The one worker pool under the threaded parts: a fixed set of threads
// running tasks in the order they were submitted, and trackers that
// producers wait on. The converter's codecs share one pool over a batch, so
// the thread count is the one knob; the host layer's bands keep one for a
// read or a save, and a tiled reader one for its rows of tiles. A reader
// that pulls rows keeps a thread of its own, for a reason the pool cannot
// serve: it runs fltLoad on one thread that waits inside the module's
// callback for the caller, for as long as the reader lives (on a pool it
// would hold a thread others wait for).
#ifndef INGRRLE_BRIDGE_WORKER_POOL_H
#define INGRRLE_BRIDGE_WORKER_POOL_H

struct WorkerPool;

// `worker` (0 .. size - 1) names the thread that runs the task, so a task can
// use state kept per worker, such as a library handle that is never shared.
typedef void (*WorkerTask)(void *context, int worker);

// The most threads a pool has, as the command line's -j allows.
constexpr int WORKER_POOL_MOST_THREADS = 256;

// The cores the process may run on (its affinity, not the machine's count),
// 1 to WORKER_POOL_MOST_THREADS.
int workerPoolDefaultSize();
// `workers` <= 0: one per core. Null when no thread could be started.
WorkerPool *workerPoolCreate(int workers);
// Runs what is queued to its end, then stops the threads.
void workerPoolDestroy(WorkerPool *pool);
int workerPoolSize(const WorkerPool *pool);
bool workerPoolSubmit(WorkerPool *pool, WorkerTask task, void *context);

// What a producer waits on: a task sets its flag through the tracker when its
// results are complete. Each producer has its own, so the files of a batch
// never wait on each other.
struct TaskTracker;
TaskTracker *taskTrackerCreate();
void taskTrackerDestroy(TaskTracker *tracker);
void taskTrackerMarkDone(TaskTracker *tracker, bool *doneFlag);
void taskTrackerWait(TaskTracker *tracker, const bool *doneFlag);

#endif
