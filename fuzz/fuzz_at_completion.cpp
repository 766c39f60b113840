// Fuzz target: the incremental completion scanner agrees with the one-shot
// judgement at every point of an answer that arrives in random chunks.
//
// Input: byte 0 picks the rule, byte 1 the command's length, then the command,
// then the answer; the chunk sizes come from a generator seeded by the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "atcommand/at_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const auto rule = (data[0] & 1) ? hx::at::CompletionRule::FinalResultCode : hx::at::CompletionRule::OkOrError;
    const size_t commandLength = data[1] % 32;
    if (size < 2 + commandLength) return 0;
    const std::string_view command(reinterpret_cast<const char *>(data) + 2, commandLength);
    const std::string_view answer(reinterpret_cast<const char *>(data) + 2 + commandLength, size - 2 - commandLength);

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    hx::at::ResponseScanner scanner{std::string(command), rule};
    size_t done = 0;
    while (true) {
        scanner.update(answer.substr(0, done));
        if (scanner.isComplete() != hx::at::responseIsComplete(command, answer.substr(0, done), rule)) std::abort();
        if (done == answer.size()) break;
        seed = seed * 1103515245u + 12345u;
        done += std::min<size_t>(answer.size() - done, 1 + (seed >> 16) % 64);
    }
    return 0;
}
