// Fuzz target: the answer assembler gives the same answer however the bytes are
// chunked (whole, at random points, byte by byte), and at every chunk boundary it
// agrees with the one-shot judgement of the bytes it has taken.
//
// Input: byte 0 picks the rule, byte 1 the command's length, then the command,
// then the answer; the chunk sizes come from a generator seeded by the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atcommand/answer_assembler.h"
#include "atcommand/at_response.h"

namespace {

// Under the line rule the whole answer is the same; under the contract's rule the
// chunk that completes the answer is taken whole, so only the verdict is.
bool same(const hx::at::AnswerAssembler &a, const hx::at::AnswerAssembler &b, std::string_view input) {
    if (a.complete() != b.complete() || a.failed() != b.failed() || a.tooLong() != b.tooLong()) return false;
    if (a.rule() == hx::at::CompletionRule::OkOrError)
        return input.substr(0, b.raw().size()) == b.raw();
    return a.raw() == b.raw() && a.lines() == b.lines() && a.otherEcho() == b.otherEcho() &&
           a.partialLine() == b.partialLine();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const auto rule = (data[0] & 1) ? hx::at::CompletionRule::FinalResultCode : hx::at::CompletionRule::OkOrError;
    // A small cap now and then, so that the cut-off is split too.
    const size_t cap = (data[0] & 2) ? 64 : hx::at::kByteCap;
    const size_t commandLength = data[1] % 32;
    if (size < 2 + commandLength) return 0;
    const std::string command(reinterpret_cast<const char *>(data) + 2, commandLength);
    const std::string_view input(reinterpret_cast<const char *>(data) + 2 + commandLength, size - 2 - commandLength);

    hx::at::AnswerAssembler whole(command, cap, rule);
    const size_t takenWhole = whole.feed(input);

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    for (int way = 0; way < 2; ++way) {
        hx::at::AnswerAssembler split(command, cap, rule);
        size_t done = 0, taken = 0;
        while (done < input.size()) {
            size_t n = 1;
            if (way == 0) {
                seed = seed * 1103515245u + 12345u;
                n = std::min<size_t>(input.size() - done, 1 + (seed >> 16) % 64);
            }
            const size_t got = split.feed(input.substr(done, n));
            if (got > n) std::abort();
            taken += got;
            done += n;
            // What is not taken is never the answer's; the answer then takes no more.
            if (got < n && split.feed(input.substr(done)) != 0) std::abort();
            if (got < n) break;
            if (way == 0 && !split.tooLong() &&
                split.complete() != hx::at::responseIsComplete(command, split.raw(), rule))
                std::abort();
        }
        if (!same(whole, split, input)) std::abort();
        // Under the contract's rule the completing chunk is taken whole, so only
        // the line rule's cut must agree byte for byte.
        if (rule == hx::at::CompletionRule::FinalResultCode && !whole.tooLong() && taken != takenWhole) std::abort();
    }
    return 0;
}
