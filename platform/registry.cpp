// Registry front: the process-wide handle table, master and notification ports,
// iterators and matching, over the selected backend.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/registry_backend.h"
#include "platform/registry_fixture.h"
#include "platform/mutex.h"
#include "platform/registry_udev.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"

namespace hx::registry {

namespace {

struct MasterPortObject {
    std::shared_ptr<Backend> backend;
};

// Entries not yet taken. `armed` turns true when a caller has drained the
// iterator; only then does a later arrival call the notification's callback, so a
// callback never runs for entries its owner has not asked for yet.
struct IteratorObject {
    Mutex mutex;
    std::deque<EntryPtr> pending GUARDED_BY(mutex);
    bool armed GUARDED_BY(mutex) = false;
};

using Slot = std::variant<std::shared_ptr<MasterPortObject>, std::shared_ptr<IteratorObject>, EntryPtr>;

class HandleTable {
public:
    Handle insert(Slot slot) {
        MutexLocker lock(mutex_);
        // Handles are not reused (until the counter wraps), so a stale handle
        // names nothing rather than someone else's object.
        do {
            if (++next_ == 0) ++next_;
        } while (slots_.count(next_));
        slots_.emplace(next_, std::move(slot));
        return next_;
    }
    template <class T> T find(Handle h) {
        MutexLocker lock(mutex_);
        auto it = slots_.find(h);
        if (it == slots_.end()) return nullptr;
        if (auto *p = std::get_if<T>(&it->second)) return *p;
        return nullptr;
    }
    template <class T> bool eraseIf(Handle h) {
        Slot gone;  // destroyed after the lock is released
        MutexLocker lock(mutex_);
        auto it = slots_.find(h);
        if (it == slots_.end() || !std::holds_alternative<T>(it->second)) return false;
        gone = std::move(it->second);
        slots_.erase(it);
        return true;
    }
    bool erase(Handle h) {
        Slot gone;
        MutexLocker lock(mutex_);
        auto it = slots_.find(h);
        if (it == slots_.end()) return false;
        gone = std::move(it->second);
        slots_.erase(it);
        return true;
    }
    size_t size() {
        MutexLocker lock(mutex_);
        return slots_.size();
    }

private:
    Mutex mutex_;
    std::unordered_map<Handle, Slot> slots_ GUARDED_BY(mutex_);
    Handle next_ GUARDED_BY(mutex_) = 0;
};

// Never destroyed: late destructors (a plug-in's per-process objects) may still
// release handles while the process exits.
HandleTable &table() {
    static auto *t = new HandleTable;
    return *t;
}

struct Selection {
    Mutex mutex;
    bool chosen GUARDED_BY(mutex) = false;
    std::optional<std::string> fixture GUARDED_BY(mutex);
    std::shared_ptr<Backend> backend GUARDED_BY(mutex);
    std::optional<std::string> text GUARDED_BY(mutex);  // what selectFixtureFile read, until copied
    UniqueFD copy GUARDED_BY(mutex);                    // the sealed copy of it that others may read
};

Selection &selection() {
    static auto *s = new Selection;
    return *s;
}

bool matches(const Dictionary &matching, const Entry &entry) {
    auto className = matching.getString(kMatchClassKey);
    if (!className || *className != entry.className) return false;
    for (const auto &[key, value] : matching.entries()) {
        if (key == kMatchClassKey) continue;
        if (!equal(entry.properties->get(key), value)) return false;
    }
    return true;
}

Handle makeIterator(std::vector<EntryPtr> entries, std::shared_ptr<IteratorObject> *object = nullptr) {
    auto it = std::make_shared<IteratorObject>();
    {
        MutexLocker lock(it->mutex);  // nobody else sees it yet; the analysis wants it said
        it->pending.assign(entries.begin(), entries.end());
    }
    if (object) *object = it;
    return table().insert(it);
}

std::vector<EntryPtr> matching(Backend &backend, const Dictionary &description) {
    std::vector<EntryPtr> out;
    auto className = description.getString(kMatchClassKey);
    if (!className) return out;
    for (auto &e : backend.enumerate(*className))
        if (matches(description, *e)) out.push_back(std::move(e));
    return out;
}

struct Registration {
    DictionaryPtr matching;
    MatchCallback callback;
    void *context;
    std::weak_ptr<IteratorObject> iterator;
    Handle iteratorHandle;
};

}  // namespace

// Shared by the port and its run-loop source: the source may outlive the port
// inside a run loop that still holds it. The source's descriptor is an epoll set
// holding the watcher's descriptor, so that destroying the port can take the
// watcher out while the descriptor a loop polls stays valid and goes quiet.
struct PortState {
    Mutex mutex;
    UniqueFD epoll;
    std::unique_ptr<Watcher> watcher GUARDED_BY(mutex);  // null when the backend cannot watch, or once destroyed
    std::vector<Registration> registrations GUARDED_BY(mutex);
    bool closed GUARDED_BY(mutex) = false;
    // Deliveries in progress, so that destroying the port can wait for them: after
    // notificationPortDestroy returns, no callback runs with the caller's context.
    ConditionVariable idle;
    std::vector<std::thread::id> deliverers GUARDED_BY(mutex);  // one per delivery in progress
    bool othersDelivering() const REQUIRES(mutex) {
        for (auto id : deliverers)
            if (id != std::this_thread::get_id()) return true;
        return false;
    }
};

namespace {

class PortSource final : public RunLoopSource {
public:
    PortSource(std::shared_ptr<PortState> state, int fd) : state_(std::move(state)), fd_(fd) {}
    int descriptor() const override { return fd_; }
    void perform(short) override {
        std::vector<EntryPtr> arrived;
        std::vector<Registration> registrations;
        {
            MutexLocker lock(state_->mutex);
            if (state_->closed || !state_->watcher) return;
            arrived = state_->watcher->drain();
            if (arrived.empty()) return;
            registrations = state_->registrations;
            state_->deliverers.push_back(std::this_thread::get_id());
        }
        struct Done {
            PortState &s;
            ~Done() {
                MutexLocker lock(s.mutex);
                auto &d = s.deliverers;
                d.erase(std::find(d.begin(), d.end(), std::this_thread::get_id()));
                s.idle.notifyAll();
            }
        } done{*state_};
        // Callbacks run with no lock of ours held: they drain the iterator.
        for (auto &r : registrations) {
            auto it = r.iterator.lock();
            if (!it) continue;  // its iterator was released: the notification is over
            bool call = false;
            {
                MutexLocker lock(it->mutex);
                for (auto &e : arrived) {
                    if (matches(*r.matching, *e)) {
                        it->pending.push_back(e);
                        if (it->armed) call = true;
                    }
                }
                if (call) it->armed = false;
            }
            if (!call) continue;
            {
                MutexLocker lock(state_->mutex);
                if (state_->closed) return;  // destroyed by an earlier callback
            }
            r.callback(r.context, r.iteratorHandle);
        }
    }

private:
    std::shared_ptr<PortState> state_;
    int fd_;
};

// The ports callers hold, owned here: a pointer that is not a key names nothing,
// so a second destroy or a stray pointer is ignored.
Mutex portsMutex;
std::unordered_map<NotificationPort *, std::unique_ptr<NotificationPort>> &livePorts() REQUIRES(portsMutex) {
    static auto *s = new std::unordered_map<NotificationPort *, std::unique_ptr<NotificationPort>>;
    return *s;
}

}  // namespace

struct NotificationPort {
    std::shared_ptr<Backend> backend;
    std::shared_ptr<PortState> state;
    std::shared_ptr<PortSource> source;
};

std::shared_ptr<Backend> currentBackend() {
    auto &s = selection();
    MutexLocker lock(s.mutex);
    if (!s.backend) {
        auto path = s.chosen ? s.fixture : settings::registryFixture();
        if (path) {
            s.backend = fixture::makeBackend(*path);
        } else {
            s.backend = live::makeBackend();
        }
    }
    return s.backend;
}

namespace {

void choose(bool chosen, std::optional<std::string> path, std::shared_ptr<Backend> backend = nullptr,
            std::optional<std::string> text = std::nullopt) {
    std::shared_ptr<Backend> old;  // let go of after the lock
    UniqueFD oldCopy;
    auto &s = selection();
    MutexLocker lock(s.mutex);
    s.chosen = chosen;
    s.fixture = std::move(path);
    old = std::exchange(s.backend, std::move(backend));
    s.text = std::move(text);
    oldCopy = std::move(s.copy);
}

}  // namespace

void selectFixture(std::optional<std::string> path) { choose(true, std::move(path)); }

void clearSelection() { choose(false, std::nullopt); }

bool usesFixture() {
    auto &s = selection();
    MutexLocker lock(s.mutex);
    return s.chosen ? s.fixture.has_value() : settings::registryFixture().has_value();
}

bool validateFixture(const std::string &path, std::string *error) { return fixture::load(path, error).has_value(); }

bool selectFixtureFile(const std::string &path, std::string *error) {
    std::string text;
    auto contents = fixture::load(path, error, &text);
    if (!contents) return false;
    choose(true, path, std::make_shared<fixture::FixtureBackend>(std::move(*contents)), std::move(text));
    return true;
}

std::optional<std::string> selectedFixtureCopy() {
    auto &s = selection();
    MutexLocker lock(s.mutex);
    if (!s.copy) {
        if (!s.text) return std::nullopt;
        UniqueFD fd(::memfd_create("hxwwan-fixture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!fd) return std::nullopt;
        const std::string &text = *s.text;
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            done += static_cast<size_t>(n);
        }
        // Sealed: whoever reads the copy sees what was checked, and only that.
        if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return std::nullopt;
        s.copy = std::move(fd);
        s.text.reset();
    }
    return "/proc/self/fd/" + std::to_string(s.copy.get());
}

Status getMasterPort(Handle *port) {
    if (!port) return kBadArgument;
    *port = table().insert(std::make_shared<MasterPortObject>(MasterPortObject{currentBackend()}));
    return kSuccess;
}

Status releaseMasterPort(Handle port) {
    return table().eraseIf<std::shared_ptr<MasterPortObject>>(port) ? kSuccess : kBadArgument;
}

static std::shared_ptr<Backend> backendOf(Handle masterPort) {
    if (masterPort == 0) return currentBackend();  // the default master port
    auto m = table().find<std::shared_ptr<MasterPortObject>>(masterPort);
    return m ? m->backend : nullptr;
}

NotificationPort *notificationPortCreate(Handle masterPort) {
    auto backend = backendOf(masterPort);
    if (!backend) return nullptr;
    auto state = std::make_shared<PortState>();
    state->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!state->epoll) return nullptr;
    {
        MutexLocker lock(state->mutex);  // not shared yet; said for the analysis
        state->watcher = backend->createWatcher();
        if (state->watcher) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            // Without a watcher the port still works; it just never hears of arrivals.
            if (::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->watcher->descriptor(), &ev) < 0)
                state->watcher.reset();
        }
    }
    auto port = std::make_unique<NotificationPort>(
        NotificationPort{backend, state, std::make_shared<PortSource>(state, state->epoll.get())});
    NotificationPort *key = port.get();
    MutexLocker lock(portsMutex);
    livePorts().emplace(key, std::move(port));
    return key;
}

