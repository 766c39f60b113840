// --sanitize end to end: no identifier of the fixture in any output form of any
// command, and the same keys as without it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>

#include "tests/support/identifier_leaks.h"
#include "tests/support/line_program.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::runProgram;

const std::string kFixture = HXTEST_SANITIZE_FIXTURE;
// Each of these must appear in the unmasked output of every form below, because the first test
// compares the number found with the size of this list.
const std::vector<std::string> kIdentifiers{"359072061234567", "262011234567890", "8949226543210987654",
                                            "LF71234567030112"};

// Fixture for the --sanitize tests. The commands carry no --registry, so they get the fixture
// through HXWWAN_REGISTRY in env.
class SanitizeCli : public ::testing::Test {
protected:
    void SetUp() override {
        // HXWWAN_SANITIZE is emptied so that a setting in the caller's environment cannot mask the
        // plain runs, which have to show the identifiers.
        env = {"HXWWAN_DRIVERSTAT=" + dir.writeScript("driverstat", "echo 'qmi_wwan (1.5.7)'\n"),
               "HXWWAN_REGISTRY=" + kFixture, "HXWWAN_SANITIZE=", "LANGUAGE=", "LC_ALL=C"};
    }
    hxtest::ScriptDir dir;
    std::vector<std::string> env;
};

struct Form {
    std::vector<std::string> argv;
};

// The complete command lines that are compared with and without masking. Where --json is used it
// must come last, since the test of the keys picks its forms by their last argument. The metrics
// need --with-identifiers, or the plain run would have nothing to leak.
std::vector<Form> forms() {
    return {
        {{HXINFO_PATH}},
        {{HXINFO_PATH, "--json"}},
        {{HXWWAN_PATH, "report"}},
        {{HXWWAN_PATH, "report", "--json"}},
        {{HXWWAN_PATH, "modems"}},
        {{HXWWAN_PATH, "modems", "--json"}},
        {{HXWWAN_PATH, "metrics", "--with-identifiers"}},
    };
}

// The output without the lines that time a source (they differ from run to run).
std::string withoutTimings(const std::string &text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a newline runs to the end of the text. For "ab" nl becomes 1, the
        // line is both characters, and start moves to 2, which ends the loop.
        if (nl == std::string::npos) nl = text.size() - 1;
        std::string line = text.substr(start, nl - start + 1);
        // The brace limits this to the sample lines with labels; lines that only mention the
        // metric's name are kept and compared.
        if (line.find("_duration_seconds{") == std::string::npos) out += line;
        start = nl + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += x + " ";
    return s;
}

TEST_F(SanitizeCli, NoIdentifierInAnyOutputForm) {
    for (const auto &form : forms()) {
        auto argv = form.argv;
        auto plain = runProgram(argv, {.env = env});
        ASSERT_EQ(plain.status, 0) << joined(argv) << plain.err;
        // The fixture does show them unmasked: otherwise the check below proves nothing.
        EXPECT_EQ(hxtest::leakedIdentifiers(plain.out, kIdentifiers).size(), kIdentifiers.size()) << joined(argv);

        argv.push_back("--sanitize");
        auto masked = runProgram(argv, {.env = env});
        ASSERT_EQ(masked.status, 0) << joined(argv) << masked.err;
        EXPECT_EQ(hxtest::leakedIdentifiers(masked.out + masked.err, kIdentifiers), std::vector<std::string>{})
            << joined(argv) << "\n" << masked.out;
        // The first six digits stay and each of the other nine becomes a star, so the 15
        // characters keep their length. This also shows that the value was masked and not simply
        // dropped.
        EXPECT_NE(masked.out.find("359072*********"), std::string::npos) << joined(argv) << masked.out;

        auto e = env;
        e.push_back("HXWWAN_SANITIZE=1");
        // Runs the form without --sanitize but with the variable set; apart from the timings it
        // must print the same as the option does.
        auto byHost = runProgram(form.argv, {.env = e});
        EXPECT_EQ(withoutTimings(byHost.out), withoutTimings(masked.out)) << joined(form.argv);
    }
}

// watch prints the fixture's modems, then waits: its first line, then SIGINT.
TEST_F(SanitizeCli, WatchLines) {
    for (bool json : {true, false}) {
        std::vector<std::string> argv{HXWWAN_PATH, "watch", "--sanitize"};
        if (json) argv.push_back("--json");
        hxtest::LineProgram p(argv, {.env = env});
        auto line = p.readLine();
        // Having the first line shows that the watch is running, so the SIGINT below reaches a
        // program that is already at work.
        ASSERT_TRUE(line) << joined(argv);
        p.signal(SIGINT);
        auto r = p.wait();
        EXPECT_EQ(r.status, 0);
        // The line already read is put together with what wait returns, so the check covers all
        // the program wrote, stderr included.
        EXPECT_EQ(hxtest::leakedIdentifiers(*line + r.out + r.err, kIdentifiers), std::vector<std::string>{})
            << *line;
        if (json) {
            EXPECT_NE(line->find("\"imei\":\"359072*********\""), std::string::npos) << *line;
        }
    }
}

// A reader that goes away ends the watch, though no further event comes.
TEST_F(SanitizeCli, WatchEndsWhenItsReaderGoes) {
    hxtest::LineProgram p({HXWWAN_PATH, "watch"}, {.env = env});
    // One line is read first, so the reader goes away while the program is waiting and not while
    // it starts.
    ASSERT_TRUE(p.readLine());
    p.closeOut();
    // The limit turns a watch that never ends into a failed test instead of one that hangs.
    auto r = p.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(r) << "still running";
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->err, "");
}

// Collects every key path of a JSON document.
void keyPaths(const nlohmann::json &j, const std::string &at, std::vector<std::string> &out) {
    // Array elements add their index to the path but no entry of their own: {"a":[{"b":1}]} gives
    // "/a" and "/a/0/b". Values are not recorded, so masked ones make no difference.
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it) {
            out.push_back(at + "/" + it.key());
            keyPaths(it.value(), at + "/" + it.key(), out);
        }
    else if (j.is_array())
        for (size_t i = 0; i < j.size(); ++i) keyPaths(j[i], at + "/" + std::to_string(i), out);
}

TEST_F(SanitizeCli, JsonKeysStayTheSame) {
    for (const auto &form : forms()) {
        if (form.argv.back() != "--json") continue;
        auto argv = form.argv;
        auto plain = nlohmann::json::parse(runProgram(argv, {.env = env}).out);
        argv.push_back("--sanitize");
        auto masked = nlohmann::json::parse(runProgram(argv, {.env = env}).out);
        std::vector<std::string> a, b;
        keyPaths(plain, "", a);
        keyPaths(masked, "", b);
        // The lists are compared in order. That works because nlohmann::json keeps object keys
        // sorted, so equal documents are walked alike.
        EXPECT_EQ(a, b) << joined(argv);
    }
}

}  // namespace
