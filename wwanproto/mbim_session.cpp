// One MBIM session: the requests in turn, each answer matched by transaction id,
// service and CID; indications and stale answers between them are skipped.
#include "wwanproto/mbim_session.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "wwanproto/mbim_decoders.h"
#include "wwanproto/mbim_message.h"

namespace hx::wwan {

namespace {

using namespace mbim;

constexpr uint32_t kStatusInvalidParameters = 21;
// How long a CLOSE owed to the device may take once the session is out of time or
// cancelled: enough for a device that answers, short for one that does not.
constexpr std::chrono::milliseconds kCloseGrace{500};

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string statusText(uint32_t status) {
    switch (status) {
    case 1: return hex(status) + " (busy)";
    case 2: return hex(status) + " (failure)";
    case 3: return hex(status) + " (SIM not inserted)";
    case 4: return hex(status) + " (bad SIM)";
    case 5: return hex(status) + " (PIN required)";
    case 9: return hex(status) + " (not supported by the device)";
    case 14: return hex(status) + " (not initialized)";
    case 20: return hex(status) + " (radio off)";
    case 21: return hex(status) + " (invalid parameters)";
    default: return hex(status);
    }
}

class Session {
public:
    Session(Transport &transport, const Options &options)
        : transport_(transport), options_(options), started_(Clock::now()),
          deadline_(started_ + options.perModem) {}

    enum class Got { Answer, Refused, FunctionError, Timeout, HungUp, Cancelled };
    struct Reply {
        Got got = Got::Timeout;
        uint32_t status = 0;
        std::vector<uint8_t> buffer;
    };
    static Reply reply(Got got, uint32_t status = 0, std::vector<uint8_t> buffer = {}) {
        Reply r;
        r.got = got;
        r.status = status;
        r.buffer = std::move(buffer);
        return r;
    }

    Reply open() { return exchange(openMessage(++transaction_), kOpenDone, {}, 0, requestDeadline(), true); }
    Reply command(const Uuid &service, uint32_t cid, bool set, std::span<const uint8_t> buffer = {}) {
        return exchange(commandMessage(++transaction_, service, cid, set, buffer), kCommandDone, service, cid,
                        requestDeadline(), true);
    }
    // Not cancellable; bounded by the grace once the session's time is spent or the
    // user asked it to end.
    void close(bool hurry = false) {
        const auto now = Clock::now();
        const auto grace = now + std::min(options_.perRequest, kCloseGrace);
        const auto deadline = hurry ? grace : std::max(std::min(now + options_.perRequest, deadline_), grace);
        exchange(closeMessage(++transaction_), kCloseDone, {}, 0, deadline, false);
    }

    bool outOfTime() const { return Clock::now() >= deadline_; }
    bool sawMessage() const { return sawMessage_; }
    size_t garbage() const { return splitter_.discarded(); }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    }

private:
    Clock::time_point requestDeadline() const { return std::min(Clock::now() + options_.perRequest, deadline_); }

    Reply exchange(const std::vector<uint8_t> &message, uint32_t answerType, const Uuid &service, uint32_t cid,
                   Clock::time_point deadline, bool cancellable) {
        const uint32_t transaction = transaction_;
        const int cancelFd = cancellable ? options_.cancelFd : -1;
        switch (transport_.writeAll(message, deadline, cancelFd)) {
        case Transport::Status::Data: break;
        case Transport::Status::Timeout: return reply(Got::Timeout);
        case Transport::Status::Cancelled: return reply(Got::Cancelled);
        case Transport::Status::HungUp:
        case Transport::Status::Failed: return reply(Got::HungUp);
        }
        std::vector<uint8_t> bytes;
        for (;;) {
            while (auto piece = splitter_.next()) {
                auto whole = assembler_.add(std::move(*piece));
                if (!whole) continue;
                sawMessage_ = true;
                if (whole->transaction != transaction) continue;
                if (whole->type == kFunctionError) return reply(Got::FunctionError, statusOf(*whole).value_or(0));
                if (whole->type != answerType) continue;
                if (answerType != kCommandDone) {
                    const auto status = statusOf(*whole);
                    if (!status) continue;
                    return reply(*status == 0 ? Got::Answer : Got::Refused, *status);
                }
                auto done = commandDone(*whole);
                if (!done || done->service != service || done->cid != cid) continue;
                if (done->status != 0) return reply(Got::Refused, done->status);
                return reply(Got::Answer, 0, std::move(done->buffer));
            }
            bytes.clear();
            switch (transport_.readSome(bytes, deadline, cancelFd)) {
            case Transport::Status::Data: splitter_.feed(bytes); break;
            case Transport::Status::Timeout: return reply(Got::Timeout);
            case Transport::Status::Cancelled: return reply(Got::Cancelled);
            case Transport::Status::HungUp:
            case Transport::Status::Failed: return reply(Got::HungUp);
            }
        }
    }

