// One QMI session per modem: the record's queries one at a time, each bounded, the
// whole bounded, and every client id given back on the way out.
#include "wwanproto/qmi_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

#include "wwanproto/qmi_decoders.h"
#include "wwanproto/qmi_frame.h"

namespace hx::wwan {

namespace qmi {

namespace {

using std::chrono::milliseconds;

const char *serviceName(uint8_t service) {
    switch (service) {
    case kCtl: return "CTL";
    case kWds: return "WDS";
    case kDms: return "DMS";
    case kNas: return "NAS";
    case kUim: return "UIM";
    default: return "?";
    }
}

std::string hex(uint16_t value) {
    char out[8];
    std::snprintf(out, sizeof out, "0x%02x", unsigned{value});
    return out;
}

struct Query {
    uint16_t message;
    const char *name;
    void (*decode)(ByteView tlvs, Readings &readings, Values &fallbackCell);
    Bytes (*input)();
    // Asked only while this holds (null: always): a round trip saved is a modem's
    // time saved.
    bool (*needed)(const Readings &readings) = nullptr;
};

// The active slot's ICCID: the card's own, as DMS UIM Get ICCID would give it.
std::optional<std::string> activeSlotIccid(const std::vector<Values> &slots) {
    for (const Values &slot : slots) {
        bool active = false;
        const std::string *iccid = nullptr;
        for (const auto &[key, value] : slot) {
            if (key == "active") active = std::holds_alternative<bool>(value) && std::get<bool>(value);
            if (key == "iccid") iccid = std::get_if<std::string>(&value);
        }
        if (active && iccid) return *iccid;
    }
    return std::nullopt;
}

Bytes noInput() { return {}; }
Bytes packetStatisticsMask() {
    // Tx and rx bytes only.
    Bytes tlvs;
    const uint8_t mask[] = {0xC0, 0x00, 0x00, 0x00};
    appendTlv(tlvs, 0x01, mask);
    return tlvs;
}

template <auto Member>
void setString(ByteView tlvs, Readings &r, Values &) {
    if (auto v = decodeDmsString(tlvs)) r.*Member = std::move(v);
}

const Query kDmsQueries[] = {
    {0x0021, "DMS Get Manufacturer", setString<&Readings::manufacturer>, noInput},
    {0x0022, "DMS Get Model", setString<&Readings::model>, noInput},
    {0x0023, "DMS Get Revision", setString<&Readings::firmware>, noInput},
    {0x002C, "DMS Get Hardware Revision", setString<&Readings::hardwareRevision>, noInput},
    {0x0025, "DMS Get IDs", [](ByteView t, Readings &r, Values &) { r.imei = decodeDmsImei(t); }, noInput},
    {0x002D, "DMS Get Operating Mode", [](ByteView t, Readings &r, Values &) { r.powerState = decodeDmsOperatingMode(t); },
     noInput},
    {0x003C, "DMS UIM Get ICCID", setString<&Readings::iccid>, noInput,
     [](const Readings &r) { return !r.iccid.has_value(); }},
    {0x0043, "DMS UIM Get IMSI", setString<&Readings::imsi>, noInput},
};
const Query kUimQueries[] = {
    {0x002F, "UIM Get Card Status", [](ByteView t, Readings &r, Values &) { r.simState = decodeUimCardStatus(t); },
     noInput},
    {0x0047, "UIM Get Slot Status",
     [](ByteView t, Readings &r, Values &) {
         r.simSlots = decodeUimSlotStatus(t);
         // Newer modems refuse DMS UIM Get ICCID; the active slot names its card.
         if (!r.iccid) r.iccid = activeSlotIccid(r.simSlots);
     },
     noInput},
};
const Query kNasQueries[] = {
    {0x0024, "NAS Get Serving System",
     [](ByteView t, Readings &r, Values &fallback) {
         ServingSystem s = decodeNasServingSystem(t);
         r.registration = std::move(s.registration);
         r.accessTechnologies = std::move(s.accessTechnologies);
         r.packetServiceState = std::move(s.packetServiceState);
         r.operatorCode = std::move(s.operatorCode);
         r.operatorName = std::move(s.operatorName);
         fallback = std::move(s.servingCell);
     },
     noInput},
    {0x004F, "NAS Get Signal Info", [](ByteView t, Readings &r, Values &) { r.signal = decodeNasSignalInfo(t); },
     noInput},
    {0x0043, "NAS Get Cell Location Info",
     [](ByteView t, Readings &r, Values &) { r.cells = decodeNasCellLocationInfo(t); }, noInput},
    {0x0031, "NAS Get RF Band Information",
     [](ByteView t, Readings &r, Values &) { r.bands = decodeNasRfBandInformation(t); }, noInput},
};
const Query kWdsQueries[] = {
    {0x0024, "WDS Get Packet Statistics",
     [](ByteView t, Readings &r, Values &) {
         PacketStatistics s = decodeWdsPacketStatistics(t);
         r.txBytes = s.txBytes;
         r.rxBytes = s.rxBytes;
     },
     packetStatisticsMask},
};

struct Group {
    uint8_t service;
    std::span<const Query> queries;
};
// UIM before DMS: the slots' ICCID spares DMS UIM Get ICCID.
const Group kGroups[] = {
    {kUim, kUimQueries},
    {kDms, kDmsQueries},
    {kNas, kNasQueries},
    {kWds, kWdsQueries},
};

class Session {
public:
    static milliseconds releaseBound(const Options &o) {
        return std::min({milliseconds(kReleaseBound), o.perRequest, o.perModem / 4});
    }