void notificationPortDestroy(NotificationPort *key) {
    if (!key) return;
    std::unique_ptr<NotificationPort> port;  // deleted when this returns
    {
        MutexLocker lock(portsMutex);
        auto it = livePorts().find(key);
        if (it == livePorts().end()) return;  // unknown or already destroyed
        port = std::move(it->second);
        livePorts().erase(it);
    }
    std::vector<Registration> gone;
    std::unique_ptr<Watcher> watcher;
    {
        MutexLocker lock(port->state->mutex);
        port->state->closed = true;
        gone.swap(port->state->registrations);
        // A run loop may still poll the source's descriptor: emptying the epoll
        // set makes it quiet for good, so the loop never spins on undrained input.
        if (port->state->watcher)
            ::epoll_ctl(port->state->epoll.get(), EPOLL_CTL_DEL, port->state->watcher->descriptor(), nullptr);
        watcher = std::move(port->state->watcher);
    }
    {
        // A callback running on another thread finishes first; one running on
        // this thread is the caller itself, which must not wait for itself.
        MutexLocker lock(port->state->mutex);
        while (port->state->othersDelivering()) port->state->idle.wait(lock);
    }
}

std::shared_ptr<RunLoopSource> notificationPortGetRunLoopSource(NotificationPort *port) {
    return port ? port->source : nullptr;
}

