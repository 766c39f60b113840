// The data handler's reader and writes, on real pseudo-terminals.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "serial/data_handler_wwan.h"
#include "serial_test_util.h"
#include "tests/support/modem_sim.h"

namespace {

using hxtest::Collector;
using hxtest::ModemSim;
using Ms = std::chrono::milliseconds;

hx::DataPtr bytes(std::string_view s) { return hx::Data::make(s.data(), s.size()); }
std::string text(const hx::DataPtr &d) { return d ? std::string(d->bytes().begin(), d->bytes().end()) : "<null>"; }

// A simulator with the slave opened the way the terminal port leaves it: raw,
// non-blocking, close-on-exec.
struct Line {
    explicit Line(ModemSim::Options options = {}) : sim(options) {
        EXPECT_TRUE(sim.start()) << sim.error();
        fd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
    }
    ~Line() {
        handler.stopReadMechanism();  // before the descriptor goes
        if (fd >= 0) ::close(fd);
    }
    ModemSim sim;
    DataHandlerWWAN handler;
    int fd = -1;
};

// Runs `f` on another thread; false when it has not returned within the bound.
template <class F> bool returnsWithin(F f, Ms bound = Ms(5000)) {
    auto done = std::async(std::launch::async, f);
    return done.wait_for(bound) == std::future_status::ready;
}

// Threads the kernel runs for this process now: a thread that has ended is gone
// from /proc/self/task even before it is joined.
size_t threadsOfThisProcess() {
    size_t count = 0;
    for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

TEST(DataHandler, OneNotificationPerReadWithExactlyItsBytesInOrder) {
    Line line;
    Collector seen(line.handler);
    line.handler.startReadMechanismForDescriptor(line.fd);

    ASSERT_TRUE(line.sim.sendUnsolicited("AT\r\r\nOK\r\n"));
    ASSERT_TRUE(seen.waitForBytes(9));
    EXPECT_EQ(seen.chunks(), std::vector<std::string>{"AT\r\r\nOK\r\n"});

    ASSERT_TRUE(line.sim.sendUnsolicited("AT\r"));
    ASSERT_TRUE(seen.waitForBytes(12));
    ASSERT_TRUE(line.sim.sendUnsolicited("\r\nOK\r\n"));
    ASSERT_TRUE(seen.waitForBytes(18));
    EXPECT_EQ(seen.chunks(), (std::vector<std::string>{"AT\r\r\nOK\r\n", "AT\r", "\r\nOK\r\n"}));

    // Posted without a sender, one user-info entry, a buffer per read that stays
    // as it was handed over (the latest one is the handler's temporary data).
    const auto all = seen.seen();
    ASSERT_EQ(all.size(), 3u);
    const std::vector<std::string> kept = {"AT\r\r\nOK\r\n", "AT\r", "\r\nOK\r\n"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].sender, nullptr);
        EXPECT_EQ(all[i].keys, 1u);
        EXPECT_EQ(text(all[i].buffer), kept[i]);
    }
    EXPECT_NE(all[0].buffer, all[1].buffer);
    EXPECT_EQ(all[2].buffer, line.handler.temporaryData());
    EXPECT_EQ(line.handler.inputDataAvailableNotificationName(), "InputDataAvailableNotification");
}

TEST(DataHandler, WithoutObserversBytesAreReadAndDropped) {
    Line line;
    line.handler.setLogDataEvents(true);  // the log shows the read happened
    line.handler.startReadMechanismForDescriptor(line.fd);
    ASSERT_TRUE(line.sim.sendUnsolicited("early"));
    ASSERT_TRUE(hxtest::eventually([&] { return line.handler.eventLogSnapshot().size() == 1; }));

    Collector seen(line.handler);
    ASSERT_TRUE(line.sim.sendUnsolicited("late"));
    ASSERT_TRUE(seen.waitForBytes(4));
    EXPECT_EQ(seen.all(), "late");  // nothing of the earlier read is delivered late
}

TEST(DataHandler, LogHoldsOneEntryPerWriteAndPerChunkEachWithItsOwnBytes) {
    Line line;
    line.sim.setOkReply("AT");
    line.handler.setLogDataEvents(true);
    Collector seen(line.handler);
    line.handler.startReadMechanismForDescriptor(line.fd);

    EXPECT_EQ(line.handler.sendData(bytes("AT\r")), 3);
    ASSERT_TRUE(seen.waitForBytes(9));
    const auto log = line.handler.eventLogSnapshot();
    const auto chunks = seen.chunks();
    ASSERT_EQ(log.size(), 1 + chunks.size());
    EXPECT_EQ(text(log[0]->logData()), "AT\r");
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(text(log[i + 1]->logData()), chunks[i]);
        EXPECT_NE(log[i + 1]->logData(), line.handler.temporaryData());  // a copy, not the reused buffer
    }

    line.handler.setLogDataEvents(false);
    EXPECT_EQ(line.handler.sendData(bytes("AT\r")), 3);
    ASSERT_TRUE(seen.waitForBytes(18));
    EXPECT_EQ(line.handler.eventLogSnapshot().size(), log.size());
}

