// A lock that carries an integer condition.
//
// Threads: all operations are thread-safe. The lock belongs to no thread: it is a
// held flag, so any thread may release it, also one that did not take it. It is
// not recursive: a thread that takes it twice waits for ever. For the
// thread-safety analysis it is a capability: state a subclass guards with it is
// marked GUARDED_BY(this).
#pragma once

#include <chrono>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace hx {

class CAPABILITY("condition lock") ConditionLock {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConditionLock(int condition = 0) : condition_(condition) {}

    int condition() const;
    // Takes the lock whatever the condition.
    void lock() ACQUIRE();
    // Takes the lock once it is free and the condition equals `value`.
    void lockWhenCondition(int value) ACQUIRE();
    // The same, giving up when `deadline` passes. True when the lock was taken.
    bool lockWhenCondition(int value, Clock::time_point deadline) TRY_ACQUIRE(true);
    // Sets the condition, releases the lock and wakes every waiter.
    void unlockWithCondition(int value) RELEASE();
    void unlock() RELEASE();

private:
    mutable Mutex m_;
    ConditionVariable cv_;
    bool held_ GUARDED_BY(m_) = false;
    int condition_ GUARDED_BY(m_);
};

}  // namespace hx
