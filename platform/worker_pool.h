// The process's one worker pool: a fixed set of threads running what is
// submitted, and trackers that producers wait on. Every threaded part runs
// on the same pool (the host layer's bands and tiles, the converter's
// codecs and its batch), so that the thread count is one knob whatever the
// number of files: the host layer makes it at the first need and lends it
// to the converter (ihlWorkerPool).
//
// Two kinds of work, so that waits never deadlock a pool whose every
// thread waits:
//   - a task runs to its end without waiting for other work (it may hold a
//     lock briefly): the bands, blocks and rows of tiles;
//   - a job may wait on trackers for tasks: one file of a batch.
// A worker that waits on a tracker runs queued tasks meanwhile (those no
// free worker is there to take), never a job, so waits never nest more than
// one task deep; a thread of the process's own (not one of the pool's) only
// waits. Tasks start in the
// order they were submitted, and jobs in theirs; a free worker takes a
// task before a job, so that files under way finish before others start.
//
// A reader that pulls rows keeps a thread of its own, for a reason the pool
// cannot serve: it runs fltLoad on one thread that waits inside the module's
// callback for the caller, for as long as the reader lives (on the pool it
// would be a job that waits for something other than tasks).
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
// The worker the calling thread is (0 .. size - 1), or -1 for a thread that
// is not one of the pool's.
int workerPoolSelf(const WorkerPool *pool);
bool workerPoolSubmit(WorkerPool *pool, WorkerTask task, void *context);
bool workerPoolSubmitJob(WorkerPool *pool, WorkerTask job, void *context);

// What a producer waits on: a task sets its flag through the tracker when its
// results are complete. Each producer has its own, so the files of a batch
// never wait on each other. Null when there is no memory for one.
struct TaskTracker;
TaskTracker *taskTrackerCreate(WorkerPool *pool);
void taskTrackerDestroy(TaskTracker *tracker);
void taskTrackerMarkDone(TaskTracker *tracker, bool *doneFlag);
// Returns once the flag is set; one of the pool's workers runs queued tasks
// meanwhile.
void taskTrackerWait(TaskTracker *tracker, const bool *doneFlag);

#endif