// The entry that passes the cap is the last one; the log then stays off, until a
// fresh log is given.
TEST(DataHandler, TheLogStopsAtItsCap) {
    DataHandlerWWAN handler;
    const size_t entry = DataHandlerWWAN::kLogEntryUpkeep + 100;
    handler.setEventLogCap(3 * entry);
    handler.setLogDataEvents(true);
    const auto hundred = bytes(std::string(100, 'x'));
    for (int i = 0; i < 10; ++i)
        if (handler.logDataEvents()) handler.addEventLogEntryData(hundred, LogDirection::Read);
    EXPECT_EQ(handler.eventLogSnapshot().size(), 4u);
    EXPECT_TRUE(handler.eventLogCut());
    EXPECT_FALSE(handler.logDataEvents());
    handler.addEventLogEntryData(hundred, LogDirection::Read);  // logged by hand: refused as well
    EXPECT_EQ(handler.eventLogSnapshot().size(), 4u);

    handler.setEventLog(std::make_shared<EventLogWWAN>());
    EXPECT_FALSE(handler.eventLogCut());
    handler.addEventLogEntryData(hundred, LogDirection::Read);
    EXPECT_EQ(handler.eventLogSnapshot().size(), 1u);
}

TEST(DataHandler, SendDataResults) {
    Line line({.echo = false});
    EXPECT_EQ(line.handler.sendData(bytes("x")), -1);  // no descriptor yet
    line.handler.setDescriptor(line.fd);
    EXPECT_EQ(line.handler.sendData(bytes("AT\r")), 3);
    EXPECT_EQ(line.handler.sendData(bytes("")), 3);  // nothing written: the previous result
    EXPECT_EQ(line.handler.sendData(nullptr), 3);
    ASSERT_TRUE(line.sim.waitForReceived("AT\r"));
    EXPECT_EQ(line.sim.received(), "AT\r");

    // More than the pty holds at once: the non-blocking descriptor takes it in parts,
    // and every byte arrives.
    std::string big(300 * 1024, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    big += "<end>";
    EXPECT_EQ(line.handler.sendData(bytes(big)), int32_t(big.size()));
    ASSERT_TRUE(line.sim.waitForReceived("<end>"));
    const std::string got = line.sim.received();
    EXPECT_EQ(got.size(), big.size() + 3);
    EXPECT_TRUE(got == "AT\r" + big);  // not printed: 300 KiB
}

TEST(DataHandler, HaltWakesAWaitingReaderAtOnce) {
    Line line;
    line.handler.startReadMechanismForDescriptor(line.fd);
    ASSERT_TRUE(hxtest::eventually([&] { return line.handler.readerRunning(); }));
    // Nothing arrives on the line; only the wake-up can end the wait.
    EXPECT_TRUE(returnsWithin([&] { line.handler.stopReadMechanism(); }));
    EXPECT_FALSE(line.handler.readerRunning());
    EXPECT_TRUE(line.handler.halt());
}

TEST(DataHandler, HangUpEndsTheReaderWhichThenUsesNoCpu) {
    Line line;
    Collector seen(line.handler);
    const size_t threadsBefore = threadsOfThisProcess();
    line.handler.startReadMechanismForDescriptor(line.fd);
    ASSERT_TRUE(hxtest::eventually([&] { return threadsOfThisProcess() == threadsBefore + 1; }));
    ASSERT_TRUE(line.sim.sendUnsolicited("last words"));
    ASSERT_TRUE(seen.waitForBytes(10));
    line.sim.hangUp();
    ASSERT_TRUE(hxtest::eventually([&] { return !line.handler.readerRunning(); }));
    EXPECT_TRUE(line.handler.lineHungUp());
    EXPECT_EQ(seen.all(), "last words");

    // Not merely a counter: the reader's thread itself has ended, so nothing of it
    // can spin on failed reads, and stopping it has nothing left to wait for.
    EXPECT_TRUE(hxtest::eventually([&] { return threadsOfThisProcess() == threadsBefore; }));
    EXPECT_TRUE(returnsWithin([&] { line.handler.stopReadMechanism(); }));
}

TEST(DataHandler, AHandlerThatCannotBeWokenStartsNoReader) {
    Line line;
    // Every descriptor number below the limit is taken, so the handler's eventfd
    // cannot be made.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto handler = std::make_unique<DataHandlerWWAN>();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(handler->canWakeReader());
    EXPECT_FALSE(handler->startReadMechanismForDescriptor(line.fd));
    EXPECT_FALSE(handler->readerRunning());
    EXPECT_TRUE(line.handler.canWakeReader());  // one made with descriptors to spare
    EXPECT_TRUE(returnsWithin([&] { handler->fireOffARead(); })) << "a pass that could never be halted";
}

TEST(DataHandler, ARestartServesOnlyTheNewDescriptorWithOneReader) {
    Line first, second;
    DataHandlerWWAN handler;
    Collector seen(handler);
    handler.startReadMechanismForDescriptor(first.fd);
    ASSERT_TRUE(first.sim.sendUnsolicited("1"));
    ASSERT_TRUE(seen.waitForBytes(1));

    handler.startReadMechanismForDescriptor(second.fd);
    EXPECT_EQ(handler.readersRunning(), 1);
    EXPECT_EQ(handler.descriptor(), second.fd);
    ASSERT_TRUE(first.sim.sendUnsolicited("old"));
    ASSERT_TRUE(second.sim.sendUnsolicited("new"));
    ASSERT_TRUE(seen.waitForBytes(4));
    EXPECT_FALSE(seen.waitForBytes(5, Ms(100)));
    EXPECT_EQ(seen.all(), "1new");
    handler.stopReadMechanism();
    EXPECT_EQ(handler.readersRunning(), 0);
}

TEST(DataHandler, ServesADescriptorNumberedAbove1024) {
    struct rlimit rl {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 1501 && rl.rlim_max >= 1501) {
        rl.rlim_cur = 1501;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    if (rl.rlim_cur < 1501) GTEST_SKIP() << "descriptor limit below 1501";
    Line line;
    const int high = ::fcntl(line.fd, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    {
        DataHandlerWWAN handler;
        Collector seen(handler);
        handler.startReadMechanismForDescriptor(high);
        ASSERT_TRUE(line.sim.sendUnsolicited("high"));
        EXPECT_TRUE(seen.waitForBytes(4));
        EXPECT_EQ(handler.sendData(bytes("AT\r")), 3);
        handler.stopReadMechanism();
    }
    ::close(high);
}

TEST(DataHandler, ConcurrentWritersAndTheReaderShareTheLog) {
    Line line;
    line.sim.setOkReply("AT");
    line.handler.setLogDataEvents(true);
    Collector seen(line.handler);
    line.handler.startReadMechanismForDescriptor(line.fd);
    constexpr int kPerThread = 40;
    auto writer = [&] {
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(line.handler.sendData(bytes("AT\r")), 3);
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    ASSERT_TRUE(line.sim.waitForCommands(2 * kPerThread));
    ASSERT_TRUE(seen.waitForBytes(2 * kPerThread * 9));
    std::string all;
    for (int i = 0; i < 2 * kPerThread; ++i) all += "AT\r";
    EXPECT_EQ(line.sim.received(), all);  // whole buffers, never interleaved
    EXPECT_EQ(line.handler.eventLogSnapshot().size(), seen.chunks().size() + 2 * kPerThread);
}

// A line served on turns only: no reader thread, the answer read by the thread
// that waits for it, a hang-up found by the next turn.
TEST(DataHandler, ALineServedOnTurnsOnlyHasNoThreadAndStillReadsAndHangsUp) {
    Line line;
    line.sim.setOkReply("AT");
    ASSERT_TRUE(line.handler.serveOnTurnsOnly(line.fd));
    EXPECT_EQ(line.handler.readersRunning(), 0);
    Collector seen(line.handler);
    ASSERT_TRUE(line.handler.takeLine());
    EXPECT_EQ(line.handler.sendData(bytes("AT\r")), 3);
    const auto bound = DataHandlerWWAN::Clock::now() + std::chrono::seconds(20);
    EXPECT_TRUE(line.handler.readLineUntil([&] { return seen.all().find("OK\r\n") != std::string::npos; }, bound));
    line.handler.releaseLine();
    EXPECT_EQ(line.handler.readersRunning(), 0);

    line.sim.hangUp();
    if (line.handler.takeLine()) {
        line.handler.readLineUntil([] { return false; }, DataHandlerWWAN::Clock::now() + std::chrono::seconds(20));
        line.handler.releaseLine();
    }
    EXPECT_TRUE(line.handler.lineHungUp());
}
