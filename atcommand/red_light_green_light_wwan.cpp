// The handshake light. The short spin before sleeping exists because a
// condition-variable wake-up costs more than a whole AT round trip on a pty: the
// reader usually hands the answer over within microseconds of the write.
#include "atcommand/red_light_green_light_wwan.h"

#include <algorithm>
#include <thread>

namespace {

// About four AT round trips on a pty: enough to catch an answer on its way,
// bounded so that a slow modem costs little CPU. On a single CPU the spin would
// only keep the reader from running.
std::atomic<int64_t> gSpinBudgetNs{std::thread::hardware_concurrency() > 1 ? 200'000 : 0};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::shared_ptr<RedLightGreenLightWWAN> RedLightGreenLightWWAN::initGreenLight() {
    return std::make_shared<RedLightGreenLightWWAN>();
}

void RedLightGreenLightWWAN::setSpinBudget(std::chrono::nanoseconds budget) {
    gSpinBudgetNs.store(std::max<int64_t>(0, budget.count()), std::memory_order_relaxed);
}

std::chrono::nanoseconds RedLightGreenLightWWAN::spinBudget() {
    return std::chrono::nanoseconds(gSpinBudgetNs.load(std::memory_order_relaxed));
}

void RedLightGreenLightWWAN::greenLight() {
    lock();
    const uint64_t mine = ++greens_;
    unlockWithCondition(kGreen);
    // Only now: a spinning waiter that saw the hint while the lock was still held
    // would go to sleep on it, the very wake-up the spin is there to avoid. A
    // waiter that took this green meanwhile has stamped it taken: then nothing.
    uint64_t seen = hint_.load(std::memory_order_relaxed);
    while ((seen >> 1) < mine &&
           !hint_.compare_exchange_weak(seen, (mine << 1) | 1, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void RedLightGreenLightWWAN::takeLocked() {
    hint_.store(greens_ << 1, std::memory_order_relaxed);
    unlockWithCondition(kRed);
}

void RedLightGreenLightWWAN::redLight() {
    lockWhenCondition(kGreen);
    takeLocked();
}

bool RedLightGreenLightWWAN::timedRedLight(Clock::time_point deadline) {
    const auto budget = spinBudget();
    if (budget.count() > 0) {
        const auto spinEnd = std::min(deadline, Clock::now() + budget);
        for (unsigned i = 0; !looksGreen(); ++i) {
            cpuRelax();
            // Reading the clock costs more than a pause; look at it now and then.
            if ((i & 63) == 63 && Clock::now() >= spinEnd) break;
        }
    }
    if (!lockWhenCondition(kGreen, deadline)) return false;
    takeLocked();
    return true;
}

bool RedLightGreenLightWWAN::clearGreen() {
    // Looked at first: a timed wait, even for a deadline already passed, sleeps
    // for the kernel's timer slack (some 50 us) when the light is red.
    if (condition() != kGreen) return false;
    if (!lockWhenCondition(kGreen, Clock::now())) return false;
    takeLocked();
    return true;
}
