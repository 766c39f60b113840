// The signal watcher: poll on the signalfd and on a stop wake-up.
#include "platform/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hx {

UniqueFD openSignalDescriptor(const sigset_t &signals) {
    return UniqueFD(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalWatcher::SignalWatcher(const sigset_t &blocked, const sigset_t &taken, std::function<void(int)> onSignal)
    : blocked_(blocked), onSignal_(std::move(onSignal)) {
    signalFd_ = ::signalfd(-1, &taken, SFD_CLOEXEC);
    if (signalFd_ < 0) {
        error_ = errno;
        return;
    }
    if (!stop_.isValid()) {
        error_ = stop_.error();
    } else {
        // Blocked only once the watcher is sure to run: blocked signals nobody
        // takes would make Ctrl-C and SIGTERM do nothing for the whole run.
        pthread_sigmask(SIG_BLOCK, &blocked_, nullptr);
        try {
            watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error &e) {
            error_ = e.code().value();
            pthread_sigmask(SIG_UNBLOCK, &blocked_, nullptr);
        }
    }
    if (error_ != 0) {
        ::close(signalFd_);
        signalFd_ = -1;
    }
}

SignalWatcher::~SignalWatcher() {
    if (error_ != 0) return;
    if (watcher_.joinable()) {
        stop_.wake();
        watcher_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    pthread_sigmask(SIG_UNBLOCK, &blocked_, nullptr);
}

void SignalWatcher::watch() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) != sizeof info) continue;
        if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace hx
