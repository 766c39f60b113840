// The MBIM session against a scripted device on a socketpair: what it sends (OPEN and
// CLOSE only straight to the device, the proxy configuration first through the
// proxy), what it reads, and how refusals, silence, garbage and cancelling end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "mbim_builders.h"
#include "wwanproto/mbim_decoders.h"
#include "wwanproto/mbim_message.h"
#include "wwanproto/mbim_session.h"
#include "platform/mutex.h"

using namespace hx::wwan;
using namespace hx::wwan::mbim;
using namespace std::chrono_literals;
using mbimtest::Bytes;
using mbimtest::Info;

namespace {

// A host request as the device sees it.
struct Request {
    uint32_t type = 0, transaction = 0;
    Uuid service{};
    uint32_t cid = 0;
    bool set = false;
    Bytes buffer;
    std::string name() const {
        if (type == kOpen) return "OPEN";
        if (type == kClose) return "CLOSE";
        const char *s = service == kBasicConnect ? "bc" : service == kMsBasicConnectExtensions ? "ms" : service == kProxyControl ? "proxy" : "?";
        return std::string(s) + ":" + std::to_string(cid) + (set ? ":set" : "");
    }
};

std::optional<Request> parse(const Message &m) {
    Request r;
    r.type = m.type;
    r.transaction = m.transaction;
    if (m.type != kCommand) return r;
    if (m.body.size() < 36) return std::nullopt;
    const InfoReader body(m.body);
    std::copy_n(m.body.begin() + 8, 16, r.service.begin());
    r.cid = *body.u32(24);
    r.set = *body.u32(28) == 1;
    r.buffer.assign(m.body.begin() + 36, m.body.end());
    return r;
}

// A device on one end of a socketpair: answers each request with what `script`
// gives (nothing: silence) and records every request, until the session's end
// closes.
class Peer {
public:
    using Script = std::function<Bytes(const Request &)>;
    explicit Peer(Script script) : script_(std::move(script)) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        transport_ = Transport::adopt(hx::UniqueFD(fds[0]));
        device_ = hx::UniqueFD(fds[1]);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        transport_.reset();
        if (thread_.joinable()) thread_.join();
    }
    Transport &transport() { return *transport_; }
    // The session is done: its end closes, the device thread ends.
    std::vector<Request> finish() {
        transport_.reset();
        if (thread_.joinable()) thread_.join();
        hx::MutexLocker lock(mutex_);
        return requests_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto &r : finish()) out.push_back(r.name());
        return out;
    }

