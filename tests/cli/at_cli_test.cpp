// hxwwan at run as a real program against the pty modem simulator, found through a
// fixture registry whose "modem" port is the simulator's slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <regex>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/modem_sim.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::Result;

// A lock folder of the test's own, so that no run leaves or meets lock files of
// the machine's.
const std::string &lockDir() {
    static const hxtest::ScriptDir dir;
    return dir.path();
}

// hxwwan at ARGS, without any HXWWAN_* variable of ours but the lock folder.
hxtest::Program startAt(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {HXWWAN_PROGRAM, "at"});
    env.insert(env.begin(), "HXWWAN_LOCK_DIR=" + lockDir());
    return hxtest::Program(std::move(args), {.env = std::move(env), .dropHxwwan = true});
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

// The peak resident memory of a running process (VmHWM) in KiB; nullopt once it is gone.
std::optional<long> peakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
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

    Result at(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {"--registry", fixture_});
        hxtest::Program run = startAt(std::move(args), std::move(env));
        EXPECT_TRUE(run.started());
        return run.wait();
    }

    hxtest::ScriptDir dir_;
    hxtest::ModemSim sim_;
    std::string fixture_;
    LineSettings before_{};
};

TEST_F(AtCli, PrintsWholeAnswersLineByLineAndRestoresTheLine) {
    Result r = at({"ATI", "AT+CSQ\r", "AT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HX Modem Simulator\nRevision: HXSIM 1.0\nOK\n+CSQ: 20,99\nOK\nOK\n");
    EXPECT_EQ(r.err, "");  // no event log unless asked
    // "\r" appended only where it was missing.
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT+CSQ", "AT"}));
    EXPECT_EQ(sim_.received(), "ATI\rAT+CSQ\rAT\r");
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
}

TEST_F(AtCli, AnswerTable) {
    sim_.setReply("AT+BLANKS", "\r\n  two  blanks  \r\n\r\n\r\nOK\r\n");
    sim_.setReply("AT+OKINSIDE", "\r\nBOOKED\r\nOK\r\n");
    const struct {
        std::vector<std::string> args;
        std::string out;  // line by line
        std::string cleaned;  // --cleaned: the one-line form the command printed before
        int status;
    } rows[] = {
        {{"ATI"}, "HX Modem Simulator\nRevision: HXSIM 1.0\nOK\n", "HX Modem SimulatorRevision: HXSIM 1.0\n", 0},
        {{"AT+CSQ", "AT"}, "+CSQ: 20,99\nOK\nOK\n", "+CSQ: 20,99\n\n", 0},
        {{"AT+BLANKS"}, "  two  blanks  \nOK\n", "  two  blanks  \n", 0},
        // The one-line form keeps the link's rule: the first "OK", wherever it stands, goes.
        {{"AT+OKINSIDE"}, "BOOKED\nOK\n", "BOEDOK\n", 0},
        {{"AT+UNKNOWN"}, "ERROR\n", "ERROR\n", 1},
        {{"--expect", "ready", "AT+CPIN?"}, "+CPIN: READY\nOK\n", "+CPIN: READYOK\n", 0},
        {{"--expect", "NOPE", "--expect", "hx", "AT+CGMI"}, "HX\nOK\n", "HXOK\n", 0},
        {{"--expect", "READY", "AT"}, "OK\n", "OK\n", 1},
        {{"--expect", "", "AT"}, "OK\n", "OK\n", 1},
        {{"--expect", "ERROR", "AT+UNKNOWN"}, "ERROR\n", "ERROR\n", 0},
    };
    for (auto &row : rows) {
        Result r = at(row.args);
        EXPECT_EQ(r.out, row.out) << row.args.back();
        EXPECT_EQ(r.status, row.status) << row.args.back() << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), row.status == 0 ? 0u : 1u) << r.err;
        auto args = row.args;
        args.insert(args.begin(), "--cleaned");
        Result c = at(args);
        EXPECT_EQ(c.out, row.cleaned) << row.args.back();
        EXPECT_EQ(c.status, row.status) << row.args.back() << ": " << c.err;
    }
}

