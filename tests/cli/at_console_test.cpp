// hxwwan at on a terminal: the interactive console, and text output escaped for
// the terminal, driven through a pseudo-terminal that is the program's stdin,
// stdout and stderr, against the pty modem simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

struct Settings {
    tcflag_t iflag, oflag, cflag, lflag;
    bool operator==(const Settings &) const = default;
};

std::optional<Settings> settingsOf(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    return Settings{t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
}

std::optional<Settings> settingsOf(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto s = settingsOf(fd);
    ::close(fd);
    return s;
}

// A program whose terminal is a pty that the test types into and reads back.
class OnTerminal {
public:
    // `out`: a file for standard output instead of the terminal.
    OnTerminal(std::vector<std::string> args, const std::string &home, const std::string &out = {}) {
        int slave = -1;
        winsize size{24, 80, 0, 0};
        if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        before_ = settingsOf(slave);
        slave_ = slave;
        // HXTEST_WRAPPER (valgrind and its options, blank-separated) runs the
        // program under it.
        if (const char *wrapper = std::getenv("HXTEST_WRAPPER")) {
            std::vector<std::string> words;
            std::string word;
            for (const char *c = wrapper;; ++c) {
                if (*c == ' ' || *c == '\0') {
                    if (!word.empty()) words.push_back(word);
                    word.clear();
                    if (!*c) break;
                } else {
                    word += *c;
                }
            }
            if (!words.empty()) {
                args.insert(args.begin(), words.begin(), words.end());
                if (args[0].find('/') == std::string::npos) args[0] = "/usr/bin/" + args[0];
            }
        }
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"TERM=vt100", "HOME=" + home, "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened by path in the new session, the terminal becomes its controlling
        // one: Ctrl-C then raises SIGINT as on a real terminal.
        char name[256] = {};
        if (::ttyname_r(slave, name, sizeof name) != 0) return;
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
        if (out.empty())
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    bool started() const { return pid_ > 0; }
    void signal(int sig) const { ::kill(pid_, sig); }
    // Keys as they come from a paste: the output is read meanwhile, as a terminal
    // does, so that the program's echo never holds up what is typed.
    void type(const std::string &keys) {
        size_t done = 0;
        while (done < keys.size()) {
            pollfd p[1] = {{master_, POLLIN | POLLOUT, 0}};
            if (::poll(p, 1, 20000) <= 0) return;
            if (p[0].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) return;
                seen_.append(buf, static_cast<size_t>(n));
            }
            if (p[0].revents & POLLOUT) {
                const ssize_t n = ::write(master_, keys.data() + done, std::min<size_t>(keys.size() - done, 256));
                if (n < 0 && errno != EINTR && errno != EAGAIN) return;
                if (n > 0) done += static_cast<size_t>(n);
            }
            if (p[0].revents & (POLLHUP | POLLERR)) return;
        }
    }
    // Reads until the output holds `needle` after `from`; false at the bound.
    bool waitFor(const std::string &needle, size_t from = 0, std::chrono::milliseconds bound = 20s) {
        if (std::getenv("HXTEST_WRAPPER")) bound *= 20;  // valgrind is that much slower
        const auto until = std::chrono::steady_clock::now() + bound;
        while (seen_.find(needle, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string &seen() const { return seen_; }
    // The wait status once the program ended, reading its output meanwhile; one
    // that has not ended within the bound is killed (and its status says so).
    int wait(std::chrono::milliseconds bound = 20s) {
        if (std::getenv("HXTEST_WRAPPER")) bound *= 20;
        const auto until = std::chrono::steady_clock::now() + bound;
        int status = -1;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, static_cast<size_t>(n));
            }
        }
        pid_ = -1;
        return status;
    }
    // The terminal's settings now and as they were before the program ran.
    std::optional<Settings> settings() const { return settingsOf(slave_); }
    const std::optional<Settings> &before() const { return before_; }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
    std::optional<Settings> before_;
};

class AtConsole : public ::testing::Test {
protected:
    AtConsole() : sim_(hxtest::ModemSim::Options{true, false}) {}
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        sim_.loadStandardReplies();
        fixture_ = dir_.writeFile("registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim_.slavePath() + "\"}]}");
        lineBefore_ = settingsOf(sim_.slavePath());
        ASSERT_TRUE(lineBefore_);
    }
    std::vector<std::string> at(std::vector<std::string> args) {
        args.insert(args.begin(), {HXWWAN_PROGRAM, "at", "--registry", fixture_});
        return args;
    }
    hxtest::ScriptDir dir_;
    hxtest::ModemSim sim_;
    std::string fixture_;
    std::optional<Settings> lineBefore_;
};

