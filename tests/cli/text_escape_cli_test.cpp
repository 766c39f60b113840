// No text output carries a raw control or bidirectional character, to a pipe as to
// a terminal: registry values with a newline, ESC sequences, C1 controls and
// U+202E through every text command, a modem's answer through `at`, and messages
// that quote a user's argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_escape.h"
#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

// Every line (and, for tab-separated lists, every field) as escaping leaves it.
void expectPlain(const std::string &what, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        for (size_t f = 0; f <= line.size();) {
            const size_t tab = std::min(line.find('\t', f), line.size());
            EXPECT_TRUE(hx::isPlainText(line.substr(f, tab - f))) << what << ": " << line;
            f = tab + 1;
        }
        at = end + 1;
    }
}

TEST(TextOutput, RegistryTextIsEscapedInEveryTextOutputToAPipe) {
    hxtest::ScriptDir dir;
    const std::string evil = dir.writeFile("evil.json", R"({"usb": [{"WWAN": true, "locationID": 1,
        "WWANHardwareProperties": {"Manufacturer": "Acme\nForged: yes\u202e", "Model": "M\u001b]0;t\u0007\u009b2J"}}],
        "serial": [{"name": "tty\nS9\tx", "path": "/dev/\u2066x"}]})");
    const std::vector<std::vector<std::string>> runs = {
        {HXINFO_PATH, "--registry", evil},
        {HXWWAN_PATH, "report", "--registry", evil},
        {HXWWAN_PATH, "modems", "--registry", evil},
        {HXWWAN_PATH, "ports", "--long", "--registry", evil},
    };
    for (const auto &argv : runs) {
        const hxtest::Result r = hxtest::runProgram(argv, {.env = {"HXWWAN_MODEMMANAGER=off"}, .dropHxwwan = true});
        const std::string what = argv[0] + " " + argv[1];
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        expectPlain(what, r.out);
        const bool ports = argv[1] == "ports";
        EXPECT_NE(r.out.find(ports ? "tty\\nS9\\x09x\t/dev/\\xE2\\x81\\xA6x" : "Acme\\nForged: yes\\xE2\\x80\\xAE"),
                  std::string::npos)
            << what << ": " << r.out;
        if (!ports) {
            EXPECT_NE(r.out.find("M\\x1B]0;t\\x07\\xC2\\x9B2J"), std::string::npos) << what << ": " << r.out;
        }
    }
}

TEST(TextOutput, ModemAnswersAndQuotedArgumentsAreEscaped) {
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    sim.setOkReply("AT+EVIL", {"\x1b[2J\xe2\x80\xae" "owned \xff"});
    hxtest::ScriptDir dir;
    const std::string fixture =
        dir.writeFile("registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim.slavePath() + "\"}]}");
    const std::vector<std::string> env = {"HXWWAN_LOCK_DIR=" + dir.path()};
    hxtest::Result r = hxtest::runProgram({HXWWAN_PATH, "at", "--registry", fixture, "AT+EVIL"},
                                          {.env = env, .dropHxwwan = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\\x1B[2J\\xE2\\x80\\xAEowned \\xFF\nOK\n");

    const std::string bad = "/dev/\x1b[2J\xe2\x80\xae";
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{HXWWAN_PATH, "in-use", "--port", bad}, {HXWWAN_PATH, "at", "--port", bad, "AT"},
          {HXINFO_PATH, "--registry", bad}, {HXWWAN_PATH, "modems", "--bogus\x1b[2J"}}) {
        r = hxtest::runProgram(argv, {.env = env, .dropHxwwan = true});
        EXPECT_NE(r.status, 0) << argv[1];
        EXPECT_FALSE(r.err.empty()) << argv[1];
        expectPlain(argv[1], r.err);
    }
}

}  // namespace
