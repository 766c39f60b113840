#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace hx;
using namespace std::chrono_literals;

TEST(NotificationCenter, DeliversByNameAndSender) {
    NotificationCenter nc;
    int a = 0, b = 0, any = 0;
    int senderX = 0, senderY = 0;
    nc.addObserver(&a, "N", nullptr, [&](const Notification &) { ++a; });
    nc.addObserver(&b, "N", &senderX, [&](const Notification &) { ++b; });
    nc.addObserver(&any, "", nullptr, [&](const Notification &) { ++any; });
    nc.post("N", &senderY);
    nc.post("N", &senderX);
    nc.post("Other", nullptr);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(any, 3);
    nc.removeObserver(&a);
    nc.post("N", nullptr);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(nc.observerCount(), 2u);
}

TEST(NotificationCenter, UserInfoReachesObserver) {
    NotificationCenter nc;
    auto info = Dictionary::make();
    info->set("k", String::make("v"));
    DictionaryPtr seen;
    nc.addObserver(&seen, "N", nullptr, [&](const Notification &n) { seen = n.userInfo; });
    nc.post("N", nullptr, info);
    EXPECT_EQ(seen, info);
}

TEST(NotificationCenter, RemovalWaitsForRunningCallback) {
    NotificationCenter nc;
    std::atomic<bool> inside{false}, finished{false};
    int observer = 0;
    nc.addObserver(&observer, "N", nullptr, [&](const Notification &) {
        inside = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread poster([&] { nc.post("N", nullptr); });
    while (!inside) std::this_thread::yield();
    nc.removeObserver(&observer);
    EXPECT_TRUE(finished);  // removal returned only after the callback
    poster.join();
}

TEST(NotificationCenter, RemovalFromInsideOwnCallbackDoesNotDeadlock) {
    NotificationCenter nc;
    int observer = 0, calls = 0;
    nc.addObserver(&observer, "N", nullptr, [&](const Notification &) {
        ++calls;
        nc.removeObserver(&observer);
    });
    nc.post("N", nullptr);
    nc.post("N", nullptr);
    EXPECT_EQ(calls, 1);
}
