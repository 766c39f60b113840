// The QMI session against a scripted modem on a socketpair: client ids allocated
// once per service and all given back, never a Sync, a refused message costing only
// its values, and the bounds on silence and cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/event_fd.h"
#include "qmi_test_bytes.h"
#include "wwanproto/qmi_session.h"
#include "platform/mutex.h"

using namespace hx;
using namespace hx::wwan;
using namespace hx::wwan::qmi;
using namespace qmitest;
using namespace std::chrono_literals;

namespace {

// What the scripted modem does with one message.
struct Reply {
    enum Kind { Answer, Refuse, Ignore } kind = Answer;
    Bytes tlvs;          // for Answer, after the result TLV
    uint16_t error = 0;  // for Refuse
};

// Answers whatever a service asks from a script; CTL it serves itself (client ids
// per service, counted; the proxy open; a Sync only noted). Every frame it reads
// is logged.
class ScriptedModem {
public:
    std::map<std::pair<uint8_t, uint16_t>, Reply> script;
    bool allocationsIgnored = false;  // a silent modem, as far as CTL goes
    bool byteByByte = false;          // each answer in single-byte writes
    bool noise = false;               // an indication and garbage before each answer
    int ignoreAfter = -1;             // service requests answered before going silent
    std::optional<Reply> proxyOpen;   // how a CTL Internal Proxy Open is answered
    std::optional<uint8_t> slowAllocationFor;  // answered 150 ms late
    bool releasesUnanswered = false;           // taken, never answered
    int versionInfoIgnored = 0;                // CTL Get Version Info requests lost

    explicit ScriptedModem(UniqueFD fd) : fd_(std::move(fd)) {}
    ~ScriptedModem() { join(); }

    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Frame> log() {
        hx::MutexLocker lock(mutex_);
        return log_;
    }
    // Client ids allocated and not released.
    size_t held() {
        hx::MutexLocker lock(mutex_);
        return held_.size();
    }
    size_t allocations() {
        hx::MutexLocker lock(mutex_);
        return allocations_;
    }

private:
    void send(const Bytes &frame) {
        if (noise) {
            const Bytes indication = modemFrame(kNas, 1, 0x0000, 0x0051, tlv(0x10, {0x01}), 0x04);
            write(cat({indication, text("\xff\x01\x02garbage")}));
        }
        if (!byteByByte) return write(frame);
        for (uint8_t b : frame) write(Bytes{b});
    }
    void write(const Bytes &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    void answerCtl(const Frame &f) {
        Bytes out;
        switch (f.message) {
        case kCtlAllocateCid: {
            if (allocationsIgnored) return;
            if (slowAllocationFor && findTlv(f.tlvBytes, 0x01) && (*findTlv(f.tlvBytes, 0x01))[0] == *slowAllocationFor)
                std::this_thread::sleep_for(150ms);
            auto service = findTlv(f.tlvBytes, 0x01);
            if (!service || service->size() != 1) return send(modemFrame(kCtl, 0, f.transaction, f.message, failed(0x30)));
            uint8_t cid;
            {
                hx::MutexLocker lock(mutex_);
                cid = ++nextCid_[(*service)[0]];
                held_.insert({(*service)[0], cid});
                ++allocations_;
            }
            return send(modemFrame(kCtl, 0, f.transaction, f.message, cat({ok(), tlv(0x01, {(*service)[0], cid})})));
        }
        case kCtlReleaseCid: {
            auto info = findTlv(f.tlvBytes, 0x01);
            bool known = false;
            if (info && info->size() == 2) {
                hx::MutexLocker lock(mutex_);
                known = held_.erase({(*info)[0], (*info)[1]}) == 1;
            }
            if (releasesUnanswered) return;
            return send(modemFrame(kCtl, 0, f.transaction, f.message,
                                   cat({known ? ok() : failed(0x07), info ? tlv(0x01, Bytes(info->begin(), info->end())) : Bytes{}})));
        }
        case kCtlGetVersionInfo: {
            if (versionInfoIgnored > 0) {
                --versionInfoIgnored;
                return;
            }
            return send(modemFrame(kCtl, 0, f.transaction, f.message, cat({ok(), tlv(0x01, {1, 1, 0, 1, 0})})));
        }
        case kCtlProxyOpen: {
            const Reply r = proxyOpen.value_or(Reply{});
            if (r.kind == Reply::Ignore) return;
            return send(modemFrame(kCtl, 0, f.transaction, f.message, r.kind == Reply::Refuse ? failed(r.error) : ok()));
        }
        default: return;  // Sync and the rest: logged, never answered
        }
    }

    void serve() {
        FrameSplitter splitter;
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            splitter.push(ByteView(buffer, size_t(n)));
            while (auto f = splitter.next()) {
                {
                    hx::MutexLocker lock(mutex_);
                    log_.push_back(*f);
                }
                if (f->service == kCtl) {
                    answerCtl(*f);
                    continue;
                }
                if (ignoreAfter >= 0 && served_++ >= ignoreAfter) continue;
                auto it = script.find({f->service, f->message});
                const Reply r = it == script.end() ? Reply{Reply::Refuse, {}, 0x47} : it->second;
                if (r.kind == Reply::Ignore) continue;
                send(modemFrame(f->service, f->clientId, f->transaction, f->message,
                                r.kind == Reply::Answer ? cat({ok(), r.tlvs}) : failed(r.error)));
            }
        }
    }

