// Builders of MBIM bytes for the tests: information buffers laid out as a device
// lays them out (fixed fields, then each string or struct padded to 4 and named by
// an (offset, size) pair), struct arrays, and the device's messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wwanproto/mbim_message.h"

namespace mbimtest {

using Bytes = std::vector<uint8_t>;

inline Bytes utf16(const std::string &ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

class Info {
public:
    Info &u32(uint32_t v) { return fixed(v, 4); }
    Info &u64(uint64_t v) { return fixed(v, 8); }
    Info &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Info &str(const std::string &ascii) { return data(utf16(ascii)); }
    Info &data(Bytes bytes) {
        items_.push_back({true, std::move(bytes)});
        return *this;
    }
    Info &none() { return data({}); }

    size_t fixedSize() const {
        size_t n = 0;
        for (const auto &i : items_) n += i.pair ? 8 : i.bytes.size();
        return n;
    }
    // The buffer on its own: pairs count from its start.
    Bytes build() const {
        Bytes out;
        Bytes tail;
        layout(out, tail, fixedSize());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    // {count, then each element: its fixed part, then its own data}: each element's
    // pairs count from that element's start.
    static Bytes array(const std::vector<Info> &elements) {
        Bytes out;
        hx::wwan::mbim::putU32(out, static_cast<uint32_t>(elements.size()));
        for (const auto &e : elements) {
            const Bytes one = e.build();
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }

private:
    struct Item {
        bool pair;
        Bytes bytes;
    };
    Info &fixed(uint64_t v, int size) {
        Bytes b;
        for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        items_.push_back({false, std::move(b)});
        return *this;
    }
    // Writes the fixed part to `out`, the data to `tail`; a pair's offset is
    // `tailAt` (where the tail starts, seen from this struct) plus its place there.
    void layout(Bytes &out, Bytes &tail, size_t tailAt) const {
        for (const auto &i : items_) {
            if (!i.pair) {
                out.insert(out.end(), i.bytes.begin(), i.bytes.end());
                continue;
            }
            if (i.bytes.empty()) {
                hx::wwan::mbim::putU32(out, 0);
                hx::wwan::mbim::putU32(out, 0);
                continue;
            }
            hx::wwan::mbim::putU32(out, static_cast<uint32_t>(tailAt + tail.size()));
            hx::wwan::mbim::putU32(out, static_cast<uint32_t>(i.bytes.size()));
            tail.insert(tail.end(), i.bytes.begin(), i.bytes.end());
            tail.resize((tail.size() + 3) / 4 * 4, 0);
        }
    }
    std::vector<Item> items_;
};

// A device's message: header, then `body`.
inline Bytes message(uint32_t type, uint32_t transaction, const Bytes &body) {
    Bytes out;
    hx::wwan::mbim::putU32(out, type);
    hx::wwan::mbim::putU32(out, static_cast<uint32_t>(12 + body.size()));
    hx::wwan::mbim::putU32(out, transaction);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes statusMessage(uint32_t type, uint32_t transaction, uint32_t status) {
    Bytes body;
    hx::wwan::mbim::putU32(body, status);
    return message(type, transaction, body);
}

// COMMAND_DONE (or INDICATE_STATUS: no status), cut into `fragments` messages.
inline Bytes commandDone(uint32_t transaction, const hx::wwan::mbim::Uuid &service, uint32_t cid, uint32_t status,
                         const Bytes &buffer, uint32_t fragments = 1,
                         uint32_t type = hx::wwan::mbim::kCommandDone) {
    Bytes payload(service.begin(), service.end());
    hx::wwan::mbim::putU32(payload, cid);
    if (type == hx::wwan::mbim::kCommandDone) hx::wwan::mbim::putU32(payload, status);
    hx::wwan::mbim::putU32(payload, static_cast<uint32_t>(buffer.size()));
    payload.insert(payload.end(), buffer.begin(), buffer.end());
    Bytes out;
    const size_t piece = (payload.size() + fragments - 1) / fragments;
    for (uint32_t f = 0; f < fragments; ++f) {
        Bytes body;
        hx::wwan::mbim::putU32(body, fragments);
        hx::wwan::mbim::putU32(body, f);
        const size_t from = std::min(payload.size(), f * piece), to = std::min(payload.size(), from + piece);
        body.insert(body.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                    payload.begin() + static_cast<std::ptrdiff_t>(to));
        const auto m = message(type, transaction, body);
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

}  // namespace mbimtest