TEST_F(AtConsole, AnswersUnsolicitedLinesHistoryAndCtrlD) {
    OnTerminal term(at({}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    term.type("ATI\r");
    ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0")) << term.seen();
    ASSERT_TRUE(term.waitFor(" ms)")) << term.seen();  // the answer's time beside its result code
    size_t mark = term.seen().find(" ms)");
    ASSERT_TRUE(term.waitFor("AT> ", mark)) << term.seen();  // keys go to the editor again
    mark = term.seen().size();
    ASSERT_TRUE(sim_.sendUnsolicited("\r\n+CREG: 1\r\n"));
    ASSERT_TRUE(term.waitFor("+CREG: 1", mark)) << term.seen();
    // The previous command from the history (cursor up), sent again.
    mark = term.seen().size();
    term.type("\x1b[A\r");
    ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen();
    mark = term.seen().find(" ms)", mark);
    ASSERT_TRUE(term.waitFor("AT> ", mark)) << term.seen();
    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << term.seen();
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "ATI"}));
    EXPECT_EQ(settingsOf(sim_.slavePath()), lineBefore_);
    EXPECT_EQ(term.settings(), term.before());
}

// A command that carries a secret is sent but never kept: cursor up recalls the
// one before it; an echo of it arriving late, as an unsolicited line, is masked.
TEST_F(AtConsole, ASecretStaysOutOfTheHistoryAndUnsolicitedLines) {
    const std::string secret = "AT+CGAUTH=1,1,\"user\",\"9731\"";
    sim_.setOkReply(secret);
    OnTerminal term(at({}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    for (const std::string &command : {std::string("ATI"), secret}) {
        const size_t mark = term.seen().size();
        term.type(command + "\r");
        ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen();
        ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen();
    }
    size_t mark = term.seen().size();
    ASSERT_TRUE(sim_.sendUnsolicited("\r\nAT+CPIN=\"8642\"\r\n"));
    ASSERT_TRUE(term.waitFor("AT+CPIN=***", mark)) << term.seen();
    mark = term.seen().size();
    term.type("\x1b[A\r");
    ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("Revision", mark))) << term.seen();
    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << term.seen();
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", secret, "ATI"}));
    EXPECT_EQ(term.seen().find("8642"), std::string::npos) << term.seen();
}

// Faults sent with kill as a crash would raise them, and SIGTERM: the terminal and
// the line as they were found.
TEST_F(AtConsole, FaultsAndSignalsLeaveTerminalAndLineAsFound) {
    const hxtest::NoCoreFiles noCores;
    for (int sig : {SIGTERM, SIGSEGV, SIGABRT}) {
        OnTerminal term(at({}), dir_.path());
        ASSERT_TRUE(term.started());
        ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
        term.type("AT+CG");  // half a command typed: the terminal is in the editor's mode now
        ASSERT_TRUE(term.waitFor("AT+CG")) << term.seen();
        EXPECT_NE(term.settings(), term.before());
        term.signal(sig);
        const int status = term.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status << ": " << term.seen();
        EXPECT_EQ(settingsOf(sim_.slavePath()), lineBefore_) << "signal " << sig;
        EXPECT_EQ(term.settings(), term.before()) << "signal " << sig;
    }
    EXPECT_TRUE(sim_.commands().empty());
}

