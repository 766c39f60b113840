// MBIM framing. Lengths and offsets come from the device and are checked against
// the bytes at hand before any read; a bad header costs one byte of resynchronising.
#include "wwanproto/mbim_message.h"

#include <algorithm>

namespace hx::wwan::mbim {

namespace {

uint32_t readU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> header(uint32_t type, uint32_t length, uint32_t transaction) {
    std::vector<uint8_t> out;
    out.reserve(length);
    putU32(out, type);
    putU32(out, length);
    putU32(out, transaction);
    return out;
}

bool fragmented(uint32_t type) { return type == kCommand || type == kCommandDone || type == kIndicateStatus; }

// The least a message of this type holds, header included; 0 for an unknown type.
size_t minimumLength(uint32_t type) {
    switch (type) {
    case kOpen: return 16;
    case kClose: return 12;
    case kHostError:
    case kOpenDone:
    case kCloseDone:
    case kFunctionError: return 16;
    case kCommand:
    case kCommandDone:
    case kIndicateStatus: return 20;  // a later fragment holds only its header and data
    default: return 0;
    }
}

}  // namespace

void putU32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putU64(std::vector<uint8_t> &out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> openMessage(uint32_t transaction, uint32_t maxControlTransfer) {
    auto out = header(kOpen, 16, transaction);
    putU32(out, maxControlTransfer);
    return out;
}

std::vector<uint8_t> closeMessage(uint32_t transaction) { return header(kClose, 12, transaction); }

std::vector<uint8_t> commandMessage(uint32_t transaction, const Uuid &service, uint32_t cid, bool set,
                                    std::span<const uint8_t> buffer) {
    const auto length = static_cast<uint32_t>(kHeaderSize + 8 + 16 + 12 + buffer.size());
    auto out = header(kCommand, length, transaction);
    putU32(out, 1);
    putU32(out, 0);
    out.insert(out.end(), service.begin(), service.end());
    putU32(out, cid);
    putU32(out, set ? 1 : 0);
    putU32(out, static_cast<uint32_t>(buffer.size()));
    out.insert(out.end(), buffer.begin(), buffer.end());
    return out;
}

void MessageSplitter::feed(std::span<const uint8_t> bytes) {
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<Message> MessageSplitter::next() {
    for (;;) {
        const size_t have = bytes_.size() - start_;
        const uint8_t *p = bytes_.data() + start_;
        auto skip = [&] {
            ++start_;
            ++discarded_;
        };
        if (have < 4) return std::nullopt;
        const uint32_t type = readU32(p);
        const size_t minimum = minimumLength(type);
        if (minimum == 0) {
            skip();
            continue;
        }
        if (have < 8) return std::nullopt;
        const uint32_t length = readU32(p + 4);
        if (length < minimum || length > kMaxMessageSize) {
            skip();
            continue;
        }
        if (fragmented(type)) {
            if (have < 20) return std::nullopt;
            const uint32_t total = readU32(p + 12), current = readU32(p + 16);
            if (total == 0 || total > kMaxFragments || current >= total) {
                skip();
                continue;
            }
        }
        if (have < length) return std::nullopt;
        Message message;
        message.type = type;
        message.transaction = readU32(p + 8);
        message.body.assign(p + kHeaderSize, p + length);
        start_ += length;
        return message;
    }
}

std::optional<Message> FragmentAssembler::add(Message fragment) {
    if (!fragmented(fragment.type)) return fragment;
    if (fragment.body.size() < 8) return std::nullopt;
    const uint32_t total = readU32(fragment.body.data()), current = readU32(fragment.body.data() + 4);
    if (total == 0 || current >= total || total > kMaxFragments) return std::nullopt;
    // A message of one fragment (an indication, say) may come between another's.
    if (total == 1) return fragment;
    if (current == 0) {
        pending_ = std::move(fragment);
        total_ = total;
        next_ = 1;
        return std::nullopt;
    }
    if (!pending_ || fragment.type != pending_->type || fragment.transaction != pending_->transaction ||
        total != total_ || current != next_ ||
        pending_->body.size() + fragment.body.size() - 8 > kMaxMessageSize) {
        pending_.reset();
        return std::nullopt;
    }
    pending_->body.insert(pending_->body.end(), fragment.body.begin() + 8, fragment.body.end());
    if (++next_ < total_) return std::nullopt;
    Message whole = std::move(*pending_);
    pending_.reset();
    // The joined message reads as one fragment.
    for (int i = 0; i < 8; ++i) whole.body[static_cast<size_t>(i)] = i == 0 ? 1 : 0;
    return whole;
}

std::optional<CommandDone> commandDone(const Message &message) {
    // fragment header 8 | service 16 | cid 4 | status 4 | length 4 | buffer
    const bool indication = message.type == kIndicateStatus;
    if (message.type != kCommandDone && !indication) return std::nullopt;
    const size_t fixed = indication ? 32 : 36;
    const auto &b = message.body;
    if (b.size() < fixed) return std::nullopt;
    CommandDone done;
    done.transaction = message.transaction;
    std::copy_n(b.begin() + 8, 16, done.service.begin());
    done.cid = readU32(b.data() + 24);
    done.status = indication ? 0 : readU32(b.data() + 28);
    const uint32_t length = readU32(b.data() + fixed - 4);
    if (length > b.size() - fixed) return std::nullopt;
    done.buffer.assign(b.begin() + static_cast<std::ptrdiff_t>(fixed),
                       b.begin() + static_cast<std::ptrdiff_t>(fixed + length));
    return done;
}

std::optional<uint32_t> statusOf(const Message &message) {
    if (message.type != kOpenDone && message.type != kCloseDone && message.type != kFunctionError &&
        message.type != kHostError)
        return std::nullopt;
    if (message.body.size() < 4) return std::nullopt;
    return readU32(message.body.data());
}

std::optional<std::string> utf16ToUtf8(std::span<const uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t unit = bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (unit == 0) break;
        uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const uint32_t low = bytes[i + 2] | static_cast<uint32_t>(bytes[i + 3]) << 8;
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::vector<uint8_t> utf8ToUtf16(const std::string &text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        uint32_t code = c;
        size_t extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && extra == 0) code = 0xFFFD;  // a stray continuation byte
        if (extra > 0) {
            code = c & (0x3F >> extra);
            for (size_t k = 1; k <= extra; ++k) {
                if (i + k >= text.size()) {
                    code = 0xFFFD;
                    extra = k - 1;
                    break;
                }
                code = code << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
            }
        }
        i += extra + 1;
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<uint8_t>(u));
            out.push_back(static_cast<uint8_t>(u >> 8));
        };
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code > 0xFFFF ? 0xFFFD : code);
        }
    }
    return out;
}

