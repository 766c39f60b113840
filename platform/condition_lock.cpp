// Condition lock: a held flag and an integer under one mutex.
#include "platform/condition_lock.h"

namespace hx {

int ConditionLock::condition() const {
    MutexLocker g(m_);
    return condition_;
}

void ConditionLock::lock() {
    MutexLocker g(m_);
    while (held_) cv_.wait(g);
    held_ = true;
}

void ConditionLock::lockWhenCondition(int value) {
    MutexLocker g(m_);
    while (held_ || condition_ != value) cv_.wait(g);
    held_ = true;
}

bool ConditionLock::lockWhenCondition(int value, Clock::time_point deadline) {
    MutexLocker g(m_);
    while (held_ || condition_ != value)
        if (!cv_.waitUntil(g, deadline) && (held_ || condition_ != value)) return false;
    held_ = true;
    return true;
}

void ConditionLock::unlockWithCondition(int value) {
    {
        MutexLocker g(m_);
        held_ = false;
        condition_ = value;
    }
    cv_.notifyAll();
}

void ConditionLock::unlock() {
    {
        MutexLocker g(m_);
        held_ = false;
    }
    cv_.notifyAll();
}

}  // namespace hx
