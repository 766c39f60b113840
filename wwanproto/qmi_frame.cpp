// QMUX frames, TLVs and the stream splitter.
#include "wwanproto/qmi_frame.h"

namespace hx::wwan::qmi {

namespace {

// After the marker: u16 length, flags, service, client id.
constexpr size_t kQmuxHeader = 5;
constexpr size_t kCtlSduHeader = 6, kServiceSduHeader = 7;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put16(Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Whether the header of a frame starting at `p` (at least `have` bytes there) is
// plausible: a sane length and flags, and, once its SDU header is there, a TLV
// length that fills the frame exactly.
enum class Plausible { Yes, No, NeedMore };
Plausible plausible(const uint8_t *p, size_t have) {
    if (have < 3) return Plausible::NeedMore;
    const size_t length = le16(p + 1);
    const size_t sduHeaderMin = kCtlSduHeader;
    if (length < kQmuxHeader + sduHeaderMin || length + 1 > kMaxFrame) return Plausible::No;
    if (have < 4) return Plausible::NeedMore;
    if (p[3] != 0x00 && p[3] != 0x80) return Plausible::No;
    if (have < 5) return Plausible::NeedMore;
    const size_t sduHeader = p[4] == kCtl ? kCtlSduHeader : kServiceSduHeader;
    if (length < kQmuxHeader + sduHeader) return Plausible::No;
    if (have < 1 + kQmuxHeader + sduHeader) return Plausible::NeedMore;
    const size_t tlvLength = le16(p + 1 + kQmuxHeader + sduHeader - 2);
    return tlvLength + kQmuxHeader + sduHeader == length ? Plausible::Yes : Plausible::No;
}

}  // namespace

std::optional<Frame> parseFrame(ByteView bytes) {
    if (bytes.size() < 1 + kQmuxHeader || bytes[0] != 0x01) return std::nullopt;
    const size_t length = le16(&bytes[1]);
    if (length + 1 != bytes.size()) return std::nullopt;
    Frame frame;
    frame.fromModem = (bytes[3] & 0x80) != 0;
    frame.service = bytes[4];
    frame.clientId = bytes[5];
    Reader sdu(bytes.subspan(1 + kQmuxHeader));
    auto flags = sdu.u8();
    if (!flags) return std::nullopt;
    frame.sduFlags = *flags;
    std::optional<uint16_t> transaction;
    if (frame.service == kCtl) {
        if (auto t = sdu.u8()) transaction = *t;
    } else {
        transaction = sdu.u16();
    }
    auto message = sdu.u16();
    auto tlvLength = sdu.u16();
    if (!transaction || !message || !tlvLength || *tlvLength != sdu.left()) return std::nullopt;
    frame.transaction = *transaction;
    frame.message = *message;
    auto tlvs = sdu.take(*tlvLength);
    frame.tlvBytes.assign(tlvs->begin(), tlvs->end());
    return frame;
}

std::optional<Bytes> encodeRequest(uint8_t service, uint8_t clientId, uint16_t transaction, uint16_t message,
                                   const Bytes &tlvs) {
    if (service == kCtl && message == kCtlSync) return std::nullopt;
    const size_t sduHeader = service == kCtl ? kCtlSduHeader : kServiceSduHeader;
    const size_t length = kQmuxHeader + sduHeader + tlvs.size();
    if (length + 1 > kMaxFrame) return std::nullopt;
    Bytes out;
    out.reserve(length + 1);
    out.push_back(0x01);
    put16(out, static_cast<uint16_t>(length));
    out.push_back(0x00);
    out.push_back(service);
    out.push_back(service == kCtl ? 0 : clientId);
    out.push_back(0x00);  // request
    if (service == kCtl) {
        out.push_back(static_cast<uint8_t>(transaction));
    } else {
        put16(out, transaction);
    }
    put16(out, message);
    put16(out, static_cast<uint16_t>(tlvs.size()));
    out.insert(out.end(), tlvs.begin(), tlvs.end());
    return out;
}

void appendTlv(Bytes &tlvs, uint8_t type, ByteView value) {
    tlvs.push_back(type);
    put16(tlvs, static_cast<uint16_t>(value.size()));
    tlvs.insert(tlvs.end(), value.begin(), value.end());
}

std::vector<Tlv> parseTlvs(ByteView area) {
    std::vector<Tlv> out;
    Reader r(area);
    while (r.left() > 0) {
        auto type = r.u8();
        auto length = r.u16();
        if (!type || !length) break;
        auto value = r.take(*length);
        if (!value) break;
        out.push_back({*type, *value});
    }
    return out;
}

std::optional<ByteView> findTlv(ByteView area, uint8_t type) {
    for (const Tlv &tlv : parseTlvs(area))
        if (tlv.type == type) return tlv.value;
    return std::nullopt;
}

std::optional<ResultCode> resultOf(ByteView area) {
    auto value = findTlv(area, 0x02);
    if (!value) return std::nullopt;
    Reader r(*value);
    auto result = r.u16();
    auto error = r.u16();
    if (!result || !error) return std::nullopt;
    return ResultCode{*result == 0, *error};
}

void FrameSplitter::push(ByteView bytes) {
    // Drop what was consumed before growing, so a long stream stays small.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameSplitter::next() {
    while (start_ < buffer_.size()) {
        if (buffer_[start_] != 0x01) {
            ++start_;
            ++garbage_;
            continue;
        }
        const uint8_t *p = buffer_.data() + start_;
        const size_t have = buffer_.size() - start_;
        switch (plausible(p, have)) {
        case Plausible::NeedMore: return std::nullopt;
        case Plausible::No:
            ++start_;
            ++garbage_;
            continue;
        case Plausible::Yes: break;
        }
        const size_t whole = 1 + le16(p + 1);
        if (have < whole) return std::nullopt;
        auto frame = parseFrame(ByteView(p, whole));
        if (!frame) {
            ++start_;
            ++garbage_;
            continue;
        }
        start_ += whole;
        ++frames_;
        return frame;
    }
    return std::nullopt;
}

bool answers(const Frame &frame, const RequestKey &request) {
    if (!frame.fromModem || !frame.isResponse()) return false;
    if (frame.service != request.service || frame.message != request.message) return false;
    if (frame.transaction != request.transaction) return false;
    // CTL answers carry client id 0; a service's carry the client's own id.
    return request.service == kCtl || frame.clientId == request.clientId;
}

std::optional<uint8_t> Reader::u8() {
    if (left() < 1) return std::nullopt;
    return bytes_[at_++];
}

std::optional<int8_t> Reader::i8() {
    auto v = u8();
    if (!v) return std::nullopt;
    return static_cast<int8_t>(*v);
}

std::optional<uint16_t> Reader::u16() {
    if (left() < 2) return std::nullopt;
    const uint16_t v = le16(&bytes_[at_]);
    at_ += 2;
    return v;
}

std::optional<int16_t> Reader::i16() {
    auto v = u16();
    if (!v) return std::nullopt;
    return static_cast<int16_t>(*v);
}

std::optional<uint32_t> Reader::u32() {
    if (left() < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[at_ + static_cast<size_t>(i)];
    at_ += 4;
    return v;
}

std::optional<uint64_t> Reader::u64() {
    if (left() < 8) return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes_[at_ + static_cast<size_t>(i)];
    at_ += 8;
    return v;
}

std::optional<ByteView> Reader::take(size_t count) {
    if (left() < count) return std::nullopt;
    ByteView v = bytes_.subspan(at_, count);
    at_ += count;
    return v;
}

}  // namespace hx::wwan::qmi
