// AT commands through the whole stack: the shared data handler's reader on a real
// pseudo-terminal with the scripted modem on the other side.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "atcommand/at_command_wwan.h"
#include "atcommand/expected_response_at_command_wwan.h"
#include "platform/notification_center.h"
#include "serial/data_handler_wwan.h"
#include "serial/tty_port_wwan.h"
#include "tests/support/modem_sim.h"
#include "platform/mutex.h"

namespace {

using Ms = hxtest::ModemSim::Ms;
using Reply = hxtest::ModemSim::Reply;
constexpr int32_t kGenerous = 30;  // seconds; a complete answer ends the wait long before

class AtStack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        port_ = std::make_unique<TTYPortWWAN>();  // served by the shared data handler
        port_->setPath(sim_.slavePath());
        port_->open();
        ASSERT_TRUE(port_->portOpened());
    }
    void TearDown() override {
        if (port_) port_->close();
        sim_.stop();
    }

    hxtest::ModemSim sim_;
    std::unique_ptr<TTYPortWWAN> port_;
};

struct StackCase {
    const char *name;
    std::string command;
    Reply reply;  // to the command line without its "\r"
    int32_t timeout;
    const char *cleaned;  // null: no complete answer
};

Reply chunks(std::vector<std::string> parts, Ms gap = Ms(20)) {
    Reply r;
    for (size_t i = 0; i < parts.size(); ++i) r.chunks.push_back({parts[i], i ? gap : Ms(0)});
    return r;
}

class StackAnswers : public AtStack, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackAnswers, AnswerGatheredAndCleaned) {
    const auto &c = GetParam();
    std::string line = c.command;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    sim_.setReply(line, c.reply);
    auto cmd = ATCommandWWAN::atCommandWithCommandString(c.command, c.timeout);
    cmd->send();
    if (c.cleaned) {
        ASSERT_TRUE(cmd->cleanedResponse());
        EXPECT_EQ(cmd->cleanedResponse()->str(), c.cleaned);
    } else {
        EXPECT_FALSE(cmd->cleanedResponse());
    }
    EXPECT_FALSE(cmd->lock()->isGreen());
}

