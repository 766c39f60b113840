// Notification centre: registrations are snapshotted under the lock and called
// without it; each registration counts its running callbacks so that removal can
// wait for them.
#include "platform/notification_center.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace hx {

// Delivers a notification to the registrations whose name and sender filters fit it, and lets
// observers be removed while deliveries go on. post() copies the matching shared pointers, then
// enters its thread in each one's running list around the call; removeMatching() takes
// registrations out of registrations_, sets removed and waits on idle. The centre's mutex and a
// registration's own are not held together by any method here.
struct NotificationCenter::Registration {
    const void *observer;
    std::string name;
    const void *sender;
    Callback callback;

    // Guards removed and running; the fields above are filled in before the registration is shared
    // and only read afterwards.
    std::mutex m;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> running;  // one element per callback in progress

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
    // An empty std::function would throw when post() called it, so it is not registered.
    if (!callback) return;
    auto reg = std::make_shared<Registration>();
    reg->observer = observer;
    reg->name = std::move(name);
    reg->sender = sender;
    reg->callback = std::move(callback);
    std::lock_guard lock(mutex_);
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
        std::lock_guard lock(mutex_);
        // Stable, because the order of the survivors is the order in which post() calls them.
        auto keep = std::stable_partition(registrations_.begin(), registrations_.end(), [&](auto &r) {
            bool match = r->observer == observer && (!name || r->name == *name) && (anySender || r->sender == sender);
            return !match;
        });
        gone.assign(keep, registrations_.end());
        registrations_.erase(keep, registrations_.end());
    }
    const auto self = std::this_thread::get_id();
    for (auto &r : gone) {
        std::unique_lock lock(r->m);
        r->removed = true;
        // With running {A, B}, a removal on thread A waits until B's entry is gone; {A, A}, from
        // nested posts, or an empty list passes at once.
        auto othersDone = [&] {
            return std::all_of(r->running.begin(), r->running.end(), [&](auto id) { return id == self; });
        };
        if (othersDone()) continue;
        ++removalsWaiting_;
        // Waiting releases r->m, which post() needs to take its entry out.
        r->idle.wait(lock, othersDone);
        --removalsWaiting_;
    }
}

void NotificationCenter::post(const Notification &notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto &r : registrations_)
            if (r->matches(notification)) targets.push_back(r);
    }
    const auto self = std::this_thread::get_id();
    for (auto &r : targets) {
        {
            std::lock_guard lock(r->m);
            // Catches a registration removed after the snapshot. Test and entry share one lock, so
            // a removal either stops this call or sees it running.
            if (r->removed) continue;
            r->running.push_back(self);
        }
        r->callback(notification);
        {
            std::lock_guard lock(r->m);
            // Erases a single entry, since a nested post on this thread may have others.
            r->running.erase(std::find(r->running.begin(), r->running.end(), self));
            if (r->removed) r->idle.notify_all();
        }
    }
}

void NotificationCenter::post(std::string name, const void *sender, DictionaryPtr userInfo) {
    post(Notification{std::move(name), sender, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

size_t NotificationCenter::observerCount(const std::string &name) const {
    std::lock_guard lock(mutex_);
    // Senders are not compared; an empty name counts only the any-name registrations.
    return static_cast<size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                             [&](const auto &r) { return r->name.empty() || r->name == name; }));
}

}  // namespace hx