// Each final result code ends the answer at once: a missing one would wait out
// the long timeout.
TEST_F(AtCli, FinalResultCodesEndTheAnswer) {
    const struct {
        const char *reply;
        int status;
    } rows[] = {
        {"+CME ERROR: 10", 1}, {"+CMS ERROR: 500", 1}, {"NO CARRIER", 1}, {"BUSY", 1},
        {"NO ANSWER", 1},      {"NO DIALTONE", 1},     {"ERROR", 1},      {"CONNECT 115200", 0},
        {"OK", 0},
    };
    for (auto &row : rows) {
        sim_.setReply("AT+X", "\r\n+X: 1\r\n\r\n" + std::string(row.reply) + "\r\n");
        Result r = at({"--timeout", "60", "AT+X", "AT"});
        EXPECT_EQ(r.out, "+X: 1\n" + std::string(row.reply) + "\nOK\n") << row.reply;
        EXPECT_EQ(r.status, row.status) << row.reply << ": " << r.err;
        // An error names the command and the code; every later command still runs.
        if (row.status == 1) {
            EXPECT_EQ(r.err, "hxwwan at: AT+X failed: " + std::string(row.reply) + "\n");
        }
    }
}

TEST_F(AtCli, SanitizeMasksIdentifiersInAnswersAndLog) {
    Result r = at({"--sanitize", "--log", "AT+CGSN", "AT+CIMI", "AT+CSQ"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "356938*********\nOK\n00101**********\nOK\n+CSQ: 20,99\nOK\n");
    EXPECT_EQ(r.err.find("356938035643809"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("001010123456789"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("+CSQ: 20,99"), std::string::npos) << r.err;
    Result c = at({"--sanitize", "--cleaned", "AT+CGSN"});
    EXPECT_EQ(c.out, "356938*********\n");
}

// The vendors' radio answers carry the cell's id and area, #RFSTS the IMSI too:
// masked in the printed answer, its JSON and the log alike.
TEST_F(AtCli, SanitizeMasksVendorRadioAnswers) {
    ASSERT_TRUE(sim_.loadVendorProfile("telit"));
    Result r = at({"--sanitize", "--log", "AT#RFSTS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "#RFSTS: \"262 01\",1300,-85,-55,-10,****,FF,,128,19,0,*******,\"00101**********\",\"Telekom.de\",3,3,165\nOK\n");
    for (const char *id : {"5B8E", "1A2D001", "001010123456789"}) EXPECT_EQ(r.err.find(id), std::string::npos) << id << r.err;
    EXPECT_NE(r.err.find("\"Telekom.de\",3,3,165"), std::string::npos) << r.err;

    ASSERT_TRUE(sim_.loadVendorProfile("ublox"));
    Result j = at({"--sanitize", "--json", "AT+UCGED?"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("6300,20,25,50,****,*******,279,********,ffff"), std::string::npos) << j.out;
    EXPECT_EQ(j.out.find("1a2d001"), std::string::npos) << j.out;
}

TEST_F(AtCli, EveryCommandRunsAndAMissingAnswerFails) {
    sim_.setSilent("AT+QUIET");
    Result r = at({"--timeout", "1", "AT+QUIET", "AT+CGSN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "356938035643809\nOK\n");
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("no complete answer to AT+QUIET"), std::string::npos) << r.err;
}

TEST_F(AtCli, AnEchoOfAnotherCommandIsNoted) {
    sim_.setEcho(false);
    sim_.setReply("ATI", "AT+CSQ\r\r\n+CSQ: 1,1\r\n\r\nOK\r\n");
    Result r = at({"ATI"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "AT+CSQ\n+CSQ: 1,1\nOK\n");
    EXPECT_EQ(r.err, "hxwwan at: note: the modem echoed AT+CSQ, not ATI\n");
}

TEST_F(AtCli, AHangUpEndsTheRunAtOnce) {
    sim_.setReply("AT+BYE", hxtest::ModemSim::Reply{{{"\r\n+BYE: 1\r\n", {}}}, true});
    Result r = at({"--timeout", "60", "AT+BYE", "ATI", "AT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hxwwan at: the modem hung up (during AT+BYE)\n");
    EXPECT_EQ(sim_.received(), "AT+BYE\r");
}

TEST_F(AtCli, ASecondRunOnTheSamePortRefusesAndTheFirstKeepsItsAnswers) {
    sim_.setSilent("AT+HOLD");
    hxtest::Program first = startAt({"--registry", fixture_, "--timeout", "60", "AT+HOLD", "ATI"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(sim_.waitForReceived("AT+HOLD\r", hxtest::ModemSim::Ms(20000)));
    Result second = at({"ATI"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(lineCount(second.err), 1u) << second.err;
    EXPECT_NE(second.err.find("modem is in use by hxwwan (PID "), std::string::npos) << second.err;
    // The first run's answer comes now; its next command follows.
    ASSERT_TRUE(sim_.sendUnsolicited("\r\nOK\r\n"));
    Result r = first.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK\nHX Modem Simulator\nRevision: HXSIM 1.0\nOK\n");
    EXPECT_EQ(sim_.received(), "AT+HOLD\rATI\r");  // nothing of the second run
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
}

TEST_F(AtCli, PortsHeldByOthersAreRefused) {
    const std::string lockFile = lockDir() + "/LCK.." + sim_.slavePath().substr(5).replace(3, 1, "_");
    const std::string self = "(PID " + std::to_string(::getpid()) + ")";
    const struct {
        const char *name;
        int request;  // ioctl or flock on a descriptor of this process; 0: a lock file
    } rows[] = {{"exclusive mode", TIOCEXCL}, {"flock", -1}, {"lock file", 0}};
    for (auto &row : rows) {
        int fd = ::open(sim_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (row.request == TIOCEXCL) {
            ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
        }
        if (row.request == -1) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        if (row.request == 0) {
            char pid[16];
            std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
            FILE *f = std::fopen(lockFile.c_str(), "w");
            ASSERT_TRUE(f);
            std::fputs(pid, f);
            std::fclose(f);
        }
        Result r = at({"AT"});
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(row.name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(self), std::string::npos) << row.name << ": " << r.err;
        if (row.request == TIOCEXCL) ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        if (row.request == 0) ::unlink(lockFile.c_str());
    }
    EXPECT_TRUE(sim_.received().empty());
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
    // Once nobody holds it, the port is ours again, and our lock file goes with us.
    Result r = at({"AT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
}

// A port the user may not open: as root, the run is made as "nobody".
TEST_F(AtCli, APermissionFaultNamesTheErrorAndTheGroup) {
    std::vector<std::string> args = {HXWWAN_PROGRAM, "at", "--port", sim_.slavePath(), "AT"};
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        ASSERT_EQ(::chmod(sim_.slavePath().c_str(), 0), 0);
    }
    hxtest::Program run(args, {.env = {"HXWWAN_LOCK_DIR=" + lockDir()}, .dropHxwwan = true});
    Result r = run.wait();
    if (::geteuid() != 0) ::chmod(sim_.slavePath().c_str(), 0620);
    if (r.status == 127 || r.err.find("setpriv:") != std::string::npos) GTEST_SKIP() << "cannot run as nobody: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the port belongs to the group"), std::string::npos) << r.err;
    EXPECT_TRUE(sim_.received().empty());
}

TEST_F(AtCli, ThePortByNameByPathOrByModemId) {
    // A modem (USB path 2-1.4) whose ports the fixture does not know.
    const std::string named = dir_.writeFile("named.json", "{\"usb\": [{\"WWAN\": true, \"locationID\": 34865152}],"
                                                           " \"serial\": [{\"name\": \"ttyS0\", \"path\": \"/dev/null\"},"
                                                           " {\"name\": \"ttyNUL\", \"path\": \"" + sim_.slavePath() + "\\u0000x\"},"
                                                           " {\"name\": \"ttyUSB2\", \"path\": \"" + sim_.slavePath() + "\"}]}");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } rows[] = {
        {{"--registry", named, "--port", "ttyUSB2", "ATI"}, 0, ""},
        {{"--port", sim_.slavePath(), "ATI"}, 0, ""},
        {{"--registry", named, "--port", "2-1.4", "ATI"}, 1, "the modem 2-1.4 has no AT port; it has no ports"},
        {{"--registry", named, "ATI"}, 1, "no serial port named \"modem\", and the only modem, 2-1.4, has no AT port; "
                                          "choose one with --port: ttyS0, ttyNUL, ttyUSB2"},
        {{"--registry", named, "--port", "ttyUSB9", "ATI"}, 1, "no port or modem named ttyUSB9; the ports: ttyS0, ttyNUL, ttyUSB2"},
        {{"--registry", named, "--port", "ttyNUL", "ATI"}, 1, "cannot open ttyNUL: the path holds a NUL byte"},
        {{"--registry", named, "--port", "ttyS0", "ATI"}, 1, "cannot use ttyS0 (/dev/null): not a serial port"},
        {{"--port", "/nonexistent/tty", "ATI"}, 1, "cannot open /nonexistent/tty: No such file or directory"},
    };
    for (auto &row : rows) {
        hxtest::Program run = startAt(row.args);
        Result r = run.wait();
        EXPECT_EQ(r.status, row.status) << row.args[row.args.size() - 2] << ": " << r.err;
        EXPECT_EQ(r.out, row.status == 0 ? "HX Modem Simulator\nRevision: HXSIM 1.0\nOK\n" : "");
        EXPECT_EQ(r.err, *row.err ? "hxwwan at: " + std::string(row.err) + "\n" : "");
    }
}

// The line settings asked for are on the line while it is held (as stty sees it),
// the contract's 115200 and RTS/CTS without them, and the line's own come back
// after; an answer that never comes with RTS/CTS on names the flow setting.
TEST_F(AtCli, LineSettingsHoldWhileTheLineIsHeldAndGoBackAfter) {
    auto stty = [&] { return hxtest::runProgram({"stty", "-a", "-F", sim_.slavePath()}).out; };
    const std::string found = stty();
    sim_.setEcho(false);  // nothing at all comes back
    const struct {
        std::vector<std::string> args;
        const char *speed, *flow;
        bool hint;
    } rows[] = {
        {{"--baud", "9600", "--flow", "none"}, "speed 9600 baud", " -crtscts", false},
        {{}, "speed 115200 baud", " crtscts", true},
        {{"--stop-bits", "2", "--flow", "rtscts", "--baud", "57600"}, "speed 57600 baud", " crtscts", true},
    };
    int n = 0;
    for (const auto &row : rows) {
        const std::string command = "AT+QUIET" + std::to_string(++n);
        sim_.setSilent(command);
        std::vector<std::string> args = {"--registry", fixture_, "--timeout", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back(command);
        hxtest::Program run = startAt(args);
        ASSERT_TRUE(sim_.waitForReceived(command + "\r", hxtest::ModemSim::Ms(20000)));
        const std::string held = stty();
        EXPECT_NE(held.find(row.speed), std::string::npos) << held;
        EXPECT_NE(held.find(row.flow), std::string::npos) << held;
        Result r = run.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("try --flow none") != std::string::npos, row.hint) << r.err;
        EXPECT_EQ(stty(), found);
    }
    for (const auto &bad : std::vector<std::vector<std::string>>{
             {"--baud", "12345"}, {"--baud", "0"}, {"--flow", "xonxoff"}, {"--parity", "mark"},
             {"--data-bits", "9"}, {"--stop-bits", "1.5"}}) {
        std::vector<std::string> args = {"--registry", fixture_, bad[0], bad[1], "ATI"};
        Result r = startAt(args).wait();
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1];
        EXPECT_NE(r.err.find(bad[0] + " wants"), std::string::npos) << r.err;
    }
    // A pseudo-terminal keeps 8-N-1: 7 data bits are refused, not pretended.
    Result r = startAt({"--registry", fixture_, "--data-bits", "7", "ATI"}).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the line does not take 115200 7-N-1"), std::string::npos) << r.err;
    EXPECT_EQ(stty(), found);
}

// --timestamps stamps every line shown, --hex adds each answer line's bytes, and
// --log-file appends what was sent and shown, masked, to a file of mode 0600; a
// symbolic link is never followed.
TEST_F(AtCli, TimestampsHexAndTheLogFile) {
    hxtest::ScriptDir dir;
    const std::string log = dir.path() + "/at.log";
    sim_.setOkReply("AT+CPIN=\"1234\"");
    Result r = startAt({"--registry", fixture_, "--timestamps", "--hex", "--log-file", log, "ATI", "AT+CPIN=\"1234\""}).wait();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex stamped(R"(^\d\d:\d\d:\d\d\.\d\d\d .*)");
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        lines.push_back(line.substr(13));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"HX Modem Simulator", "  48 58 20 4d 6f 64 65 6d 20 53 69 6d 75 6c 61 74 6f 72",
                                               "Revision: HXSIM 1.0",
                                               "  52 65 76 69 73 69 6f 6e 3a 20 48 58 53 49 4d 20 31 2e 30", "OK",
                                               "  4f 4b", "OK", "  4f 4b"}));
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(log);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("> ATI\n"), std::string::npos) << written;
    EXPECT_NE(written.find("> AT+CPIN=***\n"), std::string::npos) << written;
    EXPECT_NE(written.find(" Revision: HXSIM 1.0\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("1234"), std::string::npos) << written;

    const std::string target = dir.path() + "/target";
    const std::string link = dir.path() + "/link.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    r = startAt({"--registry", fixture_, "--log-file", link, "ATI"}).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
    EXPECT_EQ(startAt({"--registry", fixture_, "--json", "--hex", "ATI"}).wait().status, 2);
}

// --inhibit: ModemManager (the mock, holding the modem's port exclusively) lets go
// of the modem for the run and has it back afterwards, also when the run is killed.
TEST_F(AtCli, InhibitHasModemManagerLetGoForTheRun) {
    hxtest::ModemManagerBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    const std::string name = sim_.slavePath().substr(5);  // "pts/3"
    const std::string modem = R"({"Modem": {"Manufacturer": "Acme", "Model": "M1", "Device": "/virtual/sim0", "PrimaryPort": ")" +
                              name + R"(", "Ports": [[")" + name + R"(", 3]]}, "HoldPort": ")" + sim_.slavePath() + "\"}";
    ASSERT_TRUE(bus.startMock(R"({"modems": [)" + modem + "]}")) << bus.error();
    auto known = [&] {
        return hxtest::runProgram({HXWWAN_PROGRAM, "modems"}, {.env = {bus.environment()}, .dropHxwwan = true})
                   .out.find("/virtual/sim0") != std::string::npos;
    };
    ASSERT_TRUE(known());
    Result r = startAt({"--port", "/virtual/sim0", "ATI"}, {bus.environment()}).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is in use"), std::string::npos) << r.err;

    r = startAt({"--inhibit", "--port", "/virtual/sim0", "ATI"}, {bus.environment()}).wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HX Modem Simulator\nRevision: HXSIM 1.0\nOK\n");
    EXPECT_TRUE(known());

    sim_.setSilent("AT+HOLD");
    hxtest::Program run = startAt({"--inhibit", "--port", "/virtual/sim0", "--timeout", "60", "AT+HOLD"}, {bus.environment()});
    ASSERT_TRUE(sim_.waitForReceived("AT+HOLD\r", hxtest::ModemSim::Ms(20000)));
    EXPECT_FALSE(known());
    run.signal(SIGKILL);
    run.wait();
    bool back = false;
    for (int i = 0; i < 50 && !(back = known()); ++i) ::usleep(100000);
    EXPECT_TRUE(back) << "the modem did not come back after the run was killed";
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT+HOLD"}));
}

// Without --port and no port named "modem": the AT port of the only modem; with
// several modems `at` and `in-use` want --port (exit 2), naming each modem's AT port.
TEST_F(AtCli, TheDefaultPortIsTheOnlyModemsAtPort) {
    const std::string serial = "\"serial\": [{\"name\": \"ttyUSB2\", \"path\": \"" + sim_.slavePath() + "\"}]";
    const std::string modem = "{\"WWAN\": true, \"locationID\": 34865152, \"Ports\": [{\"name\": \"ttyUSB1\", \"role\": \"at\"},"
                              " {\"name\": \"ttyUSB2\", \"role\": \"at-primary\"}]}";
    const std::string other = "{\"WWAN\": true, \"locationID\": 34930688, \"Ports\": [{\"name\": \"ttyUSB6\", \"role\": \"at-primary\"}]}";
    const std::string one = dir_.writeFile("one.json", "{\"usb\": [" + modem + "], " + serial + "}");
    const std::string two = dir_.writeFile("two.json", "{\"usb\": [" + modem + ", " + other + "], " + serial + "}");
    Result r = startAt({"--registry", one, "ATI"}).wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HX Modem Simulator\nRevision: HXSIM 1.0\nOK\n");
    const std::string several = "no serial port named \"modem\", and 2 modems; choose one with --port: 2-1.4 (ttyUSB2), 2-1.5 (ttyUSB6)";
    r = startAt({"--registry", two, "ATI"}).wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hxwwan at: " + several + "\n");
    r = hxtest::runProgram({HXWWAN_PROGRAM, "in-use", "--registry", two}, {.dropHxwwan = true});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hxwwan in-use: cannot tell: " + several + "\n");
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI"}));
}

// A port whose role takes no AT text is refused however it is named, before a byte
// goes out; a modem with only such ports has no AT port, and the message names them.
TEST_F(AtCli, NoAtTextToADiagPort) {
    const std::string fixture = dir_.writeFile(
        "diag.json", "{\"usb\": [{\"WWAN\": true, \"locationID\": 34865152, \"Ports\": ["
                     "{\"name\": \"ttyUSB0\", \"role\": \"diag\"},"
                     "{\"name\": \"cdc-wdm0\", \"role\": \"qmi\"}]}],"
                     " \"serial\": [{\"name\": \"ttyUSB0\", \"path\": \"" + sim_.slavePath() + "\"}]}");
    const std::string refused = "hxwwan at: refusing " + sim_.slavePath() +
                                ": ttyUSB0 is the modem's diag port, which takes no AT commands\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--port", "ttyUSB0", "ATI"}, refused},
        {{"--port", sim_.slavePath(), "ATI"}, refused},
        {{"--port", "2-1.4", "ATI"}, "hxwwan at: the modem 2-1.4 has no AT port; its ports: ttyUSB0 (diag), cdc-wdm0 (qmi)\n"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = {"--registry", fixture};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = startAt(args).wait();
        EXPECT_EQ(r.status, 1) << row.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_TRUE(sim_.received().empty()) << sim_.received();
}

// With echo off, a modem whose echo of the PIN command arrives in two parts, the
// second only after the next command went out, shows no digit of the PIN: not in
// the log, not in the next command's answer.
TEST_F(AtCli, APinEchoCutByTheNextCommandStaysHidden) {
    sim_.setEcho(false);
    sim_.setReply("AT+CPIN=1234", "AT+CPIN=12");
    sim_.setReply("AT", "34\r\r\nOK\r\n");
    Result r = at({"--log", "--timeout", "1", "AT+CPIN=1234", "AT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AT+CPIN=***\nOK\n");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        const auto text = line.substr(line.find(" : ") == std::string::npos ? 0 : line.find(" : ") + 3);
        EXPECT_EQ(text.find("12"), std::string::npos) << line;
        EXPECT_EQ(text.find("34"), std::string::npos) << line;
    }
    EXPECT_NE(r.err.find("no complete answer to AT+CPIN=***"), std::string::npos) << r.err;
}

TEST_F(AtCli, LogShowsTheTrafficWithThePinMasked) {
    sim_.setOkReply("AT+CPIN=4711");
    sim_.setOkReply("AT+CLCK=\"SC\",0,\"4711\"");
    Result r = at({"--log", "AT+CPIN=4711", "AT+CLCK=\"SC\",0,\"4711\"", "AT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("4711"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AT+CPIN=***\\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AT+CLCK=\"SC\",0,***\\r"), std::string::npos) << r.err;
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

// A modem that never stops sending: every answer is cut at its cap, and the event
// log of the whole run stops at the same cap (the first flood fills it), so that
// two more floods leave the peak memory (VmHWM) less than one cap above where the
// first left it; without the log's cap they would add two.
TEST_F(AtCli, AFloodIsCutOffInTheAnswersAndInTheLog) {
    constexpr size_t kCap = 16u << 20;
    const std::vector<hxtest::ModemSim::Chunk> flood(17, {std::string(1u << 20, 'x'), {}});
    sim_.setReply("AT+FLOOD", hxtest::ModemSim::Reply{flood, false});
    sim_.setSilent("AT+HOLD1");
    sim_.setSilent("AT+HOLD2");
    // The address sanitizer's quarantine would keep every freed answer resident.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string noQuarantine = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0";
    hxtest::Program run = startAt({"--registry", fixture_, "--log", "--timeout", "60", "AT+FLOOD", "AT+HOLD1",
                                   "AT+FLOOD", "AT+FLOOD", "AT+HOLD2"},
                                  {noQuarantine});
    ASSERT_TRUE(run.started());
    const pid_t pid = run.pid();
    long peaks[2] = {};
    for (int hold = 0; hold < 2; ++hold) {
        // The program waits for the held command's answer: nothing else moves now.
        ASSERT_TRUE(sim_.waitForReceived("AT+HOLD" + std::to_string(hold + 1) + "\r", hxtest::ModemSim::Ms(60000)));
        const auto peak = peakKiB(pid);
        ASSERT_TRUE(peak);
        peaks[hold] = *peak;
        ASSERT_TRUE(sim_.sendUnsolicited("\r\nOK\r\n"));
    }
    Result r = run.wait();
    EXPECT_FALSE(peakKiB(pid));
#ifndef __SANITIZE_THREAD__
    // Under the thread sanitizer the peak counts its shadow of every allocation and
    // its allocator's caches, not the program's own memory.
    EXPECT_LT(peaks[1] - peaks[0], static_cast<long>(kCap >> 10)) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
#endif
    EXPECT_EQ(r.status, 1);
    const auto lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("answer too long to AT+FLOOD") != std::string::npos; }),
              3);
    std::smatch cut;
    const std::regex cutLine(R"(hxwwan at: the log was cut at (\d+) bytes \(it keeps at most 16 MiB\))");
    ASSERT_TRUE(std::regex_match(lines.back(), cut, cutLine)) << lines.back();
    const size_t logged = std::stoul(cut[1]);
    EXPECT_GT(logged, kCap / 2);
    EXPECT_LE(logged, kCap + 16384);  // the chunk that passed the cap is the last one
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
}

// The signals the watcher takes, and the faults its handler takes (sent here with
// kill, as a crash would raise them).
// Whatever the signal, a crash too: the line's settings back and our lock file gone.
TEST_F(AtCli, SignalClosesThePortAndRestoresTheLine) {
    const hxtest::NoCoreFiles noCores;
    const std::string lockFile = lockDir() + "/LCK.." + sim_.slavePath().substr(5).replace(3, 1, "_");
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGABRT, SIGTRAP, SIGSYS}) {
        const std::string command = "AT+QUIET" + std::to_string(sig);  // distinct in what the modem received
        sim_.setSilent(command);
        hxtest::Program run = startAt({"--registry", fixture_, "--timeout", "60", command});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(sim_.waitForReceived(command + "\r", hxtest::ModemSim::Ms(20000)));
        auto during = lineSettings(sim_.slavePath());
        ASSERT_TRUE(during);
        EXPECT_FALSE(during->lflag & ICANON);  // the program's raw line is in place
        EXPECT_NE(*during, before_);
        EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0) << lockFile;
        run.signal(sig);
        Result r = run.wait();
        EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(lineSettings(sim_.slavePath()), before_) << "after signal " << sig;
        EXPECT_NE(::access(lockFile.c_str(), F_OK), 0) << "lock file left after signal " << sig;
    }
}

// Runs `argv` with its standard output a FIFO that is open but never read, waits
// until it sits in its write (the FIFO full, nothing more coming) and sends
// SIGTERM: the wait status, or nullopt when it had not ended 2 s later.
std::optional<int> sigtermWhileOutputIsStuck(const std::vector<std::string> &argv) {
    const hxtest::ScriptDir dir;
    const std::string fifo = dir.path() + "/out";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return -1;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid =
        hxtest::spawnChild(argv, {.env = {"HXWWAN_LOCK_DIR=" + lockDir()}, .dropHxwwan = true}, writer, err);
    hxtest::closeFd(writer);
    hxtest::closeFd(err);
    if (pid <= 0 || reader < 0) return -1;
    int held = 0;
    for (int i = 0; i < 400; ++i) {
        ::usleep(50000);
        int now = 0;
        ::ioctl(reader, FIONREAD, &now);
        if (now > 0 && now == held) break;
        held = now;
    }
    ::kill(pid, SIGTERM);
    int status = -1;
    pid_t reaped = 0;
    for (int i = 0; i < 100 && reaped == 0; ++i) {
        ::usleep(20000);
        reaped = ::waitpid(pid, &status, WNOHANG);
    }
    if (reaped == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(reader);
    if (reaped == 0) return std::nullopt;
    return status;
}

// A large answer into output nobody reads: SIGTERM still ends the run at once,
// the line restored and the lock file gone.
TEST_F(AtCli, SignalEndsARunWhoseOutputIsStuck) {
    const std::string lockFile = lockDir() + "/LCK.." + sim_.slavePath().substr(5).replace(3, 1, "_");
    sim_.setOkReply("AT+BIG", std::vector<std::string>(2000, std::string(200, 'B')));
    const auto status = sigtermWhileOutputIsStuck({HXWWAN_PROGRAM, "at", "--registry", fixture_, "AT+BIG", "AT"});
    ASSERT_TRUE(status) << "SIGTERM did not end the run";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_EQ(lineSettings(sim_.slavePath()), before_);
    EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"AT+BIG"}));
}

