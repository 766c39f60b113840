// hxwwan report end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::runProgram;

const std::string kExamples = HXTEST_EXAMPLES_DIR;

// Fixture for what is particular to the report subcommand. report() puts program and subcommand
// before the arguments and runs them with env, which a test may extend first.
class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The 1.5.7 printed here is what the JSON test expects back as the module version.
        env = {"HXWWAN_DRIVERSTAT=" + dir.writeScript("driverstat", "echo 'qmi_wwan (1.5.7)'\n"),
               "HXWWAN_REGISTRY=", "LANGUAGE=", "LC_ALL=C"};
    }
    hxtest::Result report(std::vector<std::string> args) {
        args.insert(args.begin(), {HXWWAN_PATH, "report"});
        return runProgram(args, {.env = env});
    }
    hxtest::ScriptDir dir;
    std::vector<std::string> env;  // later changes win
};

TEST_F(ReportCommand, JsonIsTheSectionDictionary) {
    auto r = report({"--json", "--registry", kExamples + "/two-modems.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("_dataType"), "wwan");
    ASSERT_EQ(j.at("_items").size(), 1u);
    auto &m = j.at("_items")[0].at("swwan_devices");
    EXPECT_EQ(m.at("hxwwan_numModems"), 2);
    // Compared as a list, so the order counts too: 0x02100000 first, then 0x02210000.
    EXPECT_EQ(m.at("hxwwan_usblocation"), nlohmann::json({34603008, 35717120}));
    EXPECT_EQ(m.at("hxwwan_moduleVersion"), "1.5.7");
}

TEST_F(ReportCommand, TextWithAndWithoutModules) {
    auto r = report({"--registry", kExamples + "/one-modem.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Number of Modems: 1\n"), std::string::npos) << r.out;
    // Comes after the empty entry from SetUp and replaces it, so the run without arguments reads
    // this file.
    env.push_back("HXWWAN_REGISTRY=" + kExamples + "/no-modem.json");
    r = report({});
    EXPECT_EQ(r.status, 0) << r.err;
    // Finding no modem is an answer and not a failure: status 0, and the whole text is compared,
    // so nothing else may be printed.
    EXPECT_EQ(r.out, "WWAN:\n\n  No WWAN modems found.\n");
}

// Bad fixtures: report_programs_test.cpp, over hxinfo too.
TEST_F(ReportCommand, BadUsageEndsWithStatusTwo) {
    // One case is a surplus word, the other an unknown option. Both must be refused before any
    // report is printed.
    for (const auto &args : std::vector<std::vector<std::string>>{{"extra"}, {"--bogus"}}) {
        auto r = report(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    }
}

TEST_F(ReportCommand, HelpAndVersionAfterTheSubcommand) {
    auto r = report({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example: hxwwan report"), std::string::npos);
    r = report({"--version"});
    EXPECT_EQ(r.status, 0);
    // The full output is compared, so this text has to change along with the program's version.
    EXPECT_EQ(r.out, "hxwwan 0.1.0\n");
}

}  // namespace