// Ctrl-C clears the line being typed, or ends the wait for an answer; the console
// stays, and Ctrl-D on an empty line leaves it (exit 0) as it found everything.
TEST_F(AtConsole, CtrlCClearsTheLineOrEndsTheWaitAndTheConsoleStays) {
    sim_.setSilent("AT+WAIT");
    OnTerminal term(at({"--timeout", "60"}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("Ctrl-D on an empty line leaves")) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    term.type("AT+CG");
    ASSERT_TRUE(term.waitFor("AT+CG")) << term.seen();
    size_t mark = term.seen().size();
    term.type("\x03");
    ASSERT_TRUE(term.waitFor("AT> ", mark)) << term.seen();
    mark = term.seen().size();
    term.type("ATI\r");
    ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen();

    mark = term.seen().size();
    term.type("AT+WAIT\r");
    ASSERT_TRUE(sim_.waitForReceived("AT+WAIT\r", hxtest::ModemSim::Ms(20000)));
    term.type("\x03");
    ASSERT_TRUE(term.waitFor("interrupted", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("interrupted", mark))) << term.seen();
    mark = term.seen().size();
    term.type("AT\r");
    ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen();

    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << term.seen();
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI", "AT+WAIT", "AT"}));
    EXPECT_EQ(settingsOf(sim_.slavePath()), lineBefore_);
    EXPECT_EQ(term.settings(), term.before());
}

// The port goes away (its modem resets) and a pty is back behind PORT, here a
// symlink moved to a new pty: a pty cannot tell whether it is the same device, so
// the console asks first (nothing typed goes to it before the yes), or with
// --reconnect opens it at once.
TEST_F(AtConsole, APortThatGoesAwayIsOpenedAgainOnlyAsAllowed) {
    for (const bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "--reconnect" : "asked");
        hxtest::ModemSim first(hxtest::ModemSim::Options{true, false});
        ASSERT_TRUE(first.start()) << first.error();
        first.loadStandardReplies();
        const std::string link = dir_.path() + "/modem-port";
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(first.slavePath().c_str(), link.c_str()), 0);
        const std::string fixture =
            dir_.writeFile("linked.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + link + "\"}]}");
        std::vector<std::string> args = {HXWWAN_PROGRAM, "at", "--registry", fixture};
        if (blind) args.push_back("--reconnect");
        OnTerminal term(args, dir_.path());
        ASSERT_TRUE(term.started());
        ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
        term.type("ATI\r");
        ASSERT_TRUE(term.waitFor(" ms)")) << term.seen();

        size_t mark = term.seen().size();
        first.hangUp();
        ASSERT_TRUE(term.waitFor("the modem went away", mark)) << term.seen();

        hxtest::ModemSim back(hxtest::ModemSim::Options{true, false});
        ASSERT_TRUE(back.start()) << back.error();
        back.loadStandardReplies();
        const std::string moved = link + ".new";
        ASSERT_EQ(::symlink(back.slavePath().c_str(), moved.c_str()), 0);
        ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);
        if (!blind) {
            ASSERT_TRUE(term.waitFor("type yes to open it", mark)) << term.seen();
            mark = term.seen().size();
            term.type("AT+CPIN=\"1234\"\r");
            ASSERT_TRUE(term.waitFor("not sent", mark)) << term.seen();
            mark = term.seen().size();
            term.type("yes\r");
        }
        ASSERT_TRUE(term.waitFor("modem is back", mark)) << term.seen();
        mark = term.seen().size();
        term.type("AT+CSQ\r");
        ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen();
        ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen();
        term.type("\x04");
        const int status = term.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << term.seen();
        EXPECT_EQ(back.commands(), (std::vector<std::string>{"AT+CSQ"}));
        EXPECT_EQ(term.settings(), term.before());
    }
}