    Session(Transport &transport, const Options &options)
        : transport_(transport),
          options_(options),
          releaseBound_(releaseBound(options)),
          start_(Clock::now()),
          // The releases' time is kept back from the queries', so that the whole
          // session, releases and all, stays within the per-modem bound.
          modemDeadline_(start_ + options.perModem - releaseBound_) {}

    Result run(const std::optional<std::string> &proxyDevicePath);

private:
    enum class Ask { Answered, Timeout, HungUp, Cancelled, Failed };
    struct Answer {
        Ask status = Ask::Failed;
        Frame frame;
    };

    Answer request(uint8_t service, uint8_t clientId, uint16_t message, const Bytes &tlvs, Clock::time_point deadline,
                   int cancelFd);
    Clock::time_point requestDeadline() const {
        return std::min(Clock::now() + options_.perRequest, modemDeadline_);
    }
    // A frame that is no answer to the request in flight; a late answer to an
    // allocation that timed out still holds a client id, and is kept to be released.
    void aside(const Frame &frame);
    // Whether the session must stop asking (and why): Ask::Answered means go on.
    Ask stopReason(Ask status) const;
    void releaseAll();
    void settleProxy();
    std::optional<uint8_t> allocate(uint8_t service, Result &result, Ask &status);

    Transport &transport_;
    Options options_;
    milliseconds releaseBound_;
    Clock::time_point start_, modemDeadline_;
    FrameSplitter splitter_;
    uint8_t ctlTransaction_ = 0;
    uint16_t serviceTransaction_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> held_;  // service, client id
    std::vector<uint8_t> lateAllocations_;           // CTL transactions given up on
    bool answered_ = false;
    size_t bytesIn_ = 0;
    size_t modemFrames_ = 0;  // a port that echoes our requests sends frames, not the modem's
    bool hungUp_ = false;
};

Session::Answer Session::request(uint8_t service, uint8_t clientId, uint16_t message, const Bytes &tlvs,
                                 Clock::time_point deadline, int cancelFd) {
    RequestKey key{service, clientId, 0, message};
    if (service == kCtl) {
        if (++ctlTransaction_ == 0) ++ctlTransaction_;
        key.transaction = ctlTransaction_;
    } else {
        if (++serviceTransaction_ == 0) ++serviceTransaction_;
        key.transaction = serviceTransaction_;
    }
    auto frame = encodeRequest(service, clientId, key.transaction, message, tlvs);
    if (!frame) return {Ask::Failed, {}};
    switch (transport_.writeAll(*frame, deadline, cancelFd)) {
    case Transport::Status::Data: break;
    case Transport::Status::Timeout: return {Ask::Timeout, {}};
    case Transport::Status::Cancelled: return {Ask::Cancelled, {}};
    case Transport::Status::HungUp: hungUp_ = true; return {Ask::HungUp, {}};
    case Transport::Status::Failed: return {Ask::Failed, {}};
    }
    std::vector<uint8_t> bytes;
    for (;;) {
        while (auto got = splitter_.next()) {
            if (got->fromModem) ++modemFrames_;
            if (answers(*got, key)) {
                answered_ = true;
                return {Ask::Answered, std::move(*got)};
            }
            aside(*got);
        }
        bytes.clear();
        switch (transport_.readSome(bytes, deadline, cancelFd)) {
        case Transport::Status::Data: break;
        case Transport::Status::Timeout: return {Ask::Timeout, {}};
        case Transport::Status::Cancelled: return {Ask::Cancelled, {}};
        case Transport::Status::HungUp: hungUp_ = true; return {Ask::HungUp, {}};
        case Transport::Status::Failed: return {Ask::Failed, {}};
        }
        bytesIn_ += bytes.size();
        splitter_.push(bytes);
    }
}

void Session::aside(const Frame &frame) {
    if (frame.service != kCtl || frame.message != kCtlAllocateCid || !frame.isResponse() || !frame.fromModem) return;
    auto late = std::find(lateAllocations_.begin(), lateAllocations_.end(), static_cast<uint8_t>(frame.transaction));
    if (late == lateAllocations_.end()) return;
    lateAllocations_.erase(late);
    auto result = resultOf(frame.tlvBytes);
    auto info = findTlv(frame.tlvBytes, 0x01);
    if (result && result->ok && info && info->size() >= 2) held_.emplace_back((*info)[0], (*info)[1]);
}

std::optional<uint8_t> Session::allocate(uint8_t service, Result &result, Ask &status) {
    const uint8_t asked[] = {service};
    Bytes tlvs;
    appendTlv(tlvs, 0x01, asked);
    Answer answer = request(kCtl, 0, kCtlAllocateCid, tlvs, requestDeadline(), options_.cancelFd);
    status = answer.status;
    if (answer.status == Ask::Timeout) lateAllocations_.push_back(ctlTransaction_);
    if (answer.status != Ask::Answered) return std::nullopt;
    auto code = resultOf(answer.frame.tlvBytes);
    auto info = findTlv(answer.frame.tlvBytes, 0x01);
    if (code && code->ok && info && info->size() >= 2 && (*info)[0] == service) {
        held_.emplace_back(service, (*info)[1]);
        return (*info)[1];
    }
    // A client id given for another service than asked is still held: give it back.
    if (code && code->ok && info && info->size() >= 2) held_.emplace_back((*info)[0], (*info)[1]);
    result.refused.push_back(std::string("CTL Allocate CID (") + serviceName(service) +
                             "): " + (code ? hex(code->error) : std::string("no result")));
    return std::nullopt;
}

Session::Ask Session::stopReason(Ask status) const {
    if (status == Ask::Cancelled || status == Ask::HungUp || status == Ask::Failed) return status;
    if (Clock::now() >= modemDeadline_) return Ask::Timeout;
    // Nothing has ever answered: the port is silent (or speaks something else).
    if (status == Ask::Timeout && !answered_) return Ask::Timeout;
    return Ask::Answered;
}

// qmi-proxy, asked by several clients at once to open a device it has not open,
// opens it once per client and keeps one: for a moment the others still read the
// port, and a frame one of them reads is lost. A lost allocation answer is a client
// id nobody can give back, so a request that costs no id goes first, again until
// one is answered (at most three times 100 ms).
void Session::settleProxy() {
    for (int i = 0; i < 3; ++i) {
        const auto deadline = std::min(Clock::now() + milliseconds(100), modemDeadline_);
        if (request(kCtl, 0, kCtlGetVersionInfo, {}, deadline, options_.cancelFd).status != Ask::Timeout) return;
    }
}

void Session::releaseAll() {
    if (hungUp_) return;  // nobody left to give them back to
    const Clock::time_point deadline = Clock::now() + releaseBound_;
    // An allocation given up on may still be answered, and that id would stay taken
    // for good: it is waited for within the same bound (also while the releases
    // below wait, which is why they go by index).
    std::vector<uint8_t> bytes;
    while (!lateAllocations_.empty() && !hungUp_) {
        while (auto got = splitter_.next()) {
            if (got->fromModem) ++modemFrames_;
            aside(*got);
        }
        if (lateAllocations_.empty()) break;
        bytes.clear();
        const Transport::Status status = transport_.readSome(bytes, deadline, -1);
        if (status == Transport::Status::HungUp) hungUp_ = true;
        if (status != Transport::Status::Data) break;
        bytesIn_ += bytes.size();
        splitter_.push(bytes);
    }
    for (size_t i = 0; i < held_.size() && !hungUp_; ++i) {
        const uint8_t info[] = {held_[i].first, held_[i].second};
        Bytes tlvs;
        appendTlv(tlvs, 0x01, info);
        // Once the bound is spent the rest are still written, unanswered: a busy
        // modem takes them in order, and an id given back late beats a leaked one.
        request(kCtl, 0, kCtlReleaseCid, tlvs, deadline, -1);
    }
    held_.clear();
}

Result Session::run(const std::optional<std::string> &proxyDevicePath) {
    Result result;
    result.outcome = Outcome::Read;
    Ask stop = Ask::Answered;
    if (proxyDevicePath) {
        Bytes tlvs;
        appendTlv(tlvs, 0x01,
                  ByteView(reinterpret_cast<const uint8_t *>(proxyDevicePath->data()), proxyDevicePath->size()));
        Answer answer = request(kCtl, 0, kCtlProxyOpen, tlvs, requestDeadline(), options_.cancelFd);
        stop = stopReason(answer.status);
        // The proxy answers this itself: whether the modem answers is still to be seen.
        answered_ = false;
        if (answer.status == Ask::Answered) {
            auto code = resultOf(answer.frame.tlvBytes);
            if (!code || !code->ok) {
                result.outcome = Outcome::OpenFailed;
                result.message = "qmi-proxy could not open " + *proxyDevicePath +
                                 (code ? " (error " + hex(code->error) + ")" : std::string());
            } else {
                settleProxy();
            }
        }
    }
    for (const Group &group : kGroups) {
        if (stop != Ask::Answered || result.outcome != Outcome::Read) break;
        Ask status = Ask::Answered;
        auto clientId = allocate(group.service, result, status);
        stop = stopReason(status);
        if (!clientId) continue;
        Values fallbackCell;
        for (const Query &query : group.queries) {
            if (stop != Ask::Answered) break;
            if (query.needed && !query.needed(result.readings)) continue;
            Answer answer = request(group.service, *clientId, query.message, query.input(), requestDeadline(),
                                    options_.cancelFd);
            stop = stopReason(answer.status);
            if (answer.status != Ask::Answered) continue;
            auto code = resultOf(answer.frame.tlvBytes);
            if (!code || !code->ok) {
                result.refused.push_back(std::string(query.name) + ": " +
                                         (code ? hex(code->error) : std::string("no result")));
                continue;
            }
            query.decode(answer.frame.tlvBytes, result.readings, fallbackCell);
        }
        // Without a cell list (refused, or none of its cells LTE or NR), the serving
        // cell as Get Serving System told it.
        if (group.service == kNas && result.readings.cells.empty() && !fallbackCell.empty())
            result.readings.cells.push_back(std::move(fallbackCell));
    }
    // The releases' answers say nothing of whether the modem answered the queries.
    const bool answered = answered_;
    releaseAll();

    if (result.outcome == Outcome::Read) {
        if (stop == Ask::Cancelled) {
            result.outcome = Outcome::Cancelled;
            result.message = "cancelled";
        } else if (stop == Ask::HungUp) {
            result.outcome = Outcome::HungUp;
            result.message = "the port hung up";
        } else if (!answered && stop == Ask::Timeout) {
            const bool noise = bytesIn_ > 0 && modemFrames_ == 0;
            result.outcome = noise ? Outcome::NotThisProtocol : Outcome::Silent;
            result.message = noise ? "no QMI frames in what the port sent"
                                   : "no answer within " + std::to_string(options_.perRequest.count()) + " ms";
        } else if (stop == Ask::Failed) {
            result.outcome = answered ? Outcome::Read : Outcome::OpenFailed;
            result.message = "the port failed";
        } else if (stop == Ask::Timeout) {
            result.message = "out of time after " + std::to_string(options_.perModem.count()) + " ms";
        }
    }
    result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
    return result;
}

}  // namespace

Result readQmiOver(Transport &transport, const std::optional<std::string> &proxyDevicePath, const Options &options) {
    return Session(transport, options).run(proxyDevicePath);
}

}  // namespace qmi

Result readQmi(const Endpoint &endpoint, const Options &options) {
    const Clock::time_point start = Clock::now();
    std::string error;
    std::unique_ptr<Transport> transport =
        endpoint.viaProxy ? Transport::connectAbstract("qmi-proxy", error) : Transport::openDevice(endpoint.devicePath, error);
    if (!transport) {
        Result result;
        result.outcome = Outcome::OpenFailed;
        result.message = error;
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return result;
    }
    return qmi::readQmiOver(*transport, endpoint.viaProxy ? std::optional(endpoint.devicePath) : std::nullopt, options);
}

}  // namespace hx::wwan
