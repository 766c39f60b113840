// A lock that carries an integer condition.
//
// Threads: all operations are thread-safe. The lock is not owned by a thread: the
// thread that took it must be the one to unlock it, as with any mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace hx {

class ConditionLock {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConditionLock(int condition = 0) : condition_(condition) {}

    int condition() const;
    // Takes the lock whatever the condition.
    void lock();
    // Takes the lock once it is free and the condition equals `value`; with a
    // deadline, gives up when it passes. True when the lock was taken.
    bool lockWhenCondition(int value, std::optional<Clock::time_point> deadline = std::nullopt);
    // Sets the condition, releases the lock and wakes every waiter.
    void unlockWithCondition(int value);
    void unlock();

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int condition_;
};

}  // namespace hx