DictionaryPtr serviceMatching(const std::string &className) {
    if (className.empty()) return nullptr;
    auto d = Dictionary::make();
    d->set(kMatchClassKey, String::make(className));
    return d;
}

Status addMatchingNotification(NotificationPort *port, const std::string &notificationType, DictionaryPtr matchingDescription,
                               MatchCallback callback, void *context, Handle *iterator) {
    if (iterator) *iterator = 0;
    if (!port || !iterator || !callback || !matchingDescription || !matchingDescription->getString(kMatchClassKey))
        return kBadArgument;
    if (notificationType != registry::kPublishNotification) return kBadArgument;
    {
        MutexLocker lock(portsMutex);
        if (!livePorts().count(port)) return kBadArgument;
    }
    // Our own copy: the caller may go on changing its dictionary.
    auto description = as<Dictionary>(matchingDescription->deepCopy());
    std::shared_ptr<IteratorObject> object;
    Handle handle = makeIterator(matching(*port->backend, *description), &object);
    {
        MutexLocker lock(port->state->mutex);
        port->state->registrations.push_back(Registration{description, callback, context, object, handle});
    }
    *iterator = handle;
    return kSuccess;
}

Status getMatchingServices(Handle masterPort, DictionaryPtr matchingDescription, Handle *iterator) {
    if (iterator) *iterator = 0;
    if (!iterator || !matchingDescription || !matchingDescription->getString(kMatchClassKey)) return kBadArgument;
    auto backend = backendOf(masterPort);
    if (!backend) return kBadArgument;
    *iterator = makeIterator(matching(*backend, *matchingDescription));
    return kSuccess;
}

