// hx-driverstat on fake /sys/module trees: which modules it lists, their versions,
// and its usage errors; the plug-in's parse applied to what it prints.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/vorm_stat_parse.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the tool with `args` and HXWWAN_SYSFS_ROOT=`root` (unset when empty).
Result run(const std::vector<std::string> &args, const std::string &root) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "HXWWAN_SYSFS_ROOT=", 18) != 0) env.emplace_back(*e);
    if (!root.empty()) env.push_back("HXWWAN_SYSFS_ROOT=" + root);
    std::vector<char *> argv{const_cast<char *>(HXTEST_DRIVERSTAT)}, envp;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    Result r;
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fake sysfs root with a module folder per call of add().
class FakeSysfs {
public:
    FakeSysfs() {
        char tmpl[] = "/tmp/hx-sysfs-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        fs::create_directories(root_ / "module");
    }
    ~FakeSysfs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // files: name -> content (e.g. "version", "initstate", "taint").
    void add(const std::string &module, std::initializer_list<std::pair<const char *, const char *>> files) {
        fs::create_directories(root_ / "module" / module);
        for (auto &[name, content] : files) std::ofstream(root_ / "module" / module / name) << content;
    }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

std::string kernelRelease() {
    utsname u{};
    uname(&u);
    return u.release;
}

}  // namespace

TEST(DriverStat, ListsLoadedModulesWithVersions) {
    FakeSysfs sys;
    sys.add("qmi_wwan", {{"initstate", "live\n"}, {"version", "1.2.3\n"}, {"refcnt", "0\n"}});
    sys.add("cdc_wdm", {{"initstate", "live\n"}});                           // in-tree, no version
    sys.add("vendor_wwan", {{"initstate", "live\n"}, {"taint", "OE\n"}});    // out of tree, no version
    sys.add("going_away", {{"initstate", "going\n"}, {"version", "9\n"}});
    sys.add("8250", {{"parameters", ""}});                                  // built in
    const std::string k = kernelRelease();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-l", "-bqmi_wwan"}, "1 qmi_wwan (1.2.3)\n"},
        {{"-l", "-b", "qmi_wwan"}, "1 qmi_wwan (1.2.3)\n"},
        {{"-l", "-bcdc_wdm"}, "1 cdc_wdm (" + k + ")\n"},
        {{"-l", "-bvendor_wwan"}, "1 vendor_wwan\n"},
        {{"-l", "-bgoing_away"}, ""},
        {{"-l", "-bnot_loaded"}, ""},
        {{"-l", "-bqmi"}, ""},          // exactly that name
        {{"-l", "-bQMI_WWAN"}, ""},
        {{"-l", "-b../module/qmi_wwan"}, ""},
        {{"-l", "-b.."}, ""},
        {{"-l", "-bcdc_wdm", "-bqmi_wwan", "-bcdc_wdm"}, "1 cdc_wdm (" + k + ")\n2 qmi_wwan (1.2.3)\n"},
        {{"-l"}, "1 8250 (" + k + ")\n2 cdc_wdm (" + k + ")\n3 qmi_wwan (1.2.3)\n4 vendor_wwan\n"},
        {{}, "1 8250 (" + k + ")\n2 cdc_wdm (" + k + ")\n3 qmi_wwan (1.2.3)\n4 vendor_wwan\n"},
    };
    for (const auto &c : cases) {
        auto r = run(c.args, sys.root());
        std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(DriverStat, PluginParseFindsTheVersion) {
    FakeSysfs sys;
    sys.add("qmi_wwan", {{"initstate", "live\n"}, {"version", "2.0b1 rc\n"}});
    std::vector<std::string> args;
    auto arguments = hxwwan::driverStatusArguments("qmi_wwan");
    for (auto &a : *arguments) args.push_back(hx::as<hx::String>(a)->str());
    auto r = run(args, sys.root());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(hxwwan::textInFirstParentheses(r.out), "2.0b1 rc");
    EXPECT_EQ(hxwwan::textInFirstParentheses(run({"-l", "-bmissing"}, sys.root()).out), std::nullopt);
}

TEST(DriverStat, MissingModuleFolderListsNothing) {
    auto r = run({"-l"}, "/nonexistent-sysfs-root");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(DriverStat, UsageErrorsAndHelp) {
    FakeSysfs sys;
    for (std::vector<std::string> bad : {std::vector<std::string>{"-x"}, {"-l", "-b"}, {"-b", ""}, {"qmi_wwan"},
                                         {"--list"}}) {
        auto r = run(bad, sys.root());
        std::string shown = ::testing::PrintToString(bad);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("hx-driverstat: ", 0), 0u) << shown << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
    }
    auto help = run({"--help"}, sys.root());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hx-driverstat"), std::string::npos);
    EXPECT_NE(help.out.find("HXWWAN_SYSFS_ROOT"), std::string::npos);
}
