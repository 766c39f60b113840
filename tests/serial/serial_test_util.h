// Test helpers for the serial tests: an observer that records every notification.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "serial/data_handler_wwan.h"
#include "platform/mutex.h"

namespace hxtest {

class Collector {
public:
    using Ms = std::chrono::milliseconds;

    explicit Collector(DataHandlerWWAN &handler) : handler_(handler) {
        handler_.addObserver(this, [this](const hx::Notification &n) { record(n); }, 2);
    }
    ~Collector() { handler_.removeObserver(this); }

    // Waits until the chunks together hold at least `bytes` bytes.
    bool waitForBytes(size_t bytes, Ms bound = Ms(5000)) {
        hx::MutexLocker lock(m_);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (total_ < bytes && cv_.waitUntil(lock, deadline)) {
        }
        return total_ >= bytes;
    }
    std::vector<std::string> chunks() {
        hx::MutexLocker lock(m_);
        return chunks_;
    }
    std::string all() {
        hx::MutexLocker lock(m_);
        std::string s;
        for (auto &c : chunks_) s += c;
        return s;
    }
    // Each notification's sender, user-info key count and byte buffer.
    struct Seen {
        const void *sender;
        size_t keys;
        hx::DataPtr buffer;
    };
    std::vector<Seen> seen() {
        hx::MutexLocker lock(m_);
        return seen_;
    }

private:
    void record(const hx::Notification &n) {
        auto data = n.userInfo ? n.userInfo->getAs<hx::Data>(handler_.inputDataAvailableNotificationName()) : nullptr;
        hx::MutexLocker lock(m_);
        seen_.push_back({n.sender, n.userInfo ? n.userInfo->size() : 0, data});
        if (data) {
            chunks_.emplace_back(data->bytes().begin(), data->bytes().end());
            total_ += data->length();
        }
        cv_.notifyAll();
    }

    DataHandlerWWAN &handler_;
    hx::Mutex m_;
    hx::ConditionVariable cv_;
    std::vector<std::string> chunks_;
    std::vector<Seen> seen_;
    size_t total_ = 0;
};

// Waits for `pred` to hold, polling; false when `bound` passed first.
template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace hxtest