private:
    void run() {
        MessageSplitter splitter;
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(device_.get(), chunk, sizeof chunk);
            if (n <= 0) return;
            splitter.feed(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
            while (auto m = splitter.next()) {
                const auto request = parse(*m);
                if (!request) continue;
                {
                    hx::MutexLocker lock(mutex_);
                    requests_.push_back(*request);
                }
                const Bytes answer = script_(*request);
                if (!answer.empty() && ::send(device_.get(), answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
            }
        }
    }

    Script script_;
    std::unique_ptr<Transport> transport_;
    hx::UniqueFD device_;
    std::thread thread_;
    hx::Mutex mutex_;
    std::vector<Request> requests_;
};

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An LTE modem's answers, by service and CID.
std::map<std::pair<bool, uint32_t>, Bytes> lteModem() {
    std::map<std::pair<bool, uint32_t>, Bytes> a;
    a[{false, kCidDeviceCaps}] = Info().u32(1).u32(1).u32(1).u32(2).u32(0x20).u32(3).u32(1).u32(8).none()
                                     .str("861234567890123").str("EM7565 02.14").str("1.0").build();
    a[{false, kCidSubscriberReadyStatus}] =
        Info().u32(1).str("262011234567890").str("89490200001234567890").u32(0).u32(0).build();
    a[{false, kCidRadioState}] = Info().u32(1).u32(1).build();
    a[{false, kCidRegisterState}] =
        Info().u32(0).u32(3).u32(1).u32(0x20).u32(1).str("26201").str("Telekom.de").none().u32(0).build();
    a[{false, kCidPacketService}] = Info().u32(0).u32(2).u32(0x20).u64(1).u64(1).build();
    a[{false, kCidSignalState}] = Info().u32(20).u32(99).u32(5).u32(0).u32(0).build();
    a[{false, kCidPacketStatistics}] = Info().u32(0).u32(0).u64(1000).u64(1).u64(2000).u64(1).u32(0).u32(0).build();
    a[{true, kCidMsSysCaps}] = Info().u32(1).u32(2).u32(1).u64(0).build();
    a[{true, kCidMsDeviceSlotMappings}] = Info().u32(1).data(Info().u32(0).build()).build();
    a[{true, kCidMsBaseStationsInfo}] =
        Info().u32(0x20).none().none().none()
            .data(Info().str("26201").u32(1).u32(6300).u32(310).u32(0x6FFE).i32(-100).i32(-10).u32(0).build())
            .none().none().none().none().none().build();
    return a;
}

struct Behaviour {
    bool indications = true;       // an indication before every answer
    bool staleAnswers = true;      // an answer of an earlier transaction before it
    uint32_t fragments = 2;        // each answer in this many fragments
    std::set<uint32_t> refuse;     // basic connect CIDs refused with NO_DEVICE_SUPPORT
    bool silentAfterOpen = false;
    bool proxy = false;            // answers the proxy configuration
};

Peer::Script modem(Behaviour b = {}) {
    auto answers = lteModem();
    return [answers, b](const Request &r) -> Bytes {
        if (r.type == kOpen) return mbimtest::statusMessage(kOpenDone, r.transaction, 0);
        if (r.type == kClose) return mbimtest::statusMessage(kCloseDone, r.transaction, 0);
        if (r.service == kProxyControl)
            return b.proxy ? mbimtest::commandDone(r.transaction, kProxyControl, r.cid, 0, {}) : Bytes{};
        if (b.silentAfterOpen) return {};
        Bytes out;
        if (b.indications) out = mbimtest::commandDone(0, kBasicConnect, kCidSignalState, 0, Bytes(20, 0), 1, kIndicateStatus);
        if (b.staleAnswers && r.transaction > 1)
            out = cat(out, mbimtest::commandDone(r.transaction - 1, r.service, r.cid, 0, Bytes(64, 0xEE)));
        const bool ms = r.service == kMsBasicConnectExtensions;
        if (!ms && b.refuse.count(r.cid)) return cat(out, mbimtest::commandDone(r.transaction, r.service, r.cid, 9, {}));
        if (ms && r.cid == kCidMsSlotInfoStatus) {
            const uint32_t slot = *InfoReader(r.buffer).u32(0);
            return cat(out, mbimtest::commandDone(r.transaction, r.service, r.cid, 0,
                                                  Info().u32(slot).u32(slot == 0 ? 5 : 3).build(), b.fragments));
        }
        const auto it = answers.find({ms, r.cid});
        if (it == answers.end()) return cat(out, mbimtest::commandDone(r.transaction, r.service, r.cid, 9, {}));
        return cat(out, mbimtest::commandDone(r.transaction, r.service, r.cid, 0, it->second, b.fragments));
    };
}

Endpoint direct() { return {Protocol::Mbim, "/dev/cdc-wdm0", false}; }
Endpoint proxied() { return {Protocol::Mbim, "/dev/cdc-wdm0", true}; }

Options quick() {
    Options o;
    o.perRequest = 200ms;
    o.perModem = 2s;
    return o;
}

}  // namespace

