// The shared option parser: the common manners of every command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/options.h"
#include "platform/registry.h"
#include "tests/support/scripts.h"

namespace {

using Args = std::vector<std::string>;

// One parser with each kind of option: flags, a value where the last one counts, a value that may
// be repeated (the true), and --registry. The usage text and the name "hxwwan test" matter too,
// since tests compare the help output and the error prefix with them.
hxcli::Options parser() {
    hxcli::Options o("hxwwan test", "usage: hxwwan test [--json] [--timeout S] [--expect TEXT]... ARG...\n");
    o.flag("json").flag("log").value("timeout").value("expect", true).registry();
    return o;
}

// An empty status means that parsing succeeded and the command should go on; a number is the exit
// status to end with. The fields after status are compared only when it is empty, so the rows for
// help, version and errors leave them blank.
struct ParseCase {
    const char *name;
    Args args;
    std::optional<int> status;
    Args positional;
    std::optional<std::string> timeout;
    Args expects;
    bool json;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ParseCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class OptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionsParse, Parses) {
    const ParseCase &c = GetParam();
    auto o = parser();
    // Capturing has to begin before parse(), which itself prints the help, the version or the
    // error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto status = o.parse(c.args);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (status == 2) {
        // Every usage error has one shape: a single line that starts with the command's name and
        // ends by pointing to --help, with nothing on stdout.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("hxwwan test: ", 0), 0u) << err;
        EXPECT_NE(err.find("(try 'hxwwan test --help')"), std::string::npos) << err;
        EXPECT_EQ(out, "");
        return;
    }
    EXPECT_EQ(err, "");
    if (status) return;
    EXPECT_EQ(o.arguments(), c.positional);
    EXPECT_EQ(o.get("timeout"), c.timeout);
    EXPECT_EQ(o.values("expect"), c.expects);
    EXPECT_EQ(o.has("json"), c.json);
}

