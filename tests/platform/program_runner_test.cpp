// The child-program helper: statuses, signals, environment changes, output that
// would fill a pipe, standard input, and children always reaped.
#include "tests/support/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/scripts.h"

namespace {

using hxtest::Program;
using hxtest::runProgram;

// No child of this process is left unreaped (ctest runs each test in its own process).
bool noChildrenLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// A text sent to one stream must not turn up in the other, and the last row checks that the order
// within a stream holds. The status 255 is the highest an exit can report, since only its low
// eight bits reach the parent.
TEST(ProgramRunner, ExitStatusAndStreamsApart) {
    const struct {
        std::string script;
        int status;
        std::string out, err;
    } rows[] = {
        {"echo out; echo err >&2", 0, "out\n", "err\n"},
        {"printf partial; exit 3", 3, "partial", ""},
        {"echo one >&2; echo two >&2; exit 255", 255, "", "one\ntwo\n"},
    };
    for (const auto &row : rows) {
        const hxtest::Result r = runProgram({"/bin/sh", "-c", row.script});
        EXPECT_EQ(r.status, row.status) << row.script;
        EXPECT_EQ(r.signal, 0) << row.script;
        EXPECT_EQ(r.out, row.out) << row.script;
        EXPECT_EQ(r.err, row.err) << row.script;
    }
    // The captured "a\nb\n" must split into two lines, with no empty third one for the final
    // newline.
    EXPECT_EQ(runProgram({"sh", "-c", "echo a >&2; echo b >&2"}).errLines(),
              (std::vector<std::string>{"a", "b"}));  // found through PATH
    // waitpid gives 0 for a child still running and a pid for one that ended unreaped, so either
    // kind makes this fail.
    EXPECT_TRUE(noChildrenLeft());
}

TEST(ProgramRunner, AMissingProgramIsAFailedStart) {
    hxtest::ScriptDir dir;
    // Mode 0644 has no execute bit, so the file exists but cannot be run.
    const std::string notExecutable = dir.writeScript("tool", "exit 0\n", 0644);
    for (const std::string &path : {std::string("/no/such/program"), notExecutable, std::string("no-such-program-hx")}) {
        // The same failure shows in two ways: runProgram throws, while the Program constructor
        // returns and leaves started() false. wait() may still be called then and gives status -1
        // with signal 0.
        EXPECT_THROW(runProgram({path}), std::runtime_error) << path;
        Program p({path});
        EXPECT_FALSE(p.started()) << path;
        const hxtest::Result r = p.wait();
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.signal, 0);
    }
    // An empty argument list names no program, which counts as a failed start too.
    EXPECT_THROW(runProgram({}), std::runtime_error);
    // The program itself exists here, so the missing working folder alone has to stop the start.
    EXPECT_THROW(runProgram({"/bin/true"}, {.cwd = dir.pathOf("no-such-folder")}), std::runtime_error);
    EXPECT_TRUE(noChildrenLeft());
}

TEST(ProgramRunner, WorkingDirectory) {
    hxtest::ScriptDir dir;
    dir.writeScript("here", "pwd\n");
    // The relative "./here" is found only if the folder change happens before the program is
    // looked up.
    EXPECT_EQ(runProgram({"./here"}, {.cwd = dir.path()}).out, dir.path() + "\n");
    char own[4096];
    ASSERT_NE(::getcwd(own, sizeof own), nullptr);
    EXPECT_EQ(runProgram({"/bin/pwd"}).out, std::string(own) + "\n");
}

TEST(ProgramRunner, ASignalIsReportedAsASignal) {
    // Sleeping 600 seconds leaves the signal as the only thing that ends it in time.
    Program sleeper({"/bin/sleep", "600"});
    ASSERT_TRUE(sleeper.started());
    sleeper.signal(SIGTERM);
    hxtest::Result r = sleeper.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    // Status and signal exclude each other: a death by signal leaves the status at -1.
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(sleeper.started());
    sleeper.signal(SIGKILL);  // once reaped, its pid is nobody's to signal
    r = sleeper.wait();
    // A second wait has no child to report on, so the earlier SIGTERM must not be repeated.
    EXPECT_EQ(r.signal, 0);

    // $$ is the shell's own pid, so the shell itself dies, as SIGUSR1 ends a process by default.
    r = runProgram({"/bin/sh", "-c", "echo before; kill -USR1 $$"});
    EXPECT_EQ(r.signal, SIGUSR1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "before\n");  // output up to the signal is kept
}

