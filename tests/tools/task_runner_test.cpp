// Command runners against real child processes (fake tools written as scripts).
#include "tools/task_runner_wwan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_exists.h"
#include "platform/run_loop.h"
#include "tests/support/scripts.h"

namespace {

// Records every notice in order, as text.
class RecordingClient : public TaskClientWWAN {
public:
    std::vector<std::string> events;
    // Runs inside taskOutput, so a test can act at the very moment a piece arrives. Left empty,
    // pieces are just recorded.
    std::function<void(const std::optional<std::string> &)> onOutput;
    bool ended = false;

    void taskStarted() override { events.push_back("started"); }
    void taskOutput(const std::optional<std::string> &piece) override {
        // A piece without a value gets its own text, so bytes that were not UTF-8 stay distinct
        // from an empty piece, which would read "output:".
        events.push_back(piece ? "output:" + *piece : "output:<none>");
        // Called after the piece is recorded, so a hook that stops the runner or lets the script
        // go on cannot change the order of events.
        if (onOutput) onOutput(piece);
    }
    void taskEnded() override {
        events.push_back("ended");
        ended = true;
    }
};

hx::ArrayPtr args(std::initializer_list<std::string> items) {
    auto a = hx::Array::make();
    for (auto &s : items) a->append(hx::String::make(s));
    return a;
}

// startTask blocks here until the tool is done, so callers can read output() as soon as this
// returns.
std::shared_ptr<SynchronousTaskRunnerWWAN> runSync(const std::string &program, hx::ArrayPtr arguments = nullptr,
                                                   std::shared_ptr<TaskClientWWAN> client = nullptr) {
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), program, std::move(arguments));
    EXPECT_TRUE(runner);
    runner->startTask();
    return runner;
}

TEST(DecodeUTF8Text, AcceptsOnlyWellFormedText) {
    // The cases sit on both sides of each limit. F4 8F BF BF decodes to 0x10FFFF, the last code
    // point, and F4 90 80 80 to 0x110000, one past it; ED A0 80 would be 0xD800, the first
    // surrogate.
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII\r\n", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6", true},
        {"\xEF\xBF\xBF", true},           // U+FFFF
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {std::string("a\0b", 3), true},   // NUL is a character
        {"\xFF\xFE", false},
        {"\x80", false},                  // stray continuation
        {"\xC3", false},                  // cut inside a character
        {"ab\xE2\x82", false},
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xC3\x28", false},              // bad continuation
    };
    for (const auto &c : cases) {
        // Pointer and size are passed, not a C string, so the case with a NUL inside is decoded as
        // three bytes and not cut after "a".
        auto text = decodeUTF8Text(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.has_value(), c.valid) << testing::PrintToString(c.bytes);
        if (text) {
            EXPECT_EQ(*text, c.bytes);
        }
    }
}

TEST(TaskRunner, PreparesOnePipeForBothStreamsAndLaunchesNothing) {
    hxtest::ScriptDir dir;
    // The script creates this file if it ever runs, so its absence at the end proves that neither
    // initWithClient nor the base startTask launched anything.
    const auto marker = dir.pathOf("ran");
    const auto tool = dir.writeScript("tool", "touch '" + marker + "'\n");
    auto arguments = args({"-l"});
    auto runner = TaskRunnerWWAN::initWithClient(nullptr, tool, arguments);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->arguments(), arguments);  // shared, not copied
    ASSERT_TRUE(runner->task());
    EXPECT_EQ(runner->task()->launchPath(), tool);
    EXPECT_EQ(runner->task()->arguments(), arguments);
    ASSERT_TRUE(runner->task()->standardOutput());
    EXPECT_EQ(runner->task()->standardOutput(), runner->task()->standardError());
    EXPECT_EQ(runner->file(), runner->task()->standardOutput()->fileHandleForReading());
    runner->startTask();  // the base does nothing
    runner->stopTask();
    EXPECT_FALSE(runner->task()->isLaunched());
    EXPECT_FALSE(hx::fileExists(marker));
}

