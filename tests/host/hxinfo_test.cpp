// hxinfo end to end: sections as text and JSON, translations, exit statuses and
// one-line errors, an installed tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

namespace fs = std::filesystem;
using hxtest::runProgram;

// Runs the hxinfo program as a child process and compares its exit status, standard output and
// standard error with what a user should see. The fixture holds the environment for those runs, in
// which a stub script answers for the driver-status tool, and a test changes it by appending
// entries before it calls hxinfo(). Modem data comes from example registry files named on the
// command line. The last test leaves the build's program aside, installs a tree into a temporary
// prefix and runs the copy found there.
const std::string kExamples = HXTEST_EXAMPLES_DIR;

// GoogleTest builds a new fixture for each test, so entries one test appends to `env` do not reach
// the next.
class HxinfoTest : public ::testing::Test {
protected:
    // The stub fixes the driver version at 1.5.7 whatever the machine has loaded. The other
    // entries override the caller's registry and language settings, so the expected English texts
    // hold on a machine set to another language.
    void SetUp() override {
        env = {"HXWWAN_DRIVERSTAT=" + dir.writeScript("driverstat", "echo 'qmi_wwan (1.5.7)'\n"),
               "HXWWAN_REGISTRY=", "LANGUAGE=", "LC_ALL=C"};
    }
    // Passes `env` as it stands at the call, so changes must be made before it.
    hxtest::Result hxinfo(std::vector<std::string> args) {
        args.insert(args.begin(), HXINFO_PATH);
        return runProgram(args, {.env = env});
    }
    hxtest::ScriptDir dir;
    std::vector<std::string> env;  // later changes win
};