    UniqueFD fd_;
    std::thread thread_;
    hx::Mutex mutex_;
    std::vector<Frame> log_;
    std::map<uint8_t, uint8_t> nextCid_;
    std::set<std::pair<uint8_t, uint8_t>> held_;
    size_t allocations_ = 0;
    int served_ = 0;
};

// A record's worth of answers: an LTE modem on 262-01 with an NR cell.
std::map<std::pair<uint8_t, uint16_t>, Reply> lteModem() {
    return {
        {{kDms, 0x0021}, {Reply::Answer, tlv(0x01, text("Sierra Wireless"))}},
        {{kDms, 0x0022}, {Reply::Answer, tlv(0x01, text("EM7565"))}},
        {{kDms, 0x0023}, {Reply::Answer, tlv(0x01, text("SWI9X50C_01.14.02.00"))}},
        {{kDms, 0x002C}, {Reply::Answer, tlv(0x01, text("10001"))}},
        {{kDms, 0x0025}, {Reply::Answer, cat({tlv(0x10, text("0")), tlv(0x11, text("359073061234567"))})}},
        {{kDms, 0x002D}, {Reply::Answer, tlv(0x01, {0x00})}},
        {{kDms, 0x003C}, {Reply::Answer, tlv(0x01, text("89490200001234567890"))}},
        {{kDms, 0x0043}, {Reply::Answer, tlv(0x01, text("262011234567890"))}},
        {{kNas, 0x0024},
         {Reply::Answer, cat({tlv(0x01, {0x01, 0x01, 0x01, 0x01, 0x01, 0x08}), tlv(0x10, {0x01}),
                              tlv(0x12, cat({le16(262), le16(1), Bytes{8}, text("Telekom.")})), tlv(0x1C, le16(0x1234)),
                              tlv(0x1D, le32(0x01A2D303)), tlv(0x24, le16(0x5A0F))})}},
        {{kNas, 0x004F}, {Reply::Answer, tlv(0x14, cat({Bytes{uint8_t(-65), uint8_t(-9)}, le16(uint16_t(-95)), le16(134)}))}},
        {{kNas, 0x0031}, {Reply::Answer, tlv(0x01, cat({Bytes{1, 8}, le16(122), le16(1300)}))}},
        {{kWds, 0x0024}, {Reply::Answer, cat({tlv(0x19, le64(1000)), tlv(0x1A, le64(250000))})}},
    };
}

Options shortOptions() {
    Options o;
    o.perRequest = 300ms;
    o.perModem = 2000ms;
    return o;
}

struct Rig {
    std::unique_ptr<Transport> transport;
    std::unique_ptr<ScriptedModem> modem;
};

Rig rig() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {Transport::adopt(UniqueFD(fds[0])), std::make_unique<ScriptedModem>(UniqueFD(fds[1]))};
}

// Ends the session's side, lets the modem finish and checks the sharing rules: no
// Sync ever, at most one client id per service, all of them given back.
void finish(Rig &r) {
    r.transport.reset();
    r.modem->join();
    std::set<uint8_t> allocated;
    for (const Frame &f : r.modem->log()) {
        EXPECT_FALSE(f.service == kCtl && f.message == kCtlSync) << "a CTL Sync was sent";
        if (f.service == kCtl && f.message == kCtlAllocateCid) {
            auto service = findTlv(f.tlvBytes, 0x01);
            ASSERT_TRUE(service && service->size() == 1);
            EXPECT_TRUE(allocated.insert((*service)[0]).second) << "a second client id for " << int((*service)[0]);
        }
    }
    EXPECT_EQ(r.modem->held(), 0u) << "client ids left allocated";
}

