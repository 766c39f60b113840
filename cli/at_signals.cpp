// The signal guard of hxwwan at: what to do with each signal the watcher takes.
#include "cli/at_signals.h"
#include "platform/mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

namespace hxcli {

void flushWithoutWaiting(FILE *stream) {
    // A thread that writes holds the stream's lock, perhaps for good (output
    // nobody reads): its bytes are not ours to flush then.
    if (ftrylockfile(stream) != 0) return;
    const int fd = ::fileno(stream);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && !(flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    (void)fflush_unlocked(stream);
    if (flags >= 0 && !(flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags);
    funlockfile(stream);
}

sigset_t SignalGuard::handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGPIPE})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

SignalGuard::SignalGuard(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {
    const sigset_t blocked = handledSignals();
    // SIGPIPE is not taken: blocked, it stays pending in the thread whose write
    // failed, and the run goes on to close the port.
    sigset_t taken = blocked;
    sigdelset(&taken, SIGPIPE);
    watcher_ = std::make_unique<hx::SignalWatcher>(blocked, taken, [this](int sig) { onSignal(sig); });
    if (watcher_->error() == 0) faults_ = std::make_unique<hx::serial::FaultHandlers>();
}

SignalGuard::~SignalGuard() {
    faults_.reset();
    // A signal that came in between is delivered once the watcher is gone, with
    // the port already closed.
    watcher_.reset();
}

void SignalGuard::setInterrupt(std::function<bool()> onInterrupt) {
    hx::MutexLocker lock(interruptMutex_);
    interrupt_ = std::move(onInterrupt);
}

void SignalGuard::onSignal(int sig) {
    if (sig == SIGINT) {
        std::function<bool()> interrupt;
        {
            hx::MutexLocker lock(interruptMutex_);
            interrupt = interrupt_;
        }
        if (interrupt && interrupt()) return;
    }
    if (cleanup_) cleanup_();
    flushWithoutWaiting(stdout);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);  // unblocked in this thread now: the default action ends the process
    _exit(128 + sig);
}

}  // namespace hxcli
