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
    for (size_t cut; (cut = text.find("******")) != std::string::npos;) text.erase(cut, 3);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    hx::at::LogTextMasker whole;
    const std::string once = whole.render(bytes);

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    hx::at::LogTextMasker pieces;
    std::string joined;
    for (size_t done = 0; done < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - done, 1 + (seed >> 16) % 16);
        joined += pieces.render(bytes.substr(done, n));
        done += n;
    }
    // Each piece marks its own hidden part: a secret cut in two shows "******".
    if (collapsed(joined) != collapsed(once)) std::abort();
    for (char c : once)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    return 0;
}
