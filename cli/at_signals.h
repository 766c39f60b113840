// Ends `hxwwan at` cleanly on any signal whose default would end the process: the
// held port is closed (its line settings restored, its claim given up), the
// terminal of the console put back, and then the signal ends the process as it
// would have without us.
//
// Threads: construct it on the main thread before any other thread exists (the
// signals are blocked in every thread created later); a watcher thread takes them
// through a signalfd. SIGPIPE stays pending in the writing thread (a write to
// output nobody reads then fails instead) until the guard goes away.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace hxcli {

class SignalGuard {
public:
    // `cleanup` runs on the watcher thread before the signal takes its course.
    explicit SignalGuard(std::function<void()> cleanup);
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

    // The signals taken (every one whose default ends the process, but the faults
    // a thread raises itself: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
    static sigset_t handledSignals();

private:
    void watch();

    std::function<void()> cleanup_;
    sigset_t signals_{};
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread watcher_;
};

}  // namespace hxcli