TEST(SynchronousTaskRunner, OutputByExitStatusAndEncoding) {
    // A non-zero exit or death by signal drops what was written and leaves "", while a clean exit
    // with bytes that are not UTF-8 leaves no value. The doubled backslashes hand octal escapes to
    // the shell's printf: \303\251 becomes C3 A9.
    struct Case {
        const char *name;
        std::string body;
        std::optional<std::string> output;
    } cases[] = {
        {"exit1", "printf 'driver (1.0)'\nexit 1\n", ""},
        {"signal", "printf 'partial'\nkill -9 $$\n", ""},
        {"silent", "exit 0\n", ""},
        {"stderr", "printf 'only errors' >&2\n", "only errors"},
        {"interleaved", "printf a\nprintf b >&2\nprintf c\n", "abc"},
        {"utf8", "printf 'caf\\303\\251\\n'\n", "caf\xC3\xA9\n"},
        {"invalid", "printf '\\377\\376ok'\n", std::nullopt},
    };
    hxtest::ScriptDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<RecordingClient>();
        auto runner = runSync(dir.writeScript(c.name, c.body), nullptr, client);
        EXPECT_EQ(runner->output(), c.output);
        EXPECT_EQ(client->events, std::vector<std::string>{"started"});  // nothing else, ever
    }
}

TEST(SynchronousTaskRunner, PassesArgumentsInOrderUnchanged) {
    hxtest::ScriptDir dir;
    // The shell's printf repeats its format for each argument, so every argument gets its own
    // brackets: an empty one shows as [], and "a b" wrongly split would show as [a][b].
    auto tool = dir.writeScript("echoargs", "printf '[%s]' \"$0\" \"$@\"\n");
    auto runner = runSync(tool, args({"-l", "a b", "", "$HOME", "*"}));
    EXPECT_EQ(runner->output(), "[" + tool + "][-l][a b][][$HOME][*]");
}

TEST(SynchronousTaskRunner, WithoutClientStillRuns) {
    hxtest::ScriptDir dir;
    auto runner = runSync(dir.writeScript("tool", "printf 'hello'\n"));
    EXPECT_EQ(runner->client(), nullptr);
    EXPECT_EQ(runner->output(), "hello");
}

TEST(SynchronousTaskRunner, OutputLargerThanThePipeDoesNotBlock) {
    hxtest::ScriptDir dir;
    // 1048576 bytes is 1 MiB, more than a pipe holds by default. A runner that waited for the exit
    // before reading would leave the tool stuck in its write, and neither side would finish.
    const std::string makeMiB = "head -c 1048576 /dev/zero | tr '\\0' x\n";
    auto ok = runSync(dir.writeScript("big", makeMiB));
    ASSERT_TRUE(ok->output());
    EXPECT_EQ(ok->output()->size(), 1048576u);
    EXPECT_EQ(ok->output()->find_first_not_of('x'), std::string::npos);

    // The pipe has to be drained for a failing tool too, because the exit status is known only
    // after all the output is written; the text is then dropped.
    auto failed = runSync(dir.writeScript("bigfail", makeMiB + "exit 2\n"));
    EXPECT_EQ(failed->output(), "");
}

TEST(SynchronousTaskRunner, ReturnsWhenALeftoverProcessHoldsThePipe) {
    hxtest::ScriptDir dir;
    // The sleep's PID goes to a file and not to the output, which must be exactly "done". The test
    // needs the PID to clean up.
    const auto pidFile = dir.pathOf("pid");
    // The background sleep inherits the pipe and keeps it open after the tool exits.
    auto runner = runSync(dir.writeScript("forks", "sleep 60 &\necho $! > '" + pidFile + "'\nprintf done\n"));
    // End of file on the pipe would come only when the sleep ends, so the runner has to finish on
    // the tool's exit and still return what was already written.
    EXPECT_EQ(runner->output(), "done");
    std::ifstream in(pidFile);
    pid_t leftover = 0;
    in >> leftover;
    // If the PID could not be read it is 0, and kill with 0 would signal the test's own process
    // group, so the test stops here.
    ASSERT_GT(leftover, 0);
    ::kill(leftover, SIGKILL);
}

