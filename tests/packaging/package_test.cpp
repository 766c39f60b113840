// The .deb as a user gets it: unpacked with dpkg -x into a scratch root, its control
// fields, its files, its programs run from there, its pages rendered by man and its
// completion found by bash-completion's own loader.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/line_program.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace fs = std::filesystem;

namespace {

using hxtest::runProgram;

std::string packagePath() {
    std::error_code ec;
    for (auto &entry : fs::directory_iterator(HXTEST_DEB_DIR, ec))
        if (entry.path().extension() == ".deb") return entry.path().string();
    return {};
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = packagePath();
        ASSERT_FALSE(deb_.empty()) << "no .deb in " HXTEST_DEB_DIR " (the packaging.build_deb test makes it)";
        auto x = runProgram({"dpkg-deb", "-x", deb_, root_.path()});
        ASSERT_EQ(x.status, 0) << x.err;
        usr_ = root_.path() + "/usr";
    }
    std::string field(const std::string &name) {
        auto r = runProgram({"dpkg-deb", "-f", deb_, name});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Runs an installed program without any HXWWAN_* setting of the test's own.
    hxtest::Result run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        argv[0] = usr_ + "/" + argv[0];
        return runProgram(argv, {.env = std::move(env), .dropHxwwan = true});
    }
    std::string deb_;
    hxtest::ScriptDir root_;
    std::string usr_;
};

TEST_F(Package, ControlFields) {
    EXPECT_EQ(field("Package"), "hxwwan\n");
    const std::string depends = field("Depends");
    EXPECT_NE(depends.find("libudev1"), std::string::npos) << depends;
    // Every shared library the installed programs and the plug-in need is a
    // dependency: the ones of this project's platform, where they link it.
    struct Library {
        const char *soname, *package;
    } libraries[] = {{"libudev.so.1", "libudev1"}, {"libsystemd.so.0", "libsystemd0"}, {"libedit.so.2", "libedit2"}};
    for (const char *elf : {"bin/hxinfo", "bin/hxwwan", "bin/hxwwan-modem-sim", "libexec/hxwwan/hx-driverstat",
                            "lib/hxinfo/plugins/hxwwan.bundle/hxwwan.so"}) {
        auto r = runProgram({"readelf", "-d", usr_ + "/" + elf});
        ASSERT_EQ(r.status, 0) << elf << ": " << r.err;
        for (auto &lib : libraries) {
            if (r.out.find(std::string("[") + lib.soname + "]") != std::string::npos) {
                EXPECT_NE(depends.find(lib.package), std::string::npos) << elf << " needs " << lib.soname;
            }
        }
    }
}

TEST_F(Package, Files) {
    for (const char *file : {
             "bin/hxinfo", "bin/hxwwan", "bin/hxwwan-modem-sim",
             "libexec/hxwwan/hx-driverstat",
             "lib/hxinfo/plugins/hxwwan.bundle/hxwwan.so",
             // The translations stay in the bundle, where the plug-in finds them.
             "lib/hxinfo/plugins/hxwwan.bundle/Resources/locale/de/LC_MESSAGES/hxwwan.mo",
             "share/man/man1/hxinfo.1.gz", "share/man/man1/hxwwan.1.gz", "share/man/man1/hxwwan-modem-sim.1.gz",
             "share/bash-completion/completions/hxwwan",
             "share/doc/hxwwan/examples/one-modem.json",
             "share/doc/hxwwan/modems-json.md",  // named by hxwwan(1)
         }) {
        EXPECT_TRUE(fs::is_regular_file(usr_ + "/" + file)) << file;
    }
    // Every example of the tree, systemd units included.
    const fs::path examples = HXTEST_EXAMPLES_DIR;
    for (auto &entry : fs::recursive_directory_iterator(examples)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), examples);
        EXPECT_TRUE(fs::is_regular_file(usr_ + "/share/doc/hxwwan/examples/" + rel.string())) << rel;
    }
    // Nothing of the build or the tests comes along.
    for (auto &entry : fs::recursive_directory_iterator(root_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("test_", 0), std::string::npos) << entry.path();
        EXPECT_NE(name, "hx-modem-sim") << entry.path();
    }
}

