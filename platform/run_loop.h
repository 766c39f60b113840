// Per-thread run loop over poll(): descriptor sources, timers and queued calls.
//
// Threads: RunLoop::current() gives the calling thread's loop, created on first use.
// run/runUntil must be called on the loop's own thread. addSource, removeSource,
// addTimer, cancelTimer, perform, stop and wakeUp may be called from any thread;
// they wake the loop so that the change takes effect at once. Callbacks run on the
// loop's thread with no lock of the loop held. A callback already under way on the
// loop's thread is not waited for by removeSource/cancelTimer from another thread.
//
// Lifetime: a thread's loop lives until the thread ends. Code that must reach a loop
// from elsewhere keeps RunLoop::current().shared_from_this() (or a weak_ptr of it).
// Sources and queued calls still held when the loop goes are released, not run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hx {

inline const std::string kDefaultRunLoopMode = "default";

// The poll events of a descriptor source, for callers that include no poll header.
inline constexpr short kReadable = 0x001;  // POLLIN
inline constexpr short kFailed = 0x008;    // POLLERR
inline constexpr short kHungUp = 0x010;    // POLLHUP
inline constexpr short kInvalid = 0x020;   // POLLNVAL

// Something the loop waits on: a descriptor and the poll events of interest.
class RunLoopSource {
public:
    virtual ~RunLoopSource() = default;
    virtual int descriptor() const = 0;
    virtual short events() const { return 0x001; /* POLLIN */ }
    // Called on the loop's thread when poll reports `revents` for the descriptor.
    virtual void perform(short revents) = 0;
};

// A source that calls `handler` with the poll result.
std::shared_ptr<RunLoopSource> makeDescriptorSource(int fd, short events, std::function<void(short)> handler);

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = uint64_t;
    enum class Result { Finished, Stopped, TimedOut, HandledSource };

    static RunLoop &current();
    ~RunLoop();

    // A source is held (shared) until removed; adding it twice for one mode is a no-op.
    // A source whose descriptor poll reports invalid (POLLNVAL) is removed after its
    // callback, so a closed descriptor cannot spin the loop.
    void addSource(std::shared_ptr<RunLoopSource> source, const std::string &mode = kDefaultRunLoopMode);
    void removeSource(const std::shared_ptr<RunLoopSource> &source, const std::string &mode = kDefaultRunLoopMode);
    bool containsSource(const std::shared_ptr<RunLoopSource> &source, const std::string &mode = kDefaultRunLoopMode) const;

    // Fires `callback` at `when`, then every `repeat` when given. Timers belong to
    // the default mode.
    TimerId addTimer(Clock::time_point when, std::function<void()> callback,
                     std::optional<Clock::duration> repeat = std::nullopt);
    void cancelTimer(TimerId id);

    // Queues `fn` to run on the loop's thread at its next pass.
    void perform(std::function<void()> fn);

    // Runs in `mode` until the deadline passes, stop() is called, or (with
    // returnAfterSourceHandled) one source or timer was handled. Finished when the
    // mode has no sources, timers or queued calls.
    Result runUntil(Clock::time_point deadline, const std::string &mode = kDefaultRunLoopMode,
                    bool returnAfterSourceHandled = false);
    // Runs in the default mode until stop(); an empty loop sleeps until woken.
    void run();
    // Ends the current run (Stopped). A stop() that arrives while the loop is not
    // running ends its next run at once.
    void stop();
    void wakeUp();

private:
    RunLoop();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One source attached to one run loop for as long as the holder lives, or until
// detach(). The loop is held weakly: a loop that ended first is not touched.
// Move-only; a moved-from or default holder is detached.
// Threads: a holder is used by one thread at a time; its detach, like
// removeSource, may run on any thread and does not wait for a callback under way.
class RunLoopAttachment {
public:
    RunLoopAttachment() = default;
    // Adds `source` to `loop` in `mode`; a null source attaches nothing.
    RunLoopAttachment(RunLoop &loop, std::shared_ptr<RunLoopSource> source,
                      const std::string &mode = kDefaultRunLoopMode);
    ~RunLoopAttachment() { detach(); }
    RunLoopAttachment(const RunLoopAttachment &) = delete;
    RunLoopAttachment &operator=(const RunLoopAttachment &) = delete;
    RunLoopAttachment(RunLoopAttachment &&other) noexcept;
    RunLoopAttachment &operator=(RunLoopAttachment &&other) noexcept;

    // Removes the source from its loop (when that still exists) and lets go of both.
    void detach();
    bool isAttached() const { return source_ != nullptr; }
    const std::shared_ptr<RunLoopSource> &source() const { return source_; }

private:
    std::weak_ptr<RunLoop> loop_;
    std::shared_ptr<RunLoopSource> source_;
    std::string mode_;
};

}  // namespace hx
