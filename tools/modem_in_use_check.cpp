// The modem in-use check: one run of lsof on the modem's serial device.
#include "tools/modem_in_use_check.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/file_exists.h"
#include "platform/settings.h"
#include "serial/serial_port_list_wwan.h"
#include "tools/task_runner_wwan.h"

namespace hxwwan {

namespace {

std::optional<pid_t> processLine(std::string_view line) {
    if (line.size() < 2 || line[0] != 'p') return std::nullopt;
    int pid = 0;
    auto [end, ec] = std::from_chars(line.data() + 1, line.data() + line.size(), pid);
    if (ec != std::errc{} || end != line.data() + line.size() || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// This process, or the lister: a process of the lister's name that has exited by
// now (the lister has, when its answer is read).
bool selfOrLister(pid_t pid, std::string_view name, std::string_view lister) {
    return pid == ::getpid() || (name == lister && ::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace

std::string withoutProcesses(std::string_view output, const std::function<bool(pid_t, std::string_view)> &drop) {
    std::string out;
    out.reserve(output.size());
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        const size_t next = end == std::string_view::npos ? output.size() : end + 1;
        const auto pid = processLine(output.substr(at, (end == std::string_view::npos ? output.size() : end) - at));
        if (pid && end != std::string_view::npos && next < output.size() && output[next] == 'c') {
            const size_t nameEnd = output.find('\n', next);
            const size_t after = nameEnd == std::string_view::npos ? output.size() : nameEnd + 1;
            const std::string_view name = output.substr(next + 1, (nameEnd == std::string_view::npos ? output.size() : nameEnd) - next - 1);
            if (drop(*pid, name)) {
                at = after;
                continue;
            }
            out.append(output.substr(at, after - at));
            at = after;
            continue;
        }
        out.append(output.substr(at, next - at));
        at = next;
    }
    return out;
}

std::optional<ModemInUseRun> runModemInUseCheck(std::shared_ptr<TaskClientWWAN> client,
                                                const std::optional<std::string> &devicePath) {
    // One path serves both the existence test and the program run: the fixed
    // "/usr/sbin/lsof" where it exists, else the lister in /usr/bin or /bin (where
    // Debian puts it), or HXWWAN_LSOF. Testing one path and running another could
    // run a program that was never checked.
    const std::string lsof = hx::settings::lsofPath();
    if (!hx::fileExists(lsof)) return std::nullopt;
    ModemInUseRun run;
    auto path = devicePath ? devicePath : SerialPortListWWAN::serialPortList()->serialPortPathForSerialPortName("modem");
    if (!path || path->empty()) {
        run.cannotTell = "no serial port named \"modem\"";
        return run;
    }
    run.path = *path;
    if (path->find('\0') != std::string::npos) {
        run.cannotTell = "the device path holds a NUL byte";
        return run;
    }
    auto arguments = hx::Array::make({hx::String::make("-Fc")});
    if ((*path)[0] == '-') arguments->append(hx::String::make("--"));
    arguments->append(hx::String::make(*path));
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), lsof, arguments);
    if (!runner) return run;
    runner->startTask();
    run.output = runner->output();
    // The name the kernel gives the lister: its file name, cut to 15 bytes.
    const std::string lister = lsof.substr(lsof.rfind('/') + 1).substr(0, 15);
    if (run.output)
        run.output = withoutProcesses(*run.output, [&](pid_t pid, std::string_view name) {
            return selfOrLister(pid, name, lister);
        });
    return run;
}

}  // namespace hxwwan