std::optional<Value> valueOf(const Values &values, const std::string &key) {
    for (const auto &[k, v] : values)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace

TEST(QmiSession, ReadsARecordAndGivesEveryClientIdBack) {
    for (bool hard : {false, true}) {
        Rig r = rig();
        r.modem->script = lteModem();
        r.modem->byteByByte = hard;
        r.modem->noise = hard;  // indications and garbage between the answers
        r.modem->start();
        Result result = readQmiOver(*r.transport, std::nullopt, shortOptions());
        EXPECT_EQ(result.outcome, Outcome::Read) << result.message;
        const Readings &v = result.readings;
        EXPECT_EQ(v.manufacturer, "Sierra Wireless");
        EXPECT_EQ(v.model, "EM7565");
        EXPECT_EQ(v.firmware, "SWI9X50C_01.14.02.00");
        EXPECT_EQ(v.hardwareRevision, "10001");
        EXPECT_EQ(v.imei, "359073061234567");
        EXPECT_EQ(v.powerState, "on");
        EXPECT_EQ(v.iccid, "89490200001234567890");
        EXPECT_EQ(v.imsi, "262011234567890");
        EXPECT_EQ(v.registration, "home");
        EXPECT_EQ(v.operatorCode, "26201");
        EXPECT_EQ(v.operatorName, "Telekom.");
        EXPECT_EQ(v.accessTechnologies, std::vector<std::string>{"lte"});
        ASSERT_EQ(v.signal.size(), 1u);
        EXPECT_EQ(v.signal[0].technology, "lte");
        EXPECT_EQ(v.bands, std::vector<std::string>{"lte-3"});
        EXPECT_EQ(v.txBytes, 1000u);
        EXPECT_EQ(v.rxBytes, 250000u);
        // The UIM answers were refused (0x47 from the script): only their values are missing.
        EXPECT_FALSE(v.simState);
        // Cell Location Info refused: the serving cell from Get Serving System.
        ASSERT_EQ(v.cells.size(), 1u);
        EXPECT_EQ(valueOf(v.cells[0], "ci"), Value(int64_t{0x01A2D303}));
        EXPECT_EQ(valueOf(v.cells[0], "tac"), Value(int64_t{0x5A0F}));
        EXPECT_EQ(valueOf(v.cells[0], "type"), Value(std::string("lte")));
        std::set<std::string> refused(result.refused.begin(), result.refused.end());
        EXPECT_EQ(refused, (std::set<std::string>{"UIM Get Card Status: 0x47", "UIM Get Slot Status: 0x47",
                                                  "NAS Get Cell Location Info: 0x47"}));
        finish(r);
        EXPECT_EQ(r.modem->allocations(), 4u);
    }
}

TEST(QmiSession, TheActiveSlotsIccidSparesDmsUimGetIccid) {
    Rig r = rig();
    r.modem->script = lteModem();
    r.modem->script[{kDms, 0x003C}] = {Reply::Refuse, {}, 0x47};
    const Bytes inactive{0x98, 0x44, 0x01, 0x00, 0x03, 0x00, 0x00, 0x10, 0x32, 0x84};
    const Bytes active{0x98, 0x94, 0x20, 0x00, 0x00, 0x21, 0x43, 0x65, 0x87, 0x09};
    r.modem->script[{kUim, 0x0047}] = {
        Reply::Answer, tlv(0x10, cat({Bytes{2}, le32(2), le32(0), Bytes{1, 10}, inactive, le32(2), le32(1), Bytes{1, 10}, active}))};
    r.modem->start();
    Result result = readQmiOver(*r.transport, std::nullopt, shortOptions());
    EXPECT_EQ(result.readings.iccid, "89490200001234567890");
    EXPECT_EQ(result.readings.simSlots.size(), 2u);
    finish(r);
    for (const Frame &f : r.modem->log()) EXPECT_FALSE(f.service == kDms && f.message == 0x003C);
}

TEST(QmiSession, ASilentModemCostsTheRequestBound) {
    Rig r = rig();
    r.modem->allocationsIgnored = true;
    r.modem->start();
    Options o = shortOptions();
    Result result = readQmiOver(*r.transport, std::nullopt, o);
    EXPECT_EQ(result.outcome, Outcome::Silent);
    EXPECT_NE(result.message.find("no answer"), std::string::npos);
    // The request's bound and the wait for a late allocation's answer.
    EXPECT_LT(result.elapsed, o.perRequest + kReleaseBound);
    finish(r);
}

TEST(QmiSession, AModemThatFallsSilentCostsAtMostTheModemBoundAndStillGetsItsIdsBack) {
    for (bool releasesUnanswered : {false, true}) {
        Rig r = rig();
        r.modem->script = lteModem();
        r.modem->ignoreAfter = 4;  // the UIM two, manufacturer and model, then nothing but CTL
        r.modem->releasesUnanswered = releasesUnanswered;
        r.modem->start();
        Options o = shortOptions();
        o.perRequest = 200ms;
        o.perModem = 700ms;
        Result result = readQmiOver(*r.transport, std::nullopt, o);
        EXPECT_EQ(result.outcome, Outcome::Read);
        EXPECT_NE(result.message.find("out of time"), std::string::npos) << result.message;
        EXPECT_EQ(result.readings.model, "EM7565");
        EXPECT_FALSE(result.readings.firmware);
        // Releases included; the slack is the scheduler's, not the session's.
        EXPECT_LT(result.elapsed, o.perModem + 150ms);
        finish(r);
    }
}

TEST(QmiSession, CancelEndsTheWaitAndReleases) {
    Rig r = rig();
    r.modem->script = lteModem();
    r.modem->script[{kDms, 0x0023}] = {Reply::Ignore, {}};
    r.modem->start();
    EventFd cancel;
    ASSERT_TRUE(cancel.isValid());
    Options o = shortOptions();
    o.perRequest = 60s;
    o.perModem = 60s;
    o.cancelFd = cancel.descriptor();
    std::thread canceller([&] {
        // Once the revision request is in flight.
        for (int i = 0; i < 500; ++i) {
            bool asked = false;
            for (const Frame &f : r.modem->log()) asked |= f.service == kDms && f.message == 0x0023;
            if (asked) break;
            std::this_thread::sleep_for(10ms);
        }
        cancel.wake();
    });
    Result result = readQmiOver(*r.transport, std::nullopt, o);
    canceller.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_EQ(result.readings.model, "EM7565");
    finish(r);
}

TEST(QmiSession, ALateAllocationIsReleasedToo) {
    // A client id that comes after the session gave up waiting for it: during a later
    // request (NAS's), or after the first one, which makes the modem count as
    // silent (UIM's). Either is given back with the others.
    for (uint8_t late : {kNas, kUim}) {
        Rig r = rig();
        r.modem->script = lteModem();
        r.modem->slowAllocationFor = late;
        r.modem->start();
        Options o = shortOptions();
        o.perRequest = 100ms;
        Result result = readQmiOver(*r.transport, std::nullopt, o);
        if (late == kNas) {
            EXPECT_EQ(result.outcome, Outcome::Read) << result.message;
            EXPECT_EQ(result.readings.rxBytes, 250000u);  // WDS, after the late id
        } else {
            EXPECT_EQ(result.outcome, Outcome::Silent) << result.message;
        }
        finish(r);
        EXPECT_EQ(r.modem->allocations(), late == kNas ? 4u : 1u);
    }
}

TEST(QmiSession, ThroughTheProxyTheDeviceIsOpenedFirst) {
    Rig r = rig();
    r.modem->script = lteModem();
    r.modem->versionInfoIgnored = 1;
    r.modem->start();
    Result result = readQmiOver(*r.transport, std::string("/dev/cdc-wdm0"), shortOptions());
    EXPECT_EQ(result.outcome, Outcome::Read);
    EXPECT_EQ(result.readings.imei, "359073061234567");
    auto log = r.modem->log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].message, kCtlProxyOpen);
    // The first answer lost (a proxy with a second reader on the port): asked
    // again before any client id is at stake.
    EXPECT_EQ(log[1].message, kCtlGetVersionInfo);
    EXPECT_EQ(log[2].message, kCtlGetVersionInfo);
    EXPECT_EQ(log[3].message, kCtlAllocateCid);
    auto path = findTlv(log[0].tlvBytes, 0x01);
    ASSERT_TRUE(path);
    EXPECT_EQ(Bytes(path->begin(), path->end()), text("/dev/cdc-wdm0"));
    finish(r);

    // The proxy answers its open itself; a silent modem behind it is still silent.
    Rig silent = rig();
    silent.modem->allocationsIgnored = true;
    silent.modem->versionInfoIgnored = 3;
    silent.modem->start();
    result = readQmiOver(*silent.transport, std::string("/dev/cdc-wdm0"), shortOptions());
    EXPECT_EQ(result.outcome, Outcome::Silent) << result.message;
    finish(silent);

    Rig refused = rig();
    refused.modem->proxyOpen = Reply{Reply::Refuse, {}, 0x03};
    refused.modem->start();
    result = readQmiOver(*refused.transport, std::string("/dev/cdc-wdm0"), shortOptions());
    EXPECT_EQ(result.outcome, Outcome::OpenFailed);
    EXPECT_NE(result.message.find("/dev/cdc-wdm0"), std::string::npos) << result.message;
    finish(refused);
    EXPECT_EQ(refused.modem->allocations(), 0u);
}

