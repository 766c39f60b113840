/*
 * Checks a lock that carries an integer condition: waiting for a value gives up at its deadline
 * without holding the lock, and another thread's unlock with that value ends the wait.
 */
#include "platform/condition_lock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hx;
using namespace std::chrono_literals;

TEST(ConditionLock, DeadlinePassesWithoutTakingTheLock) {
    ConditionLock l(0);
    EXPECT_FALSE(l.lockWhenCondition(1, ConditionLock::Clock::now() + 20ms));
    EXPECT_FALSE(l.lockWhenCondition(1, ConditionLock::Clock::now() - 1s));
    // Still free: a lock with the right value succeeds at once.
    EXPECT_TRUE(l.lockWhenCondition(0, ConditionLock::Clock::now()));
    l.unlockWithCondition(0);
}

TEST(ConditionLock, WaiterWakesOnMatchingCondition) {
    ConditionLock l(0);
    std::thread t([&] {
        l.lock();
        l.unlockWithCondition(1);
    });
    // Ten seconds only bound a failure; normally the wait ends once the thread sets 1.
    EXPECT_TRUE(l.lockWhenCondition(1, ConditionLock::Clock::now() + 10s));
    EXPECT_EQ(l.condition(), 1);
    l.unlockWithCondition(0);
    t.join();
    EXPECT_EQ(l.condition(), 0);
}
