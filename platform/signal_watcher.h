// Signals taken on a thread of their own: a signalfd read by a watcher thread,
// which calls back for each one, instead of handlers that may only do what is
// async-signal-safe.
//
// Threads: construct it on the main thread before any other thread exists: the
// signals are blocked there, and so in every thread created later. The callback
// runs on the watcher thread. The destructor stops the watcher (not from its own
// callback) and unblocks the signals again, so that one that came in between is
// delivered then.
// Failure: when there is no signalfd, wake-up or thread, nothing is blocked and
// error() holds the errno: the caller must not go on as if signals were watched.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "platform/event_fd.h"
#include "platform/unique_fd.h"

namespace hx {

// A descriptor that turns readable when one of `signals` is pending, for a run
// loop on the thread that has them blocked; non-blocking, closed on exec. Invalid,
// with errno set, when the system gives none.
UniqueFD openSignalDescriptor(const sigset_t &signals);

class SignalWatcher {
public:
    // Blocks `blocked`, and calls `onSignal` for each of `taken` (a part of it;
    // the rest stays pending in the thread it was meant for, as SIGPIPE for a
    // failed write).
    SignalWatcher(const sigset_t &blocked, const sigset_t &taken, std::function<void(int signal)> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

    int error() const { return error_; }

private:
    void watch();

    sigset_t blocked_{};
    std::function<void(int)> onSignal_;
    int signalFd_ = -1;
    EventFd stop_;
    int error_ = 0;
    std::thread watcher_;
};

}  // namespace hx
