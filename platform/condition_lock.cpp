// Condition lock: a held flag and an integer under one mutex.
#include "platform/condition_lock.h"

namespace hx {

// Builds a lock out of a flag: m_ is held only while held_ and condition_ are looked at or
// changed, and waiters sleep on cv_ until their test of both holds.
int ConditionLock::condition() const {
    std::lock_guard g(m_);
    return condition_;
}

void ConditionLock::lock() {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return !held_; });
    held_ = true;
}

bool ConditionLock::lockWhenCondition(int value, std::optional<Clock::time_point> deadline) {
    std::unique_lock g(m_);
    auto ready = [&] { return !held_ && condition_ == value; };
    if (deadline) {
        if (!cv_.wait_until(g, *deadline, ready)) return false;
    } else {
        cv_.wait(g, ready);
    }
    held_ = true;
    return true;
}

void ConditionLock::unlockWithCondition(int value) {
    {
        std::lock_guard g(m_);
        held_ = false;
        condition_ = value;
    }
    // Waiters may want different values, so waking just one could pick a thread that cannot
    // proceed.
    cv_.notify_all();
}

void ConditionLock::unlock() {
    {
        std::lock_guard g(m_);
        held_ = false;
    }
    cv_.notify_all();
}

}  // namespace hx
