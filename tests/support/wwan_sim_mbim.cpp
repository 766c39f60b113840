// The MBIM answerer: OPEN, CLOSE and COMMAND messages in, answers from the profile
// out, in fragments where an answer is longer than the device's or the client's
// largest control message.
#include <cstdio>
#include <map>

#include "wwan_sim_internal.h"

namespace hxtest::wwansim {

namespace {

constexpr uint32_t kOpen = 0x1, kClose = 0x2, kCommand = 0x3, kOpenDone = 0x80000001, kCloseDone = 0x80000002,
                   kCommandDone = 0x80000003, kFunctionError = 0x80000004, kIndicateStatus = 0x80000007;

// MBIM status codes and protocol error codes.
constexpr uint32_t kStatusOk = 0, kStatusNoDeviceSupport = 9, kStatusInvalidParameters = 21;
constexpr uint32_t kErrorFragmentOutOfSequence = 2, kErrorNotOpened = 5;

// Service UUIDs as they go on the wire (the bytes in the order of their text).
const std::string kBasicConnect("\xa2\x89\xcc\x33\xbc\xbb\x8b\x4f\xb6\xb0\x13\x3e\xc2\xaa\xe6\xdf", 16);
const std::string kMsBasicConnectExtensions("\x3d\x01\xdc\xc5\xfe\xf5\x4d\x05\x0d\x3a\xbe\xf7\x05\x8e\x9a\xaf", 16);
const std::string kProxyControl("\x83\x8c\xf7\xfb\x8d\x0d\x4d\x7f\x87\x1e\xd7\x1d\xbe\xfb\xb3\x9b", 16);

std::string serviceName(const std::string &uuid) {
    if (uuid == kBasicConnect) return "basic-connect";
    if (uuid == kMsBasicConnectExtensions) return "ms-basic-connect-extensions";
    if (uuid == kProxyControl) return "proxy-control";
    std::string hex;
    char buf[4];
    for (const char ch : uuid) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(ch));
        hex += buf;
    }
    return hex;
}

std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// An information buffer: fixed fields first, then each string or struct that an
// (offset, size) pair names, padded to 4 bytes, its offset counted from the start of
// this buffer (of this struct, for a struct inside another).
class Info {
public:
    Info &u32(uint64_t v) {
        fixed_.u32(v);
        return *this;
    }
    Info &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Info &u64(uint64_t v) {
        fixed_.u64(v);
        return *this;
    }
    Info &str(std::string_view ascii) { return ref(utf16(ascii)); }
    Info &ref(std::string bytes) {
        refs_.emplace_back(fixed_.size(), std::move(bytes));
        fixed_.u32(0).u32(0);
        return *this;
    }
    std::string build() const {
        std::string out = fixed_.data;
        for (const auto &[at, bytes] : refs_) {
            if (bytes.empty()) continue;  // (0, 0): none
            const Bytes pair = Bytes().u32(out.size()).u32(bytes.size());
            out.replace(at, 8, pair.data);
            out += bytes;
            out.append((4 - out.size() % 4) % 4, '\0');
        }
        return out;
    }

private:
    Bytes fixed_;
    std::vector<std::pair<size_t, std::string>> refs_;
};

std::string providerId(const Profile &p) {
    if (!p.hasPlmn) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, p.mncThreeDigits ? "%03u%03u" : "%03u%02u", p.mcc, p.mnc);
    return buf;
}

struct Reply {
    uint32_t status = kStatusOk;
    std::string buffer;
};

class MbimAnswerer final : public Answerer {
public:
    explicit MbimAnswerer(const AnswererOptions &options) : o_(options), p_(*options.profile) {}