TEST(SynchronousTaskRunner, LaunchFailureLeavesEmptyOutput) {
    hxtest::ScriptDir dir;
    // Four ways for a launch to fail: no execute permission, no such file, a folder, and an
    // executable file whose content cannot be run.
    const std::string programs[] = {
        dir.writeScript("notexec", "printf never\n", 0644),
        dir.pathOf("missing"),
        dir.path(),                                  // a folder
        dir.writeFile("badformat", "\x7f" "ELF junk", 0755),
    };
    for (const auto &program : programs) {
        SCOPED_TRACE(program);
        auto client = std::make_shared<RecordingClient>();
        auto runner = runSync(program, nullptr, client);
        EXPECT_EQ(runner->output(), "");
        // "started" is recorded though no process came to be, so that notice alone does not show
        // that a launch worked.
        EXPECT_EQ(client->events, std::vector<std::string>{"started"});
        EXPECT_FALSE(runner->task()->isLaunched());
    }
}

TEST(SynchronousTaskRunner, RunsOnceAndKeepsTheFirstOutput) {
    hxtest::ScriptDir dir;
    // Each run appends one line, so the file counts the launches: "x\n" at the end means the
    // second startTask ran nothing.
    const auto counter = dir.pathOf("count");
    auto client = std::make_shared<RecordingClient>();
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(
        client, dir.writeScript("once", "echo x >> '" + counter + "'\nprintf first\n"), nullptr);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->output(), std::nullopt);  // no value before startTask
    runner->startTask();
    runner->startTask();
    runner->stopTask();
    EXPECT_EQ(runner->output(), "first");
    EXPECT_EQ(client->events, std::vector<std::string>{"started"});
    std::ifstream in(counter);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "x\n");
}

TEST(SynchronousTaskRunner, ChildSeesOnlyTheStandardDescriptors) {
    // A descriptor the host opened without close-on-exec must not reach the tool.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Run ls itself, not a shell: its only other descriptor is the one it reads
    // /proc/self/fd through.
    auto runner = runSync("/bin/ls", args({"-l", "/proc/self/fd"}));
    ::close(leaky);
    ASSERT_TRUE(runner->output());
    std::set<std::string> seen;
    std::istringstream lines(*runner->output());
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        // For a line ending in " 3 -> /proc/42/fd", the text before the arrow ends in " 3", which
        // gives fd "3"; skipping the four characters of the arrow gives the target "/proc/42/fd".
        auto before = line.substr(0, arrow);
        auto fd = before.substr(before.rfind(' ') + 1);
        auto target = line.substr(arrow + 4);
        if (fd == "0" || fd == "1" || fd == "2") {
            seen.insert(fd);
            continue;
        }
        // Above 2, only the directory that ls itself is reading may appear. The descriptor opened
        // by the test would show up here with /dev/null as its target.
        EXPECT_NE(target.find("/proc/"), std::string::npos) << "leaked descriptor: " << line;
        EXPECT_EQ(target.find("/dev/null"), std::string::npos) << line;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_NE(runner->output()->find("pipe:"), std::string::npos);  // stdout and stderr
}

// Runs the calling thread's loop until the client has been told the command ended;
// false when that never happened within a generous bound.
bool runUntilEnded(const RecordingClient &client) {
    const auto bound = hx::RunLoop::Clock::now() + std::chrono::seconds(30);
    while (!client.ended && hx::RunLoop::Clock::now() < bound)
        hx::RunLoop::current().runUntil(bound, hx::kDefaultRunLoopMode, true);
    // Returns the flag and not the clock's verdict, so an end that arrives right at the bound
    // still counts.
    return client.ended;
}

TEST(AsynchronousTaskRunner, StartedThenPiecesInOrderThenEnded) {
    hxtest::ScriptDir dir;
    // The second piece is written only after the test has seen the first, so the
    // two are two reads whatever the scheduling.
    auto tool = dir.writeGatedScript("pieces", "printf one", "printf 'two\\377' >&2\nprintf three");
    auto client = std::make_shared<RecordingClient>();
    // Opens the gate from within the notice, which is the proof that "one" was read on its own. A
    // piece without a value compares unequal and is passed over.
    client->onOutput = [&](const std::optional<std::string> &piece) {
        if (piece == "one") dir.openGate("pieces");
    };
    auto runner = AsynchronousTaskRunnerWWAN::initWithClient(client, tool, nullptr);
    ASSERT_TRUE(runner);
    runner->startTask();
    EXPECT_EQ(client->events, std::vector<std::string>{"started"});  // nothing before the loop runs
    ASSERT_TRUE(runUntilEnded(*client));
    // "two\377three" may arrive as one read or two; either way invalid pieces have no value.
    ASSERT_GE(client->events.size(), 4u);
    EXPECT_EQ(client->events[0], "started");
    EXPECT_EQ(client->events[1], "output:one");
    EXPECT_EQ(client->events[2], "output:<none>");
    // One read for the rest makes four events; if "three" arrives alone there are five. The end is
    // therefore looked up from the back and not by index.
    EXPECT_EQ(client->events.back(), "ended");
    EXPECT_EQ(runner->task()->terminationStatus(), 0);
    EXPECT_FALSE(runner->file()->hasPendingRead());
}