Handle iteratorNext(Handle iterator) {
    auto it = table().find<std::shared_ptr<IteratorObject>>(iterator);
    if (!it) return 0;
    EntryPtr next;
    {
        MutexLocker lock(it->mutex);
        if (it->pending.empty()) {
            it->armed = true;
            return 0;
        }
        next = std::move(it->pending.front());
        it->pending.pop_front();
    }
    return table().insert(std::move(next));
}

Status entryCreateProperties(Handle entry, DictionaryPtr *properties) {
    if (properties) *properties = nullptr;
    if (!properties) return kBadArgument;
    auto e = table().find<EntryPtr>(entry);
    if (!e) return kBadArgument;
    if (!e->copyable) return kError;
    *properties = as<Dictionary>(e->properties->deepCopy());
    return *properties ? kSuccess : kError;
}

ObjectPtr entryCreateProperty(Handle entry, const std::string &key) {
    auto e = table().find<EntryPtr>(entry);
    if (!e || !e->copyable) return nullptr;
    auto value = e->properties->get(key);
    return value ? value->deepCopy() : nullptr;
}

Status objectRelease(Handle object) { return table().erase(object) ? kSuccess : kBadArgument; }

size_t liveHandleCount() {
    size_t ports;
    {
        MutexLocker lock(portsMutex);
        ports = livePorts().size();
    }
    return table().size() + ports;
}

std::shared_ptr<Entry> makeSerialClientEntry(std::optional<std::string> name, std::optional<std::string> path) {
    auto e = std::make_shared<Entry>();
    e->className = kSerialClientClass;
    e->properties = Dictionary::make();
    e->properties->set(kSerialClientTypeKey, String::make(kSerialStreamType));
    if (name) e->properties->set(kTTYBaseNameKey, String::make(std::move(*name)));
    if (path) e->properties->set(kCalloutDeviceKey, String::make(std::move(*path)));
    return e;
}

}  // namespace hx::registry
