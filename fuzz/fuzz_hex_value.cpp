// Fuzz target: hexValue never faults, and for plain "[0x]digits" text it matches a
// 64-bit reference reading saturated to 32 bits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/hex_value.h"

namespace {

// Reference for text that is an optional 0x prefix and hexadecimal digits only;
// false for any other text.
bool reference(std::string_view text, int32_t *value) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return false;
    uint64_t v = 0;
    bool big = false;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) big = true, v = 0xFFFFFFFFull;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(big ? 0xFFFFFFFFull : v));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    int32_t got = hexValue(text);
    int32_t want;
    if (reference(text, &want) && got != want) std::abort();
    return 0;
}
