#include "platform/notification_center.h"
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    // The two "N" posts reach a; b accepts senderX only; the empty name with no sender matches all
    // three posts.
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
    hx::Mutex m;
    hx::ConditionVariable cv;
    bool inside = false, release = false;
    std::vector<std::string> order;
    auto note = [&](const char *event) {
        hx::MutexLocker lock(m);
        order.push_back(event);
        cv.notifyAll();
    };
    int observer = 0;
    nc.addObserver(&observer, "N", nullptr, [&](const Notification &) {
        {
            hx::MutexLocker lock(m);
            inside = true;
            cv.notifyAll();
            while (!release) cv.wait(lock);
        }
        note("callback returns");
    });
    std::thread poster([&] { nc.post("N", nullptr); });
    {
        hx::MutexLocker lock(m);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!inside && cv.waitUntil(lock, deadline)) {
        }
        ASSERT_TRUE(inside);
    }
    std::thread remover([&] {
        nc.removeObserver(&observer);
        note("removal returns");
    });
    // The removal is known to be waiting before the callback may go on.
    bool waiting = false;
    for (auto end = std::chrono::steady_clock::now() + 10s; !waiting && std::chrono::steady_clock::now() < end;) {
        waiting = nc.removalsWaiting() == 1;
        std::this_thread::yield();
    }
    EXPECT_TRUE(waiting);
    {
        hx::MutexLocker lock(m);
        release = true;
        cv.notifyAll();
    }
    remover.join();
    poster.join();
    EXPECT_EQ(order, (std::vector<std::string>{"callback returns", "removal returns"}));
    EXPECT_EQ(nc.removalsWaiting(), 0u);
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
    // The first post removes the observer from within its own callback, so the second finds none.
    EXPECT_EQ(calls, 1);
}
