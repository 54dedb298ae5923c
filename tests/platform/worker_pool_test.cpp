// The worker pool's promises: waits that cannot deadlock a pool whose every
// worker waits (a waiting worker runs queued tasks, never jobs), tasks and
// jobs each in the order they were submitted, tasks before jobs, and a
// default size of the cores the process may run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace {

// Fails (and leaves the stuck pool to the process's end) rather than hang
// the run when `body` deadlocks.
template <typename Body>
void finishesWithoutDeadlock(const char *what, Body body) {
    auto finished = std::async(std::launch::async, body);
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": still waiting after a minute, deadlocked";
        std::quick_exit(1);
    }
    finished.get();
}

// A job that hands `tasks` tasks to the pool, each of which hands it one
// more, and waits on every one of them.
struct Fanned {
    WorkerPool *pool;
    TaskTracker *tracker;
    bool done;
    std::atomic<int> *ran;
    Fanned *then;  // the task this one hands on, or null
};

struct FanJob {
    WorkerPool *pool;
    TaskTracker *tracker;  // the job's own, as each producer has
    int tasks;
    std::vector<Fanned> first, second;
    std::atomic<int> ran{0};
    std::atomic<int> wrongWorker{0};
    bool done = false;
    TaskTracker *batch;  // what the test waits on
};

void fannedTask(void *context, int) {
    Fanned *task = static_cast<Fanned *>(context);
    ++*task->ran;
    if (task->then != nullptr && !workerPoolSubmit(task->pool, fannedTask, task->then)) fannedTask(task->then, 0);
    taskTrackerMarkDone(task->tracker, &task->done);
}

void fanJob(void *context, int worker) {
    FanJob *job = static_cast<FanJob *>(context);
    if (worker < 0 || worker >= workerPoolSize(job->pool) || workerPoolSelf(job->pool) != worker) ++job->wrongWorker;
    job->first.assign(static_cast<size_t>(job->tasks), Fanned{job->pool, job->tracker, false, &job->ran, nullptr});
    job->second.assign(static_cast<size_t>(job->tasks), Fanned{job->pool, job->tracker, false, &job->ran, nullptr});
    for (int i = 0; i < job->tasks; ++i) {
        job->first[static_cast<size_t>(i)].then = &job->second[static_cast<size_t>(i)];
        ASSERT_TRUE(workerPoolSubmit(job->pool, fannedTask, &job->first[static_cast<size_t>(i)]));
    }
    for (int i = 0; i < job->tasks; ++i) {
        taskTrackerWait(job->tracker, &job->first[static_cast<size_t>(i)].done);
        taskTrackerWait(job->tracker, &job->second[static_cast<size_t>(i)].done);
    }
    taskTrackerMarkDone(job->batch, &job->done);
}

TEST(WorkerPoolThreads, JobsThatWaitOnTheirTasksNeverDeadlockAnyPool) {
    struct Case {
        int workers;
        int jobs;  // more jobs than workers: every worker waits at once
        int tasks;
    };
    const Case cases[] = {{1, 1, 50}, {1, 4, 50}, {2, 2, 50}, {2, 7, 200}, {3, 12, 20}};
    for (const Case &c : cases) {
        WorkerPool *pool = workerPoolCreate(c.workers);
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(workerPoolSize(pool), c.workers);
        TaskTracker *batch = taskTrackerCreate(pool);
        std::vector<FanJob> jobs(static_cast<size_t>(c.jobs));
        finishesWithoutDeadlock("jobs waiting on their tasks", [&] {
            for (FanJob &job : jobs) {
                job.pool = pool;
                job.tracker = taskTrackerCreate(pool);
                job.tasks = c.tasks;
                job.batch = batch;
                ASSERT_TRUE(workerPoolSubmitJob(pool, fanJob, &job));
            }
            // This thread is not one of the pool's: it only waits.
            for (FanJob &job : jobs) taskTrackerWait(batch, &job.done);
        });
        for (FanJob &job : jobs) {
            EXPECT_EQ(job.ran.load(), 2 * c.tasks) << c.workers << " workers, " << c.jobs << " jobs";
            EXPECT_EQ(job.wrongWorker.load(), 0) << c.workers << " workers";
            taskTrackerDestroy(job.tracker);
        }
        taskTrackerDestroy(batch);
        workerPoolDestroy(pool);
    }
}

// What ran, in order, and on which thread.
struct Log {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

struct Logged {
    Log *log;
    int id;
    TaskTracker *tracker;
    bool done = false;
};

void logTask(void *context, int) {
    Logged *entry = static_cast<Logged *>(context);
    {
        std::lock_guard<std::mutex> guard(entry->log->lock);
        entry->log->order.push_back(entry->id);
        entry->log->threads.push_back(std::this_thread::get_id());
    }
    taskTrackerMarkDone(entry->tracker, &entry->done);
}

// Holds the pool's one worker until released, so that what is submitted
// meanwhile queues up.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened{open.get_future().share()};
};

