// Run loop: timers, descriptor sources, queued calls, modes, stop and wake-ups
// across threads.
#include "platform/run_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/event_fd.h"

namespace {

using hx::RunLoop;
using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // generous: only reached when something is broken

// An eventfd that a test can make readable; closed on destruction.
struct Event {
    // Non-blocking, so that consume() on an event nobody signalled returns at once instead of
    // hanging the loop's thread.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Event() {
        if (fd >= 0) ::close(fd);
    }
    void signal() const {
        // An eventfd takes writes of exactly eight bytes and adds the value to its counter, hence
        // uint64_t and not int.
        uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    void consume() const {
        // The read sets the counter back to zero. A callback that skipped it would leave the
        // descriptor readable, and poll would report it again on each pass.
        uint64_t v;
        (void)!::read(fd, &v, sizeof v);
    }
};

TEST(RunLoop, OnePerThread) {
    RunLoop *here = &RunLoop::current();
    EXPECT_EQ(here, &RunLoop::current());
    // The pointer is compared but not dereferenced, because the second thread's loop may be gone
    // by then. The join makes the write visible here.
    RunLoop *there = nullptr;
    std::thread([&] { there = &RunLoop::current(); }).join();
    EXPECT_NE(here, there);
}

TEST(RunLoop, TimersFireInTimeOrderThenTheLoopFinishes) {
    auto &loop = RunLoop::current();
    std::vector<int> fired;
    // One base time for all four timers, so their distances stay exact however long the adding
    // takes. They are added as 3, 1, 99, 2, so the expected 1, 2, 3 cannot come from insertion
    // order.
    const auto now = RunLoop::Clock::now();
    loop.addTimer(now + 30ms, [&] { fired.push_back(3); });
    loop.addTimer(now + 10ms, [&] { fired.push_back(1); });
    auto cancelled = loop.addTimer(now + 20ms, [&] { fired.push_back(99); });
    loop.addTimer(now + 20ms, [&] { fired.push_back(2); });
    // The cancelled timer is due at the same instant as timer 2, so the cancel must pick by id and
    // not by time.
    loop.cancelTimer(cancelled);
    // Finished rather than TimedOut: once the last timer has fired nothing is left to wait for,
    // and the run ends after about 30ms instead of 30s.
    EXPECT_EQ(loop.runUntil(now + kBound), RunLoop::Result::Finished);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(RunLoop::Clock::now(), now + 30ms);  // never early
}

TEST(RunLoop, RepeatingTimerUntilCancelledFromItsCallback) {
    auto &loop = RunLoop::current();
    int count = 0;
    // Declared before the timer and captured by reference, since the id is known only when
    // addTimer returns. A copy taken by the lambda would stay 0.
    RunLoop::TimerId id = 0;
    id = loop.addTimer(RunLoop::Clock::now(), [&] {
        // The third call removes the loop's only timer while that timer is firing. The loop must
        // cope with this, must not schedule a fourth call, and then finishes.
        if (++count == 3) RunLoop::current().cancelTimer(id);
    }, 1ms);
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
    EXPECT_EQ(count, 3);
}

TEST(RunLoop, DeadlineAndOneSourceHandled) {
    auto &loop = RunLoop::current();
    Event ev;
    int calls = 0;
    auto source = hx::makeDescriptorSource(ev.fd, POLLIN, [&](short revents) {
        EXPECT_TRUE(revents & POLLIN);
        ev.consume();
        ++calls;
    });
    loop.addSource(source);
    loop.addSource(source);  // twice is once
    EXPECT_TRUE(loop.containsSource(source));
    // A registered but quiet source keeps the loop waiting, so this run ends at its deadline. With
    // no source it would report Finished, as the last run of this test does.
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + 5ms), RunLoop::Result::TimedOut);
    EXPECT_EQ(calls, 0);

    ev.signal();
    // The final argument makes the run return after one handled source. Without it the loop would
    // keep waiting on the still registered source until the bound.
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound, hx::kDefaultRunLoopMode, true),
              RunLoop::Result::HandledSource);
    EXPECT_EQ(calls, 1);
    // One removal has to undo both adds above.
    loop.removeSource(source);
    EXPECT_FALSE(loop.containsSource(source));
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
}