// The rows fix the less obvious rules. "-1", "-0x1f", "-.5" and a lone "-" are arguments, yet "-x"
// is an unknown option until "--" has been seen. "--expect=OK --expect ''" yields two values, the
// second empty. "--version --bogus" gives 0, so version wins over a later unknown option. Names
// become part of the test names through the lambda at the end, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsParse,
    ::testing::Values(
        ParseCase{"Nothing", {}, std::nullopt, {}, std::nullopt, {}, false},
        ParseCase{"OptionsAmongArguments", {"ATI", "--json", "AT+CSQ"}, std::nullopt, {"ATI", "AT+CSQ"}, std::nullopt, {}, true},
        ParseCase{"ValueSeparateOrJoined", {"--timeout", "2", "--expect=OK", "--expect", ""}, std::nullopt, {}, "2",
                  {"OK", ""}, false},
        ParseCase{"LastValueWins", {"--timeout", "2", "--timeout=7"}, std::nullopt, {}, "7", {}, false},
        ParseCase{"NegativeNumbersAreArguments", {"chipset", "-1", "-0x1f", "-.5", "-"}, std::nullopt,
                  {"chipset", "-1", "-0x1f", "-.5", "-"}, std::nullopt, {}, false},
        ParseCase{"NegativeValue", {"--timeout", "-3"}, std::nullopt, {}, "-3", {}, false},
        ParseCase{"DoubleDashEndsOptions", {"--json", "--", "--help", "-x"}, std::nullopt, {"--help", "-x"},
                  std::nullopt, {}, true},
        ParseCase{"EmptyArgument", {""}, std::nullopt, {""}, std::nullopt, {}, false},
        ParseCase{"HelpAnywhere", {"ATI", "--help"}, 0, {}, std::nullopt, {}, false},
        ParseCase{"ShortHelp", {"-h"}, 0, {}, std::nullopt, {}, false},
        ParseCase{"Version", {"--version", "--bogus"}, 0, {}, std::nullopt, {}, false},
        ParseCase{"UnknownOption", {"--bogus"}, 2, {}, std::nullopt, {}, false},
        ParseCase{"UnknownShortOption", {"-x"}, 2, {}, std::nullopt, {}, false},
        ParseCase{"MissingValue", {"--timeout"}, 2, {}, std::nullopt, {}, false},
        ParseCase{"FlagWithValue", {"--json=yes"}, 2, {}, std::nullopt, {}, false}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(Options, HelpAndVersionPrintOnStdout) {
    auto o = parser();
    testing::internal::CaptureStdout();
    EXPECT_EQ(o.parse(Args{"--help"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), o.usage());
    // Reading the captured text also ends the capture, so a new one has to start before the second
    // parse.
    testing::internal::CaptureStdout();
    EXPECT_EQ(o.parse(Args{"--version"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hxwwan " HXWWAN_VERSION "\n");
}

// Element 0 is the subcommand's own name and must not turn up among the arguments: of the three
// words counted, "--json" becomes a flag and "x" the one argument. The null at the end is not
// counted.
TEST(Options, ArgvSkipsTheSubcommandName) {
    auto o = parser();
    char a0[] = "test", a1[] = "--json", a2[] = "x";
    char *argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(o.parse(3, argv), std::nullopt);
    EXPECT_EQ(o.arguments(), Args{"x"});
    EXPECT_TRUE(o.has("json"));
}

TEST(Options, RegistryFixtureIsCheckedBeforeUse) {
    hxtest::ScriptDir dir;
    std::string good = dir.writeFile("good.json", R"({"usb": []})");
    std::string bad = dir.writeFile("bad.json", "[1, 2]");
    // A value from the caller's environment would otherwise take part in the checks.
    unsetenv("HXWWAN_REGISTRY");

    auto o = parser();
    ASSERT_EQ(o.parse(Args{"--registry", good}), std::nullopt);
    EXPECT_EQ(o.applyRegistry(), std::nullopt);

    // parse() accepts the bad path because it doesn't look into the file. The contents are checked
    // by applyRegistry(), which refuses a top-level array with status 2 and one line naming the
    // file.
    ASSERT_EQ(o.parse(Args{"--registry", bad}), std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(o.applyRegistry(), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(bad), std::string::npos) << err;

    // The setting counts when --registry is absent, and --registry wins over it.
    setenv("HXWWAN_REGISTRY", bad.c_str(), 1);
    ASSERT_EQ(o.parse(Args{}), std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(o.applyRegistry(), 2);
    testing::internal::GetCapturedStderr();
    // The variable still names the bad file, so success here can only come from the option taking
    // precedence.
    ASSERT_EQ(o.parse(Args{"--registry", good}), std::nullopt);
    EXPECT_EQ(o.applyRegistry(), std::nullopt);
    unsetenv("HXWWAN_REGISTRY");
    // The chosen fixture and the environment belong to the whole process, so both are put back for
    // the tests that run after this one.
    hx::registry::selectFixture(std::nullopt);
}

// parseOptionsOnly does in one call what the tests above do in two, parsing and then checking the
// fixture, and also refuses any operand. With "x y" it names the first one.
TEST(Options, OptionsOnlyRefusesOperandsAndChecksTheFixture) {
    hxtest::ScriptDir dir;
    const std::string good = dir.writeFile("good.json", R"({"usb": []})");
    const std::string bad = dir.writeFile("bad.json", "[1, 2]");
    unsetenv("HXWWAN_REGISTRY");
    struct Case {
        Args args;
        std::optional<int> status;
        const char *err;  // a piece of what stderr says
    } cases[] = {
        {{"--json"}, std::nullopt, ""},
        {{"--registry", good}, std::nullopt, ""},
        {{"--help"}, 0, ""},
        {{"--bogus"}, 2, "--bogus"},
        {{"--json", "x", "y"}, 2, "hxwwan test: unexpected argument 'x' (try 'hxwwan test --help')\n"},
        {{"--registry", bad, "x"}, 2, "unexpected argument 'x'"},  // usage before the fixture
        {{"--registry", bad}, 2, "bad.json"},
    };
    for (const auto &c : cases) {
        // The strings own the text that argv points into, so words must be complete before the
        // pointers are taken: a later insert could move the strings and leave the pointers
        // dangling.
        Args words{"test"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        auto o = parser();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto status = o.parseOptionsOnly(static_cast<int>(words.size()), argv.data());
        // The result is dropped on purpose: this ends the capture and keeps the help text of one
        // case out of the test's own output.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << words.back();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        // An empty piece is found in any text, so the check above proves nothing for the cases
        // that succeed. They need this one to show that stderr stayed silent.
        if (!c.status) {
            EXPECT_EQ(err, "");
        }
    }
    hx::registry::selectFixture(std::nullopt);
}

}  // namespace
