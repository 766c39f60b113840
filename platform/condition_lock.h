// A lock that carries an integer condition.
//
// Threads: all operations are thread-safe. The lock belongs to no thread: it is a
// held flag, so any thread may release it, also one that did not take it. It is
// not recursive: a thread that takes it twice waits for ever.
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
