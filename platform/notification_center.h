// Named notifications delivered synchronously to registered observers.
//
// Threads: every operation may be called from any thread. post() calls each
// matching observer in registration order, on the posting thread, with no lock of
// the centre held. removeObserver() waits until a callback of that observer that is
// already running on another thread has returned; from inside the observer's own
// callback it does not wait (that would deadlock) and the callback is simply not
// called again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/value.h"

namespace hx {

struct Notification {
    std::string name;
    const void *sender = nullptr;  // identity only; never dereferenced by the centre
    DictionaryPtr userInfo;        // may be null
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification &)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process's centre; created on first use and never destroyed.
    static NotificationCenter &defaultCenter();

    // Registers `callback` for notifications named `name` (empty: any name) from
    // `sender` (null: any sender). `observer` is the key for removal; it is never
    // dereferenced.
    void addObserver(const void *observer, std::string name, const void *sender, Callback callback);

    // Removes every registration of `observer`.
    void removeObserver(const void *observer);
    // Removes the registrations of `observer` for that name (empty: any) and sender
    // (null: any).
    void removeObserver(const void *observer, const std::string &name, const void *sender);

    void post(const Notification &notification);
    void post(std::string name, const void *sender, DictionaryPtr userInfo = nullptr);

    size_t observerCount() const;
    // Registrations that a notification named `name` would reach (that name or any).
    size_t observerCount(const std::string &name) const;
    // Removals waiting now for a callback on another thread to return (tests use it
    // to order events without timing them).
    size_t removalsWaiting() const { return removalsWaiting_.load(); }

private:
    struct Registration;
    void removeMatching(const void *observer, const std::string *name, const void *sender, bool anySender);

    mutable Mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_ GUARDED_BY(mutex_);
    std::atomic<size_t> removalsWaiting_{0};
};

}  // namespace hx