// watch the same: thousands of modems at its start, nobody reading.
TEST_F(AtCli, SignalEndsAWatchWhoseOutputIsStuck) {
    std::string usb;
    for (int i = 1; i <= 3000; ++i)
        usb += std::string(i > 1 ? "," : "") + "{\"WWAN\": true, \"locationID\": " + std::to_string(i) +
               ", \"WWANHardwareProperties\": {\"Manufacturer\": \"Acme\", \"Model\": \"M" + std::to_string(i) + "\"}}";
    hxtest::ScriptDir dir;
    const std::string many = dir.writeFile("many.json", "{\"usb\": [" + usb + "]}");
    const auto status = sigtermWhileOutputIsStuck({HXWWAN_PROGRAM, "watch", "--registry", many});
    ASSERT_TRUE(status) << "SIGTERM did not end the watch";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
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

// Out of descriptors before the signal watcher is set up, a run would ignore
// Ctrl-C and SIGTERM throughout: it is refused at start instead, naming why. The
// first descriptor limit under which the program loads at all is the one where
// the watcher is the first to want a descriptor.
TEST_F(AtCli, ASignalWatcherThatCannotStartIsAnErrorAtStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "out of descriptors, the sanitizers' own checks fail (they need a pipe)";
#endif
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    std::optional<Result> first;
    for (int limit = 3; limit < 32 && !first; ++limit) {
        const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
        hxtest::Program run({"/usr/bin/prlimit", nofile, HXWWAN_PROGRAM, "at", "--registry", fixture_, "AT"},
                            {.env = {"HXWWAN_LOCK_DIR=" + lockDir()}, .dropHxwwan = true});
        ASSERT_TRUE(run.started());
        Result r = run.wait();
        if (r.err.find("error while loading shared libraries") == std::string::npos) first = r;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 1) << first->err;
    EXPECT_EQ(first->out, "");
    EXPECT_NE(first->err.find("cannot watch for signals"), std::string::npos) << first->err;
    EXPECT_EQ(lineCount(first->err), 1u) << first->err;
    EXPECT_TRUE(sim_.received().empty());
}

// Without COMMAND, off a terminal: one command per line of standard input, blank
// and "#" lines skipped, a CR before the line end taken off.
TEST_F(AtCli, CommandsFromStandardInput) {
    const std::string list = dir_.writeFile("commands.txt", "ATI\n\n# the signal\n   \nAT+CSQ\r\n  # indented\nAT");
    const int in = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture_},
                        {.env = {"HXWWAN_LOCK_DIR=" + lockDir()}, .dropHxwwan = true, .stdinFd = in});
    ::close(in);
    ASSERT_TRUE(run.started());
    Result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT+CSQ", "AT"}));
    EXPECT_NE(r.out.find("+CSQ:"), std::string::npos) << r.out;

    // Empty input: nothing to send, nothing wrong.
    Result none = at({});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
}