    void consume(std::string &buffer, Outbox &out) override {
        while (buffer.size() >= 12) {
            const uint32_t type = readU32(buffer, 0);
            const uint32_t length = readU32(buffer, 4);
            const bool known = type == kOpen || type == kClose || type == kCommand;
            if (!known || length < 12 || length > 65536) {
                out.log("in mbim garbage bytes=1");
                buffer.erase(0, 1);
                continue;
            }
            if (buffer.size() < length) return;
            const std::string message = buffer.substr(0, length);
            buffer.erase(0, length);
            handle(message, out);
        }
    }

private:
    void handle(const std::string &m, Outbox &out) {
        const uint32_t type = readU32(m, 0);
        const uint32_t transaction = readU32(m, 8);
        const std::string tid = " transaction=" + std::to_string(transaction);
        if (type == kOpen) {
            const uint32_t asked = m.size() >= 16 ? readU32(m, 12) : 0;
            out.log("in mbim open" + tid + " max-transfer=" + std::to_string(asked));
            opened_ = true;
            extendedVersion_ = 0x0100;  // MBIMEx 1.0 until the host asks for more
            transfer_ = asked >= 64 && asked < o_.maxTransfer ? asked : o_.maxTransfer;
            fragments_.clear();
            out.send(Bytes().u32(kOpenDone).u32(16).u32(transaction).u32(kStatusOk).data,
                     "out mbim open-done" + tid + " status=0", false);
            return;
        }
        if (type == kClose) {
            out.log("in mbim close" + tid);
            opened_ = false;
            out.send(Bytes().u32(kCloseDone).u32(16).u32(transaction).u32(kStatusOk).data,
                     "out mbim close-done" + tid + " status=0", false);
            return;
        }
        if (m.size() < 20) {
            out.log("in mbim malformed" + tid);
            return;
        }
        const uint32_t total = readU32(m, 12), current = readU32(m, 16);
        std::string payload = m.substr(20);
        if (total > 1) {
            // Fragments of one command come in order; the first carries the header.
            std::string &pending = fragments_[transaction];
            if (current != pieces_[transaction]++) {
                fragments_.erase(transaction);
                pieces_.erase(transaction);
                out.log("in mbim command-fragment" + tid + " out-of-sequence");
                functionError(out, transaction, kErrorFragmentOutOfSequence);
                return;
            }
            pending += payload;
            out.log("in mbim command-fragment" + tid + " fragment=" + std::to_string(current + 1) + "/" +
                    std::to_string(total));
            if (current + 1 < total) return;
            payload = std::move(pending);
            fragments_.erase(transaction);
            pieces_.erase(transaction);
        }
        if (payload.size() < 28) {
            out.log("in mbim malformed" + tid);
            return;
        }
        const std::string service = payload.substr(0, 16);
        const uint32_t cid = readU32(payload, 16);
        const bool set = readU32(payload, 20) == 1;
        const uint32_t length = readU32(payload, 24);
        const std::string_view body = std::string_view(payload).substr(28, length);
        const std::string what =
            " service=" + serviceName(service) + " cid=" + std::to_string(cid) + tid;
        out.log(std::string("in mbim command") + what + (set ? " set" : " query"));
        if (!opened_) {
            functionError(out, transaction, kErrorNotOpened);
            return;
        }
        std::string note;
        const Reply reply = answer(service, cid, set, body, &note);
        if (o_.indications) {
            Bytes ind;
            ind.raw(service).u32(cid).u32(reply.buffer.size()).raw(reply.buffer);
            sendFragments(out, kIndicateStatus, 0, ind.data,
                          "out mbim indicate-status service=" + serviceName(service) + " cid=" + std::to_string(cid) +
                              " transaction=0",
                          true);
        }
        Bytes done;
        done.raw(service).u32(cid).u32(reply.status).u32(reply.buffer.size()).raw(reply.buffer);
        sendFragments(out, kCommandDone, transaction, done.data,
                      "out mbim command-done" + what + " status=" + std::to_string(reply.status) +
                          (note.empty() ? "" : " " + note),
                      false);
    }

    void functionError(Outbox &out, uint32_t transaction, uint32_t error) {
        out.send(Bytes().u32(kFunctionError).u32(16).u32(transaction).u32(error).data,
                 "out mbim function-error transaction=" + std::to_string(transaction) + " error=" +
                     std::to_string(error),
                 false);
    }

    // The message in as many fragments as the largest control message needs.
    void sendFragments(Outbox &out, uint32_t type, uint32_t transaction, const std::string &payload,
                       const std::string &line, bool indication) {
        const size_t room = transfer_ - 20;
        const size_t total = payload.empty() ? 1 : (payload.size() + room - 1) / room;
        for (size_t i = 0; i < total; ++i) {
            const std::string piece = payload.substr(i * room, room);
            Bytes m;
            m.u32(type).u32(20 + piece.size()).u32(transaction).u32(total).u32(i).raw(piece);
            out.send(m.data, total == 1 ? line : line + " fragment=" + std::to_string(i + 1) + "/" + std::to_string(total),
                     indication || i > 0);
        }
    }

    const SimCard *activeCard() const { return p_.cards.empty() ? nullptr : &p_.cards.front(); }

    Reply answer(const std::string &service, uint32_t cid, bool set, std::string_view body, std::string *note) {
        Reply r;
        if (service == kProxyControl && cid == 1 && set) {
            // What mbim-proxy answers itself; a device that gets it accepts it.
            if (body.size() >= 8) {
                const uint32_t offset = readU32(body, 0), size = readU32(body, 4);
                std::string path;
                for (size_t i = offset; i + 1 < static_cast<size_t>(offset) + size && i + 1 < body.size(); i += 2)
                    path += body[i];
                *note = "proxy-config path=" + path;
            }
            return r;
        }
        if (service == kBasicConnect && !set) {
            if (basicConnect(cid, r)) return r;
        } else if (service == kMsBasicConnectExtensions && !set) {
            if (extensions(cid, body, r)) return r;
        }
        r.status = kStatusNoDeviceSupport;
        return r;
    }

