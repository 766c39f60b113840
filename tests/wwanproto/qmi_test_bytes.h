// Building QMI answers byte by byte for the tests: TLVs in the modems' layouts and
// whole response frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "wwanproto/qmi_frame.h"

namespace qmitest {

using hx::wwan::qmi::Bytes;

inline Bytes le16(uint16_t v) { return {uint8_t(v & 0xFF), uint8_t(v >> 8)}; }
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes le64(uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}
inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes tlv(uint8_t type, const Bytes &value) {
    Bytes out;
    hx::wwan::qmi::appendTlv(out, type, value);
    return out;
}
// The result TLV: ok, or failed with `error`.
inline Bytes ok() { return tlv(0x02, cat({le16(0), le16(0)})); }
inline Bytes failed(uint16_t error) { return tlv(0x02, cat({le16(1), le16(error)})); }

// A frame from the modem: a response (or, with `sduFlags`, an indication).
inline Bytes modemFrame(uint8_t service, uint8_t clientId, uint16_t transaction, uint16_t message,
                        const Bytes &tlvs, int sduFlags = -1) {
    const bool ctl = service == 0;
    const uint8_t flags = sduFlags >= 0 ? uint8_t(sduFlags) : uint8_t(ctl ? 0x01 : 0x02);
    Bytes sdu{flags};
    if (ctl) {
        sdu.push_back(uint8_t(transaction));
    } else {
        sdu = cat({sdu, le16(transaction)});
    }
    sdu = cat({sdu, le16(message), le16(uint16_t(tlvs.size())), tlvs});
    return cat({Bytes{0x01}, le16(uint16_t(5 + sdu.size())), Bytes{0x80, service, ctl ? uint8_t(0) : clientId}, sdu});
}

}  // namespace qmitest
