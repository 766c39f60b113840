// RedLightGreenLightWWAN: the handshake light between the reader thread that
// completes an AT answer and the caller waiting for it. Red is 0, green is 1; a
// green given before anyone waits stays set (a latch, not a pulse).
//
// Threads: every operation may be called from any thread. The lock is held only
// for a moment inside each operation; no operation returns holding it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/condition_lock.h"
#include "platform/thread_annotations.h"

class RedLightGreenLightWWAN : public hx::ConditionLock {
public:
    static constexpr int kRed = 0;
    static constexpr int kGreen = 1;
    using Clock = hx::ConditionLock::Clock;

    // A new light, red (not green, whatever the name says: a light created green
    // would end the first wait at once). Never null.
    static std::shared_ptr<RedLightGreenLightWWAN> initGreenLight();

    RedLightGreenLightWWAN() : hx::ConditionLock(kRed) {}

    // Takes the lock whatever the light shows and releases it green, waking any waiter.
    void greenLight();
    // Waits without a deadline until green, then leaves the light red.
    void redLight();
    // Waits until green or the deadline. Green: leaves the light red and returns
    // true. Deadline first: takes nothing, changes nothing, returns false.
    bool timedRedLight(Clock::time_point deadline);
    // Turns a green light red without waiting; a red light stays red. True when it
    // was green.
    bool clearGreen();

    bool isGreen() const { return condition() == kGreen; }
    // isGreen without the lock, for a waiter that looks often: once it is true,
    // timedRedLight takes the light at once.
    bool looksGreen() const { return (hint_.load(std::memory_order_acquire) & 1) != 0; }

    // How long timedRedLight watches for green before it sleeps: an answer that is
    // already on its way is then taken without a sleep and wake-up. Zero: sleep at once.
    static void setSpinBudget(std::chrono::nanoseconds budget);
    static std::chrono::nanoseconds spinBudget();

private:
    // Under the lock: turns the light red, marks the current green as taken and
    // releases the lock.
    void takeLocked() RELEASE();

    // A hint mirrored from the condition, so that the spin reads no lock; the
    // condition under the lock stays the truth. It holds the number of a green
    // (shifted left) and whether that green still stands (bit 0). greenLight
    // publishes it after unlocking, and only while nobody has taken that green
    // (or a later one) in between, so a taken light never reads green again.
    std::atomic<uint64_t> hint_{0};
    uint64_t greens_ GUARDED_BY(this) = 0;  // greens given so far
};
