// The bash completions of hxwwan and hxinfo, driven as bash drives them: COMP_WORDS
// and COMP_CWORD set, the completion function called, COMPREPLY read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using Words = std::set<std::string>;

// Sources a completion, checks that it is registered as _COMMAND for COMMAND, then
// completes COMP_WORDS[cword]. Arguments: the script, the command, cword, the words.
const char *const kDriver =
    "source \"$1\" || exit 3\n"
    "[[ $(complete -p \"$2\") == *\" _$2 $2\" ]] || exit 4\n"
    "fn=_$2; COMP_CWORD=$3; shift 3; COMP_WORDS=(\"$@\")\n"
    "$fn\n"
    "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"\n";

struct Completer {
    const char *command, *program, *script;
};
const Completer kHxwwan = {"hxwwan", HXTEST_HXWWAN, HXTEST_COMPLETION};
const Completer kHxinfo = {"hxinfo", HXTEST_HXINFO, HXTEST_HXINFO_COMPLETION};

// Completes words[at] (default: the last word) of the line `PROGRAM WORDS...`.
Words completeWith(const Completer &c, std::vector<std::string> words, int at = -1,
                   std::vector<std::string> env = {}) {
    const int cword = (at < 0 ? static_cast<int>(words.size()) - 1 : at) + 1;
    words.insert(words.begin(), c.program);
    std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kDriver, "bash", c.script, c.command,
                                     std::to_string(cword)};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = hxtest::runProgram(argv, {.env = std::move(env), .dropHxwwan = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Words out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
}

Words complete(std::vector<std::string> words, int at = -1, std::vector<std::string> env = {}) {
    return completeWith(kHxwwan, std::move(words), at, std::move(env));
}

// The options of a usage text's first paragraph ("[--name"), with --help and --version.
Words usageOptions(const std::string &usage) {
    const std::string usageLines = usage.substr(0, usage.find("\n\n"));
    Words taken = {"--help", "--version"};
    static const std::regex optionRe(R"(\[(--[a-z][a-z-]*))");
    for (std::sregex_iterator it(usageLines.begin(), usageLines.end(), optionRe), end; it != end; ++it)
        taken.insert((*it)[1]);
    return taken;
}

const Words kSubcommands = {"report", "modems", "watch",          "metrics", "ports", "at",
                            "in-use", "driver-version", "name", "hex",     "prefs"};
// The first word may also be `help`, which takes a subcommand.
Words withHelp(Words words) {
    words.insert("help");
    return words;
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = dir_.writeFile("ports.json",
                                  R"({"serial": [{"name": "modem", "path": "/dev/pts/99"},
                                                 {"name": "ttyUSB2", "path": "/dev/ttyUSB2"},
                                                 {"path": "/dev/nameless"}, {"name": "ttyS0"}]})");
    }
    hxtest::ScriptDir dir_;
    std::string fixture_;
};

TEST_F(Completion, Table) {
    const std::string file = fixture_;
    const std::string spaced = dir_.writeFile("my ports.json", "{}");
    struct Case {
        std::vector<std::string> words;
        Words expected;
        int cword = -1;  // the word completed; -1: the last
    } cases[] = {
        {{""}, withHelp(kSubcommands)},
        {{"he"}, {"help", "hex"}},
        {{"help", ""}, kSubcommands},
        {{"help", "me"}, {"metrics"}},
        {{"help", "watch", ""}, {}},
        {{"help", "--"}, {}},  // `hxwwan help --help` is no subcommand
        {{"in"}, {"in-use"}},
        {{"--"}, {"--help", "--version"}},
        {{"at", "--t"}, {"--timeout", "--timestamps"}},
        {{"ports", "--"}, {"--json", "--long", "--registry", "--help", "--version"}},
        {{"metrics", "--w"}, {"--with-identifiers"}},
        {{"frobnicate", "--"}, {"--help", "--version"}},  // no options of a subcommand it does not know
        {{"name", ""}, {"vendor", "chipset", "device", "interface"}},
        {{"name", "ch"}, {"chipset"}},
        {{"name", "--", "d"}, {"device"}},
        // It says no: the identifier, a value it cannot guess, a subcommand's argument.
        {{"name", "vendor", ""}, {}},
        {{"name", "x"}, {}},
        {{"at", "--timeout", ""}, {}},
        {{"at", "--expect", "RE"}, {}},
        {{"hex", ""}, {}},
        {{"at", "--", "--p"}, {}},  // after "--" an option's name is an argument
        // Port names from `hxwwan ports` of the line's registry, in each of its forms.
        {{"at", "--registry", file, "--port", ""}, {"modem", "ttyUSB2", "ttyS0"}},
        {{"in-use", "--registry", "=", file, "--port", "tty"}, {"ttyUSB2", "ttyS0"}},
        {{"at", "--port", "m", "--registry", file}, {"modem"}, 2},
        {{"at", "--port", "=", "m", "--registry", "=", file}, {"modem"}, 3},
        // A registry file (one word, blanks and all), and one that does not exist.
        {{"report", "--registry", dir_.path() + "/po"}, {file}},
        {{"report", "--registry", dir_.path() + "/my"}, {spaced}},
        {{"at", "--registry", dir_.path() + "/none.json", "--port", ""}, {}},
    };
    for (auto &c : cases) {
        std::string line;
        for (auto &w : c.words) line += " [" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(c.words, c.cword), c.expected);
    }
}

