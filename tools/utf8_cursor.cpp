// UTF-8 stepping and white-space classes for the tool-output scanners.
#include "tools/utf8_cursor.h"

namespace hxwwan {

// Strict decoding of one sequence, on which the rest of the file is built: the whole-text check
// stops at the first nullopt, while the scanners' stepping turns it into U+FFFD and moves on one
// byte.
std::optional<Utf8Char> wellFormedUtf8CharAt(std::string_view text, size_t pos) {
    constexpr std::nullopt_t kInvalid = std::nullopt;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return Utf8Char{b0, 1};
    size_t length;
    char32_t cp;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return kInvalid;
    }
    // Subtracting cannot wrap because pos is below text.size(); this check keeps the reads below
    // inside the text.
    if (text.size() - pos < length) return kInvalid;
    for (size_t i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return kInvalid;
        // Each continuation byte adds six low bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
    return Utf8Char{cp, length};
}

Utf8Char utf8CharAt(std::string_view text, size_t pos) {
    // Length 1 even after a broken multi-byte lead, so a valid character right behind it is not
    // swallowed.
    return wellFormedUtf8CharAt(text, pos).value_or(Utf8Char{U'\uFFFD', 1});
}

bool isWellFormedUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        auto ch = wellFormedUtf8CharAt(text, pos);
        if (!ch) return false;
        pos += ch->length;
    }
    return true;
}

bool isWhiteSpaceOrLineEnd(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // U+200B, the zero-width space, falls just outside this range and ends a skip.
        return c >= 0x2000 && c <= 0x200A;
    }
}

size_t skipWhiteSpaceAndLineEnds(std::string_view text, size_t pos) {
    // A pos at or past the end comes back unchanged.
    while (pos < text.size()) {
        Utf8Char ch = utf8CharAt(text, pos);
        if (!isWhiteSpaceOrLineEnd(ch.codePoint)) break;
        pos += ch.length;
    }
    return pos;
}

}  // namespace hxwwan