    Transport &transport_;
    const Options &options_;
    Clock::time_point started_, deadline_;
    uint32_t transaction_ = 0;
    MessageSplitter splitter_;
    FragmentAssembler assembler_;
    bool sawMessage_ = false;
};

}  // namespace

namespace mbim {

std::vector<uint8_t> proxyConfiguration(const std::string &devicePath, uint32_t timeoutSeconds) {
    const auto path = utf8ToUtf16(devicePath);
    std::vector<uint8_t> out;
    putU32(out, 12);
    putU32(out, static_cast<uint32_t>(path.size()));
    putU32(out, timeoutSeconds);
    out.insert(out.end(), path.begin(), path.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

Result readOver(Transport &transport, const Endpoint &endpoint, const Options &options) {
    Result result;
    Session session(transport, options);
    auto finish = [&](Outcome outcome, std::string message = {}) {
        result.outcome = outcome;
        result.message = std::move(message);
        result.elapsed = session.elapsed();
        return result;
    };

    // The first exchange tells whether anything MBIM answers at all.
    Session::Reply first;
    const char *firstName = endpoint.viaProxy ? "the mbim-proxy configuration" : "MBIM OPEN";
    if (endpoint.viaProxy) {
        const auto seconds = static_cast<uint32_t>(
            std::max<int64_t>(1, (options.perRequest.count() + 999) / 1000));
        const auto config = proxyConfiguration(endpoint.devicePath, seconds);
        first = session.command(kProxyControl, kCidProxyConfiguration, true, config);
    } else {
        first = session.open();
    }
    const bool owesClose = !endpoint.viaProxy;
    switch (first.got) {
    case Session::Got::Answer: break;
    case Session::Got::Refused:
    case Session::Got::FunctionError:
        if (owesClose) session.close();
        return finish(Outcome::OpenFailed, endpoint.devicePath + ": " + firstName + " refused: " + statusText(first.status));
    case Session::Got::Timeout:
        if (owesClose) session.close();
        if (!session.sawMessage() && session.garbage() > 0)
            return finish(Outcome::NotThisProtocol, endpoint.devicePath + ": the answer to " + firstName +
                                                        " is no MBIM message");
        return finish(Outcome::Silent, endpoint.devicePath + ": no answer to " + std::string(firstName) + " within " +
                                           std::to_string(options.perRequest.count()) + " ms");
    case Session::Got::HungUp: return finish(Outcome::HungUp, endpoint.devicePath + ": hung up");
    case Session::Got::Cancelled:
        if (owesClose) session.close(true);
        return finish(Outcome::Cancelled, endpoint.devicePath + ": cancelled");
    }

    Readings &readings = result.readings;
    std::optional<Outcome> ended;
    uint32_t lastStatus = 0;
    // One query: its answer decoded, or its refusal noted, each costing only its own
    // values; nothing once the session has ended.
    using Got = Session::Got;
    auto query = [&](const char *name, const Uuid &service, uint32_t cid, std::span<const uint8_t> buffer,
                     const std::function<void(std::span<const uint8_t>)> &decode) {
        if (ended) return Got::Cancelled;
        if (session.outOfTime()) {
            result.refused.push_back(std::string(name) + ": no time left");
            return Got::Timeout;
        }
        const auto reply = session.command(service, cid, false, buffer);
        lastStatus = reply.status;
        switch (reply.got) {
        case Got::Answer: decode(reply.buffer); break;
        case Got::Refused: result.refused.push_back(std::string(name) + ": " + statusText(reply.status)); break;
        case Got::FunctionError: result.refused.push_back(std::string(name) + ": function error " + hex(reply.status)); break;
        case Got::Timeout: result.refused.push_back(std::string(name) + ": no answer"); break;
        case Got::HungUp: ended = Outcome::HungUp; break;
        case Got::Cancelled: ended = Outcome::Cancelled; break;
        }
        return reply.got;
    };
    auto into = [&](bool (*decoder)(Buffer, Readings &)) {
        return [&readings, decoder](std::span<const uint8_t> b) { decoder(b, readings); };
    };

    query("DEVICE_CAPS", kBasicConnect, kCidDeviceCaps, {}, into(decodeDeviceCaps));
    query("SUBSCRIBER_READY_STATUS", kBasicConnect, kCidSubscriberReadyStatus, {}, into(decodeSubscriberReadyStatus));
    query("RADIO_STATE", kBasicConnect, kCidRadioState, {}, into(decodeRadioState));
    query("REGISTER_STATE", kBasicConnect, kCidRegisterState, {}, into(decodeRegisterState));
    query("PACKET_SERVICE", kBasicConnect, kCidPacketService, {}, into(decodePacketService));
    query("SIGNAL_STATE", kBasicConnect, kCidSignalState, {}, into(decodeSignalState));
    query("PACKET_STATISTICS", kBasicConnect, kCidPacketStatistics, {}, into(decodePacketStatistics));

    std::optional<uint32_t> slots, mapped;
    if (query("SYS_CAPS", kMsBasicConnectExtensions, kCidMsSysCaps, {},
              [&](std::span<const uint8_t> b) { slots = slotCount(b); }) == Got::Answer &&
        slots && *slots > 0) {
        query("DEVICE_SLOT_MAPPINGS", kMsBasicConnectExtensions, kCidMsDeviceSlotMappings, {},
              [&](std::span<const uint8_t> b) { mapped = mappedSlot(b); });
        std::vector<SlotInfo> infos;
        for (uint32_t i = 0; i < *slots; ++i) {
            std::vector<uint8_t> index;
            putU32(index, i);
            query("SLOT_INFO_STATUS", kMsBasicConnectExtensions, kCidMsSlotInfoStatus, index,
                  [&](std::span<const uint8_t> b) {
                      if (const auto info = slotInfo(b); info && info->index == i) infos.push_back(*info);
                  });
        }
        for (const auto &info : infos) {
            auto values = slotValues(info, mapped);
            const bool active = std::any_of(values.begin(), values.end(), [](const auto &kv) {
                return kv.first == "active" && std::get<bool>(kv.second);
            });
            if (active && readings.iccid) values.emplace_back("iccid", *readings.iccid);
            readings.simSlots.push_back(std::move(values));
        }
    }

    // The query with NR counts first; a device that only knows the older one may
    // refuse its length.
    std::vector<uint8_t> maxima;
    for (int i = 0; i < 6; ++i) putU32(maxima, 8);
    if (query("BASE_STATIONS_INFO", kMsBasicConnectExtensions, kCidMsBaseStationsInfo, maxima,
              into(decodeBaseStationsInfo)) == Got::Refused &&
        lastStatus == kStatusInvalidParameters) {
        result.refused.pop_back();
        query("BASE_STATIONS_INFO", kMsBasicConnectExtensions, kCidMsBaseStationsInfo,
              std::span<const uint8_t>(maxima).first(20), into(decodeBaseStationsInfo));
    }

    if (owesClose && ended != Outcome::HungUp) session.close(ended == Outcome::Cancelled || session.outOfTime());
    if (ended == Outcome::HungUp) return finish(Outcome::HungUp, endpoint.devicePath + ": hung up");
    if (ended == Outcome::Cancelled) return finish(Outcome::Cancelled, endpoint.devicePath + ": cancelled");
    return finish(Outcome::Read);
}

}  // namespace mbim

Result readMbim(const Endpoint &endpoint, const Options &options) {
    std::string error;
    auto transport = endpoint.viaProxy ? Transport::connectAbstract("mbim-proxy", error)
                                       : Transport::openDevice(endpoint.devicePath, error);
    if (!transport) {
        Result result;
        result.outcome = Outcome::OpenFailed;
        result.message = endpoint.viaProxy ? "mbim-proxy (" + endpoint.devicePath + "): " + error : error;
        return result;
    }
    return mbim::readOver(*transport, endpoint, options);
}

}  // namespace hx::wwan
