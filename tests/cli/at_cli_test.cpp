// hxwwan at run as a real program against the pty modem simulator, found through a
// fixture registry whose "modem" port is the simulator's slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::Result;

// hxwwan at ARGS, without any HXWWAN_* variable of ours.
hxtest::Program startAt(std::vector<std::string> args) {
    args.insert(args.begin(), {HXWWAN_PROGRAM, "at"});
    return hxtest::Program(std::move(args), {.dropHxwwan = true});
}

// Runs hxwwan at ARGS with its standard output a pipe that nobody reads (as in
// "hxwwan at ATI | head -0"), SIGPIPE at its default; returns the wait status.
int atIntoClosedPipe(std::vector<std::string> args) {
    args.insert(args.begin(), {HXWWAN_PROGRAM, "at"});
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    ::close(p[0]);  // no reader from the start
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(p[1]);
    if (spawned != 0) return -1;
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

size_t lineCount(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct LineSettings {
    tcflag_t iflag, oflag, cflag, lflag;
    cc_t vmin, vtime;
    bool operator==(const LineSettings &) const = default;
};

std::optional<LineSettings> lineSettings(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios t{};
    const bool ok = tcgetattr(fd, &t) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return LineSettings{t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME]};
}

class AtCli : public ::testing::Test {
protected:
    // The slave starts with a fresh pty's cooked settings, so that the raw line the
    // program applies differs from them and their restoration shows.
    AtCli() : sim_(hxtest::ModemSim::Options{true, false}) {}

    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        sim_.loadStandardReplies();
        fixture_ = dir_.writeFile("registry.json", "{\"serial\": [{\"name\": \"ttyS0\", \"path\": \"/dev/null\"},"
                                                   " {\"name\": \"modem\", \"path\": \"" + sim_.slavePath() + "\"}]}");
        auto s = lineSettings(sim_.slavePath());
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->lflag & ICANON);
        before_ = *s;
    }

    Result at(std::vector<std::string> args) {
        args.insert(args.begin(), {"--registry", fixture_});
        hxtest::Program run = startAt(std::move(args));
        EXPECT_TRUE(run.started());
        return run.wait();
    }

    hxtest::ScriptDir dir_;
    hxtest::ModemSim sim_;
    std::string fixture_;
    LineSettings before_{};
};