// Checks the runner the other tests rely on: a program that fails reports a status and its message
// on standard error alone, while one that cannot be started throws instead of giving a status.
TEST_F(HxinfoTest, RunProgramReportsStatusAndStreamsApart) {
    auto r = runProgram({"/bin/ls", "/no/such/path/hxwwan"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.errLines().size(), 1u);
    EXPECT_THROW(runProgram({"/no/such/program"}), std::runtime_error);
}

TEST_F(HxinfoTest, JsonOfTwoModemsIsOneItemWithBothLocationsInOrder) {
    auto r = hxinfo({"--json", "--registry", kExamples + "/two-modems.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 1u);
    auto &items = j.at("wwan").at("_items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("_name"), "hxwwan_information");
    auto &m = items[0].at("swwan_devices");
    EXPECT_EQ(m.at("hxwwan_numModems"), 2);
    EXPECT_EQ(m.at("hxwwan_usblocation"), nlohmann::json({34603008, 35717120}));
    EXPECT_EQ(m.at("hxwwan_drivername"), "qmi_wwan (v1.5.7)");
    // The last module's values alone, as a registry with it alone shows them:
    // nothing of the Sierra (IMSI, serial number, power state) stands beside them.
    EXPECT_EQ(m.at("Manufacturer"), "Quectel");
    auto both = nlohmann::json::parse(std::ifstream(kExamples + "/two-modems.json"));
    both["usb"].erase(both["usb"].begin());
    const std::string alone = dir.writeFile("quectel-alone.json", both.dump());
    auto last = nlohmann::json::parse(hxinfo({"--json", "--registry", alone}).out)["wwan"]["_items"][0]["swwan_devices"];
    for (auto *d : {&m, &last}) d->erase("hxwwan_numModems"), d->erase("hxwwan_usblocation");
    EXPECT_EQ(m, last);
    EXPECT_FALSE(m.contains("IMSI")) << m;
}

TEST_F(HxinfoTest, TextUsesDisplayNamesAndSaysWhenThereAreNoModems) {
    auto r = hxinfo({"--registry", kExamples + "/one-modem.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("WWAN:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      Number of Modems: 1\n"), std::string::npos) << r.out;
    // As the system shows the USB path, the packed number beside it.
    EXPECT_NE(r.out.find("      USB Location:\n        2-1 (34603008)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Signal Strength (RSSI): -71\n"), std::string::npos) << r.out;

    r = hxinfo({"--registry", kExamples + "/no-modem.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WWAN:\n\n  No WWAN modems found.\n");
}

TEST_F(HxinfoTest, TranslationFollowsTheLocale) {
    // Both entries come after those of SetUp and so replace its LC_ALL=C and its empty LANGUAGE.
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("LANGUAGE=de");
    auto r = hxinfo({"--registry", kExamples + "/one-modem.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Anzahl der Modems: 1\n"), std::string::npos) << r.out;
    // Only the label is translated; the value stays as the modem gave it.
    EXPECT_NE(r.out.find("Hersteller: Sierra Wireless, Incorporated\n"), std::string::npos) << r.out;
    // A key the translation lacks falls back to the English table.
    EXPECT_NE(r.out.find("IMEI: 359072061234567\n"), std::string::npos) << r.out;

    r = hxinfo({"--registry", kExamples + "/no-modem.json"});
    EXPECT_EQ(r.out, "WWAN:\n\n  Keine WWAN-Modems gefunden.\n");
}

TEST_F(HxinfoTest, UsageHelpAndVersion) {
    // `outHas` is looked for only when the expected status is 0; the failing rows leave it empty.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string outHas;
    };
    // --help wins even after another option. A --plugins option without a folder, or with one that
    // does not exist, is a usage error like an unknown option.
    for (const Case &c : {Case{{"--help"}, 0, "Example: hxinfo"},
                          Case{{"--json", "--help"}, 0, "usage: hxinfo"},
                          Case{{"--version"}, 0, "hxinfo 0.1.0\n"},
                          Case{{"--bogus"}, 2, ""},
                          Case{{"extra"}, 2, ""},
                          Case{{"--plugins"}, 2, ""},
                          Case{{"--plugins", dir.pathOf("no-such-folder")}, 2, ""}}) {
        auto r = hxinfo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            ASSERT_EQ(r.errLines().size(), 1u) << r.err;
            // The one error line must also point the user to --help.
            EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        }
    }
    // The loop only searches for a part of the output; this one makes sure nothing else is
    // printed.
    EXPECT_EQ(hxinfo({"--version"}).out, "hxinfo 0.1.0\n");
}

// A folder that exists but holds no bundles is no error, unlike the missing folder in the usage
// test. The JSON form still prints a valid, empty object, so a reader can parse it.
TEST_F(HxinfoTest, EmptyPluginFolderPrintsNothing) {
    auto r = hxinfo({"--plugins", dir.path(), "--registry", kExamples + "/two-modems.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = hxinfo({"--json", "--plugins", dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::object());
}

TEST_F(HxinfoTest, AThrowingPluginIsSkippedAndTheOthersReport) {
    // A plug-in folder with the real plug-in and one whose update throws.
    fs::create_directory(dir.pathOf("plugins"));
    // Links put both built bundles into one folder without copying them.
    fs::create_directory_symlink(std::string(HXTEST_PLUGIN_DIR) + "/hxwwan.bundle", dir.path() + "/plugins/hxwwan.bundle");
    fs::create_directory_symlink(std::string(HXTEST_THROWING_PLUGIN_DIR) + "/throwing.bundle",
                                 dir.path() + "/plugins/throwing.bundle");
    auto r = hxinfo({"--json", "--plugins", dir.pathOf("plugins"), "--registry", kExamples + "/one-modem.json"});
    // One failing plug-in does not change the exit status.
    EXPECT_EQ(r.status, 0) << r.err;
    // The line names the bundle and ends with the text of the exception that its updateDictionary
    // throws.
    EXPECT_EQ(r.err, "hxinfo: skipped throwing.bundle: its update failed: no section today\n");
    auto j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j.contains("throwing"));
    EXPECT_EQ(j.at("wwan").at("_items")[0].at("swwan_devices").at("hxwwan_numModems"), 1);
}

// The hxinfo component alone, in an empty prefix: the installed plug-in finds its
// resources and the installed driver-status tool, whatever the working folder.
TEST_F(HxinfoTest, InstalledTreeFindsItsPluginResourcesAndDriverStatusTool) {
    const std::string prefix = dir.pathOf("prefix");
    // Only the hxinfo component is installed, so the tree fails here if it needs something that
    // belongs to another.
    auto install = runProgram({HXTEST_CMAKE, "--install", HXTEST_BUILD_DIR, "--prefix", prefix, "--component", "hxinfo"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string tool = prefix + "/" + HXTEST_INSTALL_DRIVERSTAT;
    ASSERT_TRUE(fs::exists(tool)) << tool;

    // No HXWWAN_DRIVERSTAT: the plug-in must find the tool itself; a fake sysfs says
    // which driver version the tool reports.
    fs::create_directories(dir.path() + "/sys/module/qmi_wwan");
    std::ofstream(dir.path() + "/sys/module/qmi_wwan/initstate") << "live\n";
    std::ofstream(dir.path() + "/sys/module/qmi_wwan/version") << "7.7.7\n";
    // An empty working folder, so that nothing can be found by a path relative to it.
    fs::create_directory(dir.pathOf("elsewhere"));
    // Appended after the stub's entry and so replaces it.
    env.push_back("HXWWAN_DRIVERSTAT=");
    env.push_back("HXWWAN_SYSFS_ROOT=" + dir.pathOf("sys"));
    // Captures by reference and starts the program anew on each call, so the second call, after
    // the tool is removed, sees the changed tree.
    auto modules = [&] {
        auto r = runProgram({prefix + "/bin/hxinfo", "--json", "--registry", kExamples + "/one-modem.json"},
                            {.env = env, .cwd = dir.pathOf("elsewhere")});
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out).at("wwan").at("_items")[0].at("swwan_devices");
    };
    auto found = modules();
    EXPECT_EQ(found.at("hxwwan_numModems"), 1);
    // value() gives the default instead of throwing when the key is absent, so a failure shows the
    // whole dictionary.
    EXPECT_EQ(found.value("hxwwan_moduleVersion", ""), "7.7.7") << found.dump();
    EXPECT_EQ(found.value("hxwwan_drivername", ""), "qmi_wwan (v7.7.7)");

    // Uses an environment list of its own, to check that the installed tree also carries the
    // German texts.
    auto r = runProgram({prefix + "/bin/hxinfo", "--registry", kExamples + "/one-modem.json"},
                        {.env = {"HXWWAN_DRIVERSTAT=", "HXWWAN_SYSFS_ROOT=" + dir.pathOf("sys"), "HXWWAN_REGISTRY=",
                                 "LC_ALL=C.UTF-8", "LANGUAGE=de"},
                         .cwd = dir.pathOf("elsewhere")});
    EXPECT_NE(r.out.find("Anzahl der Modems: 1"), std::string::npos) << r.out;

    // Without the installed tool there is no version: the one above came from it.
    fs::remove(tool);
    found = modules();
    EXPECT_FALSE(found.contains("hxwwan_moduleVersion")) << found.dump();
    // The modem is still reported; its driver name just loses the version in parentheses.
    EXPECT_EQ(found.value("hxwwan_drivername", ""), "qmi_wwan");
}

}  // namespace
