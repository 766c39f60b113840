// What a crash must still undo: the terminals whose settings we changed (the
// modem's line, the user's terminal of a console), the exclusive mode set on the
// line, our UUCP lock file. Handlers of the faults a thread raises itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) put them back with
// async-signal-safe calls only (tcsetattr, ioctl, unlink) and let the signal end
// the process with its default action, core dump and all.
//
// Threads: the registrations may be made from any thread, one caller per slot at
// a time; what they name is copied beforehand into storage the handler reads.
// The handler runs on the main thread's alternate signal stack (a stack overflow
// still gets there), elsewhere on the faulting thread's own stack.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>

namespace hx::serial {

enum class FaultTerminal { Line, Console };
// From now on a fault writes `settings` back to `fd`, and with `exclusive` also
// clears the exclusive mode (TIOCEXCL) we set on it, which would outlive us and
// refuse every later open. Set it once the settings are saved; forget it before
// the descriptor closes.
void restoreOnFault(FaultTerminal which, int fd, const termios &settings, bool exclusive = false);
void forgetOnFault(FaultTerminal which);
// From now on a fault also removes the lock file at `path`, which would otherwise
// name a dead process until someone judges it stale. An empty path, or one longer
// than the room kept for it, forgets it.
void removeOnFault(const std::string &path);

// While it lives, the fault handlers are installed (construct it on the main
// thread); its end puts back the handlers and the signal stack it found.
class FaultHandlers {
public:
    static constexpr size_t kFaultCount = 7;
    static const int kFaults[kFaultCount];

    FaultHandlers();
    ~FaultHandlers();
    FaultHandlers(const FaultHandlers &) = delete;
    FaultHandlers &operator=(const FaultHandlers &) = delete;

private:
    struct sigaction previous_[kFaultCount]{};
    stack_t previousStack_{};
    bool stackSet_ = false;
};

}  // namespace hx::serial
