// The QMI answerer: QMUX frames in, answers from the profile out. Client ids are
// handed out and taken back per service as a modem does, and CTL Sync drops them all.
#include <cstdio>
#include <map>
#include <set>

#include "wwan_sim_internal.h"
#include "platform/mutex.h"

namespace hxtest::wwansim {

namespace {

constexpr uint8_t kCtl = 0x00, kWds = 0x01, kDms = 0x02, kNas = 0x03, kUim = 0x0B;

constexpr uint16_t kMalformed = 0x0001, kExhausted = 0x0005, kInvalidClient = 0x0007,
                   kNotProvisioned = 0x0010, kInvalidCommand = 0x0047;

std::string serviceName(uint8_t service) {
    switch (service) {
    case kCtl: return "ctl";
    case kWds: return "wds";
    case kDms: return "dms";
    case kNas: return "nas";
    case kUim: return "uim";
    default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x", service);
        return buf;
    }
    }
}

std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

using Tlvs = std::map<uint8_t, std::string>;

struct Answer {
    uint16_t error = 0;  // 0: success
    std::vector<std::pair<uint8_t, std::string>> tlvs;
    std::string note;  // more for the log line
    void add(uint8_t type, const Bytes &value) { tlvs.emplace_back(type, value.data); }
    void add(uint8_t type, std::string_view value) { tlvs.emplace_back(type, std::string(value)); }
};

Answer failure(uint16_t error) {
    Answer a;
    a.error = error;
    return a;
}

// Digits as BCD with the nibbles swapped (ICCID on the card), 'F' filling the last.
std::string swappedBcd(std::string_view digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int lo = digits[i] - '0';
        const int hi = i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// The PLMN as 3GPP TS 24.008 packs it: MCC digit 2|1, MNC digit 3|MCC digit 3,
// MNC digit 2|1, 0xF for a missing third MNC digit.
std::string packedPlmn(uint16_t mcc, uint16_t mnc, bool mncThreeDigits) {
    const int m1 = mcc / 100, m2 = mcc / 10 % 10, m3 = mcc % 10;
    int n1, n2, n3;
    if (mncThreeDigits) {
        n1 = mnc / 100, n2 = mnc / 10 % 10, n3 = mnc % 10;
    } else {
        n1 = mnc / 10, n2 = mnc % 10, n3 = 0xF;
    }
    std::string out;
    out += static_cast<char>(m2 << 4 | m1);
    out += static_cast<char>(n3 << 4 | m3);
    out += static_cast<char>(n2 << 4 | n1);
    return out;
}

class QmiAnswerer final : public Answerer {
public:
    explicit QmiAnswerer(const AnswererOptions &options) : o_(options), p_(*options.profile) {}

    void consume(std::string &buffer, Outbox &out) override {
        while (!buffer.empty()) {
            if (buffer[0] != 0x01) {
                const size_t marker = buffer.find('\x01');
                const size_t drop = marker == std::string::npos ? buffer.size() : marker;
                out.log("in qmi garbage bytes=" + std::to_string(drop));
                buffer.erase(0, drop);
                continue;
            }
            if (buffer.size() < 3) return;
            const size_t length = readU16(buffer, 1);
            if (length < 5 + 6) {
                out.log("in qmi malformed length=" + std::to_string(length));
                buffer.erase(0, 1);
                continue;
            }
            if (buffer.size() < 1 + length) return;
            const std::string frame = buffer.substr(0, 1 + length);
            buffer.erase(0, 1 + length);
            handle(frame, out);
        }
    }

    std::vector<std::pair<uint8_t, uint8_t>> heldClients() const override {
        hx::MutexLocker lock(mutex_);
        return {held_.begin(), held_.end()};
    }

private:
    void handle(const std::string &frame, Outbox &out) {
        const uint8_t service = static_cast<uint8_t>(frame[4]);
        const uint8_t client = static_cast<uint8_t>(frame[5]);
        const std::string_view sdu = std::string_view(frame).substr(6);
        const bool ctl = service == kCtl;
        const size_t header = ctl ? 6 : 7;
        if (sdu.size() < header) {
            out.log("in qmi malformed service=" + serviceName(service) + " client=" + std::to_string(client));
            return;
        }
        const uint16_t transaction = ctl ? static_cast<uint8_t>(sdu[1]) : readU16(sdu, 1);
        const uint16_t message = readU16(sdu, ctl ? 2 : 3);
        const size_t tlvLength = readU16(sdu, ctl ? 4 : 5);
        const std::string prefix = " service=" + serviceName(service) + " client=" + std::to_string(client) +
                                   " transaction=" + std::to_string(transaction) + " message=" + hex16(message);
        out.log("in qmi" + prefix + " request");
        Tlvs tlvs;
        bool wellFormed = header + tlvLength == sdu.size();
        for (size_t at = header; wellFormed && at < sdu.size();) {
            if (at + 3 > sdu.size()) {
                wellFormed = false;
                break;
            }
            const size_t n = readU16(sdu, at + 1);
            if (at + 3 + n > sdu.size()) {
                wellFormed = false;
                break;
            }
            tlvs[static_cast<uint8_t>(sdu[at])] = std::string(sdu.substr(at + 3, n));
            at += 3 + n;
        }
        Answer answer;
        if (!wellFormed) {
            answer = failure(kMalformed);
        } else if (ctl) {
            answer = control(message, tlvs);
        } else if (!holds(service, client)) {
            answer = failure(kInvalidClient);
        } else {
            answer = serviceAnswer(service, message, tlvs);
        }

        if (o_.indications && !ctl) {
            // Same service, client and message as the answer to come, but an
            // indication: a reader that does not look at the flags takes it for the
            // answer, which it is not.
            out.send(frameOf(service, client, 0x04, 0, message, {}),
                     "out qmi service=" + serviceName(service) + " client=" + std::to_string(client) +
                         " transaction=0 message=" + hex16(message) + " indication",
                     true);
        }
        Bytes result;
        result.u16(answer.error ? 1 : 0).u16(answer.error);
        std::vector<std::pair<uint8_t, std::string>> all = {{0x02, result.data}};
        all.insert(all.end(), answer.tlvs.begin(), answer.tlvs.end());
        std::string line = "out qmi" + prefix + " response error=" + hex16(answer.error);
        if (!answer.note.empty()) line += " " + answer.note;
        out.send(frameOf(service, client, ctl ? 0x01 : 0x02, transaction, message, all), line, false);
    }

    static std::string frameOf(uint8_t service, uint8_t client, uint8_t flags, uint16_t transaction, uint16_t message,
                               const std::vector<std::pair<uint8_t, std::string>> &tlvs) {
        Bytes body;
        for (const auto &[type, value] : tlvs) body.u8(type).u16(value.size()).raw(value);
        Bytes sdu;
        sdu.u8(flags);
        if (service == kCtl) {
            sdu.u8(transaction);
        } else {
            sdu.u16(transaction);
        }
        sdu.u16(message).u16(body.size()).raw(body.data);
        Bytes frame;
        frame.u8(0x01).u16(5 + sdu.size()).u8(0x80).u8(service).u8(client).raw(sdu.data);
        return frame.data;
    }

    bool holds(uint8_t service, uint8_t client) const {
        hx::MutexLocker lock(mutex_);
        return held_.count({service, client}) != 0;
    }

    Answer control(uint16_t message, const Tlvs &tlvs) {
        Answer a;
        switch (message) {
        case 0x0021: {  // Get Version Info
            const std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> versions = {
                {kCtl, 1, 5}, {kWds, 1, 67}, {kDms, 1, 14}, {kNas, 1, 25}, {kUim, 1, 46}};
            Bytes list;
            list.u8(versions.size());
            for (const auto &[service, major, minor] : versions) list.u8(service).u16(major).u16(minor);
            a.add(0x01, list);
            return a;
        }
        case 0x0022: {  // Allocate CID
            const auto it = tlvs.find(0x01);
            if (it == tlvs.end() || it->second.size() != 1) return failure(kMalformed);
            const uint8_t service = static_cast<uint8_t>(it->second[0]);
            hx::MutexLocker lock(mutex_);
            int inUse = 0;
            for (const auto &[s, c] : held_) inUse += s == service;
            if (service == kCtl || inUse >= o_.maxClients) return failure(kExhausted);
            uint8_t client = 1;
            while (held_.count({service, client})) ++client;
            held_.insert({service, client});
            a.add(0x01, Bytes().u8(service).u8(client));
            a.note = "allocated=" + serviceName(service) + ":" + std::to_string(client);
            return a;
        }
        case 0x0023: {  // Release CID
            const auto it = tlvs.find(0x01);
            if (it == tlvs.end() || it->second.size() != 2) return failure(kMalformed);
            const uint8_t service = static_cast<uint8_t>(it->second[0]);
            const uint8_t client = static_cast<uint8_t>(it->second[1]);
            hx::MutexLocker lock(mutex_);
            if (!held_.erase({service, client})) return failure(kInvalidClient);
            a.add(0x01, it->second);
            a.note = "released=" + serviceName(service) + ":" + std::to_string(client);
            return a;
        }
        case 0x0027: {  // Sync: every client id is gone, whoever held it
            hx::MutexLocker lock(mutex_);
            a.note = "sync dropped=" + std::to_string(held_.size());
            held_.clear();
            return a;
        }
        case 0xFF00: {  // Internal Proxy Open, as a proxy would accept it
            const auto it = tlvs.find(0x01);
            if (it == tlvs.end()) return failure(kMalformed);
            a.note = "proxy-open path=" + it->second;
            return a;
        }
        default: return failure(kInvalidCommand);
        }
    }

    const SimCard *activeCard() const { return p_.cards.empty() ? nullptr : &p_.cards.front(); }

    Answer serviceAnswer(uint8_t service, uint16_t message, const Tlvs &tlvs) {
        switch (service) {
        case kDms: return dms(message);
        case kNas: return nas(message);
        case kUim: return uim(message);
        case kWds: return wds(message, tlvs);
        default: return failure(kInvalidCommand);
        }
    }

    Answer dms(uint16_t message) {
        Answer a;
        const SimCard *card = activeCard();
        switch (message) {
        case 0x0021: a.add(0x01, p_.manufacturer); return a;
        case 0x0022: a.add(0x01, p_.model); return a;
        case 0x0023: a.add(0x01, p_.revision); return a;
        case 0x002C: a.add(0x01, p_.hardwareRevision); return a;
        case 0x0025:
            a.add(0x11, p_.imei);
            a.add(0x13, p_.imeiSv);
            return a;
        case 0x002D:
            a.add(0x01, Bytes().u8(p_.operatingMode));
            a.add(0x11, Bytes().u8(0));
            return a;
        case 0x003C:
            if (!card || card->iccid.empty()) return failure(kNotProvisioned);
            a.add(0x01, card->iccid);
            return a;
        case 0x0043:
            if (!card || card->imsi.empty() || card->state != SimCard::State::Ready) return failure(kNotProvisioned);
            a.add(0x01, card->imsi);
            return a;
        default: return failure(kInvalidCommand);
        }
    }

    static void lteCells(Bytes &b, const std::vector<LteNeighbour> &cells) {
        b.u8(cells.size());
        for (const auto &c : cells)
            b.u16(static_cast<uint16_t>(c.pci)).u16(static_cast<uint16_t>(c.rsrq10)).u16(static_cast<uint16_t>(c.rsrp10)).u16(static_cast<uint16_t>(c.rssi10)).u16(static_cast<uint16_t>(c.srxlev10));
    }

    Answer nas(uint16_t message) {
        Answer a;
        switch (message) {
        case 0x0024: {  // Get Serving System
            const bool registered = p_.registration == 1;
            Bytes ss;
            ss.u8(p_.registration).u8(registered ? 1 : 2).u8(registered ? 1 : 2).u8(registered ? 2 : 0);
            ss.u8(p_.radioInterfaces.size());
            for (int8_t r : p_.radioInterfaces) ss.u8(static_cast<uint8_t>(r));
            a.add(0x01, ss);
            if (registered) a.add(0x10, Bytes().u8(1));  // roaming off
            if (p_.hasPlmn) {
                a.add(0x12, Bytes().u16(p_.mcc).u16(p_.mnc).u8(p_.operatorName.size()).raw(p_.operatorName));
                a.add(0x27, Bytes().u16(p_.mcc).u16(p_.mnc).u8(p_.mncThreeDigits ? 1 : 0));
            }
            if (p_.lac) a.add(0x1C, Bytes().u16(p_.lac));
            if (p_.cellId) a.add(0x1D, Bytes().u32(p_.cellId));
            if (p_.tac) a.add(0x24, Bytes().u16(p_.tac));
            return a;
        }
        case 0x004F: {  // Get Signal Info
            if (p_.lteSignal) {
                a.add(0x14, Bytes()
                                .u8(static_cast<uint8_t>(p_.lteRssi))
                                .u8(static_cast<uint8_t>(p_.lteRsrq))
                                .u16(static_cast<uint16_t>(p_.lteRsrp))
                                .u16(static_cast<uint16_t>(p_.lteSnr10)));
            }
            if (p_.nrSignal) {
                a.add(0x17, Bytes().u16(static_cast<uint16_t>(p_.nrRsrp)).u16(static_cast<uint16_t>(p_.nrSnr10)));
                a.add(0x18, Bytes().u16(static_cast<uint16_t>(p_.nrRsrq)));
            }
            return a;
        }
        case 0x0043: {  // Get Cell Location Info
            if (p_.cellInfoRefused) return failure(kInvalidCommand);
            if (!p_.earfcn) return a;
            const std::string plmn = packedPlmn(p_.mcc, p_.mnc, p_.mncThreeDigits);
            // The serving cell leads the intra-frequency list, as modems report it.
            std::vector<LteNeighbour> intra = {{p_.servingPci, static_cast<int16_t>(p_.lteRsrq * 10),
                                                static_cast<int16_t>(p_.lteRsrp * 10),
                                                static_cast<int16_t>(p_.lteRssi * 10), 300}};
            intra.insert(intra.end(), p_.intraNeighbours.begin(), p_.intraNeighbours.end());
            Bytes i;
            i.u8(0).raw(plmn).u16(p_.tac).u32(p_.cellId).u16(p_.earfcn).u16(p_.servingPci);
            i.u8(5).u8(6).u8(4).u8(20);
            lteCells(i, intra);
            a.add(0x13, i);
            if (p_.interEarfcn) {
                Bytes f;
                f.u8(0).u8(1).u16(p_.interEarfcn).u8(10).u8(12).u8(3);
                lteCells(f, p_.interNeighbours);
                a.add(0x14, f);
            }
            if (p_.nrCell) {
                a.add(0x2E, Bytes().u32(p_.nrArfcn));
                Bytes nr;
                nr.raw(plmn).u8(p_.nrTac >> 16).u8(p_.nrTac >> 8).u8(p_.nrTac);
                nr.u64(p_.nrCellId).u16(p_.nrPci);
                nr.u16(static_cast<uint16_t>(p_.nrCellRsrq10)).u16(static_cast<uint16_t>(p_.nrCellRsrp10));
                nr.u16(static_cast<uint16_t>(p_.nrCellSnr10));
                a.add(0x2F, nr);
            }
            return a;
        }
        case 0x0031: {  // Get RF Band Information
            if (p_.bands.empty()) return failure(kNotProvisioned);
            Bytes list, extended;
            list.u8(p_.bands.size());
            extended.u8(p_.bands.size());
            for (const auto &b : p_.bands) {
                list.u8(static_cast<uint8_t>(b.radio)).u16(b.band).u16(b.channel);
                extended.u8(static_cast<uint8_t>(b.radio)).u16(b.band).u32(b.channel);
            }
            a.add(0x01, list);
            a.add(0x11, extended);
            return a;
        }
        default: return failure(kInvalidCommand);
        }
    }

    Answer uim(uint16_t message) {
        Answer a;
        switch (message) {
        case 0x002F: {  // Get Card Status: the card of the one logical slot
            const SimCard *card = activeCard();
            const bool present = card && card->state != SimCard::State::Absent;
            Bytes s;
            s.u16(present ? 0x0000 : 0xFFFF).u16(0xFFFF).u16(0xFFFF).u16(0xFFFF);
            s.u8(1);
            if (!present) {
                s.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);  // absent, no applications
            } else {
                const bool locked = card->state == SimCard::State::PinLocked;
                s.u8(1).u8(0).u8(0).u8(0).u8(0);  // present; no UPIN
                s.u8(1);                          // one application: the USIM
                s.u8(2).u8(locked ? 2 : 7).u8(locked ? 0 : 2).u8(0).u8(0).u8(0);
                const std::string aid("\xA0\x00\x00\x00\x87\x10\x02\xFF\x49\xFF\x05\x89", 12);
                s.u8(aid.size()).raw(aid);
                s.u8(0);                                     // UPIN does not replace PIN1
                s.u8(locked ? 1 : 3).u8(locked ? 3 : 3).u8(10);  // PIN1: enabled-not-verified or disabled
                s.u8(1).u8(3).u8(10);                        // PIN2
            }
            a.add(0x10, s);
            return a;
        }
        case 0x0047: {  // Get Slot Status
            Bytes status, info, eid;
            status.u8(p_.cards.size());
            info.u8(p_.cards.size());
            eid.u8(p_.cards.size());
            for (size_t i = 0; i < p_.cards.size(); ++i) {
                const SimCard &c = p_.cards[i];
                const bool present = c.state != SimCard::State::Absent;
                const bool active = i == 0;
                const std::string iccid = swappedBcd(c.iccid);
                status.u32(present ? 2 : 1).u32(active ? 1 : 0).u8(active ? 1 : 0).u8(iccid.size()).raw(iccid);
                const std::string atr = present ? std::string("\x3B\x9F\x96\x80\x1F\xC7\x80\x31\xE0\x73\xFE\x21\x1B", 13)
                                                : std::string();
                info.u32(present ? 2 : 0).u8(present ? 1 : 0).u8(atr.size()).raw(atr).u8(c.euicc ? 1 : 0);
                std::string eidBytes;
                for (size_t d = 0; d + 1 < c.eid.size(); d += 2)
                    eidBytes += static_cast<char>((c.eid[d] - '0') << 4 | (c.eid[d + 1] - '0'));
                eid.u8(eidBytes.size()).raw(eidBytes);
            }
            a.add(0x10, status);
            a.add(0x11, info);
            a.add(0x12, eid);
            return a;
        }
        default: return failure(kInvalidCommand);
        }
    }

    Answer wds(uint16_t message, const Tlvs &tlvs) {
        if (message != 0x0024) return failure(kInvalidCommand);
        uint32_t mask = 0x3FF;
        if (const auto it = tlvs.find(0x01); it != tlvs.end()) {
            if (it->second.size() != 4) return failure(kMalformed);
            mask = readU32(it->second, 0);
        }
        Answer a;
        const std::vector<std::tuple<uint32_t, uint8_t, uint64_t, bool>> counters = {
            {0x001, 0x10, p_.txPackets, false}, {0x002, 0x11, p_.rxPackets, false}, {0x004, 0x12, 0, false},
            {0x008, 0x13, 0, false},            {0x010, 0x14, 0, false},            {0x020, 0x15, 0, false},
            {0x040, 0x19, p_.txBytes, true},    {0x080, 0x1A, p_.rxBytes, true},    {0x100, 0x1D, 0, false},
            {0x200, 0x1E, 0, false}};
        for (const auto &[bit, type, value, wide] : counters) {
            if (!(mask & bit)) continue;
            Bytes v;
            if (wide) {
                v.u64(value);
            } else {
                v.u32(value);
            }
            a.add(type, v);
        }
        return a;
    }

    AnswererOptions o_;
    const Profile &p_;
    mutable hx::Mutex mutex_;
    std::set<std::pair<uint8_t, uint8_t>> held_;
};

}  // namespace

std::unique_ptr<Answerer> makeQmiAnswerer(const AnswererOptions &options) {
    return std::make_unique<QmiAnswerer>(options);
}

}  // namespace hxtest::wwansim
