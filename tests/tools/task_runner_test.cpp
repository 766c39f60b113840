// Command runners against real child processes (fake tools written as scripts).
#include "tools/task_runner_wwan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/run_loop.h"
#include "tests/support/scripts.h"

namespace {

// Records every notice in order, as text.
class RecordingClient : public TaskClientWWAN {
public:
    std::vector<std::string> events;
    std::function<void(const std::optional<std::string> &)> onOutput;
    bool ended = false;

    void taskStarted() override { events.push_back("started"); }
    void taskOutput(const std::optional<std::string> &piece) override {
        events.push_back(piece ? "output:" + *piece : "output:<none>");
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

std::shared_ptr<SynchronousTaskRunnerWWAN> runSync(const std::string &program, hx::ArrayPtr arguments = nullptr,
                                                   std::shared_ptr<TaskClientWWAN> client = nullptr) {
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), program, std::move(arguments));
    EXPECT_TRUE(runner);
    runner->startTask();
    return runner;
}

TEST(DecodeUTF8Text, AcceptsOnlyWellFormedText) {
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
        auto text = decodeUTF8Text(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.has_value(), c.valid) << testing::PrintToString(c.bytes);
        if (text) {
            EXPECT_EQ(*text, c.bytes);
        }
    }
}

TEST(TaskRunner, PreparesOnePipeForBothStreamsAndLaunchesNothing) {
    hxtest::ScriptDir dir;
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
    const std::string makeMiB = "head -c 1048576 /dev/zero | tr '\\0' x\n";
    auto ok = runSync(dir.writeScript("big", makeMiB));
    ASSERT_TRUE(ok->output());
    EXPECT_EQ(ok->output()->size(), 1048576u);
    EXPECT_EQ(ok->output()->find_first_not_of('x'), std::string::npos);

    auto failed = runSync(dir.writeScript("bigfail", makeMiB + "exit 2\n"));
    EXPECT_EQ(failed->output(), "");
}

TEST(SynchronousTaskRunner, ReturnsWhenALeftoverProcessHoldsThePipe) {
    hxtest::ScriptDir dir;
    const auto pidFile = dir.pathOf("pid");
    // The background sleep inherits the pipe and keeps it open after the tool exits.
    auto runner = runSync(dir.writeScript("forks", "sleep 60 &\necho $! > '" + pidFile + "'\nprintf done\n"));
    EXPECT_EQ(runner->output(), "done");
    std::ifstream in(pidFile);
    pid_t leftover = 0;
    in >> leftover;
    ASSERT_GT(leftover, 0);
    ::kill(leftover, SIGKILL);
}

TEST(SynchronousTaskRunner, LaunchFailureLeavesEmptyOutput) {
    hxtest::ScriptDir dir;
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
        EXPECT_EQ(client->events, std::vector<std::string>{"started"});
        EXPECT_FALSE(runner->task()->isLaunched());
    }
}

TEST(SynchronousTaskRunner, RunsOnceAndKeepsTheFirstOutput) {
    hxtest::ScriptDir dir;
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
        auto before = line.substr(0, arrow);
        auto fd = before.substr(before.rfind(' ') + 1);
        auto target = line.substr(arrow + 4);
        if (fd == "0" || fd == "1" || fd == "2") {
            seen.insert(fd);
            continue;
        }
        EXPECT_NE(target.find("/proc/"), std::string::npos) << "leaked descriptor: " << line;
        EXPECT_EQ(target.find("/dev/null"), std::string::npos) << line;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_NE(runner->output()->find("pipe:"), std::string::npos);  // stdout and stderr
}

}  // namespace
