// The test helpers these tests stand on: each one also says no when it should.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/line_program.h"

namespace {

using hxtest::LineProgram;

// Runs small real programs through the line reader and checks both what it returns and when it
// must return nothing: at the end of output, when a time bound passes, and when a program cannot
// start.
TEST(LineProgram, LinesAsTheyComeAndNothingAfterTheEnd) {
    LineProgram p({"/bin/sh", "-c", "echo one; echo err >&2; echo two; printf tail"});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.readLine(), "one");
    EXPECT_EQ(p.readLine(LineProgram::Stream::Err), "err");
    EXPECT_EQ(p.readLineUntil([](const std::string &l) { return l == "two"; }), "two");
    EXPECT_EQ(p.readLine(), std::nullopt) << "an unterminated tail is no line";
    auto r = p.wait();
    EXPECT_EQ(r.status, 0);
    // Lines already read are not repeated here; only the unread rest comes back, even though it
    // never ended in a newline.
    EXPECT_EQ(r.out, "tail");
}

TEST(LineProgram, SaysNoWhenTheBoundPassesFirst) {
    LineProgram quiet({"/bin/sleep", "30"});
    ASSERT_TRUE(quiet.started());
    EXPECT_EQ(quiet.readLine(LineProgram::Stream::Out, std::chrono::milliseconds(50)), std::nullopt);
    // The predicate accepts any line, so a nullopt can only mean that none came in time.
    EXPECT_EQ(quiet.readLineUntil([](const std::string &) { return true; }, LineProgram::Stream::Err,
                                  std::chrono::milliseconds(50)),
              std::nullopt);
    EXPECT_EQ(quiet.waitFor(std::chrono::milliseconds(50)), std::nullopt) << "still running";
    quiet.signal(SIGTERM);
    // The bound is shorter than sleep's 30 seconds, so an end within it comes from the signal.
    auto ended = quiet.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGTERM);
    EXPECT_FALSE(LineProgram({"/no/such/program"}).started());
}

TEST(LineProgram, StdoutOnATerminalOnlyWhenAsked) {
    const std::vector<std::string> argv{"/bin/sh", "-c", "if [ -t 1 ]; then echo terminal; else echo pipe; fi"};
    // The shell tests its own descriptor 1, so the answer is what the child sees.
    for (auto [output, said] : {std::pair{LineProgram::Output::Terminal, "terminal"}, {LineProgram::Output::Pipe, "pipe"}}) {
        LineProgram p(argv, {}, output);
        EXPECT_EQ(p.readLine(), said);
        EXPECT_EQ(p.wait().status, 0);
    }
}

TEST(LineProgram, StartsInTheWorkingDirectoryAskedFor) {
    LineProgram p({"/bin/pwd"}, {.cwd = "/"});
    EXPECT_EQ(p.readLine(), "/");
    EXPECT_EQ(p.wait().status, 0);
    EXPECT_FALSE(LineProgram({"/bin/pwd"}, {.cwd = "/no/such/folder"}).started());
}

}  // namespace