TEST(QmiSession, BytesThatAreNoFramesAreNotQmi) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto transport = Transport::adopt(UniqueFD(fds[0]));
    UniqueFD peer(fds[1]);
    // An AT port's chatter, and the echo of what it was sent.
    std::thread echo([&] {
        uint8_t buffer[256];
        const ssize_t n = ::read(peer.get(), buffer, sizeof buffer);
        if (n > 0) (void)!::write(peer.get(), buffer, size_t(n));
        (void)!::write(peer.get(), "\r\nOK\r\n", 6);
    });
    Options o = shortOptions();
    o.perRequest = 100ms;
    Result result = readQmiOver(*transport, std::nullopt, o);
    echo.join();
    EXPECT_EQ(result.outcome, Outcome::NotThisProtocol);
}

TEST(QmiSession, ReadQmiOpensTheDeviceNodeOrSaysWhyNot) {
    Result missing = readQmi(Endpoint{Protocol::Qmi, "/nonexistent/cdc-wdm0", false});
    EXPECT_EQ(missing.outcome, Outcome::OpenFailed);
    EXPECT_NE(missing.message.find("/nonexistent/cdc-wdm0: No such file"), std::string::npos) << missing.message;

    UniqueFD master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(master.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(master.get(), TCSANOW, &raw), 0);
    const std::string path = ::ptsname(master.get());
    // The pty's master end is the modem; a descriptor of a socketpair would not do.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFD near(fds[0]);
    ScriptedModem modem{UniqueFD(fds[1])};
    modem.script = lteModem();
    modem.start();
    std::atomic<bool> done{false};
    // Relays between the pty master and the scripted modem.
    std::thread relay([&] {
        uint8_t buffer[4096];
        while (!done) {
            pollfd p[2] = {{master.get(), POLLIN, 0}, {near.get(), POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
                if (n > 0) (void)!::write(near.get(), buffer, size_t(n));
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(near.get(), buffer, sizeof buffer);
                if (n > 0) (void)!::write(master.get(), buffer, size_t(n));
            }
        }
    });
    Result result = readQmi(Endpoint{Protocol::Qmi, path, false}, shortOptions());
    done = true;
    relay.join();
    near.reset();
    modem.join();
    EXPECT_EQ(result.outcome, Outcome::Read) << result.message;
    EXPECT_EQ(result.readings.model, "EM7565");
    EXPECT_EQ(modem.held(), 0u);
}

TEST(QmiSession, ReadQmiGoesThroughQmiProxysSocket) {
    // @qmi-proxy is one name per network namespace: a private one for this test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        UniqueFD listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, "qmi-proxy", 9);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + 9);
        if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), length) != 0) ::_exit(3);
        if (::listen(listener.get(), 1) != 0) ::_exit(3);
        std::unique_ptr<ScriptedModem> modem;
        std::thread acceptor([&] {
            modem = std::make_unique<ScriptedModem>(UniqueFD(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
            modem->script = lteModem();
            modem->start();
        });
        Result result = readQmi(Endpoint{Protocol::Qmi, "/dev/cdc-wdm3", true}, shortOptions());
        acceptor.join();
        modem->join();  // the session closed its socket
        const auto log = modem->log();
        int code = 0;
        if (result.outcome != Outcome::Read || result.readings.imei != "359073061234567") code = 4;
        else if (log.empty() || log[0].message != kCtlProxyOpen) code = 5;
        else if (modem->held() != 0) code = 6;
        modem.reset();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace (not root?)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