TEST(ProgramRunner, DestroyingARunningProgramKillsAndReapsIt) {
    { Program sleeper({"/bin/sleep", "600"}); }
    EXPECT_TRUE(noChildrenLeft());
}

TEST(ProgramRunner, EnvironmentChanges) {
    // Set in the test process itself, so that the child inherits both; they are unset again at the
    // end.
    ASSERT_EQ(::setenv("HXWWAN_INHERITED", "1", 1), 0);
    ASSERT_EQ(::setenv("HXTEST_OTHER", "kept", 1), 0);
    const auto env = [](const hxtest::Options &options) {
        std::vector<std::string> lines;
        std::istringstream in(runProgram({"/usr/bin/env"}, options).out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto has = [](const std::vector<std::string> &lines, const std::string &entry) {
        return std::find(lines.begin(), lines.end(), entry) != lines.end();
    };
    const auto named = [](const std::vector<std::string> &lines, const std::string &name) {
        // The "=" keeps a longer name with the same start from matching, and counting instead of
        // finding shows a name listed twice.
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(name + "=", 0) == 0; });
    };

    auto lines = env({});
    EXPECT_TRUE(has(lines, "HXWWAN_INHERITED=1"));
    EXPECT_TRUE(has(lines, "HXTEST_OTHER=kept"));

    lines = env({.dropHxwwan = true});
    EXPECT_EQ(named(lines, "HXWWAN_INHERITED"), 0);
    EXPECT_TRUE(has(lines, "HXTEST_OTHER=kept"));

    // Entries apply in order, split at the first "=": HXTEST_TWICE ends as 2. An entry with
    // nothing after the "=" removes the name, whether inherited (HXTEST_OTHER) or set earlier in
    // the list (HXTEST_GONE).
    lines = env({.env = {"HXWWAN_SET=a=b", "HXTEST_OTHER=", "HXTEST_TWICE=1", "HXTEST_TWICE=2", "HXTEST_GONE=x",
                         "HXTEST_GONE=", "HXWWAN_INHERITED=new"},
                 .dropHxwwan = true});
    EXPECT_TRUE(has(lines, "HXWWAN_SET=a=b"));  // a change set after the drop stays
    EXPECT_EQ(named(lines, "HXTEST_OTHER"), 0);
    EXPECT_EQ(named(lines, "HXTEST_GONE"), 0);
    EXPECT_TRUE(has(lines, "HXTEST_TWICE=2"));
    EXPECT_EQ(named(lines, "HXTEST_TWICE"), 1);
    EXPECT_TRUE(has(lines, "HXWWAN_INHERITED=new"));
    EXPECT_EQ(named(lines, "HXWWAN_INHERITED"), 1);
    ::unsetenv("HXWWAN_INHERITED");
    ::unsetenv("HXTEST_OTHER");
}

TEST(ProgramRunner, OutputLargerThanAPipeAndStandardInput) {
    // Both streams far past a pipe's capacity, written before the program ends.
    const hxtest::Result big =
        runProgram({"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; exit 4"});
    // The child can reach its exit only if the parent drains the pipes while it runs; otherwise it
    // would block on a full one.
    EXPECT_EQ(big.status, 4);
    // The data is all zero bytes, so the full size also shows that nothing was cut at a NUL.
    EXPECT_EQ(big.out.size(), 3000000u);
    EXPECT_EQ(big.err.size(), 2000000u);

    EXPECT_EQ(runProgram({"/bin/cat"}).out, "");  // /dev/null: no wait for input
    hxtest::ScriptDir dir;
    // O_CLOEXEC keeps this descriptor itself from passing through exec; the child is meant to see
    // the file as its standard input only.
    const int in = ::open(dir.writeFile("input", "fed\n").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    EXPECT_EQ(runProgram({"/bin/cat"}, {.stdinFd = in}).out, "fed\n");
    ::close(in);
}

}  // namespace