TEST_F(AtCli, PrintsEachAnswerOnItsOwnLineAndRestoresTheLine) {
    Result r = at({"ATI", "AT+CSQ\r", "AT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HX Modem SimulatorRevision: HXSIM 1.0\n+CSQ: 20,99\n\n");
    EXPECT_EQ(r.err, "");
    // "\r" appended only where it was missing.
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT+CSQ", "AT"}));
    EXPECT_EQ(sim_.received(), "ATI\rAT+CSQ\rAT\r");
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
}

TEST_F(AtCli, EveryCommandRunsAndAMissingAnswerFails) {
    sim_.setSilent("AT+QUIET");
    Result r = at({"--timeout", "1", "AT+QUIET", "AT+CGSN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "356938035643809\n");
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("AT+QUIET"), std::string::npos) << r.err;
}

TEST_F(AtCli, ExpectDecidesTheOutcomeAndKeepsTheOK) {
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } rows[] = {
        {{"--expect", "ready", "AT+CPIN?"}, "+CPIN: READYOK\n", 0},
        {{"--expect", "NOPE", "--expect", "hx", "AT+CGMI"}, "HXOK\n", 0},
        {{"--expect", "READY", "AT"}, "OK\n", 1},
        {{"--expect", "", "AT"}, "OK\n", 1},
        {{"--expect", "ERROR", "AT+UNKNOWN"}, "ERROR\n", 0},
    };
    for (auto &row : rows) {
        Result r = at(row.args);
        EXPECT_EQ(r.out, row.out) << row.args.back();
        EXPECT_EQ(r.status, row.status) << row.args.back() << ": " << r.err;
    }
}

TEST_F(AtCli, LogShowsTheTrafficWithThePinMasked) {
    sim_.setOkReply("AT+CPIN=4711");
    sim_.setOkReply("AT+CLCK=\"SC\",0,\"4711\"");
    Result r = at({"--log", "AT+CPIN=4711", "AT+CLCK=\"SC\",0,\"4711\"", "AT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("4711"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AT+CPIN=***\\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AT+CLCK=***\\r"), std::string::npos) << r.err;
    // One entry per line, in the uptime form, line ends escaped.
    std::istringstream lines(r.err);
    const std::regex entry(R"(\d+\.\d{3} : [ -~]*)");
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(std::regex_match(line, entry)) << line;
    EXPECT_GE(n, 4u);  // at least each command written and an answer read
    EXPECT_NE(r.err.find(" : AT\\r"), std::string::npos);
}

TEST_F(AtCli, LogStampsTakeADecimalPointInEveryLocale) {
    // A locale whose numbers take a decimal comma, made here: the machine need not
    // have one installed.
    const std::string source = dir_.writeFile("comma", "LC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                                                       "thousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
    const std::string locales = dir_.pathOf("locales");
    ::mkdir(locales.c_str(), 0700);
    try {
        hxtest::runProgram({"localedef", "-c", "-f", "UTF-8", "-i", source, locales + "/hx_comma"});
    } catch (const std::exception &) {
    }
    if (::access((locales + "/hx_comma/LC_NUMERIC").c_str(), R_OK) != 0) GTEST_SKIP() << "localedef made no locale";
    hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture_, "--log", "AT"},
                        {.env = {"LOCPATH=" + locales, "LC_ALL=hx_comma"}, .dropHxwwan = true});
    Result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(lineCount(r.err), 2u) << r.err;  // written, then read
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+\.\d{3} : .*)"))) << line;
}

TEST_F(AtCli, SignalClosesThePortAndRestoresTheLine) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string command = "AT+QUIET" + std::to_string(sig);  // distinct in what the modem received
        sim_.setSilent(command);
        hxtest::Program run = startAt({"--registry", fixture_, "--timeout", "60", command});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(sim_.waitForReceived(command + "\r", hxtest::ModemSim::Ms(20000)));
        auto during = lineSettings(sim_.slavePath());
        ASSERT_TRUE(during);
        EXPECT_FALSE(during->lflag & ICANON);  // the program's raw line is in place
        EXPECT_NE(*during, before_);
        run.signal(sig);
        Result r = run.wait();
        EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(lineSettings(sim_.slavePath()), before_) << "after signal " << sig;
    }
}

TEST_F(AtCli, OutputNobodyReadsStillRestoresTheLine) {
    const int status = atIntoClosedPipe({"--registry", fixture_, "ATI", "AT"});
    // Every command still goes out; the broken pipe ends the program only after the
    // port has been closed.
    sim_.waitForCommands(2, hxtest::ModemSim::Ms(2000));
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT"}));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
}

TEST_F(AtCli, FailuresBeforeAnyCommand) {
    const std::string noModem = dir_.writeFile("nomodem.json", R"({"serial": [{"name": "ttyS0", "path": "/dev/null"}]})");
    const std::string gone = dir_.writeFile("gone.json", R"({"serial": [{"name": "modem", "path": "/nonexistent/tty"}]})");
    const std::string bad = dir_.writeFile("bad.json", R"({"serial": 7})");
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--registry", noModem, "AT"}, 1},
        {{"--registry", gone, "AT"}, 1},
        {{"--registry", bad, "AT"}, 2},
        {{"--registry", fixture_, "--timeout", "soon", "AT"}, 2},
        {{"--registry", fixture_, "--timeout", "1.5", "AT"}, 2},
        {{"--registry", fixture_}, 2},
    };
    for (auto &row : rows) {
        hxtest::Program run = startAt(row.args);
        Result r = run.wait();
        EXPECT_EQ(r.status, row.status) << row.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    }
    EXPECT_TRUE(sim_.received().empty());

    hxtest::Program help = startAt({"--help"});
    Result r = help.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example"), std::string::npos);
}

}  // namespace
