// Fuzz target: the log masker renders an entry the same whether its bytes come in
// one piece or in random pieces (but for the marks of a hidden part cut in two),
// and what it renders is printable.
//
// Input: the entry's bytes; the cuts come from a generator seeded by the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atcommand/at_log_text.h"

namespace {

std::string collapsed(std::string text) {
    for (size_t at; (at = text.find("******")) != std::string::npos;) text.erase(at, 3);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    at::LogTextMasker whole;
    const std::string once = whole.render(bytes);

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    at::LogTextMasker pieces;
    std::string joined;
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - at, 1 + (seed >> 16) % 16);
        joined += pieces.render(bytes.substr(at, n));
        at += n;
    }
    // Each piece marks its own hidden part: a secret cut in two shows "******".
    if (collapsed(joined) != collapsed(once)) std::abort();
    for (unsigned char c : once)
        if (c < 0x20 || c == 0x7F) std::abort();
    return 0;
}
