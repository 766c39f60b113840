// Fuzz target: the log masker renders a stream the same whether its bytes come in
// one piece or in random pieces interleaved with the other direction's (but for
// the marks of a hidden part cut in two), and what it renders is printable.
//
// Input: the bytes of a command, written, and of its echo, read (the same bytes);
// the cuts and the interleaving come from a generator seeded by the input.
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

void checkPrintable(const std::string &text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::string whole[2];
    for (int d = 0; d < 2; ++d) {
        hx::at::LogTextMasker alone;
        whole[d] = alone.render(bytes, d == 0 ? LogDirection::Written : LogDirection::Read);
        checkPrintable(whole[d]);
    }

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    hx::at::LogTextMasker log;  // one log, both directions
    std::string joined[2];
    size_t done[2] = {0, 0};
    while (done[0] < size || done[1] < size) {
        seed = seed * 1103515245u + 12345u;
        int d = (seed >> 8) & 1;
        if (done[d] == size) d = 1 - d;
        const size_t n = std::min<size_t>(size - done[d], 1 + (seed >> 16) % 16);
        joined[d] += log.render(bytes.substr(done[d], n), d == 0 ? LogDirection::Written : LogDirection::Read);
        done[d] += n;
    }
    // Each piece marks its own hidden part: a secret cut in two shows "******".
    for (int d = 0; d < 2; ++d)
        if (collapsed(joined[d]) != collapsed(whole[d])) std::abort();
    return 0;
}