TEST(AsynchronousTaskRunner, EndedComesAfterTheLastOutput) {
    hxtest::ScriptDir dir;
    // The loop is held in the client until the command has written its last words
    // and exited, so that it sees the exit and the output at once.
    auto tool = dir.writeGatedScript("quick", "printf first", "printf 'last words'");
    {
        auto client = std::make_shared<RecordingClient>();
        std::shared_ptr<AsynchronousTaskRunnerWWAN> runner = AsynchronousTaskRunnerWWAN::initWithClient(client, tool, nullptr);
        client->onOutput = [&](const std::optional<std::string> &piece) {
            // "last words" comes through this same hook; only the first piece may open the gate
            // and wait.
            if (piece != "first") return;
            // Must come before the wait: the command exits only once past the gate, so waiting
            // first would hang.
            dir.openGate("quick");
            siginfo_t info{};
            // Waits for the exit without reaping: the runner still gets its notice.
            ::waitid(P_PID, static_cast<id_t>(runner->task()->processIdentifier()), &info, WEXITED | WNOWAIT);
        };
        runner->startTask();
        ASSERT_TRUE(runUntilEnded(*client));
        // With exit and output both pending, this order holds only if the runner empties the pipe
        // before it reports the end.
        EXPECT_EQ(client->events,
                  (std::vector<std::string>{"started", "output:first", "output:last words", "ended"}));
    }
}

TEST(AsynchronousTaskRunner, StopTaskEndsReadingAndTerminates) {
    hxtest::ScriptDir dir;
    // Answers SIGTERM with more output, which must no longer reach the client.
    auto tool = dir.writeScript("stoppable",
                                "trap 'printf late; exit 3' TERM\nprintf ready\nwhile :; do sleep 0.01; done\n");
    auto client = std::make_shared<RecordingClient>();
    std::shared_ptr<AsynchronousTaskRunnerWWAN> runner =
        AsynchronousTaskRunnerWWAN::initWithClient(client, tool, nullptr);
    // Calls stopTask from inside the runner's own notice, so stopping has to work while a piece is
    // being delivered.
    client->onOutput = [&](const std::optional<std::string> &) { runner->stopTask(); };
    runner->startTask();
    ASSERT_TRUE(runUntilEnded(*client));
    EXPECT_EQ(client->events, (std::vector<std::string>{"started", "output:ready", "ended"}));
    // The script's trap exits with 3; a process killed by the signal itself would give 128 + 15 =
    // 143.
    EXPECT_EQ(runner->task()->terminationStatus(), 3);  // it heard the SIGTERM
    // The hook refers to the local runner, which is destroyed before the client, so it is cleared
    // first.
    client->onOutput = nullptr;
}

TEST(AsynchronousTaskRunner, EndOfOutputTerminatesACommandThatKeepsRunning) {
    hxtest::ScriptDir dir;
    auto client = std::make_shared<RecordingClient>();
    auto runner = AsynchronousTaskRunnerWWAN::initWithClient(
        client, dir.writeScript("closes", "printf bye\nexec >&- 2>&-\nexec sleep 60\n"), nullptr);
    runner->startTask();
    ASSERT_TRUE(runUntilEnded(*client));
    EXPECT_EQ(client->events, (std::vector<std::string>{"started", "output:bye", "ended"}));
    // The script closes both streams and then becomes the sleep through exec, so SIGTERM reaches
    // the sleep directly and ends it long before its 60 seconds.
    EXPECT_EQ(runner->task()->terminationStatus(), 128 + SIGTERM);
}

