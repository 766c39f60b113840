// The modem in-use check: runs the open-files lister on the serial device of the
// port named "modem" (or a device the caller names), for the worker to read the
// programs' names from.
//
// Threads: the caller's; blocks until the lister has exited or was killed at its
// time limit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "tools/task_client_wwan.h"

namespace hxwwan {

// What one check found: the lister's field output ("-Fc <path>"), "" when it
// failed, nullopt when there was nothing to check or the run gave no text.
struct ModemInUseRun {
    std::optional<std::string> output;
    std::string path;        // the device checked; empty when there was none
    std::string cannotTell;  // why the device was not checked; empty when it was
};

// nullopt when the lister (hx::settings::lsofPath()) is missing: nothing was
// checked. `client` (may be null) hears taskStarted. `devicePath`: the device to
// check; nullopt: the port named "modem". A path holding a NUL byte is not checked
// (the lister would see a shorter one); every path goes after "--", so the lister
// cannot take it for an option. The lister runs for at most
// hx::settings::lsofTimeLimit(); then it is killed and cannotTell says so. This
// process, and the lister itself (it inherits standard input, which may be the
// device), are left out of the output, and names the kernel cut are made whole.
std::optional<ModemInUseRun> runModemInUseCheck(std::shared_ptr<TaskClientWWAN> client,
                                                const std::optional<std::string> &devicePath = std::nullopt);

// The length the kernel cuts a process's name to (TASK_COMM_LEN less its NUL).
inline constexpr size_t kKernelNameLength = 15;

// The lister's field output with each name the kernel cut (kKernelNameLength
// bytes long) made whole: the file name of the first of the process's first
// arguments (`commandLine`: the program, an interpreter's arguments, the script)
// that is longer and begins with the cut name; unchanged when none does.
std::string withWholeNames(std::string_view output, const std::function<std::vector<std::string>(pid_t)> &commandLine);

// The lister's field output without the processes `drop` picks (by PID and command
// name): each such "p<pid>" line goes with the "c<name>" line after it; every other
// byte stays as it was.
std::string withoutProcesses(std::string_view output, const std::function<bool(pid_t, std::string_view)> &drop);

}  // namespace hxwwan
