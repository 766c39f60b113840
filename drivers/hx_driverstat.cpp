// hx-driverstat: lists loaded kernel modules with their versions in parentheses.
//
// Usage: hx-driverstat [-l] [-b<module>]...
// One line per loaded module, "<index> <module> (<version>)". The version is
// /sys/module/<module>/version, or the running kernel's release for an in-tree
// module without one; an out-of-tree module without one has no parentheses.
// With -b, only modules of exactly those names; without, every loaded module.
// HXWWAN_SYSFS_ROOT (read with secure_getenv) replaces "/sys", for tests.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *kUsage =
    "usage: hx-driverstat [-l] [-b<module>]...\n"
    "Lists loaded kernel modules, one per line: index, name, (version).\n"
    "  -l           list (the default)\n"
    "  -b<module>   only the module of exactly this name; may be repeated\n"
    "  -h, --help   show this help\n"
    "Example: hx-driverstat -l -bqmi_wwan\n"
    "Environment: HXWWAN_SYSFS_ROOT replaces /sys (for tests).\n";

int badUsage(const std::string &message) {
    std::fprintf(stderr, "hx-driverstat: %s (see --help)\n", message.c_str());
    return 2;
}

// The first line of a small sysfs file, without its line end.
std::optional<std::string> firstLine(const fs::path &path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string kernelRelease() {
    utsname u{};
    return uname(&u) == 0 ? u.release : "";
}

// A module name is one path component; anything else names no module.
bool plausibleName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Built-in modules have no initstate and are part of the running kernel; a
// loadable one counts only once it is live (not while coming or going).
bool loaded(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    auto state = firstLine(dir / "initstate");
    return !state || *state == "live";
}

std::optional<std::string> versionOf(const fs::path &dir) {
    if (auto v = firstLine(dir / "version"); v && !v->empty()) return v;
    // Out-of-tree modules carry "O" in their taint flags; only in-tree ones are
    // versioned by the kernel they came with.
    auto taint = firstLine(dir / "taint");
    if (taint && taint->find('O') != std::string::npos) return std::nullopt;
    return kernelRelease();
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> wanted;
    bool filtered = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "-l") continue;
        if (arg.rfind("-b", 0) == 0) {
            std::string name = arg.substr(2);
            if (name.empty()) {
                if (i + 1 >= argc) return badUsage("-b needs a module name");
                name = argv[++i];
            }
            if (name.empty()) return badUsage("-b needs a module name");
            filtered = true;
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
            continue;
        }
        if (!arg.empty() && arg[0] == '-') return badUsage("unknown option " + arg);
        return badUsage("unexpected argument " + arg);
    }

    const char *rootVar = secure_getenv("HXWWAN_SYSFS_ROOT");
    fs::path modules = fs::path(rootVar && *rootVar ? rootVar : "/sys") / "module";
    if (!filtered) {
        std::error_code ec;
        for (fs::directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec))
            wanted.push_back(it->path().filename().string());
        std::sort(wanted.begin(), wanted.end());
    }

    int index = 0;
    for (const auto &name : wanted) {
        if (!plausibleName(name)) continue;
        fs::path dir = modules / name;
        if (!loaded(dir)) continue;
        auto version = versionOf(dir);
        if (version)
            std::printf("%d %s (%s)\n", ++index, name.c_str(), version->c_str());
        else
            std::printf("%d %s\n", ++index, name.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "hx-driverstat: cannot write: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