std::optional<uint32_t> InfoReader::u32(size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    return readU32(bytes_.data() + at);
}

std::optional<int32_t> InfoReader::i32(size_t at) const {
    const auto v = u32(at);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<uint64_t> InfoReader::u64(size_t at) const {
    const auto low = u32(at), high = at <= SIZE_MAX - 4 ? u32(at + 4) : std::nullopt;
    if (!low || !high) return std::nullopt;
    return static_cast<uint64_t>(*high) << 32 | *low;
}

std::optional<std::span<const uint8_t>> InfoReader::pair(size_t at) const {
    const auto offset = u32(at), size = at <= SIZE_MAX - 4 ? u32(at + 4) : std::nullopt;
    if (!offset || !size) return std::nullopt;
    if (*size == 0) return std::span<const uint8_t>{};
    if (*offset > bytes_.size() || *size > bytes_.size() - *offset) return std::nullopt;
    return bytes_.subspan(*offset, *size);
}

std::optional<std::string> InfoReader::string(size_t at) const {
    const auto bytes = pair(at);
    if (!bytes) return std::nullopt;
    return utf16ToUtf8(*bytes);
}

std::optional<InfoReader> InfoReader::structAt(size_t at) const {
    const auto bytes = pair(at);
    if (!bytes || bytes->empty()) return std::nullopt;
    return InfoReader(*bytes);
}

std::optional<std::vector<InfoReader>> InfoReader::structArray(size_t at, size_t fixedSize,
                                                               std::initializer_list<size_t> pairs) const {
    const auto bytes = pair(at);
    if (!bytes) return std::nullopt;
    std::vector<InfoReader> elements;
    if (bytes->empty()) return elements;
    const InfoReader area(*bytes);
    const auto count = area.u32(0);
    if (!count || fixedSize == 0 || *count > (area.size() - 4) / fixedSize) return std::nullopt;
    elements.reserve(*count);
    size_t start = 4;
    for (size_t i = 0; i < *count; ++i) {
        if (start > area.size() || area.size() - start < fixedSize) return std::nullopt;
        const InfoReader element(bytes->subspan(start));
        size_t extent = fixedSize;
        for (const size_t p : pairs) {
            // Sizes are u32: a sum of a few cannot overflow a 64-bit size_t.
            const uint64_t size = element.u32(p + 4).value_or(0);
            extent += static_cast<size_t>((size + 3) / 4 * 4);
        }
        elements.push_back(element);
        start += extent;
    }
    return elements;
}

}  // namespace hx::wwan::mbim
