// Notification centre: registrations are snapshotted under the lock and called
// without it; each registration counts its running callbacks so that removal can
// wait for them.
#include "platform/notification_center.h"

#include <algorithm>
#include <thread>

namespace hx {

struct NotificationCenter::Registration {
    const void *observer;
    std::string name;
    const void *sender;
    Callback callback;

    Mutex m;
    ConditionVariable idle;
    bool removed GUARDED_BY(m) = false;
    std::vector<std::thread::id> running GUARDED_BY(m);  // one element per callback in progress

    // No callback of this registration runs on a thread other than `self`.
    bool othersDone(std::thread::id self) const REQUIRES(m) {
        return std::all_of(running.begin(), running.end(), [&](auto id) { return id == self; });
    }

    bool matches(const Notification &n) const {
        return (name.empty() || name == n.name) && (!sender || sender == n.sender);
    }
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter() {
    // Leaked on purpose: observers may be removed from static destructors of other
    // translation units after this one's statics are gone.
    static auto *center = new NotificationCenter;
    return *center;
}

void NotificationCenter::addObserver(const void *observer, std::string name, const void *sender,
                                     Callback callback) {
    if (!callback) return;
    auto reg = std::make_shared<Registration>();
    reg->observer = observer;
    reg->name = std::move(name);
    reg->sender = sender;
    reg->callback = std::move(callback);
    MutexLocker lock(mutex_);
    registrations_.push_back(std::move(reg));
}

void NotificationCenter::removeObserver(const void *observer) { removeMatching(observer, nullptr, nullptr, true); }

void NotificationCenter::removeObserver(const void *observer, const std::string &name, const void *sender) {
    // A null sender matches every sender, so it also removes registrations made for a particular
    // one.
    removeMatching(observer, name.empty() ? nullptr : &name, sender, sender == nullptr);
}

void NotificationCenter::removeMatching(const void *observer, const std::string *name, const void *sender,
                                        bool anySender) {
    std::vector<std::shared_ptr<Registration>> gone;
    {
        MutexLocker lock(mutex_);
        auto keep = std::stable_partition(registrations_.begin(), registrations_.end(), [&](auto &r) {
            bool match = r->observer == observer && (!name || r->name == *name) && (anySender || r->sender == sender);
            return !match;
        });
        gone.assign(keep, registrations_.end());
        registrations_.erase(keep, registrations_.end());
    }
    const auto self = std::this_thread::get_id();
    for (auto &r : gone) {
        MutexLocker lock(r->m);
        r->removed = true;
        if (r->othersDone(self)) continue;
        ++removalsWaiting_;
        while (!r->othersDone(self)) r->idle.wait(lock);
        --removalsWaiting_;
    }
}

void NotificationCenter::post(const Notification &notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        MutexLocker lock(mutex_);
        for (auto &r : registrations_)
            if (r->matches(notification)) targets.push_back(r);
    }
    const auto self = std::this_thread::get_id();
    for (auto &r : targets) {
        {
            MutexLocker lock(r->m);
            if (r->removed) continue;
            r->running.push_back(self);
        }
        r->callback(notification);
        {
            MutexLocker lock(r->m);
            r->running.erase(std::find(r->running.begin(), r->running.end(), self));
            if (r->removed) r->idle.notifyAll();
        }
    }
}

void NotificationCenter::post(std::string name, const void *sender, DictionaryPtr userInfo) {
    post(Notification{std::move(name), sender, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    MutexLocker lock(mutex_);
    return registrations_.size();
}

size_t NotificationCenter::observerCount(const std::string &name) const {
    MutexLocker lock(mutex_);
    return static_cast<size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                             [&](const auto &r) { return r->name.empty() || r->name == name; }));
}

}  // namespace hx