void PrintTo(const StackCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Pty, StackAnswers,
    ::testing::Values(StackCase{"EchoAndOK", "AT\r", chunks({"\r\nOK\r\n"}), kGenerous, "OK"},
                      StackCase{"SplitInsideResultCode", "AT\r", chunks({"\r\nO", "K\r\n"}), kGenerous, "OK"},
                      StackCase{"Error", "AT+FOO\r", chunks({"\r\nERROR\r\n"}), kGenerous, "ERROR"},
                      StackCase{"TwoInformationLines", "ATI\r", chunks({"\r\nHX\r\n", "Rev 1\r\n\r\nOK\r\n"}),
                                kGenerous, "HXRev 1OK"},
                      StackCase{"DialCompletesOnOneCharacter", "ATD123;\r", chunks({"\r\nC"}), kGenerous, "C"},
                      StackCase{"LowerCaseOkNeverCompletes", "AT\r", chunks({"\r\nok\r\n"}), 1, nullptr}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(AtStack, WritesTheTextExactlyAsGiven) {
    // No terminator is added, an empty text writes nothing, and timeout 0 returns
    // right after the write.
    sim_.setEcho(false);
    auto bare = ATCommandWWAN::atCommandWithCommandString("ATZ", 0);
    bare->send();
    auto empty = ATCommandWWAN::atCommandWithCommandString("", 0);
    empty->send();
    EXPECT_FALSE(empty->cleanedResponse());
    auto marker = ATCommandWWAN::atCommandWithCommandString("\rAT\r", kGenerous);
    sim_.setOkReply("AT");
    marker->send();
    ASSERT_TRUE(sim_.waitForReceived("\rAT\r"));
    EXPECT_EQ(sim_.received(), "ATZ\rAT\r");
}

TEST_F(AtStack, ResendEmptiesResponseButKeepsTheCleanedAnswer) {
    sim_.setOkReply("AT");
    auto cmd = ExpectedResponseATCommandWWAN::attentionATCommand();
    cmd->setTimeout(kGenerous);
    cmd->send();
    ASSERT_TRUE(cmd->cleanedResponse());
    EXPECT_EQ(cmd->cleanedResponse()->str(), "OK");
    EXPECT_TRUE(cmd->isValidResponse());

    sim_.setEcho(false);
    sim_.setSilent("AT");
    cmd->setExpectedResponses(ExpectedResponseATCommandWWAN::responseList({"nothing like it"}));
    cmd->setTimeout(0);
    cmd->send();
    EXPECT_EQ(cmd->response()->str().find("OK"), std::string::npos);
    ASSERT_TRUE(cmd->cleanedResponse());
    EXPECT_EQ(cmd->cleanedResponse()->str(), "OK");
    EXPECT_TRUE(cmd->isValidResponse());  // never cleared
}

struct ExpectCase {
    const char *name;
    std::string reply;
    std::vector<std::string> expected;
    bool nullList;
    bool valid;
};

class StackExpectations : public AtStack, public ::testing::WithParamInterface<ExpectCase> {};

TEST_P(StackExpectations, ValidOnlyWhenAnExpectedTextOccurs) {
    const auto &c = GetParam();
    sim_.setReply("AT+X", c.reply);
    auto list = c.nullList ? nullptr : ExpectedResponseATCommandWWAN::responseList(c.expected);
    auto cmd = ExpectedResponseATCommandWWAN::atCommandWithCommandString("AT+X\r", kGenerous, list);
    cmd->send();
    ASSERT_TRUE(cmd->cleanedResponse());
    EXPECT_EQ(cmd->isValidResponse(), c.valid);
    EXPECT_EQ(cmd->expectedResponses(), list);  // held, not copied
}

void PrintTo(const ExpectCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Pty, StackExpectations,
    ::testing::Values(ExpectCase{"OK", "\r\nOK\r\n", {"OK"}, false, true},
                      ExpectCase{"ErrorIsNotOK", "\r\nERROR\r\n", {"OK"}, false, false},
                      ExpectCase{"LowerExpectedUpperAnswer", "\r\nOK\r\n", {"ok"}, false, true},
                      ExpectCase{"UpperExpectedLowerAnswer", "\r\n+cpin: ready\r\n\r\nOK\r\n", {"READY"}, false, true},
                      ExpectCase{"InsideALongerWord", "\r\nREADY\r\n\r\nOK\r\n", {"EAD"}, false, true},
                      ExpectCase{"SecondOfTheListFound", "\r\nOK\r\n", {"NOPE", "OK"}, false, true},
                      ExpectCase{"EmptyExpectedNeverFound", "\r\nOK\r\n", {""}, false, false},
                      ExpectCase{"NoList", "\r\nOK\r\n", {}, true, false}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(AtStack, ReadyMadeCommands) {
    auto attention = ExpectedResponseATCommandWWAN::attentionATCommand();
    EXPECT_EQ(attention->command(), "AT\r");
    EXPECT_EQ(attention->timeout(), 2);
    auto ok = ExpectedResponseATCommandWWAN::atCommandExpectingOKResponse("ATI\r");
    EXPECT_EQ(ok->timeout(), 2);
    ASSERT_TRUE(ok->expectedResponses());
    ASSERT_EQ(ok->expectedResponses()->size(), 1u);
    EXPECT_EQ(hx::as<hx::String>(ok->expectedResponses()->at(0))->str(), "OK");
    EXPECT_EQ(ExpectedResponseATCommandWWAN::atCommandWithCommandString("AT\r", hx::Array::make())->timeout(), 2);

    sim_.setErrorReply("ATI");
    ok->setTimeout(kGenerous);
    ok->send();
    ASSERT_TRUE(ok->cleanedResponse());
    EXPECT_EQ(ok->cleanedResponse()->str(), "ERROR");
    EXPECT_FALSE(ok->isValidResponse());
}

// A callback that is still running on the reader thread when the deadline passes:
// it is held until the command is being removed as an observer, then completes
// the answer.
// The line's turn held by another thread, which reads and posts the line as the
// reader would until end(); a byte from the modem wakes it to see that.
class OtherThreadsTurn {
public:
    explicit OtherThreadsTurn(hxtest::ModemSim &sim) : sim_(sim), handler_(DataHandlerWWAN::sharedDataHandler()) {
        std::promise<bool> taken;
        auto result = taken.get_future();
        thread_ = std::thread([this, &taken] {
            taken.set_value(handler_->takeLine());
            handler_->readLineUntil([this] { return ended_.load(); },
                                    std::chrono::steady_clock::now() + std::chrono::seconds(60));
            handler_->releaseLine();
        });
        taken_ = result.get();
    }
    ~OtherThreadsTurn() { end(); }
    bool taken() const { return taken_; }
    void end() {
        if (!thread_.joinable()) return;
        ended_ = true;
        sim_.sendUnsolicited("\r\n");
        thread_.join();
    }

private:
    hxtest::ModemSim &sim_;
    std::shared_ptr<DataHandlerWWAN> handler_;
    std::atomic<bool> ended_{false};
    bool taken_ = false;
    std::thread thread_;
};

class HeldCallbackCommand : public ATCommandWWAN {
public:
    using ATCommandWWAN::ATCommandWWAN;
    std::function<void()> hold;
    std::atomic<bool> entered{false};
    void inputDataAvail(const hx::Notification &n) override {
        if (!entered.exchange(true) && hold) hold();
        ATCommandWWAN::inputDataAvail(n);
    }
};

TEST_F(AtStack, CallbackRunningAtTheDeadlineSettlesBeforeSendReturns) {
    sim_.setEcho(false);
    sim_.setReply("AT", "\r\nOK\r\n");
    auto &center = hx::NotificationCenter::defaultCenter();
    const size_t before = center.observerCount();
    // Another thread has the line's turn, so the callback runs there, as on the
    // reader, while send passes its deadline on this one.
    OtherThreadsTurn turn(sim_);
    ASSERT_TRUE(turn.taken());
    HeldCallbackCommand cmd("AT\r", 1);
    std::atomic<bool> sawRemoval{false};
    cmd.hold = [&] {
        // A registration disappears when send, past its deadline, starts removing it.
        const size_t during = center.observerCount();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (center.observerCount() >= during && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(Ms(1));
        sawRemoval = center.observerCount() < during;
    };
    cmd.send();
    turn.end();
    ASSERT_TRUE(cmd.entered);
    EXPECT_TRUE(sawRemoval);
    EXPECT_EQ(center.observerCount(), before);
    // The held callback finished before send returned: its result is in place and
    // stays so, and the light it turned green is red again for the next send.
    ASSERT_TRUE(cmd.cleanedResponse());
    EXPECT_EQ(cmd.cleanedResponse()->str(), "OK");
    EXPECT_EQ(cmd.response()->str(), "\r\nOK\r\n");
    EXPECT_FALSE(cmd.lock()->isGreen());

    sim_.setSilent("AT");
    cmd.setTimeout(0);
    cmd.send();
    EXPECT_FALSE(cmd.lock()->isGreen());
    ASSERT_TRUE(cmd.cleanedResponse());
    EXPECT_EQ(cmd.cleanedResponse()->str(), "OK");
}

}  // namespace

namespace {

bool readableWithin(int fd, std::chrono::seconds bound) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) == 1 && (p.revents & POLLIN);
}

// The sending thread reads its own answer, and the reader stays aside after it
// while nobody listens: what the line brings in between must neither be lost to
// a listener nor end the next command's answer.
TEST_F(AtStack, BetweenCommandsNothingIsTakenForTheNextAnswer) {
    sim_.setEcho(false);
    sim_.setReply("AT", "\r\nOK\r\n");
    sim_.setReply("ATI", "\r\nHX Modem\r\nOK\r\n");
    auto cmd = ATCommandWWAN::atCommandWithCommandString("AT\r", kGenerous);
    cmd->send();
    ASSERT_TRUE(cmd->cleanedResponse());
    // Aside, the reader leaves this on the line for the next command to clear.
    ASSERT_TRUE(sim_.sendUnsolicited("\r\n+CREG: 1\r\n\r\nOK\r\n"));
    ASSERT_TRUE(readableWithin(port_->inDescriptor(), std::chrono::seconds(10)));
    // Long after, as the reader would have read it by then: a command sent within
    // a wake-up of the last one may find what came meanwhile, as under the reader.
    std::this_thread::sleep_for(Ms(2));
    auto info = ATCommandWWAN::atCommandWithCommandString("ATI\r", kGenerous);
    info->send();
    ASSERT_TRUE(info->cleanedResponse());
    EXPECT_EQ(info->cleanedResponse()->str(), "HX ModemOK");
    EXPECT_TRUE(DataHandlerWWAN::sharedDataHandler()->readerRunning());
}

// Once someone listens (an observer, or the log), the reader is back on the line:
// unsolicited input is heard without any command.
TEST_F(AtStack, AfterACommandTheReaderServesListeners) {
    sim_.setOkReply("AT");
    auto handler = DataHandlerWWAN::sharedDataHandler();
    ATCommandWWAN::atCommandWithCommandString("AT\r", kGenerous)->send();

    hx::Mutex m;
    hx::ConditionVariable cv;
    std::string heard;
    std::thread::id on;
    int key = 0;
    handler->addObserver(&key, [&](const hx::Notification &n) {
        auto data = n.userInfo ? n.userInfo->getAs<hx::Data>(handler->inputDataAvailableNotificationName()) : nullptr;
        hx::MutexLocker lock(m);
        if (data) heard.append(reinterpret_cast<const char *>(data->bytes().data()), data->length());
        on = std::this_thread::get_id();
        cv.notifyAll();
    }, 0);
    ASSERT_TRUE(sim_.sendUnsolicited("\r\nRING\r\n"));
    {
        hx::MutexLocker lock(m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (heard != "\r\nRING\r\n" && cv.waitUntil(lock, deadline)) {
        }
        EXPECT_EQ(heard, "\r\nRING\r\n");
        EXPECT_NE(on, std::this_thread::get_id());
    }
    handler->removeObserver(&key);

    ATCommandWWAN::atCommandWithCommandString("AT\r", kGenerous)->send();
    handler->setEventLog(std::make_shared<EventLogWWAN>());
    handler->setLogDataEvents(true);
    ASSERT_TRUE(sim_.sendUnsolicited("\r\n+CREG: 5\r\n"));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handler->eventLogSnapshot().empty() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    handler->setLogDataEvents(false);
    const auto log = handler->eventLogSnapshot();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]->direction(), LogDirection::Read);
}

// Closing the port ends a command's wait on its turn at once, not at its deadline.
TEST_F(AtStack, ClosingThePortEndsTheWaitOfACommandOnItsTurn) {
    sim_.setSilent("AT+WAIT");
    auto cmd = ATCommandWWAN::atCommandWithCommandString("AT+WAIT\r", 120);
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] { cmd->send(); });
    ASSERT_TRUE(sim_.waitForReceived("AT+WAIT\r", Ms(20000)));
    port_->close();
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(cmd->cleanedResponse());
}

