// hx-driverstat on fake /sys/module trees: which modules it lists, their versions,
// and its usage errors; the plug-in's parse applied to what it prints.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/program_runner.h"
#include "tools/driver_status_parse.h"

namespace fs = std::filesystem;

namespace {

using hxtest::Result;

// Runs the tool with `args` and HXWWAN_SYSFS_ROOT=`root` (unset when empty).
Result run(std::vector<std::string> args, const std::string &root) {
    // The runner takes the program as the first argument. `args` is a copy, so a caller's vector
    // stays as it was.
    args.insert(args.begin(), HXTEST_DRIVERSTAT);
    return hxtest::runProgram(std::move(args), {.env = {"HXWWAN_SYSFS_ROOT=" + root}});
}

// A fake sysfs root with a module folder per call of add().
class FakeSysfs {
public:
    // mkdtemp writes the unique name over the six X's, which is why the template is a writable
    // array and not a literal. The `module` folder exists even before add(), so a fresh FakeSysfs
    // is a system with no modules.
    FakeSysfs() {
        char tmpl[] = "/tmp/hx-sysfs-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        fs::create_directories(root_ / "module");
    }
    ~FakeSysfs() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // files: name -> content (e.g. "version", "initstate", "taint").
    void add(const std::string &module, std::initializer_list<std::pair<const char *, const char *>> files) {
        // An existing folder is no error here, so a second add() for the same module adds files to
        // it or overwrites them.
        fs::create_directories(root_ / "module" / module);
        // Each stream is a temporary that closes at the end of the statement, so the content is on
        // disk before the tool runs.
        for (auto &[name, content] : files) std::ofstream(root_ / "module" / module / name) << content;
    }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

// The release of the running kernel, which the tool is expected to print as the version of modules
// that have none of their own and no taint.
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
    // It has a version but its state is not live, so it must not be listed.
    sys.add("going_away", {{"initstate", "going\n"}, {"version", "9\n"}});
    // A folder without an initstate file still counts as present.
    sys.add("8250", {{"parameters", ""}});                                  // built in
    const std::string k = kernelRelease();
    // With -b the output follows the order of the options, and a repeated name is printed once:
    // cdc_wdm, qmi_wwan, cdc_wdm gives two lines. Without -b the modules come sorted by name.
    // Numbers count printed lines, so vendor_wwan is 4 although going_away sorts before it.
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
        // Status 0 holds for the empty results too: a module that is not found is not an error.
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(DriverStat, PluginParseFindsTheVersion) {
    FakeSysfs sys;
    sys.add("qmi_wwan", {{"initstate", "live\n"}, {"version", "2.0b1 rc\n"}});
    std::vector<std::string> args;
    // The arguments come from the plug-in's own builder, so the test fails if the tool stops
    // accepting them or prints something the parse cannot read.
    auto arguments = hxwwan::driverStatusArguments("qmi_wwan");
    for (auto &a : *arguments) args.push_back(hx::as<hx::String>(a)->str());
    auto r = run(args, sys.root());
    ASSERT_EQ(r.status, 0);
    // The blank inside the version survives, while the newline that ends the sysfs file does not.
    EXPECT_EQ(hxwwan::textInFirstParentheses(r.out), "2.0b1 rc");
    // An absent module prints nothing, so there are no parentheses to read.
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
        // rfind from position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(r.err.rfind("hx-driverstat: ", 0), 0u) << shown << r.err;
        // One newline means the error is a single complete line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
    }
    auto help = run({"--help"}, sys.root());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hx-driverstat"), std::string::npos);
    EXPECT_NE(help.out.find("HXWWAN_SYSFS_ROOT"), std::string::npos);
}
