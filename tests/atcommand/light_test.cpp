// The handshake light: red at creation, a latch for green, deadlines that leave it
// alone, and a wake-up across threads both through the spin and through the sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "atcommand/red_light_green_light_wwan.h"

namespace {

using Clock = RedLightGreenLightWWAN::Clock;
using namespace std::chrono_literals;

TEST(RedLightGreenLight, CreatedRedAndDeadlineChangesNothing) {
    auto light = RedLightGreenLightWWAN::initGreenLight();
    EXPECT_EQ(light->condition(), RedLightGreenLightWWAN::kRed);
    // A deadline of now, or one already past, returns false without waiting and leaves the light
    // red.
    EXPECT_FALSE(light->timedRedLight(Clock::now()));
    EXPECT_FALSE(light->timedRedLight(Clock::now() - 1s));
    EXPECT_FALSE(light->isGreen());
    EXPECT_FALSE(light->clearGreen());
}

TEST(RedLightGreenLight, GreenBeforeTheWaitIsKeptAndTakenOnce) {
    auto light = RedLightGreenLightWWAN::initGreenLight();
    light->greenLight();
    light->greenLight();  // a latch, not a counter
    EXPECT_TRUE(light->isGreen());
    // Returns at once because green is already latched, and uses it up; both greenLight() calls
    // together pay for this one wait.
    EXPECT_TRUE(light->timedRedLight(Clock::now() + 30s));
    EXPECT_FALSE(light->isGreen());
    EXPECT_FALSE(light->timedRedLight(Clock::now()));

    light->greenLight();
    // Takes no deadline, so the green has to be given first or this thread would have nobody to
    // wake it.
    light->redLight();
    EXPECT_FALSE(light->isGreen());
    light->greenLight();
    EXPECT_TRUE(light->clearGreen());
    EXPECT_FALSE(light->isGreen());
}

TEST(RedLightGreenLight, GreenFromAnotherThreadEndsTheWait) {
    // The budget is shared by all lights, so it is put back at the end for later tests.
    const auto saved = RedLightGreenLightWWAN::spinBudget();
    // Zero sends the waiter straight to sleep; 60 s keeps it spinning well past the 1 ms after
    // which green arrives.
    for (auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::seconds(60))}) {
        RedLightGreenLightWWAN::setSpinBudget(budget);
        auto light = RedLightGreenLightWWAN::initGreenLight();
        std::thread reader([&] {
            std::this_thread::sleep_for(1ms);
            light->greenLight();
        });
        EXPECT_TRUE(light->timedRedLight(Clock::now() + 60s)) << "spin budget " << budget.count();
        // The thread uses light by reference, so it must be joined before light goes out of scope.
        reader.join();
        EXPECT_FALSE(light->isGreen());
    }
    RedLightGreenLightWWAN::setSpinBudget(saved);
}

}  // namespace

// The hint the spin reads must never say green on a red light: a waiter may take
// the light between greenLight's unlock and its hint, and a hint left true makes
// the next wait return from its spin at once and sleep on a red light.
TEST(RedLightGreenLight, HintNeverOutlivesTheGreenItMirrors) {
    const auto saved = RedLightGreenLightWWAN::spinBudget();
    RedLightGreenLightWWAN::setSpinBudget(std::chrono::nanoseconds(0));
    int stale = 0;
    for (int round = 0; round < 20000; ++round) {
        auto light = RedLightGreenLightWWAN::initGreenLight();
        std::atomic<int> ready{0};
        std::thread green([&] {
            ready.fetch_add(1);
            // Yield while waiting: on two loaded cores a bare spin can hold the
            // core the other side needs for a whole time slice.
            while (ready.load() < 2) std::this_thread::yield();
            light->greenLight();
        });
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        ASSERT_TRUE(light->timedRedLight(Clock::now() + 60s));
        green.join();
        if (light->looksGreen() != light->isGreen()) ++stale;
        light->clearGreen();
        if (light->looksGreen()) ++stale;
    }
    RedLightGreenLightWWAN::setSpinBudget(saved);
    EXPECT_EQ(stale, 0);
}
