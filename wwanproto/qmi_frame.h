// QMUX framing: the frames of a QMI control channel, their SDUs and TLVs, a
// splitter over the byte stream and the matching of an answer to its request.
//
// A frame: 0x01 | u16 length of all after the marker | u8 flags (0x00 host, 0x80
// modem) | u8 service | u8 client id | SDU. The CTL SDU (service 0): u8 flags |
// u8 transaction | u16 message | u16 TLV length | TLVs; any other service's:
// u8 flags | u16 transaction | u16 message | u16 TLV length | TLVs. A TLV: u8 type |
// u16 length | value. All little-endian.
//
// Pure code: no I/O, no threads; every function may be called from any thread.
// Views (spans) point into the caller's bytes and live as long as those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hx::wwan::qmi {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr uint8_t kCtl = 0x00, kWds = 0x01, kDms = 0x02, kNas = 0x03, kUim = 0x0B;

// CTL messages. Sync (0x0027) is deliberately absent: it drops every client's ids,
// another client's (ModemManager's) too, and is never sent.
inline constexpr uint16_t kCtlGetVersionInfo = 0x0021, kCtlAllocateCid = 0x0022, kCtlReleaseCid = 0x0023,
                          kCtlProxyOpen = 0xFF00;
inline constexpr uint16_t kCtlSync = 0x0027;  // named only to be refused by the encoder

// The largest frame the splitter accepts: longer lengths are taken for garbage.
inline constexpr size_t kMaxFrame = 8192;

struct Tlv {
    uint8_t type = 0;
    ByteView value;
};

struct Frame {
    bool fromModem = false;  // QMUX flags 0x80
    uint8_t service = 0;
    uint8_t clientId = 0;
    // SDU flags: CTL 0 request, 1 response, 2 indication; services 0 request,
    // 2 response, 4 indication.
    uint8_t sduFlags = 0;
    uint16_t transaction = 0;
    uint16_t message = 0;
    Bytes tlvBytes;  // the TLV area, exactly as long as the SDU says

    bool isResponse() const { return sduFlags == (service == kCtl ? 0x01 : 0x02); }
    bool isIndication() const { return sduFlags == (service == kCtl ? 0x02 : 0x04); }
};

// Parses one whole frame (marker to end); nullopt when its lengths disagree.
std::optional<Frame> parseFrame(ByteView frame);

// A request frame from the host. Null for CTL Sync, which is never sent.
std::optional<Bytes> encodeRequest(uint8_t service, uint8_t clientId, uint16_t transaction, uint16_t message,
                                   const Bytes &tlvs = {});
// Appends one TLV to a TLV area.
void appendTlv(Bytes &tlvs, uint8_t type, ByteView value);

// The TLVs of a TLV area in order. A TLV that runs past the area ends the list:
// it and whatever follows it are refused (the rest cannot be located).
std::vector<Tlv> parseTlvs(ByteView tlvArea);
// The first TLV of `type`, or nullopt.
std::optional<ByteView> findTlv(ByteView tlvArea, uint8_t type);

// The result TLV (0x02) of a response: ok, or the modem's error code.
struct ResultCode {
    bool ok = false;
    uint16_t error = 0;
};
// Nullopt when the response has no well-formed result TLV.
std::optional<ResultCode> resultOf(ByteView tlvArea);

// Cuts frames out of a byte stream as they arrive in pieces. Bytes before a marker,
// and a marker whose length or header is implausible, are skipped (counted as
// garbage); a partial frame is kept until the rest arrives.
class FrameSplitter {
public:
    void push(ByteView bytes);
    // The next whole frame, parsed, or nullopt when none is complete yet.
    std::optional<Frame> next();
    size_t garbageBytes() const { return garbage_; }
    size_t framesSplit() const { return frames_; }
    size_t pending() const { return buffer_.size() - start_; }

private:
    Bytes buffer_;
    size_t start_ = 0;
    size_t garbage_ = 0;
    size_t frames_ = 0;
};

// What identifies the answer to a request.
struct RequestKey {
    uint8_t service = 0;
    uint8_t clientId = 0;
    uint16_t transaction = 0;
    uint16_t message = 0;
};
// Whether `frame` is the modem's answer to `request` (and not an indication, an
// answer to another client or to an older request).
bool answers(const Frame &frame, const RequestKey &request);

// Little-endian readers over a view that never read past it: each returns nullopt
// (and leaves the cursor) when the bytes run out.
class Reader {
public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    std::optional<uint8_t> u8();
    std::optional<int8_t> i8();
    std::optional<uint16_t> u16();
    std::optional<int16_t> i16();
    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    std::optional<ByteView> take(size_t count);
    size_t left() const { return bytes_.size() - at_; }

private:
    ByteView bytes_;
    size_t at_ = 0;
};

}  // namespace hx::wwan::qmi
