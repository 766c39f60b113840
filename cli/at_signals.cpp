// The signal watcher of hxwwan at.
#include "cli/at_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace hxcli {

sigset_t SignalGuard::handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGPIPE})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

SignalGuard::SignalGuard(std::function<void()> cleanup) : cleanup_(std::move(cleanup)), signals_(handledSignals()) {
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    // SIGPIPE is not taken from the signalfd: blocked, it stays pending in the
    // thread whose write failed, and the run goes on to close the port.
    sigset_t taken = signals_;
    sigdelset(&taken, SIGPIPE);
    signalFd_ = signalfd(-1, &taken, SFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ >= 0 && stopFd_ >= 0) watcher_ = std::thread([this] { watch(); });
}

SignalGuard::~SignalGuard() {
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        watcher_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    // A signal that came in between is delivered now, with the port already closed.
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
}

void SignalGuard::watch() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) != sizeof info) continue;
        if (cleanup_) cleanup_();
        std::fflush(stdout);
        const int sig = static_cast<int>(info.ssi_signo);
        ::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);  // unblocked in this thread now: the default action ends the process
        _exit(128 + sig);
    }
}

}  // namespace hxcli