TEST_F(Package, InstalledProgramsRun) {
    const std::string examples = usr_ + "/share/doc/hxwwan/examples";
    // hxinfo finds the installed plug-in beside itself, and its translations in the bundle.
    auto report = run({"bin/hxinfo", "--json", "--registry", examples + "/one-modem.json"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("\"wwan\""), std::string::npos) << report.out;
    auto german = run({"bin/hxinfo", "--registry", examples + "/no-modem.json"},
                      {"LANGUAGE=de", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(german.status, 0) << german.err;
    EXPECT_NE(german.out.find("Keine WWAN-Modems gefunden."), std::string::npos) << german.out;

    auto help = run({"bin/hxwwan", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: hxwwan ", 0), 0u) << help.out;
    auto sim = run({"bin/hxwwan-modem-sim", "--help"});
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.out.rfind("usage: hxwwan-modem-sim ", 0), 0u) << sim.out;

    // hxwwan finds the installed driver-status tool (the only one under this root).
    hxtest::ScriptDir sysfs;
    fs::create_directories(sysfs.path() + "/module/qmi_wwan");
    std::ofstream(sysfs.path() + "/module/qmi_wwan/initstate") << "live\n";
    std::ofstream(sysfs.path() + "/module/qmi_wwan/version") << "7.6.5\n";
    auto version = run({"bin/hxwwan", "driver-version", "qmi_wwan"}, {"HXWWAN_SYSFS_ROOT=" + sysfs.path()});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "7.6.5\n");
}

// The demo of the manual page, with the installed programs alone.
TEST_F(Package, SimulatorDemo) {
    hxtest::LineProgram sim({usr_ + "/bin/hxwwan-modem-sim"});
    ASSERT_TRUE(sim.started());
    auto path = sim.readLine();
    ASSERT_TRUE(path) << sim.readLine(hxtest::LineProgram::Stream::Err).value_or("");
    hxtest::ScriptDir dir;
    const std::string fixture =
        dir.writeFile("sim.json", R"({"serial": [{"name": "modem", "path": ")" + *path + R"("}]})");
    auto at = run({"bin/hxwwan", "at", "--registry", fixture, "--timeout", "10", "AT+CSQ"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_NE(at.out.find("+CSQ: "), std::string::npos) << at.out;
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait().status, 0);
}

TEST_F(Package, ManPagesRender) {
    const std::vector<std::string> env = {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LC_ALL=C.UTF-8"};
    for (const char *page : {"hxinfo", "hxwwan", "hxwwan-modem-sim"}) {
        SCOPED_TRACE(page);
        auto r = runProgram({"man", "-l", usr_ + "/share/man/man1/" + page + ".1.gz"}, {.env = env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");  // troff says nothing: no line it could not break
        EXPECT_NE(r.out.find("NAME"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(page) + " - "), std::string::npos) << r.out;
    }
    // `man hxwwan` with the scratch root's pages: a section per subcommand that the
    // installed hxwwan lists, naming each option of its usage line.
    std::vector<std::string> manpath = env;
    manpath.push_back("MANPATH=" + usr_ + "/share/man");
    auto r = runProgram({"man", "hxwwan"}, {.env = manpath});
    ASSERT_EQ(r.status, 0) << r.err;
    auto help = run({"bin/hxwwan", "--help"});
    const std::string list = help.out.substr(help.out.find("Subcommands:\n"));
    static const std::regex subRe(R"(\n  ([a-z-]+) )"), optionRe(R"(\[(--[a-z][a-z-]*))"),
        headerRe(R"(\n( {3}|[A-Z])[^ ])");
    int sections = 0;
    for (std::sregex_iterator it(list.begin(), list.end(), subRe), end; it != end; ++it, ++sections) {
        const std::string sub = (*it)[1];
        const size_t at = r.out.find("\n   " + sub + "\n");
        ASSERT_NE(at, std::string::npos) << "no section " << sub;
        // Up to the next section header, the one line indented by three.
        std::string section = r.out.substr(at + 1);
        std::smatch next;
        if (std::regex_search(section, next, headerRe)) section.resize(static_cast<size_t>(next.position(0)));
        auto usage = run({"bin/hxwwan", sub, "--help"});
        const std::string usageLines = usage.out.substr(0, usage.out.find("\n\n"));
        for (std::sregex_iterator o(usageLines.begin(), usageLines.end(), optionRe); o != end; ++o)
            EXPECT_NE(section.find((*o)[1].str()), std::string::npos) << sub << " " << (*o)[1];
    }
    EXPECT_GE(sections, 11);
    EXPECT_NE(r.out.find("HXWWAN_MODEM_PREFS"), std::string::npos);
}

// bash-completion loads completions on demand from XDG_DATA_DIRS: the installed
// file is found there, and nothing is for a command it has no file for.
TEST_F(Package, CompletionIsWhereBashCompletionLooks) {
    const char *const script =
        "source \"$1\" || exit 3\n"
        "__load_completion hxwwan && complete -p hxwwan\n"
        "__load_completion hxwwan-no-such-command || echo none\n";
    auto r = runProgram({"bash", "--norc", "--noprofile", "-c", script, "bash", HXTEST_BASH_COMPLETION},
                        {.env = {"XDG_DATA_DIRS=" + usr_ + "/share", "BASH_COMPLETION_USER_DIR=" + root_.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _hxwwan hxwwan\nnone\n");
}

}  // namespace
