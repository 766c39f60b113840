// Settings with Linux defaults and HXWWAN_* overrides.
#include "platform/settings.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/file_exists.h"

namespace hx::settings {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char *name) {
    const char *v = secure_getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// A switch's value in ASCII lower case, or nullopt when unset.
static std::optional<std::string> lowered(const char *name) {
    auto v = environment(name);
    if (v)
        for (char &c : *v)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return v;
}

std::optional<std::string> registryFixture() { return environment("HXWWAN_REGISTRY"); }

// Where to look for the install layout, nearest first: the folder of the shared
// object that holds this code when it is a plug-in, then the running program's
// (/proc/self/exe: a program started by name from PATH knows no path of its own).
static std::vector<fs::path> searchStarts() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&searchStarts), &info) && info.dli_fname &&
        std::strchr(info.dli_fname, '/')) {
        struct stat own {}, program {};
        const bool isProgram = ::stat(info.dli_fname, &own) == 0 && ::stat("/proc/self/exe", &program) == 0 &&
                               own.st_dev == program.st_dev && own.st_ino == program.st_ino;
        if (!isProgram) {
            fs::path p = fs::weakly_canonical(fs::path(info.dli_fname), ec);
            if (!ec) out.push_back(p.parent_path());
        }
    }
    if (!exe.empty()) out.push_back(exe.parent_path());
    return out;
}

std::string driverStatusToolPath() {
    if (auto v = environment("HXWWAN_DRIVERSTAT")) return *v;
    // The tool sits in drivers/ of the build tree or in libexec/hxwwan/ of the
    // install tree; the caller may be a program or a plug-in some folders deeper.
    const std::vector<fs::path> starts = searchStarts();
    for (fs::path dir : starts) {
        for (int up = 0; up < 6 && !dir.empty(); ++up) {
            for (const char *rel : {"libexec/hxwwan/hx-driverstat", "drivers/hx-driverstat"}) {
                fs::path candidate = dir / rel;
                if (fileExists(candidate.string())) return candidate.string();
            }
            if (dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
    }
    // Nothing there: where the install layout puts it beside the program (never a
    // prefix compiled in, which a package need not share).
    if (!starts.empty()) return (starts.back().parent_path() / "libexec/hxwwan/hx-driverstat").lexically_normal().string();
    return "/usr/libexec/hxwwan/hx-driverstat";
}

std::string wwanDriverIdentifier() { return environment("HXWWAN_WWAN_DRIVER_ID").value_or("qmi_wwan"); }

std::string wwanDriverBundlePath() {
    return environment("HXWWAN_WWAN_DRIVER_PATH").value_or("/sys/module/qmi_wwan");
}

std::string internalModemDriverIdentifier() {
    return environment("HXWWAN_INTERNAL_MODEM_DRIVER_ID").value_or("option");
}

std::string firstExisting(const std::vector<std::string> &candidates) {
    for (const auto &p : candidates)
        if (fileExists(p)) return p;
    return candidates.empty() ? std::string() : candidates.front();
}

const std::vector<std::string> &lsofCandidates() {
    // The fixed path first; Debian installs lsof in /usr/bin.
    static const std::vector<std::string> candidates{"/usr/sbin/lsof", "/usr/bin/lsof", "/bin/lsof"};
    return candidates;
}

std::string lsofPath() {
    if (auto v = environment("HXWWAN_LSOF")) return *v;
    return firstExisting(lsofCandidates());
}

bool modemManagerEnabled() {
    auto v = lowered("HXWWAN_MODEMMANAGER");
    return !v || (*v != "off" && *v != "0" && *v != "no" && *v != "false");
}

namespace {

// A time limit in whole seconds from `variable`; `fallback` when unset or not a
// number from 0 to a day.
std::chrono::seconds secondsSetting(const char *variable, std::chrono::seconds fallback) {
    const auto v = environment(variable);
    if (!v) return fallback;
    char *end = nullptr;
    errno = 0;
    const long seconds = std::strtol(v->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 0 || seconds > 86400) return fallback;
    return std::chrono::seconds(seconds);
}

}  // namespace

std::chrono::seconds lsofTimeLimit() { return secondsSetting("HXWWAN_LSOF_TIMEOUT", std::chrono::seconds{10}); }

std::chrono::seconds driverStatusTimeLimit() {
    return secondsSetting("HXWWAN_DRIVERSTAT_TIMEOUT", std::chrono::seconds{5});
}

std::string lockDirectory() { return environment("HXWWAN_LOCK_DIR").value_or("/var/lock"); }

std::string modemPrefsPath() { return environment("HXWWAN_MODEM_PREFS").value_or("/var/db/modem.prefs"); }

bool sanitizeIdentifiers() {
    auto v = lowered("HXWWAN_SANITIZE");
    return v && *v != "0" && *v != "no" && *v != "false" && *v != "off";
}

bool probeInHosts() {
    auto v = lowered("HXWWAN_PROBE");
    return v && (*v == "1" || *v == "yes" || *v == "true" || *v == "on");
}

std::chrono::milliseconds fifoWriterWait() {
    constexpr std::chrono::milliseconds kDefault{5000};
    const auto v = environment("HXWWAN_FIFO_WAIT");
    if (!v) return kDefault;
    char *end = nullptr;
    errno = 0;
    const double seconds = std::strtod(v->c_str(), &end);
    if (errno != 0 || *end != '\0' || !(seconds >= 0) || seconds > 86400) return kDefault;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace hx::settings