// --json: one document; per command its lines (echo left out), the final result
// code, success and time; the exit status as without it.
TEST_F(AtCli, JsonDocumentOfTheRun) {
    sim_.setSilent("AT+QUIET");
    Result r = at({"--json", "--timeout", "1", "ATI", "AT+NOPE", "AT+QUIET", "AT+CPIN=\"1234\""});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const auto &runs = doc.at("commands");
    ASSERT_EQ(runs.size(), 4u) << r.out;
    EXPECT_EQ(runs[0].at("command"), "ATI");
    EXPECT_EQ(runs[0].at("result"), "OK");
    EXPECT_TRUE(runs[0].at("success").get<bool>());
    EXPECT_GE(runs[0].at("lines").size(), 2u);
    for (const auto &line : runs[0].at("lines")) EXPECT_NE(line, "ATI");
    EXPECT_GE(runs[0].at("ms").get<int64_t>(), 0);
    EXPECT_EQ(runs[1].at("result"), "ERROR");
    EXPECT_FALSE(runs[1].at("success").get<bool>());
    EXPECT_TRUE(runs[2].at("result").is_null());
    EXPECT_FALSE(runs[2].at("success").get<bool>());
    EXPECT_TRUE(runs[2].at("lines").empty());
    EXPECT_EQ(r.out.find("1234"), std::string::npos) << "the PIN left in the clear: " << r.out;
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
        {{"--registry", fixture_, "--json", "--cleaned", "AT"}, 2},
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