    bool basicConnect(uint32_t cid, Reply &r) {
        const SimCard *card = activeCard();
        const bool registered = p_.registration == 1;
        switch (cid) {
        case 1:  // DEVICE_CAPS
            r.buffer = Info()
                           .u32(1)  // embedded
                           .u32(1)  // GSM family
                           .u32(1)  // no voice
                           .u32(p_.cards.size() > 1 || (card && card->euicc) ? 1 | 2 : 2)  // removable (and logical)
                           .u32(p_.dataClass)
                           .u32(0x3)  // SMS PDU receive and send
                           .u32(0x1)  // registration manual
                           .u32(8)
                           .str("")
                           .str(p_.imei)
                           .str(p_.revision)
                           .str(p_.model)
                           .build();
            return true;
        case 2: {  // SUBSCRIBER_READY_STATUS
            uint32_t state = 1;  // initialized
            if (!card || card->state == SimCard::State::Absent) state = 2;          // SIM not inserted
            else if (card->state == SimCard::State::PinLocked) state = 6;          // device locked
            const bool ready = state == 1;
            Info info;
            info.u32(state).str(ready ? card->imsi : "").str(card ? card->iccid : "").u32(0);
            const bool number = ready && !p_.ownNumber.empty();
            info.u32(number ? 1 : 0);
            if (number) info.str(p_.ownNumber);
            r.buffer = info.build();
            return true;
        }
        case 3:  // RADIO_STATE
            r.buffer = Info().u32(1).u32(p_.operatingMode == 0 ? 1 : 0).build();
            return true;
        case 9: {  // REGISTER_STATE
            Info info;
            info.u32(0)
                .u32(registered ? 3 : 1)  // home or deregistered
                .u32(1)                   // automatic
                .u32(registered ? p_.dataClass : 0)
                .u32(1)
                .str(providerId(p_))
                .str(p_.operatorName)
                .str("")
                .u32(0);
            if (extendedVersion_ >= 0x0200) info.u32(p_.dataClass);  // preferred data classes
            r.buffer = info.build();
            return true;
        }
        case 10: {  // PACKET_SERVICE
            Info info;
            info.u32(0)
                .u32(registered ? 2 : 4)  // attached or detached
                .u32(registered ? p_.dataClass : 0)
                .u64(p_.uplinkSpeed)
                .u64(p_.downlinkSpeed);
            if (extendedVersion_ >= 0x0200) info.u32(p_.nrSignal ? 1 : 0);  // frequency range 1 (FR1)
            r.buffer = info.build();
            return true;
        }
        case 11: {  // SIGNAL_STATE
            Info info;
            info.u32(p_.rssiIndex).u32(99).u32(5).u32(0).u32(0);
            if (extendedVersion_ >= 0x0200) {
                // RSRP and SNR per technology, coded as MBIMEx 2.0 does: RSRP
                // dBm + 157 (0-126), SNR dB * 2 + 47 (0-127), unknown 0xFFFFFFFF.
                std::vector<std::string> entries;
                auto entry = [&](int rsrp, int snr10, uint32_t systemType) {
                    entries.push_back(Bytes()
                                          .u32(static_cast<uint32_t>(rsrp + 157))
                                          .u32(static_cast<uint32_t>(snr10 / 5 + 47))
                                          .u32(0)
                                          .u32(0)
                                          .u32(systemType)
                                          .data);
                };
                if (p_.lteSignal) entry(p_.lteRsrp, p_.lteSnr10, 0x20);
                if (p_.nrSignal) entry(p_.nrRsrp, p_.nrSnr10, 0x40);
                info.ref(entries.empty() ? std::string() : structArray(entries));
            }
            r.buffer = info.build();
            return true;
        }
        case 16: {  // DEVICE_SERVICES: the services and CIDs answered here
            std::vector<uint32_t> extensionCids = {5, 7, 8, 11};
            if (p_.mbimEx2) extensionCids.push_back(15);
            const std::vector<std::pair<std::string, std::vector<uint32_t>>> services = {
                {kBasicConnect, {1, 2, 3, 9, 10, 11, 16, 20}}, {kMsBasicConnectExtensions, extensionCids}};
            Info info;
            info.u32(services.size()).u32(0);
            for (const auto &[uuid, cids] : services) {
                Bytes element;
                element.raw(uuid).u32(0).u32(0).u32(cids.size());
                for (uint32_t c : cids) element.u32(c);
                info.ref(element.data);
            }
            r.buffer = info.build();
            return true;
        }
        case 20:  // PACKET_STATISTICS
            r.buffer = Info()
                           .u32(0)
                           .u32(0)
                           .u64(p_.rxBytes)
                           .u64(p_.rxPackets)
                           .u64(p_.txBytes)
                           .u64(p_.txPackets)
                           .u32(0)
                           .u32(0)
                           .build();
            return true;
        default: return false;
        }
    }