TEST(MbimSession, StraightToTheDeviceOpensReadsAndCloses) {
    Peer peer(modem());
    const auto result = mbim::readOver(peer.transport(), direct(), {});
    EXPECT_EQ(result.outcome, Outcome::Read) << result.message;
    EXPECT_TRUE(result.refused.empty()) << result.refused.front();
    const auto &r = result.readings;
    EXPECT_EQ(r.imei, "861234567890123");
    EXPECT_EQ(r.firmware, "EM7565 02.14");
    EXPECT_EQ(r.simState, "ready");
    EXPECT_EQ(r.iccid, "89490200001234567890");
    EXPECT_EQ(r.powerState, "on");
    EXPECT_EQ(r.registration, "home");
    EXPECT_EQ(r.operatorCode, "26201");
    EXPECT_EQ(r.packetServiceState, "attached");
    ASSERT_EQ(r.signal.size(), 1u);
    EXPECT_EQ(r.signal[0].technology, "lte");
    EXPECT_EQ(r.rxBytes, 1000u);
    EXPECT_EQ(r.txBytes, 2000u);
    ASSERT_EQ(r.cells.size(), 1u);
    ASSERT_EQ(r.simSlots.size(), 2u);
    EXPECT_EQ(std::get<bool>(r.simSlots[0][1].second), true);  // active, its ICCID beside it
    EXPECT_EQ(r.simSlots[0].back().first, "iccid");
    EXPECT_EQ(std::get<bool>(r.simSlots[1][1].second), false);

    const auto names = peer.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "OPEN");
    EXPECT_EQ(names.back(), "CLOSE");
    EXPECT_EQ(std::count(names.begin(), names.end(), "OPEN"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CLOSE"), 1);
}

TEST(MbimSession, ThroughTheProxyConfiguresFirstAndNeverOpensOrCloses) {
    Behaviour b;
    b.proxy = true;
    Peer peer(modem(b));
    const auto result = mbim::readOver(peer.transport(), proxied(), {});
    EXPECT_EQ(result.outcome, Outcome::Read) << result.message;
    EXPECT_EQ(result.readings.imei, "861234567890123");
    const auto requests = peer.finish();
    ASSERT_FALSE(requests.empty());
    const auto &config = requests.front();
    EXPECT_EQ(config.name(), "proxy:1:set");
    const InfoReader buffer(config.buffer);
    EXPECT_EQ(buffer.string(0), "/dev/cdc-wdm0");
    EXPECT_GE(buffer.u32(8).value_or(0), 1u);  // timeout, seconds
    for (const auto &r : requests) EXPECT_TRUE(r.type == kCommand) << r.name();
}

TEST(MbimSession, TheProxyRefusingTheDeviceEndsTheSession) {
    Peer peer([](const Request &r) {
        return mbimtest::commandDone(r.transaction, kProxyControl, r.cid, 2, {});
    });
    const auto result = mbim::readOver(peer.transport(), proxied(), quick());
    EXPECT_EQ(result.outcome, Outcome::OpenFailed);
    EXPECT_NE(result.message.find("mbim-proxy"), std::string::npos) << result.message;
    EXPECT_EQ(peer.names(), std::vector<std::string>{"proxy:1:set"});
}

TEST(MbimSession, ARefusedQueryCostsOnlyItsOwnValues) {
    Behaviour b;
    b.refuse = {kCidSignalState, kCidDeviceCaps};
    b.fragments = 1;
    Peer peer(modem(b));
    const auto result = mbim::readOver(peer.transport(), direct(), quick());
    EXPECT_EQ(result.outcome, Outcome::Read);
    EXPECT_FALSE(result.readings.imei);
    EXPECT_TRUE(result.readings.signal.empty());
    EXPECT_EQ(result.readings.operatorCode, "26201");
    EXPECT_EQ(result.readings.rxBytes, 1000u);
    EXPECT_EQ(result.refused, (std::vector<std::string>{"DEVICE_CAPS: 0x9 (not supported by the device)",
                                                        "SIGNAL_STATE: 0x9 (not supported by the device)"}));
}

TEST(MbimSession, FunctionErrorAndAMissingExtensionAreRefusals) {
    Peer peer([inner = modem()](const Request &r) {
        if (r.service == kMsBasicConnectExtensions) return mbimtest::statusMessage(kFunctionError, r.transaction, 6);
        return inner(r);
    });
    const auto result = mbim::readOver(peer.transport(), direct(), quick());
    EXPECT_EQ(result.outcome, Outcome::Read);
    EXPECT_EQ(result.readings.imei, "861234567890123");
    EXPECT_TRUE(result.readings.simSlots.empty());
    EXPECT_EQ(result.refused, (std::vector<std::string>{"SYS_CAPS: function error 0x6",
                                                        "BASE_STATIONS_INFO: function error 0x6"}));
    EXPECT_EQ(peer.names().back(), "CLOSE");
}

TEST(MbimSession, SilenceIsBounded) {
    // Nothing answers at all: Silent, and the CLOSE owed for the OPEN still goes out.
    {
        Peer peer([](const Request &) { return Bytes{}; });
        const auto result = mbim::readOver(peer.transport(), direct(), quick());
        EXPECT_EQ(result.outcome, Outcome::Silent);
        EXPECT_NE(result.message.find("MBIM OPEN"), std::string::npos);
        EXPECT_EQ(peer.names(), (std::vector<std::string>{"OPEN", "CLOSE"}));
    }
    // OPEN answered, then silence: the queries that fit the session's time, then CLOSE.
    {
        Behaviour b;
        b.silentAfterOpen = true;
        Peer peer(modem(b));
        Options o = quick();
        o.perRequest = 100ms;
        o.perModem = 350ms;
        const auto result = mbim::readOver(peer.transport(), direct(), o);
        EXPECT_EQ(result.outcome, Outcome::Read);
        ASSERT_FALSE(result.refused.empty());
        EXPECT_EQ(result.refused.front(), "DEVICE_CAPS: no answer");
        EXPECT_NE(result.refused.back().find("no time left"), std::string::npos);
        const auto names = peer.names();
        EXPECT_EQ(names.back(), "CLOSE");
        EXPECT_LE(names.size(), 6u);
    }
}

TEST(MbimSession, BytesThatAreNoMbimAreNotThisProtocol) {
    Peer peer([](const Request &) {
        const std::string at = "\r\nERROR\r\n";
        return Bytes(at.begin(), at.end());
    });
    const auto result = mbim::readOver(peer.transport(), direct(), quick());
    EXPECT_EQ(result.outcome, Outcome::NotThisProtocol);
}

TEST(MbimSession, CancelEndsTheWaitAndStillCloses) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    hx::UniqueFD cancelRead(pipeFds[0]), cancelWrite(pipeFds[1]);
    // The device answers OPEN, then on the first query the user presses Ctrl-C.
    Peer peer([&, inner = modem()](const Request &r) {
        if (r.type == kCommand) {
            const char byte = 1;
            EXPECT_EQ(::write(cancelWrite.get(), &byte, 1), 1);
            return Bytes{};
        }
        return inner(r);
    });
    Options o;  // the long default bounds: only the cancel can end this soon
    o.perRequest = 30s;
    o.perModem = 60s;
    o.cancelFd = cancelRead.get();
    const auto result = mbim::readOver(peer.transport(), direct(), o);
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_EQ(peer.names(), (std::vector<std::string>{"OPEN", "bc:1", "CLOSE"}));
}

TEST(MbimSession, ANodeThatCannotBeOpenedIsOneMessage) {
    const auto result = readMbim({Protocol::Mbim, "/nonexistent/cdc-wdm9", false}, quick());
    EXPECT_EQ(result.outcome, Outcome::OpenFailed);
    EXPECT_NE(result.message.find("/nonexistent/cdc-wdm9"), std::string::npos);
}
