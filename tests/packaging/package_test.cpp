// The .deb as a user gets it: unpacked with dpkg -x into a scratch root, its control
// fields, its files, its programs run from there, its pages rendered by man and its
// completion found by bash-completion's own loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/line_program.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace fs = std::filesystem;

namespace {

using hxtest::runProgram;

std::vector<std::string> packagePaths() {
    std::vector<std::string> debs;
    std::error_code ec;
    for (auto &entry : fs::directory_iterator(HXTEST_DEB_DIR, ec))
        if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
    return debs;
}

std::string packagePath() {
    auto debs = packagePaths();
    return debs.empty() ? std::string() : debs.front();
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A gzip stream that names no file and no time (gzip -n), as Debian wants them.
bool gzipWithoutNameOrTime(const std::string &bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 2, "\x1f\x8b") != 0) return false;
    const bool named = (static_cast<unsigned char>(bytes[3]) & 0x08) != 0;
    return !named && bytes.compare(4, 4, std::string(4, '\0')) == 0;
}

// The date a manual page carries on its .TH line ("" when none).
std::string pageDate(const std::string &gzipped) {
    auto r = runProgram({"zcat", "-f", gzipped});
    static const std::regex thRe(R"re(\n\.TH "[^"]*" "[^"]*" "([0-9-]+)")re");
    std::smatch m;
    return std::regex_search(r.out, m, thRe) ? m[1].str() : std::string();
}

std::string dateOf(time_t epoch) {
    struct tm tm {};
    gmtime_r(&epoch, &tm);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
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

// The packaged plug-in exports every function by its plain name.
TEST_F(Package, PluginExportsEveryFunction) {
    const std::string plugin = usr_ + "/lib/hxinfo/plugins/hxwwan.bundle/hxwwan.so";
    void *module = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char *name : {"DeviceAppeared", "ReadPreferences", "GetDashCountryCodeFromPrefs", "timeleft"})
        EXPECT_NE(dlsym(module, name), nullptr) << name;
}