void waitAtGate(void *context, int) {
    static_cast<Gate *>(context)->opened.wait();
}

// A job on a pool of one that queues another job and a task, then waits on
// the task: its wait runs the task on its own thread, and the other job
// only after it has finished.
struct Nesting {
    WorkerPool *pool;
    TaskTracker *tracker;
    Log log;
    Logged otherJob, task;
    std::thread::id thread;
    bool done = false;
};

void nestingJob(void *context, int) {
    Nesting *n = static_cast<Nesting *>(context);
    n->thread = std::this_thread::get_id();
    ASSERT_TRUE(workerPoolSubmitJob(n->pool, logTask, &n->otherJob));
    ASSERT_TRUE(workerPoolSubmit(n->pool, logTask, &n->task));
    taskTrackerWait(n->tracker, &n->task.done);
    {
        std::lock_guard<std::mutex> guard(n->log.lock);
        n->log.order.push_back(0);  // the job's own end
        n->log.threads.push_back(std::this_thread::get_id());
    }
    taskTrackerMarkDone(n->tracker, &n->done);
}

TEST(WorkerPoolThreads, AWaitingWorkerRunsQueuedTasksButNeverAJob) {
    WorkerPool *pool = workerPoolCreate(1);
    ASSERT_NE(pool, nullptr);
    Nesting n;
    n.pool = pool;
    n.tracker = taskTrackerCreate(pool);
    n.otherJob = {&n.log, 2, n.tracker};
    n.task = {&n.log, 1, n.tracker};
    finishesWithoutDeadlock("a job waiting on a pool of one", [&] {
        ASSERT_TRUE(workerPoolSubmitJob(pool, nestingJob, &n));
        taskTrackerWait(n.tracker, &n.done);
        taskTrackerWait(n.tracker, &n.otherJob.done);
    });
    EXPECT_EQ(n.log.order, (std::vector<int>{1, 0, 2}));
    ASSERT_EQ(n.log.threads.size(), 3u);
    EXPECT_EQ(n.log.threads[0], n.thread) << "the task ran on the waiting worker";
    taskTrackerDestroy(n.tracker);
    workerPoolDestroy(pool);
}

TEST(WorkerPoolThreads, TasksAndJobsStartInTheOrderSubmittedTasksFirst) {
    WorkerPool *pool = workerPoolCreate(1);
    ASSERT_NE(pool, nullptr);
    TaskTracker *tracker = taskTrackerCreate(pool);
    Gate gate;
    ASSERT_TRUE(workerPoolSubmit(pool, waitAtGate, &gate));
    Log log;
    std::vector<Logged> entries;
    entries.reserve(8);
    // Jobs 100.., tasks 1..: submitted interleaved while the worker is held.
    for (int i = 0; i < 4; ++i) {
        entries.push_back({&log, 100 + i, tracker});
        ASSERT_TRUE(workerPoolSubmitJob(pool, logTask, &entries.back()));
        entries.push_back({&log, 1 + i, tracker});
        ASSERT_TRUE(workerPoolSubmit(pool, logTask, &entries.back()));
    }
    gate.open.set_value();
    finishesWithoutDeadlock("queued work", [&] {
        for (Logged &entry : entries) taskTrackerWait(tracker, &entry.done);
    });
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4, 100, 101, 102, 103}));
    taskTrackerDestroy(tracker);
    workerPoolDestroy(pool);
}

TEST(WorkerPoolThreads, AThreadNotOfThePoolOnlyWaits) {
    WorkerPool *pool = workerPoolCreate(2);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(workerPoolSelf(pool), -1);
    TaskTracker *tracker = taskTrackerCreate(pool);
    Log log;
    std::vector<Logged> entries(200, Logged{&log, 0, tracker});
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = static_cast<int>(i);
        ASSERT_TRUE(workerPoolSubmit(pool, logTask, &entries[i]));
    }
    finishesWithoutDeadlock("tasks waited on from outside", [&] {
        for (Logged &entry : entries) taskTrackerWait(tracker, &entry.done);
    });
    ASSERT_EQ(log.threads.size(), entries.size());
    for (const std::thread::id &thread : log.threads) EXPECT_NE(thread, std::this_thread::get_id());
    taskTrackerDestroy(tracker);
    workerPoolDestroy(pool);
}

// The cores the calling thread may run on, as the pool counts them.
int allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

TEST(WorkerPoolThreads, ByDefaultOneWorkerPerCoreTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(workerPoolDefaultSize(), allowedCores());
    WorkerPool *byCores = workerPoolCreate(0);
    ASSERT_NE(byCores, nullptr);
    EXPECT_EQ(workerPoolSize(byCores), workerPoolDefaultSize());
    workerPoolDestroy(byCores);

    // Held to the first of them, as `taskset -c` would hold the process.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(workerPoolDefaultSize(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

}  // namespace