// Ctrl-C ends the wait, the answer comes later: it is shown apart as that
// command's late answer, whether it comes between commands or while the next one
// waits, and never as the next command's answer.
TEST_F(AtConsole, ALateAnswerIsShownApartAndNotAsTheNextCommands) {
    sim_.setSilent("AT+SLOW1");
    sim_.setSilent("AT+SLOW2");
    sim_.setSilent("AT+NOANS");
    OnTerminal term(at({"--timeout", "3"}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    for (const bool duringNext : {true, false}) {
        SCOPED_TRACE(duringNext ? "while the next command waits" : "between commands");
        size_t mark = term.seen().size();
        const std::string slow = duringNext ? "AT+SLOW1" : "AT+SLOW2";
        term.type(slow + "\r");
        ASSERT_TRUE(sim_.waitForReceived(slow + "\r", hxtest::ModemSim::Ms(20000)));
        term.type("\x03");
        ASSERT_TRUE(term.waitFor("interrupted", mark)) << term.seen();
        ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("interrupted", mark))) << term.seen();
        mark = term.seen().size();
        if (duringNext) {
            term.type("AT+NOANS\r");
            ASSERT_TRUE(sim_.waitForReceived("AT+NOANS\r", hxtest::ModemSim::Ms(20000)));
        }
        ASSERT_TRUE(sim_.sendUnsolicited("\r\n" + slow.substr(2) + ": late answer\r\n\r\nOK\r\n"));
        ASSERT_TRUE(term.waitFor("late answer to " + slow + ":", mark)) << term.seen().substr(mark);
        ASSERT_TRUE(term.waitFor("  OK", term.seen().find("late answer to", mark))) << term.seen().substr(mark);
        if (duringNext) {
            ASSERT_TRUE(term.waitFor("no complete answer within 3 s", mark)) << term.seen().substr(mark);
        }
        EXPECT_EQ(term.seen().find("  AT+NOANS", mark), std::string::npos) << term.seen().substr(mark);
        EXPECT_EQ(term.seen().find(" ms)", mark), std::string::npos) << term.seen().substr(mark);
        mark = term.seen().size();
        term.type("ATI\r");
        ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0", mark)) << term.seen().substr(mark);
        ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen().substr(mark);
        ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen().substr(mark);
    }
    // Only its echo coming late is no late answer: the next answer is the next command's.
    sim_.setEcho(false);
    sim_.setSilent("AT+SLOW3");
    size_t mark = term.seen().size();
    term.type("AT+SLOW3\r");
    ASSERT_TRUE(sim_.waitForReceived("AT+SLOW3\r", hxtest::ModemSim::Ms(20000)));
    term.type("\x03");
    ASSERT_TRUE(term.waitFor("interrupted", mark)) << term.seen();
    ASSERT_TRUE(sim_.sendUnsolicited("AT+SLOW3\r"));
    ::usleep(200000);
    mark = term.seen().size();
    term.type("ATI\r");
    ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0", mark)) << term.seen().substr(mark);
    ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen().substr(mark);
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find(" ms)", mark))) << term.seen().substr(mark);
    // Its echo comes only once the next command is out (a loaded machine): the line
    // after the echo says whose answer follows, in either direction.
    for (const bool itsOwn : {true, false}) {
        SCOPED_TRACE(itsOwn ? "the late answer follows the late echo" : "the next command's answer follows it");
        const std::string slow = itsOwn ? "AT+SLOW4" : "AT+SLOW5";
        const std::string next = itsOwn ? "AT+NOANS" : "AT+XNEXT";
        sim_.setSilent(slow);
        sim_.setSilent(next);
        mark = term.seen().size();
        term.type(slow + "\r");
        ASSERT_TRUE(sim_.waitForReceived(slow + "\r", hxtest::ModemSim::Ms(20000)));
        term.type("\x03");
        ASSERT_TRUE(term.waitFor("interrupted", mark)) << term.seen();
        ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("interrupted", mark))) << term.seen();
        mark = term.seen().size();
        term.type(next + "\r");
        ASSERT_TRUE(sim_.waitForReceived(next + "\r", hxtest::ModemSim::Ms(20000)));
        const std::string answer = itsOwn ? "+SLOW4: late answer" : "+XNEXT: 1";
        ASSERT_TRUE(sim_.sendUnsolicited(slow + "\r\r\n" + answer + "\r\n\r\nOK\r\n"));
        if (itsOwn) {
            ASSERT_TRUE(term.waitFor("late answer to " + slow + ":", mark)) << term.seen().substr(mark);
            ASSERT_TRUE(term.waitFor("no complete answer within 3 s", mark)) << term.seen().substr(mark);
            EXPECT_EQ(term.seen().find(" ms)", mark), std::string::npos) << term.seen().substr(mark);
        } else {
            ASSERT_TRUE(term.waitFor(" ms)", mark)) << term.seen().substr(mark);
            EXPECT_NE(term.seen().find(answer, mark), std::string::npos) << term.seen().substr(mark);
            EXPECT_EQ(term.seen().find("late answer to", mark), std::string::npos) << term.seen().substr(mark);
        }
        ASSERT_TRUE(term.waitFor("AT> ", mark + 1)) << term.seen().substr(mark);
    }
    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Under --sanitize, unsolicited lines are masked as answers are: no cell id, TAC