TEST_F(Package, Files) {
    for (const char *file : {
             "bin/hxinfo", "bin/hxwwan", "bin/hxwwan-modem-sim",
             "libexec/hxwwan/hx-driverstat",
             "lib/hxinfo/plugins/hxwwan.bundle/hxwwan.so",
             // The translations stay in the bundle, where the plug-in finds them.
             "lib/hxinfo/plugins/hxwwan.bundle/Resources/locale/de/LC_MESSAGES/hxwwan.mo",
             "share/man/man1/hxinfo.1.gz", "share/man/man1/hxwwan.1.gz", "share/man/man1/hxwwan-modem-sim.1.gz",
             "share/bash-completion/completions/hxwwan", "share/bash-completion/completions/hxinfo",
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

    // Started by name from PATH, from elsewhere: the program knows no path of its
    // own, and still finds the tool; the report shows the version as hxinfo does.
    const char *path = std::getenv("PATH");
    auto byName = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "PATH=" + usr_ + "/bin:" + (path ? path : "/usr/bin:/bin")});
        return runProgram(args, {.env = {"HXWWAN_SYSFS_ROOT=" + sysfs.path()}, .dropHxwwan = true, .cwd = "/"});
    };
    auto named = byName({"hxwwan", "driver-version", "qmi_wwan"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "7.6.5\n");
    for (const char *program : {"hxwwan", "hxinfo"}) {
        std::vector<std::string> args{program};
        if (std::string(program) == "hxwwan") args.push_back("report");
        for (const char *a : {"--json", "--registry"}) args.push_back(a);
        args.push_back(examples + "/one-modem.json");
        auto r = byName(args);
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_NE(r.out.find("\"hxwwan_moduleVersion\": \"7.6.5\""), std::string::npos) << program << ": " << r.out;
    }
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
    // The commands of the README and the manual, as printed.
    auto at = run({"bin/hxwwan", "at", "--registry", fixture, "ATI", "AT+CSQ"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_NE(at.out.find("+CSQ: "), std::string::npos) << at.out;
    auto expect = run({"bin/hxwwan", "at", "--registry", fixture, "--expect", "READY", "AT+CPIN?"});
    EXPECT_EQ(expect.status, 0) << expect.err;
    auto pin = run({"bin/hxwwan", "at", "--registry", fixture, "--log", "AT+CPIN=\"1234\""});
    EXPECT_EQ(pin.status, 0) << pin.out << pin.err;
    EXPECT_NE(pin.err.find("AT+CPIN=***"), std::string::npos) << pin.err;
    EXPECT_EQ(pin.err.find("1234"), std::string::npos) << pin.err;
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait().status, 0);

    // A simulator whose pty is gone after a hang-up ends by itself.
    const std::string answers = dir.writeFile("answers", "ATH\t!hangup\n");
    hxtest::LineProgram hanging({usr_ + "/bin/hxwwan-modem-sim", "--answers", answers});
    auto hangingPath = hanging.readLine();
    ASSERT_TRUE(hangingPath);
    const std::string hangingFixture =
        dir.writeFile("hang.json", R"({"serial": [{"name": "modem", "path": ")" + *hangingPath + R"("}]})");
    EXPECT_EQ(run({"bin/hxwwan", "at", "--registry", hangingFixture, "ATH"}).status, 1);
    auto ended = hanging.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << "the simulator outlived its pty";
    EXPECT_EQ(ended->status, 0);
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
        "__load_completion hxinfo && complete -p hxinfo\n"
        "__load_completion hxwwan-no-such-command || echo none\n";
    auto r = runProgram({"bash", "--norc", "--noprofile", "-c", script, "bash", HXTEST_BASH_COMPLETION},
                        {.env = {"XDG_DATA_DIRS=" + usr_ + "/share", "BASH_COMPLETION_USER_DIR=" + root_.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _hxwwan hxwwan\ncomplete -F _hxinfo hxinfo\nnone\n");
}

// Every package carries its machine-readable copyright and its changelog, in the
// folder named after it, the changelog's latest entry being the package's version.
TEST(PackageDocuments, CopyrightAndChangelogInEachPackage) {
    const auto debs = packagePaths();
    ASSERT_FALSE(debs.empty()) << "no .deb in " HXTEST_DEB_DIR;
    for (auto &deb : debs) {
        SCOPED_TRACE(deb);
        hxtest::ScriptDir root;
        ASSERT_EQ(runProgram({"dpkg-deb", "-x", deb, root.path()}).status, 0);
        auto field = [&](const char *name) {
            auto r = runProgram({"dpkg-deb", "-f", deb, name});
            return r.out.substr(0, r.out.find('\n'));
        };
        const std::string doc = root.path() + "/usr/share/doc/" + field("Package");
        const std::string copyright = readFile(doc + "/copyright");
        EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
            << copyright;
        for (const char *line : {"\nUpstream-Name: hxwwan\n", "\nFiles: *\n", "\nCopyright: ", "\nLicense: "})
            EXPECT_NE(copyright.find(line), std::string::npos) << line;

        const std::string changelog = doc + "/changelog.gz";
        EXPECT_TRUE(gzipWithoutNameOrTime(readFile(changelog)));
        auto text = runProgram({"zcat", changelog});
        EXPECT_EQ(text.out.rfind(field("Package") + " (" + field("Version") + ") ", 0), 0u) << text.out;
        // A native package has no changelog.Debian.gz beside it.
        EXPECT_FALSE(fs::exists(doc + "/changelog.Debian.gz"));
    }
}

// The pages do not depend on the day of the build: the date of SOURCE_DATE_EPOCH
// where it is set, else the release date the changelog names; gzip names no file
// and no time.
TEST_F(Package, ManPagesAreReproducible) {
    hxtest::ScriptDir dir;
    const std::string changelog =
        dir.writeFile("changelog", runProgram({"zcat", usr_ + "/share/doc/hxwwan/changelog.gz"}).out);
    auto released = runProgram({"dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"});
    ASSERT_EQ(released.status, 0) << released.err;
    std::set<std::string> dates = {dateOf(std::stol(released.out))};
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) dates.insert(dateOf(std::stol(epoch)));
    for (const char *page : {"hxinfo", "hxwwan", "hxwwan-modem-sim"}) {
        SCOPED_TRACE(page);
        const std::string path = usr_ + "/share/man/man1/" + page + ".1.gz";
        EXPECT_TRUE(gzipWithoutNameOrTime(readFile(path)));
        EXPECT_EQ(dates.count(pageDate(path)), 1u) << pageDate(path);
    }

    // Rendered again, twice, by the build's own step: the same bytes, dated as said.
    auto render = [&](const std::string &page, std::string epoch) {
        return runProgram({HXTEST_CMAKE, "-DSCDOC=scdoc", "-DGZIP=gzip", "-DSOURCE=" HXTEST_MAN_SOURCE,
                           "-DPAGE=" + dir.path() + "/" + page, "-DRELEASE_EPOCH=978307200", "-P", HXTEST_BUILD_MAN},
                          {.env = {"SOURCE_DATE_EPOCH=" + epoch}});
    };
    for (const char *page : {"a.1.gz", "b.1.gz"}) EXPECT_EQ(render(page, "").status, 0);  // unset: the release's
    const std::string first = dir.path() + "/a.1.gz";
    EXPECT_EQ(pageDate(first), "2001-01-01");
    EXPECT_EQ(readFile(first), readFile(dir.path() + "/b.1.gz"));
    EXPECT_TRUE(gzipWithoutNameOrTime(readFile(first)));
    EXPECT_EQ(render("c.1.gz", "86400").status, 0);
    EXPECT_EQ(pageDate(dir.path() + "/c.1.gz"), "1970-01-02");
    auto bad = render("d.1.gz", "yesterday");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad.err;

    // The check itself says no to what plain gzip writes: the name and the time.
    const std::string plain = dir.writeFile("plain.txt", "text\n");
    EXPECT_FALSE(gzipWithoutNameOrTime(runProgram({"gzip", "-c", plain}).out));
    EXPECT_EQ(pageDate(plain), "");  // no .TH line
}

}  // namespace