TEST(RunLoop, SourcesBelongToTheirMode) {
    auto &loop = RunLoop::current();
    Event ev;
    // Readable before the run starts, so the source and the timer below are both due at once and
    // only the mode decides which of them runs.
    ev.signal();
    int calls = 0;
    auto source = hx::makeDescriptorSource(ev.fd, POLLIN, [&](short) {
        ev.consume();
        ++calls;
    });
    loop.addSource(source, "private");
    bool timerFired = false;
    loop.addTimer(RunLoop::Clock::now(), [&] { timerFired = true; });  // timers are default-mode only
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound, "private", true), RunLoop::Result::HandledSource);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(timerFired);
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);  // only the timer ran
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(calls, 1);
    // The mode must be named here too. The loop belongs to the thread and is shared with the tests
    // that follow, while ev closes its descriptor at the end of this one.
    loop.removeSource(source, "private");
}

TEST(RunLoop, ClosedDescriptorIsDroppedInsteadOfSpinning) {
    auto &loop = RunLoop::current();
    // Closed before use, so poll answers POLLNVAL for this number. A descriptor opened before the
    // run could be given the same number and spoil the case.
    int fd = ::eventfd(0, EFD_CLOEXEC);
    ::close(fd);
    short seen = 0;
    auto source = hx::makeDescriptorSource(fd, POLLIN, [&](short revents) { seen = revents; });
    loop.addSource(source);
    // No removeSource is called here: the run can finish only if the loop takes the dead source
    // out by itself after telling its callback.
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);
    EXPECT_TRUE(seen & POLLNVAL);
    EXPECT_FALSE(loop.containsSource(source));
}

TEST(RunLoop, OtherThreadsAddSourcesQueueCallsAndStop) {
    Event ev;
    std::atomic<RunLoop *> loopOfThread{nullptr};
    // These and order are plain variables: the worker's thread writes them, and this thread reads
    // them after join(), which supplies the ordering.
    std::thread::id ranOn, performedOn, workerId;
    std::vector<std::string> order;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        auto &loop = RunLoop::current();
        loopOfThread = &loop;
        loop.run();  // empty at first: sleeps until woken
        order.push_back("returned");
    });
    while (!loopOfThread) std::this_thread::yield();
    RunLoop &loop = *loopOfThread;

    auto source = hx::makeDescriptorSource(ev.fd, POLLIN, [&](short) {
        ev.consume();
        ranOn = std::this_thread::get_id();
        order.push_back("source");
        // Queued from inside a source callback, on the loop's own thread. The call must still run
        // before run() returns, which the expected order checks.
        RunLoop::current().perform([&] {
            performedOn = std::this_thread::get_id();
            order.push_back("queued");
            // The source is still registered and run() also sleeps on an empty loop, so this stop
            // is what lets the worker return.
            RunLoop::current().stop();
        });
    });
    loop.addSource(source);  // from this thread, while the loop sleeps
    ev.signal();
    worker.join();  // would hang if the add or the stop did not wake the loop
    EXPECT_EQ(order, (std::vector<std::string>{"source", "queued", "returned"}));
    EXPECT_EQ(ranOn, workerId);
    EXPECT_EQ(performedOn, workerId);
}

TEST(RunLoop, StopFromAnotherThreadEndsRun) {
    // Shared with the worker, which a broken stop() would leave running past the test.
    struct State {
        std::atomic<RunLoop *> loop{nullptr};
        std::atomic<int> ticks{0};
        std::promise<int> returned;  // the ticks seen when run() returned
    };
    auto state = std::make_shared<State>();
    auto ended = state->returned.get_future();
    // The lambda copies the shared pointer, so a detached worker still has a live State after the
    // test has returned.
    std::thread worker([state] {
        auto &loop = RunLoop::current();
        loop.addTimer(RunLoop::Clock::now(), [state] { ++state->ticks; }, 1ms);
        // Published after the timer is added. The test then waits for two ticks, which proves that
        // run() is under way, so stop() meets a running loop and not one yet to start.
        state->loop = &loop;
        loop.run();  // a repeating timer: only stop() ends it
        state->returned.set_value(state->ticks.load());
    });
    while (!state->loop || state->ticks < 2) std::this_thread::yield();
    state->loop.load()->stop();
    // Waiting on the future has a time limit, which join() lacks, so a failing stop() gives a test
    // failure instead of a hang.
    if (ended.wait_for(kBound) != std::future_status::ready) {
        // Destroying a thread that is still joinable would call std::terminate and take the whole
        // test program down.
        worker.detach();
        FAIL() << "run() went on after stop() from another thread";
    }
    worker.join();
    EXPECT_GE(ended.get(), 2);
}

