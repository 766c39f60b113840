// What hxinfo and hxwwan report share, run over both: fixtures on pipes and bad
// fixtures, and values with a NUL byte.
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

// Set by the build. It is joined to names that begin with a slash, such as "/one-modem.json".
const std::string kExamples = HXTEST_EXAMPLES_DIR;

// One program under test. run puts command before the arguments of a test, section uses
// sectionKey, and name becomes the end of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct ReportProgram {
    std::string name;
    std::vector<std::string> command;
    std::string sectionKey;  // where the WWAN section is in the JSON ("" for the whole)
};
// gtest finds this function by the argument's type and prints the name with a test; otherwise it
// would dump the bytes of the struct.
void PrintTo(const ReportProgram &p, std::ostream *os) { *os << p.name; }

class ReportPrograms : public ::testing::TestWithParam<ReportProgram> {
protected:
    void SetUp() override {
        // The fake tool fixes the driver version, the registry setting is emptied, and the C
        // locale keeps the texts in the wording the tests search for.
        env = {"HXWWAN_DRIVERSTAT=" + dir.writeScript("driverstat", "echo 'qmi_wwan (1.5.7)'\n"),
               "HXWWAN_REGISTRY=", "LANGUAGE=", "LC_ALL=C"};
    }
    hxtest::Result run(std::vector<std::string> args, int stdinFd = -1) {
        args.insert(args.begin(), GetParam().command.begin(), GetParam().command.end());
        return runProgram(args, {.env = env, .stdinFd = stdinFd});
    }
    // Gives both programs' JSON the same shape: hxinfo's section is taken from under "wwan", while
    // the report is the section itself. Bad JSON or a missing key throws, which gtest reports as a
    // failure.
    nlohmann::json section(const std::string &out) {
        auto j = nlohmann::json::parse(out);
        return GetParam().sectionKey.empty() ? j : j.at(GetParam().sectionKey);
    }
    hxtest::ScriptDir dir;
    std::vector<std::string> env;  // later changes win
};

TEST_P(ReportPrograms, AValueWithANulByteDoesNotCutTheReportShort) {
    std::string file = dir.writeFile(
        "nul.json", R"({"usb": [{"WWAN": true, "WWANHardwareProperties": {"Manufacturer": "A\u0000B", "Model": "M"}}]})");
    auto r = run({"--registry", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("A\\x00B\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Number of Modems: 1\n"), std::string::npos) << r.out;
}

TEST_P(ReportPrograms, BadFixturesEndWithStatusTwoAndOneLineNamingTheFile) {
    std::string notJson = dir.writeFile("broken.json", "{\"usb\": [");
    // Four ways to be bad: JSON that breaks off, an object where a list belongs, a number as a
    // name, and no file at all.
    for (const std::string &file : {notJson, dir.writeFile("shape.json", "{\"usb\": {}}"),
                                    dir.writeFile("name.json", "{\"serial\": [{\"name\": 7}]}"),
                                    dir.pathOf("missing.json")}) {
        auto r = run({"--registry", file});
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.out, "") << file;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    }
    // The setting is checked too, and --registry wins over it.
    env.push_back("HXWWAN_REGISTRY=" + notJson);
    // The entry just added comes after the empty one from SetUp and so replaces it. It stays in
    // force for the next run, where status 0 shows that the option wins.
    EXPECT_EQ(run({}).status, 2);
    auto r = run({"--json", "--registry", kExamples + "/one-modem.json"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_P(ReportPrograms, AFixtureOnAPipeIsReadOnceAndWhatCannotBeOneIsRefused) {
    std::ifstream in(kExamples + "/one-modem.json");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    auto r = run({"--json", "--registry", "/dev/stdin"}, fds[0]);
    ::close(fds[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(section(r.out).at("_items")[0].at("swwan_devices").at("hxwwan_numModems"), 1);

    const std::string fifo = dir.pathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    env.push_back("HXWWAN_FIFO_WAIT=0.2");  // nobody writes it: no need to wait 5 s for that
    for (const std::string &file : {std::string("/dev/zero"), fifo,
                                     dir.writeFile("huge-number.json", R"({"usb": [{"locationID": 1e400}]})")}) {
        r = run({"--registry", file});
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.out, "") << file;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(file + ": "), std::string::npos) << r.err;
    }
}

// Every test above runs once for each program, the lambda giving the name, as in
// Both/ReportPrograms.<test>/hxinfo.
INSTANTIATE_TEST_SUITE_P(Both, ReportPrograms,
                         ::testing::Values(ReportProgram{"hxinfo", {HXINFO_PATH}, "wwan"},
                                           ReportProgram{"hxwwan_report", {HXWWAN_PATH, "report"}, ""}),
                         [](const auto &paramInfo) { return paramInfo.param.name; });

}  // namespace
