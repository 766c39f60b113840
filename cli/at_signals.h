// Ends `hxwwan at` cleanly on any signal whose default would end the process: the
// held port is closed (its line settings restored, its claim given up), the
// terminal of the console put back, and then the signal ends the process as it
// would have without us. A console may take SIGINT for itself (Ctrl-C).
//
// The signals are taken by platform's SignalWatcher; the faults a thread raises
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) cannot wait for
// it and go to serial's fault handlers (fault_restore.h), which put the terminals
// back and remove our lock file.
//
// Threads: construct it on the main thread before any other thread exists.
// SIGPIPE stays pending in the writing thread (a write to output nobody reads then
// fails instead) until the guard goes away.
#pragma once

#include <signal.h>

#include <cstdio>

#include <functional>
#include <memory>

#include "platform/signal_watcher.h"
#include "serial/fault_restore.h"
#include "platform/mutex.h"

namespace hxcli {

using hx::serial::FaultTerminal;
using hx::serial::forgetOnFault;
using hx::serial::removeOnFault;
using hx::serial::restoreOnFault;

// Writes out what `stream` holds as far as it goes at once: never waits for a
// reader, nor for a thread in the middle of a write to the stream (then nothing is
// flushed). For the way out on a signal.
void flushWithoutWaiting(FILE *stream);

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
    // a thread raises itself, which blocked would end the process at once).
    static sigset_t handledSignals();
    // 0 when the watcher runs, else the errno of the step that failed.
    int error() const { return watcher_->error(); }
    // While set, SIGINT calls `onInterrupt` on the watcher thread instead of ending
    // the process, when it returns true (a console's Ctrl-C). Any thread.
    void setInterrupt(std::function<bool()> onInterrupt);

private:
    void onSignal(int sig);

    std::function<void()> cleanup_;
    hx::Mutex interruptMutex_;
    std::function<bool()> interrupt_ GUARDED_BY(interruptMutex_);
    std::unique_ptr<hx::SignalWatcher> watcher_;
    std::unique_ptr<hx::serial::FaultHandlers> faults_;
};

}  // namespace hxcli
