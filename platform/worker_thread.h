// A thread of its own, for the one task the pool cannot serve: the pulling
// reader's fltLoad, which waits inside the module's callback for its
// caller for as long as the reader lives. In a build without threads
// (threads_off.cpp in place of worker_thread.cpp) none can be had, and the
// caller says so.
#ifndef INGRRLE_PLATFORM_WORKER_THREAD_H
#define INGRRLE_PLATFORM_WORKER_THREAD_H

struct WorkerThread;

// Starts main(context) on a new thread; null when no thread could be had.
WorkerThread *workerThreadStart(void (*main)(void *context), void *context);
// Waits for main to return and gives the thread back; null is ignored.
void workerThreadJoin(WorkerThread *thread);

#endif
