// The text escaper.
#include "support/text_escape.h"

#include <cstdint>

namespace hx {

namespace {

void escapeByte(std::string &out, unsigned char u) {
    static const char kHex[] = "0123456789ABCDEF";
    if (u == '\r') {
        out += "\\r";
    } else if (u == '\n') {
        out += "\\n";
    } else {
        out += "\\x";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
    }
}

bool isControlCharacter(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 ||
           cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the valid UTF-8 sequence at the start of `text` and its code point;
// 0 when the bytes there are not one.
size_t sequenceAt(std::string_view text, uint32_t &cp) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    size_t n;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u < 0x7F) {
            // Printable runs go whole.
            size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) - 0x20u < 0x5Fu) ++end;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = u >= 0x80 ? sequenceAt(text.substr(i), cp) : 0;
        if (n == 0) {
            escapeByte(out, u);
            ++i;
        } else if (isControlCharacter(cp)) {
            for (size_t k = 0; k < n; ++k) escapeByte(out, static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool isPlainText(std::string_view text) { return escapeText(text) == text; }

}  // namespace hx
