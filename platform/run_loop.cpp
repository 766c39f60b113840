// Per-thread run loop: one poll() over an eventfd (for wake-ups) and the sources of
// the mode being run, with timers and queued calls handled between polls.
#include "platform/run_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <poll.h>
#include <system_error>
#include <vector>

#include "platform/event_fd.h"
#include "platform/mutex.h"

namespace hx {

static_assert(kReadable == POLLIN && kFailed == POLLERR && kHungUp == POLLHUP && kInvalid == POLLNVAL);

namespace {

class DescriptorSource final : public RunLoopSource {
public:
    DescriptorSource(int fd, short events, std::function<void(short)> handler)
        : fd_(fd), events_(events), handler_(std::move(handler)) {}
    int descriptor() const override { return fd_; }
    short events() const override { return events_; }
    void perform(short revents) override {
        if (handler_) handler_(revents);
    }

private:
    int fd_;
    short events_;
    std::function<void(short)> handler_;
};

struct Timer {
    RunLoop::Clock::time_point when;
    std::optional<RunLoop::Clock::duration> repeat;
    std::shared_ptr<std::function<void()>> callback;  // shared: called without the lock
};

// poll() takes milliseconds; round up so that a timer is never fired early and
// the loop does not spin on a sub-millisecond remainder.
int pollTimeout(RunLoop::Clock::time_point now, RunLoop::Clock::time_point until) {
    if (until <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::shared_ptr<RunLoopSource> makeDescriptorSource(int fd, short events, std::function<void(short)> handler) {
    return std::make_shared<DescriptorSource>(fd, events, std::move(handler));
}

struct RunLoop::Impl {
    EventFd wake;
    std::atomic<bool> stopRequested{false};

    mutable Mutex mutex;
    std::map<std::string, std::vector<std::shared_ptr<RunLoopSource>>, std::less<>> sources GUARDED_BY(mutex);
    std::map<TimerId, Timer> timers GUARDED_BY(mutex);
    TimerId nextTimerId GUARDED_BY(mutex) = 1;
    std::vector<std::function<void()>> queued GUARDED_BY(mutex);

    bool containsLocked(const std::shared_ptr<RunLoopSource> &source, const std::string &mode) const REQUIRES(mutex) {
        auto it = sources.find(mode);
        return it != sources.end() && std::find(it->second.begin(), it->second.end(), source) != it->second.end();
    }

    // Written under `mutex`: once a caller on another thread has let go of the lock
    // it no longer touches the loop, which may then end and be destroyed.
    void wakeLocked() REQUIRES(mutex) { wake.wake(); }

    Result run(Clock::time_point deadline, const std::string &mode, bool returnAfterSourceHandled,
               bool finishWhenEmpty);
    bool runQueued();
    bool fireDueTimers();
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {
    if (!impl_->wake.isValid()) throw std::system_error(impl_->wake.error(), std::generic_category(), "eventfd");
}

RunLoop::~RunLoop() {
    // Another thread may be inside stop() or perform() right now: those write the
    // wake-up under the lock, so once this lock is ours none is still using the
    // descriptor, and it may go with the rest of the loop.
    MutexLocker lock(impl_->mutex);
}

RunLoop &RunLoop::current() {
    // A shared holder, so that other threads may keep the loop (shared_from_this).
    thread_local std::shared_ptr<RunLoop> loop(new RunLoop);
    return *loop;
}

void RunLoop::addSource(std::shared_ptr<RunLoopSource> source, const std::string &mode) {
    if (!source) return;
    {
        MutexLocker lock(impl_->mutex);
        if (impl_->containsLocked(source, mode)) return;
        impl_->sources[mode].push_back(std::move(source));
        impl_->wakeLocked();
    }
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource> &source, const std::string &mode) {
    std::shared_ptr<RunLoopSource> released;  // let go of it outside the lock
    {
        MutexLocker lock(impl_->mutex);
        auto it = impl_->sources.find(mode);
        if (it == impl_->sources.end()) return;
        auto pos = std::find(it->second.begin(), it->second.end(), source);
        if (pos == it->second.end()) return;
        released = std::move(*pos);
        it->second.erase(pos);
        if (it->second.empty()) impl_->sources.erase(it);
        impl_->wakeLocked();
    }
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource> &source, const std::string &mode) const {
    MutexLocker lock(impl_->mutex);
    return impl_->containsLocked(source, mode);
}

RunLoop::TimerId RunLoop::addTimer(Clock::time_point when, std::function<void()> callback,
                                   std::optional<Clock::duration> repeat) {
    if (repeat && *repeat <= Clock::duration::zero()) repeat.reset();  // would fire forever in one pass
    TimerId id;
    {
        MutexLocker lock(impl_->mutex);
        id = impl_->nextTimerId++;
        impl_->timers.emplace(id, Timer{when, repeat, std::make_shared<std::function<void()>>(std::move(callback))});
        impl_->wakeLocked();
    }
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    std::shared_ptr<std::function<void()>> released;
    {
        MutexLocker lock(impl_->mutex);
        auto it = impl_->timers.find(id);
        if (it == impl_->timers.end()) return;
        released = std::move(it->second.callback);
        impl_->timers.erase(it);
        impl_->wakeLocked();
    }
}

void RunLoop::perform(std::function<void()> fn) {
    if (!fn) return;
    {
        MutexLocker lock(impl_->mutex);
        impl_->queued.push_back(std::move(fn));
        impl_->wakeLocked();
    }
}

void RunLoop::stop() {
    MutexLocker lock(impl_->mutex);
    impl_->stopRequested = true;
    impl_->wakeLocked();
}

void RunLoop::wakeUp() {
    MutexLocker lock(impl_->mutex);
    impl_->wakeLocked();
}

RunLoop::Result RunLoop::runUntil(Clock::time_point deadline, const std::string &mode, bool returnAfterSourceHandled) {
    return impl_->run(deadline, mode, returnAfterSourceHandled, true);
}

void RunLoop::run() { impl_->run(Clock::time_point::max(), kDefaultRunLoopMode, false, false); }

bool RunLoop::Impl::runQueued() {
    std::vector<std::function<void()>> calls;
    {
        MutexLocker lock(mutex);
        calls.swap(queued);
    }
    for (auto &fn : calls) fn();
    return !calls.empty();
}

bool RunLoop::Impl::fireDueTimers() {
    // Only the timers due when the pass began: a callback that adds a due timer
    // gets it at the next pass, after the loop has looked at stop and its sources.
    const auto now = Clock::now();
    std::vector<std::pair<TimerId, std::shared_ptr<std::function<void()>>>> due;
    {
        MutexLocker lock(mutex);
        for (auto &[id, t] : timers)
            if (t.when <= now) due.emplace_back(id, t.callback);
    }
    for (auto &[id, callback] : due) {
        {
            // A callback fired earlier in this pass may have cancelled this timer.
            MutexLocker lock(mutex);
            auto it = timers.find(id);
            if (it == timers.end()) continue;
            if (it->second.repeat) {
                // Skip missed periods rather than firing a burst after a stall.
                auto &t = it->second;
                while (t.when <= now) t.when += *t.repeat;
            } else {
                timers.erase(it);
            }
        }
        (*callback)();
    }
    return !due.empty();
}

RunLoop::Result RunLoop::Impl::run(Clock::time_point deadline, const std::string &mode, bool returnAfterSourceHandled,
                                   bool finishWhenEmpty) {
    const bool defaultMode = mode == kDefaultRunLoopMode;
    for (;;) {
        runQueued();
        if (stopRequested.exchange(false)) return Result::Stopped;

        bool handled = defaultMode && fireDueTimers();
        if (stopRequested.exchange(false)) return Result::Stopped;
        if (handled && returnAfterSourceHandled) return Result::HandledSource;

        std::vector<std::shared_ptr<RunLoopSource>> active;
        std::optional<Clock::time_point> earliestTimer;
        bool pendingCalls;
        {
            MutexLocker lock(mutex);
            if (auto it = sources.find(mode); it != sources.end()) active = it->second;
            if (defaultMode)
                for (auto &[id, t] : timers)
                    if (!earliestTimer || t.when < *earliestTimer) earliestTimer = t.when;
            pendingCalls = !queued.empty();
        }
        if (pendingCalls) continue;
        if (finishWhenEmpty && active.empty() && !earliestTimer) return Result::Finished;

        const auto now = Clock::now();
        if (now >= deadline) return Result::TimedOut;
        auto until = deadline;
        if (earliestTimer && *earliestTimer < until) until = *earliestTimer;

        std::vector<pollfd> fds;
        fds.reserve(active.size() + 1);
        fds.push_back({wake.descriptor(), POLLIN, 0});
        for (auto &s : active) fds.push_back({s->descriptor(), s->events(), 0});

        const int timeout = until == Clock::time_point::max() ? -1 : pollTimeout(now, until);
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents) wake.drain();

        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto &source = active[i - 1];
            {
                // An earlier callback of this pass may have removed it.
                MutexLocker lock(mutex);
                if (!containsLocked(source, mode)) continue;
            }
            source->perform(fds[i].revents);
            handled = true;
            if (fds[i].revents & POLLNVAL) {
                MutexLocker lock(mutex);
                if (auto it = sources.find(mode); it != sources.end()) {
                    auto &v = it->second;
                    v.erase(std::remove(v.begin(), v.end(), source), v.end());
                    if (v.empty()) sources.erase(it);
                }
            }
        }
        if (handled && returnAfterSourceHandled) return Result::HandledSource;
    }
}

RunLoopAttachment::RunLoopAttachment(RunLoop &loop, std::shared_ptr<RunLoopSource> source, const std::string &mode)
    : loop_(loop.shared_from_this()), source_(std::move(source)), mode_(mode) {
    if (source_) loop.addSource(source_, mode_);
}

RunLoopAttachment::RunLoopAttachment(RunLoopAttachment &&other) noexcept
    : loop_(std::move(other.loop_)), source_(std::move(other.source_)), mode_(std::move(other.mode_)) {
    other.source_.reset();
}

RunLoopAttachment &RunLoopAttachment::operator=(RunLoopAttachment &&other) noexcept {
    if (this != &other) {
        detach();
        loop_ = std::move(other.loop_);
        source_ = std::move(other.source_);
        mode_ = std::move(other.mode_);
        other.source_.reset();
    }
    return *this;
}

void RunLoopAttachment::detach() {
    auto source = std::move(source_);
    source_.reset();
    auto loop = loop_.lock();
    loop_.reset();
    if (source && loop) loop->removeSource(source, mode_);
}

}  // namespace hx