TEST_F(Completion, PortsOfTheEnvironmentsRegistry) {
    EXPECT_EQ(complete({"at", "--port", "tty"}, -1, {"HXWWAN_REGISTRY=" + fixture_}), (Words{"ttyUSB2", "ttyS0"}));
    // The line's registry wins.
    const std::string other = dir_.writeFile("other.json", R"({"serial": [{"name": "ttyACM0"}]})");
    EXPECT_EQ(complete({"at", "--registry", other, "--port", "tty"}, -1, {"HXWWAN_REGISTRY=" + fixture_}),
              (Words{"ttyACM0"}));
}

// What hxwwan itself lists, both ways: the subcommands of `hxwwan --help`, and for
// each the options of its usage line, are offered; nothing else is.
TEST(CompletionAgreement, OffersWhatHxwwanTakes) {
    auto help = hxtest::runProgram({HXTEST_HXWWAN, "--help"});
    ASSERT_EQ(help.status, 0);
    Words subcommands;
    bool inList = false;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Subcommands:") inList = true;
        else if (line.empty()) inList = false;
        else if (inList && line.rfind("  ", 0) == 0)
            subcommands.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_FALSE(subcommands.empty()) << help.out;
    EXPECT_EQ(complete({""}), withHelp(subcommands));
    for (auto &sub : subcommands) {
        SCOPED_TRACE(sub);
        auto usage = hxtest::runProgram({HXTEST_HXWWAN, sub, "--help"});
        ASSERT_EQ(usage.status, 0);
        EXPECT_EQ(complete({sub, "--"}), usageOptions(usage.out)) << usage.out;
    }
}

TEST(HxinfoCompletion, Table) {
    hxtest::ScriptDir dir;
    const std::string file = dir.writeFile("ports.json", "{}");
    const std::string plugins = dir.path() + "/plugins.d";
    std::filesystem::create_directory(plugins);
    const Words all = {"--json", "--plugins", "--registry", "--sanitize", "--help", "--version"};
    struct Case {
        std::vector<std::string> words;
        Words expected;
    } cases[] = {
        {{""}, all},  // it takes no arguments: every word is an option
        {{"--"}, all},
        {{"--s"}, {"--sanitize"}},
        {{"--json", "--registry", file, "--p"}, {"--plugins"}},
        {{"--registry", dir.path() + "/p"}, {file, plugins}},
        {{"--registry", "=", dir.path() + "/po"}, {file}},
        {{"--plugins", dir.path() + "/p"}, {plugins}},  // folders only
        // It says no: a word no option starts with, anything after "--".
        {{"x"}, {}},
        {{"--", ""}, {}},
        {{"--", "--registry", ""}, {}},
    };
    for (auto &c : cases) {
        std::string line;
        for (auto &w : c.words) line += " [" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(completeWith(kHxinfo, c.words), c.expected);
    }
    // What hxinfo itself takes, no more.
    auto usage = hxtest::runProgram({HXTEST_HXINFO, "--help"});
    ASSERT_EQ(usage.status, 0);
    EXPECT_EQ(completeWith(kHxinfo, {"--"}), usageOptions(usage.out)) << usage.out;
}

}  // namespace
