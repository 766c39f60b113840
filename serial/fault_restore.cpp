// The fault handler and the storage it reads.
#include "serial/fault_restore.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace hx::serial {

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
// by the flag after the text (a std::string is not to be read there).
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

const int FaultHandlers::kFaults[kFaultCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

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

FaultHandlers::FaultHandlers() {
    stack_t stack{};
    stack.ss_sp = gFaultStack;
    stack.ss_size = sizeof gFaultStack;
    stackSet_ = ::sigaltstack(&stack, &previousStack_) == 0;
    struct sigaction action{};
    action.sa_handler = onFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
    for (size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &action, &previous_[i]);
}

FaultHandlers::~FaultHandlers() {
    for (size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &previous_[i], nullptr);
    if (stackSet_) ::sigaltstack(&previousStack_, nullptr);
}

}  // namespace hx::serial
