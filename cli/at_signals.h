// Ends `hxwwan at` cleanly on any signal whose default would end the process: the
// held port is closed (its line settings restored, its claim given up), the
// terminal of the console put back, and then the signal ends the process as it
// would have without us.
//
// The faults a thread raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// cannot wait for the watcher: a handler of its own writes the saved terminal
// settings back (tcsetattr is async-signal-safe) and lets the signal end the
// process with its default action, core dump and all.
//
// Threads: construct it on the main thread before any other thread exists (the
// signals are blocked in every thread created later); a watcher thread takes them
// through a signalfd. SIGPIPE stays pending in the writing thread (a write to
// output nobody reads then fails instead) until the guard goes away. The fault
// handler runs on the main thread's alternate signal stack (a stack overflow
// still gets there), elsewhere on the faulting thread's own stack.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_fd.h"

namespace hxcli {

// The terminals the fault handler puts back: the modem's line and the user's
// terminal (the console's).
enum class FaultTerminal { Line, Console };
// From now on a fault writes `settings` back to `fd`, and with `exclusive` also
// clears the exclusive mode (TIOCEXCL) we set on it, which would outlive us and
// refuse every later open. Set it once the settings are saved; forget it before
// the descriptor closes. Any thread, one caller per terminal at a time.
void restoreOnFault(FaultTerminal which, int fd, const termios &settings, bool exclusive = false);
void forgetOnFault(FaultTerminal which);
// From now on a fault also removes the lock file at `path` (our UUCP lock of the
// port), which would otherwise name a dead process until someone judges it stale.
// An empty path, or one longer than the room kept for it, forgets it.
void removeOnFault(const std::string &path);

class SignalGuard {
public:
    // `cleanup` runs on the watcher thread before the signal takes its course.
    // When the watcher cannot be set up (no signalfd, eventfd or thread), the
    // signals are left as they were and error() says why: the caller must not
    // run, as Ctrl-C and SIGTERM would do nothing.
    explicit SignalGuard(std::function<void()> cleanup);
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

    // The signals taken (every one whose default ends the process, but the faults
    // a thread raises itself: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, and SIGTRAP
    // and SIGSYS, which a breakpoint or a refused system call raise the same way;
    // blocked, the kernel would end the process with them at once).
    static sigset_t handledSignals();
    // 0 when the watcher runs, else the errno of the step that failed.
    int error() const { return error_; }
    // While set, SIGINT calls `onInterrupt` on the watcher thread instead of ending
    // the process, when it returns true (a console's Ctrl-C). Any thread.
    void setInterrupt(std::function<bool()> onInterrupt);
    // Those faults, which the fault handler takes.
    static constexpr size_t kFaultCount = 7;
    static const int kFaults[kFaultCount];

private:
    void watch();

    struct sigaction previousFault_[kFaultCount]{};
    stack_t previousStack_{};
    bool stackSet_ = false;
    bool faultsSet_ = false;

    std::function<void()> cleanup_;
    std::mutex interruptMutex_;
    std::function<bool()> interrupt_;  // under interruptMutex_
    sigset_t signals_{};
    int signalFd_ = -1;
    hx::EventFd stop_;
    int error_ = 0;
    std::thread watcher_;
};

}  // namespace hxcli
