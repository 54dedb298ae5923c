// The pool and the thread of a build without threads, in place of
// worker_pool.cpp and worker_thread.cpp (the browser viewer's WebAssembly,
// and the page's host natively for its tests). No pool is ever made and no thread started, so every caller takes
// the path it takes when none can be had: the bands' one load, the tiled
// reader's rows decoded in order on the caller's thread, the pulling
// reader's refusal. Nothing here locks or waits.
#include <stdlib.h>

#include "platform/worker_pool.h"
#include "platform/worker_thread.h"

struct TaskTracker {
    int unused;
};

int workerPoolDefaultSize() {
    return 1;
}

WorkerPool *workerPoolCreate(int) {
    return nullptr;
}

void workerPoolDestroy(WorkerPool *) {}

int workerPoolSize(const WorkerPool *) {
    return 0;
}

int workerPoolSelf(const WorkerPool *) {
    return -1;
}

bool workerPoolSubmit(WorkerPool *, WorkerTask, void *) {
    return false;
}

bool workerPoolSubmitJob(WorkerPool *, WorkerTask, void *) {
    return false;
}

// No task ever runs elsewhere, so a flag is set before anyone would wait.
TaskTracker *taskTrackerCreate(WorkerPool *) {
    return static_cast<TaskTracker *>(calloc(1, sizeof(TaskTracker)));
}

void taskTrackerDestroy(TaskTracker *tracker) {
    free(tracker);
}

void taskTrackerMarkDone(TaskTracker *, bool *doneFlag) {
    *doneFlag = true;
}

void taskTrackerWait(TaskTracker *, const bool *doneFlag) {
    if (!*doneFlag) abort();  // would wait for ever: no one else runs
}

WorkerThread *workerThreadStart(void (*)(void *), void *) {
    return nullptr;
}

void workerThreadJoin(WorkerThread *) {}
