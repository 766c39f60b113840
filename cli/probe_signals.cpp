// The stop signals of a probing command.
#include "cli/probe_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fd_wait.h"
#include "platform/signal_watcher.h"

namespace hxcli {

namespace {

// Whether `fd` (a signal descriptor) is readable now; false for -1.
bool readable(int fd) {
    return fd >= 0 && hx::waitForDescriptor(fd, hx::FdDirection::Read, std::chrono::steady_clock::now()) == hx::FdWait::Ready;
}

}  // namespace

ProbeSignals::ProbeSignals(bool probing) {
    if (!probing) return;
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
    if (pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) return;
    blocked_ = true;
    fd_ = hx::openSignalDescriptor(set_);
    if (!fd_) {
        pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
        blocked_ = false;
    }
}

ProbeSignals::~ProbeSignals() {
    if (blocked_) pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

void ProbeSignals::endIfSignalled() {
    if (!fd_ || !readable(fd_.get())) return;
    const timespec now{0, 0};
    const int sig = sigtimedwait(&set_, nullptr, &now);
    if (sig <= 0) return;
    std::fflush(stdout);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    _exit(128 + sig);
}

}  // namespace hxcli
