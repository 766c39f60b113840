// The signal watcher of hxwwan at.
#include "cli/at_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

namespace hxcli {

namespace {

// Read by the fault handler: the descriptor is published after the settings and
// taken away before they change.
struct FaultSlot {
    std::atomic<int> fd{-1};
    termios settings{};
    bool exclusive = false;
};
FaultSlot gFaultSlots[2];
static_assert(std::atomic<int>::is_always_lock_free);

// The lock file the fault handler removes: written before any fault, published
// by the flag after the text (unlink is async-signal-safe; a std::string is not
// to be read there).
char gFaultLockFile[4096];
std::atomic<bool> gFaultLockFileSet{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The main thread's alternate signal stack: made before any fault, never freed.
alignas(16) char gFaultStack[64 * 1024];

extern "C" void onFault(int sig) {
    const int savedErrno = errno;
    for (auto &slot : gFaultSlots) {
        const int fd = slot.fd.load();
        if (fd < 0) continue;
        (void)::tcsetattr(fd, TCSANOW, &slot.settings);
        if (slot.exclusive) (void)::ioctl(fd, TIOCNXCL);
    }
    if (gFaultLockFileSet.load()) (void)::unlink(gFaultLockFile);
    errno = savedErrno;
    // SA_RESETHAND put the default action back: the signal raised here waits until
    // the handler returns and then ends the process (a real fault would also fault
    // again, but a signal sent with kill would not).
    ::raise(sig);
}

}  // namespace

const int SignalGuard::kFaults[kFaultCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void restoreOnFault(FaultTerminal which, int fd, const termios &settings, bool exclusive) {
    auto &slot = gFaultSlots[static_cast<int>(which)];
    slot.fd.store(-1);
    slot.settings = settings;
    slot.exclusive = exclusive;
    slot.fd.store(fd);
}

void forgetOnFault(FaultTerminal which) { gFaultSlots[static_cast<int>(which)].fd.store(-1); }

void removeOnFault(const std::string &path) {
    gFaultLockFileSet.store(false);
    if (path.empty() || path.size() >= sizeof gFaultLockFile || path.find('\0') != std::string::npos) return;
    std::memcpy(gFaultLockFile, path.c_str(), path.size() + 1);
    gFaultLockFileSet.store(true);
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

SignalGuard::SignalGuard(std::function<void()> cleanup) : cleanup_(std::move(cleanup)), signals_(handledSignals()) {
    // SIGPIPE is not taken from the signalfd: blocked, it stays pending in the
    // thread whose write failed, and the run goes on to close the port.
    sigset_t taken = signals_;
    sigdelset(&taken, SIGPIPE);
    signalFd_ = signalfd(-1, &taken, SFD_CLOEXEC);
    if (signalFd_ < 0) {
        error_ = errno;
    } else if (!stop_.isValid()) {
        error_ = stop_.error();
    } else {
        // Blocked only once the watcher is sure to run: blocked signals nobody
        // takes would make Ctrl-C and SIGTERM do nothing for the whole run.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        try {
            watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error &e) {
            error_ = e.code().value();
            pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
        }
    }
    if (error_ != 0) {
        if (signalFd_ >= 0) ::close(signalFd_);
        signalFd_ = -1;
        return;
    }

    stack_t stack{};
    stack.ss_sp = gFaultStack;
    stack.ss_size = sizeof gFaultStack;
    stackSet_ = ::sigaltstack(&stack, &previousStack_) == 0;
    struct sigaction action{};
    action.sa_handler = onFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
    for (size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &action, &previousFault_[i]);
    faultsSet_ = true;
}

SignalGuard::~SignalGuard() {
    if (error_ != 0) return;
    if (faultsSet_)
        for (size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &previousFault_[i], nullptr);
    if (stackSet_) ::sigaltstack(&previousStack_, nullptr);
    if (watcher_.joinable()) {
        stop_.wake();
        watcher_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    // A signal that came in between is delivered now, with the port already closed.
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
}

void SignalGuard::setInterrupt(std::function<bool()> onInterrupt) {
    std::lock_guard lock(interruptMutex_);
    interrupt_ = std::move(onInterrupt);
}

void SignalGuard::watch() {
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
        if (static_cast<int>(info.ssi_signo) == SIGINT) {
            std::function<bool()> interrupt;
            {
                std::lock_guard lock(interruptMutex_);
                interrupt = interrupt_;
            }
            if (interrupt && interrupt()) continue;
        }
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
