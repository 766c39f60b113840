// hexValue: hexadecimal text to a 32-bit signed integer, read the way the
// platform's scanner reads an unsigned hexadecimal number.
#include "tools/hex_value.h"

#include "tools/utf8_cursor.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int32_t hexValue(std::string_view text) {
    size_t pos = hxwwan::skipWhiteSpaceAndLineEnds(text, 0);
    if (text.size() - pos >= 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) pos += 2;
    uint32_t value = 0;
    bool overflow = false;
    for (; pos < text.size(); ++pos) {
        int d = hexDigit(text[pos]);
        if (d < 0) break;
        // Saturate rather than wrap: too many digits read as all bits set.
        if (value > (UINT32_MAX >> 4)) overflow = true;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    if (overflow) value = UINT32_MAX;
    // Two's complement reinterpretation, well defined since C++20.
    return static_cast<int32_t>(value);
}
