/*
 * Runs one function on a heap-held std::thread, which the caller gives back once through
 * workerThreadJoin.
 */
#include "platform/worker_thread.h"

#include <new>
#include <thread>

struct WorkerThread {
    std::thread thread;
};

WorkerThread *workerThreadStart(void (*main)(void *context), void *context) {
    WorkerThread *started = new (std::nothrow) WorkerThread;
    if (started == nullptr) return nullptr;
    try {
        started->thread = std::thread(main, context);
    } catch (...) {
        delete started;
        return nullptr;
    }
    return started;
}

void workerThreadJoin(WorkerThread *thread) {
    if (thread == nullptr) return;
    // Must precede the delete: destroying a std::thread that is still joinable calls
    // std::terminate.
    thread->thread.join();
    delete thread;
}