// An observer on the reader that sends a command cannot have the line's turn
// (the reader would wait for itself): the command just gets no answer.
TEST_F(AtStack, ACommandFromAnObserverOnTheReaderDoesNotWaitForItself) {
    auto handler = DataHandlerWWAN::sharedDataHandler();
    std::promise<bool> answered;
    std::atomic<bool> once{false};
    int key = 0;
    handler->addObserver(&key, [&](const hx::Notification &) {
        if (once.exchange(true)) return;
        auto cmd = ATCommandWWAN::atCommandWithCommandString("AT\r", 0);
        cmd->send();
        answered.set_value(cmd->cleanedResponse() != nullptr);
    }, 0);
    ASSERT_TRUE(sim_.sendUnsolicited("\r\nRING\r\n"));
    auto result = answered.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    handler->removeObserver(&key);
}

// A command sent while another thread has the line waits beside it, and is
// still answered when that turn ends before its answer comes.
TEST_F(AtStack, ACommandBesideAnotherTurnIsAnsweredAfterIt) {
    sim_.setEcho(false);
    Reply late;
    late.chunks.push_back({"\r\n+CSQ: 20,99\r\nOK\r\n", Ms(200)});
    sim_.setReply("AT+CSQ", late);
    auto &center = hx::NotificationCenter::defaultCenter();
    const size_t before = center.observerCount();
    OtherThreadsTurn turn(sim_);
    ASSERT_TRUE(turn.taken());
    auto cmd = ATCommandWWAN::atCommandWithCommandString("AT+CSQ\r", kGenerous);
    std::thread sender([&] { cmd->send(); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (center.observerCount() == before && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    turn.end();
    sender.join();
    ASSERT_TRUE(cmd->cleanedResponse());
    EXPECT_EQ(cmd->cleanedResponse()->str(), "+CSQ: 20,99OK");
}

}  // namespace
