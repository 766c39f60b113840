// The modem in-use check: one run of lsof on the modem's serial device.
#include "tools/modem_in_use_check.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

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

namespace {

// Each "p<pid>" line with the "c<name>" line after it, passed to `change`: nullopt
// drops the pair, a text stands for the name; every other byte stays as it was.
std::string mapProcesses(std::string_view output,
                         const std::function<std::optional<std::string>(pid_t, std::string_view)> &change) {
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
            if (auto shown = change(*pid, name)) {
                out.append(output.substr(at, next + 1 - at));
                out += *shown;
                if (nameEnd != std::string_view::npos) out.push_back('\n');
            }
            at = after;
            continue;
        }
        out.append(output.substr(at, next - at));
        at = next;
    }
    return out;
}

// The program's own arguments, up to the first few: the program and, for a
// script, the interpreter's arguments and the script.
std::vector<std::string> commandLineStart(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size() && out.size() < 3;) {
        const size_t end = std::min(text.find('\0', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string withoutProcesses(std::string_view output, const std::function<bool(pid_t, std::string_view)> &drop) {
    return mapProcesses(output, [&](pid_t pid, std::string_view name) -> std::optional<std::string> {
        if (drop(pid, name)) return std::nullopt;
        return std::string(name);
    });
}

std::string withWholeNames(std::string_view output,
                           const std::function<std::vector<std::string>(pid_t)> &commandLine) {
    return mapProcesses(output, [&](pid_t pid, std::string_view name) -> std::optional<std::string> {
        if (name.size() != kKernelNameLength) return std::string(name);
        for (const auto &argument : commandLine(pid)) {
            const std::string_view base = std::string_view(argument).substr(argument.rfind('/') + 1);
            if (base.size() > name.size() && base.substr(0, name.size()) == name) return std::string(base);
        }
        return std::string(name);
    });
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
    // Every path after "--": lsof takes "-" and "+" words for options ("+r" repeats
    // for ever, "+L" lists every open file of the machine).
    auto arguments = hx::Array::make({hx::String::make("-Fc"), hx::String::make("--"), hx::String::make(*path)});
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), lsof, arguments);
    if (!runner) return run;
    const auto limit = hx::settings::lsofTimeLimit();
    runner->setTimeLimit(limit);
    runner->startTask();
    if (runner->timedOut()) {
        run.cannotTell = "lsof did not answer within " + std::to_string(limit.count()) + " s";
        return run;
    }
    run.output = runner->output();
    // The name the kernel gives the lister: its file name, cut to 15 bytes.
    const std::string lister = lsof.substr(lsof.rfind('/') + 1).substr(0, 15);
    if (run.output)
        run.output = withoutProcesses(*run.output, [&](pid_t pid, std::string_view name) {
            return selfOrLister(pid, name, lister);
        });
    if (run.output) run.output = withWholeNames(*run.output, commandLineStart);
    return run;
}

}  // namespace hxwwan
