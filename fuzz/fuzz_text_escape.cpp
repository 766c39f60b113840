// Fuzz target: the text escaper. Whatever the input, every byte of the output is
// printable ASCII or part of a valid UTF-8 character that is neither a control nor
// a bidirectional control nor a line or paragraph separator; escaping the output
// again changes nothing; and a text that needs no escape is left as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_escape.h"

namespace {

// Checked here with a decoder of its own, not the escaper's.
bool shows(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 >= 0x20 && b0 < 0x7F) {
            ++i;
            continue;
        }
        const size_t n = b0 > 0xF4 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t cp = b0 & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp <= 0x9F || cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string out = hx::escapeText(text);
    if (!shows(out)) std::abort();
    if (hx::escapeText(out) != out) std::abort();
    if (shows(text) && out != text) std::abort();
    return 0;
}