TEST(AsynchronousTaskRunner, LaunchFailureStillEnds) {
    hxtest::ScriptDir dir;
    for (const auto &program : {dir.writeScript("notexec", "printf never\n", 0644), dir.pathOf("missing")}) {
        SCOPED_TRACE(program);
        auto client = std::make_shared<RecordingClient>();
        auto runner = AsynchronousTaskRunnerWWAN::initWithClient(client, program, nullptr);
        runner->startTask();
        ASSERT_TRUE(runUntilEnded(*client));
        EXPECT_EQ(client->events, (std::vector<std::string>{"started", "ended"}));
    }
}

TEST(AsynchronousTaskRunner, UnusualCallsAreHarmless) {
    hxtest::ScriptDir dir;
    auto client = std::make_shared<RecordingClient>();
    auto runner =
        AsynchronousTaskRunnerWWAN::initWithClient(client, dir.writeScript("tool", "printf once\n"), nullptr);
    runner->stopTask();  // never started
    EXPECT_TRUE(client->events.empty());
    runner->startTask();
    runner->startTask();  // ignored: a command runs once
    ASSERT_TRUE(runUntilEnded(*client));
    EXPECT_EQ(client->events, (std::vector<std::string>{"started", "output:once", "ended"}));

    // No client: the command still runs to its end.
    auto silent = AsynchronousTaskRunnerWWAN::initWithClient(nullptr, dir.writeScript("quiet", "printf x\n"), nullptr);
    silent->startTask();
    const auto bound = hx::RunLoop::Clock::now() + std::chrono::seconds(30);
    // Without a client there is no "ended" flag to watch, so the loop watches the task itself,
    // under the same kind of time bound.
    while (silent->task()->isRunning() && hx::RunLoop::Clock::now() < bound)
        hx::RunLoop::current().runUntil(bound, hx::kDefaultRunLoopMode, true);
    EXPECT_EQ(silent->task()->terminationStatus(), 0);
}

TEST(AsynchronousTaskRunner, ClientMayLetGoOfTheRunnerWhenTold) {
    hxtest::ScriptDir dir;
    // The usual owner: keeps the runner until taskEnded, then drops it from there.
    struct Owner : RecordingClient {
        std::shared_ptr<AsynchronousTaskRunnerWWAN> runner;
        void taskEnded() override {
            // Records the end first, then lets go of the runner, which is still in the middle of
            // delivering this notice.
            RecordingClient::taskEnded();
            runner.reset();
        }
    };
    auto owner = std::make_shared<Owner>();
    owner->runner = AsynchronousTaskRunnerWWAN::initWithClient(owner, dir.writeScript("tool", "printf x\n"), nullptr);
    // Watches the runner without keeping it alive, so expired() shows that the reset in taskEnded
    // released the last reference.
    std::weak_ptr<AsynchronousTaskRunnerWWAN> weak = owner->runner;
    owner->runner->startTask();
    ASSERT_TRUE(runUntilEnded(*owner));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(owner->events, (std::vector<std::string>{"started", "output:x", "ended"}));
    EXPECT_EQ(hx::RunLoop::current().runUntil(hx::RunLoop::Clock::now() + std::chrono::seconds(30)),
              hx::RunLoop::Result::Finished);
}

TEST(AsynchronousTaskRunner, DestroyingARunningRunnerKillsTheCommandAndSilencesIt) {
    hxtest::ScriptDir dir;
    auto client = std::make_shared<RecordingClient>();
    auto runner = AsynchronousTaskRunnerWWAN::initWithClient(
        client, dir.writeScript("long", "printf started\nexec sleep 60\n"), nullptr);
    runner->startTask();
    // Taken now because the runner, and the task with it, is out of reach after the reset.
    const pid_t pid = runner->task()->processIdentifier();
    ASSERT_GT(pid, 0);
    runner.reset();
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: not even a zombie
    // kill also returns -1 when a process exists but may not be signalled; ESRCH confirms that
    // there is none.
    EXPECT_EQ(errno, ESRCH);
    // Nothing of the runner is left on the loop, and nothing reaches the client.
    EXPECT_EQ(hx::RunLoop::current().runUntil(hx::RunLoop::Clock::now() + std::chrono::seconds(30)),
              hx::RunLoop::Result::Finished);
    EXPECT_EQ(client->events, std::vector<std::string>{"started"});
}

}  // namespace
