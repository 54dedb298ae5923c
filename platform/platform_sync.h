// The lock and condition variable of the worker threads of the host layer
// and the converter's codecs: the standard ones on Linux; on Windows the
// system's own slim locks and condition variables, because this toolchain's
// std::mutex and std::condition_variable are winpthread's, which wait and
// wake through kernel semaphores (under Wine each is a round trip to its
// server, and a pool of four workers ran slower than one).
#ifndef INGRRLE_BRIDGE_PLATFORM_SYNC_H
#define INGRRLE_BRIDGE_PLATFORM_SYNC_H

#include <mutex>

#if defined(_WIN32)
#include <windows.h>

class PlatformLock {
  public:
    PlatformLock() = default;
    PlatformLock(const PlatformLock &) = delete;
    PlatformLock &operator=(const PlatformLock &) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK *native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class PlatformCondition {
  public:
    PlatformCondition() = default;
    PlatformCondition(const PlatformCondition &) = delete;
    PlatformCondition &operator=(const PlatformCondition &) = delete;
    void wait(std::unique_lock<PlatformLock> &held) {
        SleepConditionVariableSRW(&condition_, held.mutex()->native(), INFINITE, 0);
    }
    template <typename Ready>
    void wait(std::unique_lock<PlatformLock> &held, Ready ready) {
        while (!ready()) wait(held);
    }
    void notify_one() { WakeConditionVariable(&condition_); }
    void notify_all() { WakeAllConditionVariable(&condition_); }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
#include <condition_variable>

using PlatformLock = std::mutex;
using PlatformCondition = std::condition_variable;
#endif

#endif