    // A struct array: its count, then each element (fixed fields and its own strings,
    // offsets from the element's start), padded to 4 bytes.
    static std::string structArray(const std::vector<std::string> &elements) {
        std::string out = Bytes().u32(elements.size()).data;
        for (const auto &e : elements) out += e;
        return out;
    }

    bool extensions(uint32_t cid, std::string_view body, Reply &r) {
        switch (cid) {
        case 5:  // SYS_CAPS
            r.buffer = Info().u32(1).u32(p_.cards.size()).u32(1).u64(0).build();
            return true;
        case 7:  // DEVICE_SLOT_MAPPINGS: the one executor on slot 0
            r.buffer = Info().u32(1).ref(Bytes().u32(0).data).build();
            return true;
        case 8: {  // SLOT_INFO_STATUS
            if (body.size() < 4) {
                r.status = kStatusInvalidParameters;
                return true;
            }
            const uint32_t slot = readU32(body, 0);
            if (slot >= p_.cards.size()) {
                r.status = kStatusInvalidParameters;
                return true;
            }
            const SimCard &c = p_.cards[slot];
            uint32_t state = 5;                                       // active
            if (c.state == SimCard::State::Absent) state = 3;         // empty
            else if (slot != 0) state = 2;                            // off
            else if (c.euicc) state = 7;                              // active eSIM
            r.buffer = Info().u32(slot).u32(state).build();
            return true;
        }
        case 11: {  // BASE_STATIONS_INFO
            Info info;
            info.u32(p_.earfcn ? 0x20 : 0);
            info.ref("").ref("").ref("");  // GSM, UMTS, TD-SCDMA serving cells
            if (p_.earfcn) {
                info.ref(Info()
                             .str(providerId(p_))
                             .u32(p_.cellId)
                             .u32(p_.earfcn)
                             .u32(p_.servingPci)
                             .u32(p_.tac)
                             .i32(p_.lteServingRsrp)
                             .i32(p_.lteServingRsrq)
                             .u32(4)
                             .build());
            } else {
                info.ref("");
            }
            info.ref("").ref("").ref("");  // GSM, UMTS, TD-SCDMA neighbours
            std::vector<std::string> neighbours;
            for (const auto &n : p_.intraNeighbours)
                neighbours.push_back(lteNeighbour(n, p_.earfcn));
            for (const auto &n : p_.interNeighbours) neighbours.push_back(lteNeighbour(n, p_.interEarfcn));
            info.ref(neighbours.empty() ? std::string() : structArray(neighbours));
            info.ref("");  // CDMA
            r.buffer = info.build();
            return true;
        }
        case 15: {  // VERSION: MBIMEx 2.0 where the modem has it, else 1.0 stays
            if (!p_.mbimEx2 || body.size() < 4) return false;
            const uint16_t asked = readU16(body, 2);
            extendedVersion_ = asked >= 0x0200 ? 0x0200 : 0x0100;
            r.buffer = Bytes().u16(0x0100).u16(extendedVersion_).data;
            return true;
        }
        default: return false;
        }
    }

    // A neighbour's cell id and TAC are unknown to the modem: 0xFFFFFFFF.
    std::string lteNeighbour(const LteNeighbour &n, uint16_t earfcn) const {
        return Info()
            .str(providerId(p_))
            .u32(0xFFFFFFFF)
            .u32(earfcn)
            .u32(n.pci)
            .u32(0xFFFFFFFF)
            .i32(n.rsrp10 / 10)
            .i32(n.rsrq10 / 10)
            .build();
    }

    AnswererOptions o_;
    const Profile &p_;
    bool opened_ = false;
    uint16_t extendedVersion_ = 0x0100;
    uint32_t transfer_ = 4096;
    std::map<uint32_t, std::string> fragments_;
    std::map<uint32_t, uint32_t> pieces_;
};

}  // namespace

std::unique_ptr<Answerer> makeMbimAnswerer(const AnswererOptions &options) {
    return std::make_unique<MbimAnswerer>(options);
}

}  // namespace hxtest::wwansim