// or IMSI on the screen.
TEST_F(AtConsole, UnsolicitedLinesGoThroughTheAnswersMasker) {
    OnTerminal term(at({"--sanitize"}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    const size_t mark = term.seen().size();
    ASSERT_TRUE(sim_.sendUnsolicited("\r\n+CEREG: 1,\"5B8E\",\"01A2D001\",7\r\n+CEREG: 2,1,1A2B,01A2D002,7\r\n"
                                     "+CIMI: 262011234567890\r\n+CREG: 1\r\n"));
    ASSERT_TRUE(term.waitFor("+CREG: 1", mark)) << term.seen();
    const std::string shown = term.seen().substr(mark);
    for (const char *id : {"5B8E", "01A2D001", "1A2B", "01A2D002", "262011234567890"})
        EXPECT_EQ(shown.find(id), std::string::npos) << id << " in " << shown;
    EXPECT_NE(shown.find("+CEREG: 1,"), std::string::npos) << shown;
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

// Standard input a terminal, standard output not (`hxwwan at | tee out`): the
// console draws on standard error, and standard output gets the lines alone.
TEST_F(AtConsole, TheConsoleWithOutputIntoAFile) {
    const std::string out = dir_.path() + "/out";
    OnTerminal term(at({"--timestamps"}), dir_.path(), out);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    const size_t mark = term.seen().size();
    term.type("ATI\r");
    ASSERT_TRUE(term.waitFor("ATI", mark)) << term.seen();
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("ATI", mark))) << term.seen();
    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << term.seen();
    std::ifstream in(out);
    const std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(shown.find(" Revision: HXSIM 1.0\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" OK  ("), std::string::npos) << shown;
    EXPECT_EQ(shown.find("AT> "), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI"}));
    EXPECT_EQ(term.settings(), term.before());
}

// A pasted line longer than a command line may be is refused whole when Enter
// comes: nothing of it is sent, it stays in the editor (Ctrl-C drops it), and
// the console goes on.
TEST_F(AtConsole, ALineTooLongIsRefusedWholeAndTheConsoleGoesOn) {
    OnTerminal term(at({}), dir_.path());
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("AT> ")) << term.seen();
    term.type("AT+CSQ");
    for (int i = 0; i < 8; ++i) term.type(std::string(1000, 'X'));
    size_t mark = term.seen().size();
    term.type("\r");
    ASSERT_TRUE(term.waitFor("not sent", mark)) << term.seen().substr(mark);
    ASSERT_TRUE(term.waitFor("AT> XXX", term.seen().find("not sent", mark))) << term.seen().substr(mark);
    mark = term.seen().size();
    term.type("\x03");
    ASSERT_TRUE(term.waitFor("AT> ", mark)) << term.seen().substr(mark);
    mark = term.seen().size();
    term.type("ATI\r");
    ASSERT_TRUE(term.waitFor("Revision: HXSIM 1.0", mark)) << term.seen().substr(mark);
    ASSERT_TRUE(term.waitFor("AT> ", term.seen().find("Revision", mark))) << term.seen().substr(mark);
    term.type("\x04");
    const int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(sim_.commands(), (std::vector<std::string>{"ATI"}));
    EXPECT_EQ(term.settings(), term.before());
}

TEST_F(AtConsole, ControlBytesFromTheModemAreEscapedOnATerminal) {
    sim_.setOkReply("AT+EVIL", {"\x1b]0;owned\x07\x1b[2Jtext \xc3\xa9 \xc2\x9b" "5m"});
    OnTerminal term(at({"AT+EVIL"}), dir_.path());
    ASSERT_TRUE(term.started());
    const int status = term.wait();
    term.waitFor("OK");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    EXPECT_NE(term.seen().find("\\x1B]0;owned\\x07\\x1B[2Jtext \xc3\xa9 \\xC2\\x9B5m"), std::string::npos) << term.seen();
    EXPECT_EQ(term.seen().find('\x1b'), std::string::npos);
}

// Values from the registry too: the report, the port list, the modem records.
TEST_F(AtConsole, RegistryTextIsEscapedOnATerminal) {
    const std::string evil = dir_.writeFile("evil.json", R"({"usb": [{"WWAN": true, "locationID": 1,
        "WWANHardwareProperties": {"Manufacturer": "\u001b]0;owned\u0007Acme", "Model": "M\u00e9"}}],
        "serial": [{"name": "tty\u001b[2J", "path": "/dev/x"}]})");
    for (const char *command : {"report", "ports", "modems"}) {
        OnTerminal term({HXWWAN_PROGRAM, command, "--registry", evil}, dir_.path());
        ASSERT_TRUE(term.started());
        const int status = term.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": " << term.seen();
        // The pty hands output over after the program may have ended: wait for it.
        EXPECT_TRUE(term.waitFor("\\x1B")) << command << ": " << term.seen();
        EXPECT_EQ(term.seen().find('\x1b'), std::string::npos) << command << ": " << term.seen();
    }
}

}  // namespace
