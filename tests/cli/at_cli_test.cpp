// hxwwan at run as a real program against the pty modem simulator, found through a
// fixture registry whose "modem" port is the simulator's slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/modem_sim.h"
#include "tests/support/scripts.h"

extern char **environ;

namespace {

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A run of hxwwan with output to files (no pipe can fill up) and without any
// HXWWAN_* variable of ours.
class Program {
public:
    Program(const hxtest::ScriptDir &dir, std::vector<std::string> args) : dir_(dir) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("HXWWAN_", 0) != 0) env.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), {HXWWAN_PROGRAM, "at"});
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, dir.pathOf("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, dir.pathOf("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int sig) const { kill(pid_, sig); }
    Result wait() {
        Result r;
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return r;
        pid_ = -1;
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = slurp(dir_.pathOf("stdout"));
        r.err = slurp(dir_.pathOf("stderr"));
        return r;
    }

private:
    const hxtest::ScriptDir &dir_;
    pid_t pid_ = -1;
};

size_t lineCount(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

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
        Program run(dir_, std::move(args));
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

TEST_F(AtCli, SignalClosesThePortAndRestoresTheLine) {
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string command = "AT+QUIET" + std::to_string(sig);  // distinct in what the modem received
        sim_.setSilent(command);
        Program run(dir_, {"--registry", fixture_, "--timeout", "60", command});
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
        Program run(dir_, row.args);
        Result r = run.wait();
        EXPECT_EQ(r.status, row.status) << row.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    }
    EXPECT_TRUE(sim_.received().empty());

    Program help(dir_, {"--help"});
    Result r = help.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example"), std::string::npos);
}

}  // namespace