TEST(RunLoop, StopBeforeRunEndsTheNextRun) {
    auto &loop = RunLoop::current();
    loop.stop();
    // The loop has nothing to wait for, yet the result is Stopped: a pending stop counts before
    // the check for an empty loop. The second run shows that one stop() ends one run.
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Stopped);
    EXPECT_EQ(loop.runUntil(RunLoop::Clock::now() + kBound), RunLoop::Result::Finished);  // used up
}

TEST(RunLoop, KeptAliveLoopAcceptsCallsAfterItsThreadEnded) {
    std::shared_ptr<RunLoop> kept;
    // The shared pointer keeps the loop object alive past the end of its thread, so the calls
    // below reach a valid object that no thread is running.
    std::thread([&] { kept = RunLoop::current().shared_from_this(); }).join();
    ASSERT_TRUE(kept);
    bool ran = false;
    kept->perform([&] { ran = true; });  // queued, never run: the thread is gone
    kept->wakeUp();
    EXPECT_FALSE(ran);
}

}  // namespace

TEST(RunLoopAttachment, HoldsTheSourceOnItsLoopUntilDetachedOrGone) {
    auto &loop = RunLoop::current();
    Event ev;
    auto source = hx::makeDescriptorSource(ev.fd, POLLIN, [](short) {});
    {
        hx::RunLoopAttachment held(loop, source);
        EXPECT_TRUE(held.isAttached());
        EXPECT_TRUE(loop.containsSource(source));
        // Moving hands over the attachment without detaching: the source stays on the loop
        // throughout, and only the new holder can take it off.
        hx::RunLoopAttachment moved(std::move(held));
        EXPECT_FALSE(held.isAttached());
        held.detach();  // a moved-from holder lets go of nothing
        EXPECT_TRUE(loop.containsSource(source));
        moved.detach();
        EXPECT_FALSE(loop.containsSource(source));
        EXPECT_FALSE(moved.source());
    }
    {
        hx::RunLoopAttachment a(loop, source, "other mode");
        EXPECT_TRUE(loop.containsSource(source, "other mode"));
        EXPECT_FALSE(loop.containsSource(source));
        // Both holders refer to the same source but in different modes. Assignment must take it
        // out of "other mode" and leave the new default-mode entry alone.
        a = hx::RunLoopAttachment(loop, source);  // the old attachment goes first
        EXPECT_FALSE(loop.containsSource(source, "other mode"));
        EXPECT_TRUE(loop.containsSource(source));
    }
    // The holder's destructor detached the source when the block ended.
    EXPECT_FALSE(loop.containsSource(source));
}

TEST(RunLoopAttachment, OutlivingItsLoopIsHarmless) {
    Event ev;
    // A weak pointer can tell that the loop has ended without keeping it alive. Its expiry also
    // shows that the attachment does not own the loop.
    std::weak_ptr<RunLoop> gone;
    hx::RunLoopAttachment held;
    std::thread([&] {
        auto &loop = RunLoop::current();
        gone = loop.shared_from_this();
        held = hx::RunLoopAttachment(loop, hx::makeDescriptorSource(ev.fd, POLLIN, [](short) {}));
    }).join();
    EXPECT_TRUE(gone.expired());
    // The holder still counts as attached although its loop is gone. detach() must therefore cope
    // with a missing loop and just clear the holder.
    EXPECT_TRUE(held.isAttached());
    held.detach();
    EXPECT_FALSE(held.isAttached());
}

TEST(EventFd, WakeMakesItReadableAndDrainQuiet) {
    hx::EventFd wake;
    ASSERT_TRUE(wake.isValid());
    EXPECT_TRUE(::fcntl(wake.descriptor(), F_GETFD) & FD_CLOEXEC);
    // A zero timeout makes poll report the present state without waiting; 1 means that the one
    // descriptor is ready.
    auto readable = [&] {
        pollfd p{wake.descriptor(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    wake.wake();
    wake.wake();
    EXPECT_TRUE(readable());
    wake.drain();  // one drain takes any number of wake-ups
    EXPECT_FALSE(readable());
    // Draining with no wake-up pending must return at once. A blocking read would hang the test
    // here.
    wake.drain();
    EXPECT_FALSE(readable());
}
