// Subprocesses, pipes and background reads against real child processes.
#include "platform/subprocess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "tests/support/scripts.h"

namespace {

using hx::RunLoop;
using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // generous: only reached when something is broken

// Counts the notifications of one name from one sender, with the posting thread.
struct Listener {
    std::string name;
    const void *sender;
    std::vector<hx::Notification> seen;
    // Filled in step with seen, so threads[i] is the thread that posted seen[i]. Neither vector is
    // locked: read them on the posting thread or after joining it.
    std::vector<std::thread::id> threads;
    Listener(std::string n, const void *s) : name(std::move(n)), sender(s) {
        // The centre holds a callback that captures this, so a Listener must stay at one address
        // while registered. The destructor removes it before the vectors go away.
        hx::NotificationCenter::defaultCenter().addObserver(this, name, sender, [this](const hx::Notification &note) {
            seen.push_back(note);
            threads.push_back(std::this_thread::get_id());
        });
    }
    ~Listener() { hx::NotificationCenter::defaultCenter().removeObserver(this); }
};

std::shared_ptr<hx::Subprocess> process(const std::string &path, std::shared_ptr<hx::Pipe> out = nullptr) {
    auto p = hx::Subprocess::make();
    p->setLaunchPath(path);
    // Output and errors share one pipe, so a test that reads it sees both streams.
    p->setStandardOutput(out);
    p->setStandardError(out);
    return p;
}

void runLoopWhile(const std::function<bool()> &condition) {
    // Computed once, so all the passes together share the 30 seconds. Each pass returns after one
    // handled source, and the condition is then checked again.
    const auto bound = RunLoop::Clock::now() + kBound;
    while (condition() && RunLoop::Clock::now() < bound)
        RunLoop::current().runUntil(bound, hx::kDefaultRunLoopMode, true);
}

TEST(Subprocess, ExitStatusAndSignals) {
    hxtest::ScriptDir dir;
    struct Case {
        const char *body;
        // An exit code is reported as it is, and death by a signal as 128 plus its number: the
        // last script kills its own shell with signal 9, which gives 137.
        int status;
    } cases[] = {{"exit 0\n", 0}, {"exit 3\n", 3}, {"exit 255\n", 255}, {"kill -9 $$\n", 128 + SIGKILL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        auto p = process(dir.writeScript("tool", c.body));
        EXPECT_EQ(p->terminationStatus(), std::nullopt);
        ASSERT_TRUE(p->launch());
        EXPECT_FALSE(p->launch());  // once only
        p->waitUntilExit();
        EXPECT_FALSE(p->isRunning());
        EXPECT_EQ(p->terminationStatus(), c.status);
        p->terminate();  // reaped: nothing to signal
    }
}

TEST(Subprocess, TerminationIsToldOnceThroughTheLaunchingThreadsLoop) {
    hxtest::ScriptDir dir;
    const auto tool = dir.writeScript("tool", "exit 4\n");
    std::shared_ptr<hx::Subprocess> p = process(tool);
    Listener ended(hx::kSubprocessDidTerminateNotification, p.get());
    std::thread::id launcher;
    // The child is launched on a second thread that runs its own loop, so the check on the posting
    // thread can tell the launcher from the thread that made the object.
    std::thread worker([&] {
        launcher = std::this_thread::get_id();
        ASSERT_TRUE(p->launch());
        runLoopWhile([&] { return ended.seen.empty(); });
        // The exit source is gone with the notice: the loop has nothing left.
        EXPECT_EQ(RunLoop::current().runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
    });
    worker.join();
    ASSERT_EQ(ended.seen.size(), 1u);
    EXPECT_EQ(ended.threads[0], launcher);
    EXPECT_EQ(p->terminationStatus(), 4);

    // Reaped by waitUntilExit instead: told there, and the loop says nothing more.
    auto q = process(tool);
    Listener waited(hx::kSubprocessDidTerminateNotification, q.get());
    ASSERT_TRUE(q->launch());
    // This wait reaps the child and posts the notification before it returns. The following run
    // ends as Finished, so the exit source must be gone from the loop as well.
    q->waitUntilExit();
    EXPECT_EQ(waited.seen.size(), 1u);
    EXPECT_EQ(RunLoop::current().runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
    EXPECT_EQ(waited.seen.size(), 1u);
}

TEST(Subprocess, LaunchFailureLeavesNoChildAndClosesThePipe) {
    hxtest::ScriptDir dir;
    // Three ways to fail: a file without the execute bit, a path where nothing was created, and an
    // empty path.
    for (const auto &path : {dir.writeScript("notexec", "exit 0\n", 0644), dir.pathOf("missing"), std::string()}) {
        SCOPED_TRACE(path);
        auto pipe = hx::Pipe::make();
        ASSERT_TRUE(pipe);
        auto p = process(path, pipe);
        Listener ended(hx::kSubprocessDidTerminateNotification, p.get());
        EXPECT_FALSE(p->launch());
        EXPECT_FALSE(p->isLaunched());
        EXPECT_EQ(p->terminationStatus(), std::nullopt);
        p->waitUntilExit();  // returns at once
        // A pipe reaches end of file only when every copy of its write end is closed, so the
        // failed launch must have closed the one in this process.
        EXPECT_TRUE(pipe->fileHandleForReading()->readDataToEndOfFile().empty());  // end of file, no hang
        EXPECT_EQ(RunLoop::current().runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
        EXPECT_TRUE(ended.seen.empty());
    }
}

TEST(Subprocess, TerminateAndDestructionEndTheChild) {
    hxtest::ScriptDir dir;
    // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and no
    // grandchild is left behind.
    const auto tool = dir.writeScript("sleeper", "exec sleep 60\n");
    auto p = process(tool);
    ASSERT_TRUE(p->launch());
    EXPECT_TRUE(p->isRunning());
    p->terminate();
    p->waitUntilExit();
    // SIGTERM is 15 on Linux, so the status is 143.
    EXPECT_EQ(p->terminationStatus(), 128 + SIGTERM);

    auto q = process(tool);
    ASSERT_TRUE(q->launch());
    // Saved first, because the object that knows it is destroyed on the next line.
    const pid_t pid = q->processIdentifier();
    q.reset();
    // Signal 0 only asks whether the process exists. A zombie still does, so ESRCH shows that the
    // destructor both ended the child and reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);  // neither running nor a zombie
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(RunLoop::current().runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
}

// A limited wait kills a child that outlives it and reaps it, and says so; one that
// ends in time is reaped as by an unlimited wait. Either way the end is told once.
TEST(Subprocess, ALimitedWaitKillsAChildThatOutlivesIt) {
    hxtest::ScriptDir dir;
    const struct {
        const char *body;
        bool inTime;
        int status;
    } rows[] = {{"exec sleep 600\n", false, 128 + SIGKILL}, {"exit 4\n", true, 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        auto p = process(dir.writeScript("tool", row.body));
        Listener ended(hx::kSubprocessDidTerminateNotification, p.get());
        ASSERT_TRUE(p->launch());
        EXPECT_EQ(p->waitUntilExitWithin(row.inTime ? kBound : 200ms), row.inTime);
        EXPECT_FALSE(p->isRunning());
        EXPECT_EQ(p->terminationStatus(), row.status);
        EXPECT_EQ(ended.seen.size(), 1u);
    }
}

TEST(Subprocess, ChildStartsWithNoBlockedSignalsAndDefaultSigpipe) {
    hxtest::ScriptDir dir;
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked signal and an ignored one both pass through fork and exec. The child would inherit
    // these two settings unless launch() resets them.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    auto pipe = hx::Pipe::make();
    auto p = process(dir.writeScript("masks", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status\n"), pipe);
    const bool launched = p->launch();
    // Both settings are put back before the assertion, so a failed launch cannot leave them
    // changed for later tests.
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(launched);
    // Waiting before reading works here because the few lines of output fit in the pipe; the next
    // test covers output that does not.
    p->waitUntilExit();
    auto bytes = pipe->fileHandleForReading()->readDataToEndOfFile();
    const std::string text(bytes.begin(), bytes.end());
    auto field = [&](const std::string &name) {
        auto at = text.find(name + ":");
        EXPECT_NE(at, std::string::npos) << text;
        // The fields are hexadecimal masks in which signal n is bit n - 1. SIGPIPE is 13, so the
        // test below looks at bit 12, 0x1000. A missing field yields 0 after the failure is
        // recorded.
        return at == std::string::npos ? 0ull : std::stoull(text.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(field("SigBlk"), 0u);
    EXPECT_EQ(field("SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Subprocess, WaitDrainsTheWatchedDescriptor) {
    hxtest::ScriptDir dir;
    auto pipe = hx::Pipe::make();
    // More than a Linux pipe holds by default (64 KiB), so the child blocks in its write and
    // cannot exit unless someone reads while waiting.
    auto p = process(dir.writeScript("big", "head -c 300000 /dev/zero\n"), pipe);
    ASSERT_TRUE(p->launch());
    size_t total = 0;
    auto reader = pipe->fileHandleForReading();
    // The callback reads what has arrived and returns false at end of file, which ends the
    // watching of the descriptor.
    p->waitUntilExit(reader->descriptor(), [&] {
        bool atEnd = false;
        total += reader->availableData(&atEnd).size();
        return !atEnd;
    });
    // Takes what may still be in the pipe if the wait ended with the child's exit before the
    // callback had seen the end.
    total += reader->availableData().size();
    EXPECT_EQ(p->terminationStatus(), 0);
    EXPECT_EQ(total, 300000u);
}

TEST(FileHandle, BackgroundReadsCompleteThroughTheLoop) {
    hxtest::ScriptDir dir;
    auto pipe = hx::Pipe::make();
    auto reader = pipe->fileHandleForReading();
    Listener reads(hx::kFileHandleReadCompletionNotification, reader.get());
    auto p = process(dir.writeScript("tool", "printf hello\n"), pipe);
    reader->readInBackgroundAndNotify();
    // The second request must not lead to a second notice; the check for exactly one more entry in
    // the loop below would catch it.
    reader->readInBackgroundAndNotify();  // one pending read at a time
    ASSERT_TRUE(p->launch());
    std::string text;
    bool atEnd = false;
    // Takes the newest notice. The text may come in several pieces, and an empty one marks end of
    // file.
    auto collect = [&] {
        auto data = reads.seen.back().userInfo->getAs<hx::Data>(hx::kFileHandleNotificationDataItem);
        EXPECT_TRUE(data);
        if (!data || data->length() == 0) atEnd = true;
        else text.append(data->bytes().begin(), data->bytes().end());
    };
    while (!atEnd) {
        const size_t before = reads.seen.size();
        runLoopWhile([&] { return reads.seen.size() == before; });
        // Also guards collect(): if the wait ran out of time on the first read, seen would be
        // empty and back() invalid.
        ASSERT_EQ(reads.seen.size(), before + 1);
        collect();
        // A completed read does not renew itself, so each further piece has to be asked for.
        if (!atEnd) reader->readInBackgroundAndNotify();
    }
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(reader->hasPendingRead());
    p->waitUntilExit();
}

TEST(FileHandle, CancelledAndClosedReads) {
    auto pipe = hx::Pipe::make();
    auto reader = pipe->fileHandleForReading();
    Listener reads(hx::kFileHandleReadCompletionNotification, reader.get());
    reader->readInBackgroundAndNotify();
    // The cancel must also take the read's source off the loop, or the run below would deliver a
    // notice for the closed pipe.
    reader->cancelBackgroundRead();
    pipe->fileHandleForWriting()->closeFile();  // would complete the read with end of file
    EXPECT_EQ(RunLoop::current().runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
    EXPECT_TRUE(reads.seen.empty());

    reader->closeFile();
    // Even with no descriptor left to wait on, the answer comes as a notice with empty data, so a
    // reader loop ends in its usual way.
    reader->readInBackgroundAndNotify();  // a closed handle is at end of file
    runLoopWhile([&] { return reads.seen.empty(); });
    ASSERT_EQ(reads.seen.size(), 1u);
    EXPECT_EQ(reads.seen[0].userInfo->getAs<hx::Data>(hx::kFileHandleNotificationDataItem)->length(), 0u);
}

}  // namespace
