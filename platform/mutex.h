// A mutex, its scoped holder and a condition variable that the thread-safety
// analysis understands: state marked GUARDED_BY(mutex) may only be touched while
// a MutexLocker holds that mutex, and the build says so where it is not.
//
// Threads: as std::mutex and std::condition_variable; a MutexLocker belongs to
// the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace hx {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return m_.try_lock(); }

private:
    friend class MutexLocker;
    std::mutex m_;
};

// Holds `mutex` from construction to destruction; unlock() and lock() in between
// let go of it and take it again (a waiter that must not hold it while it calls out).
class SCOPED_CAPABILITY MutexLocker {
public:
    explicit MutexLocker(Mutex &mutex) ACQUIRE(mutex) : lock_(mutex.m_) {}
    ~MutexLocker() RELEASE() = default;
    MutexLocker(const MutexLocker &) = delete;
    MutexLocker &operator=(const MutexLocker &) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

private:
    friend class ConditionVariable;
    std::unique_lock<std::mutex> lock_;
};

// Waits hold the locker's mutex on entry and on return. The condition is looked
// at by the caller, in a loop, so that the analysis sees it read under the lock.
class ConditionVariable {
public:
    void notifyOne() noexcept { cv_.notify_one(); }
    void notifyAll() noexcept { cv_.notify_all(); }
    void wait(MutexLocker &locker) { cv_.wait(locker.lock_); }
    // False when `deadline` passed.
    template <class Clock, class Duration>
    bool waitUntil(MutexLocker &locker, const std::chrono::time_point<Clock, Duration> &deadline) {
        return cv_.wait_until(locker.lock_, deadline) == std::cv_status::no_timeout;
    }
    // Until `done()` holds (asked under the lock; false when `bound` passed first).
    // The analysis cannot see the lock inside a lambda: for state it does not track
    // (tests' helpers), or loop over the waits above.
    template <class Rep, class Period, class Done>
    bool waitFor(MutexLocker &locker, const std::chrono::duration<Rep, Period> &bound, Done done) {
        return cv_.wait_for(locker.lock_, bound, std::move(done));
    }
    template <class Done> void wait(MutexLocker &locker, Done done) { cv_.wait(locker.lock_, std::move(done)); }

private:
    std::condition_variable cv_;
};

}  // namespace hx
