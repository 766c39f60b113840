// assembly: the cost of completing a long answer fed to a command in 4 KiB chunks,
// 1 MiB against 64 KiB. Linear work gives a ratio of 16; a rescan of the whole
// answer for every chunk would give about 256.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "atcommand/at_command_wwan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 4096;
constexpr int kRepetitions = 15;
const std::string kCommand = "AT+BIG\r";

// The echo, lines of information text, and the result code at the very end.
std::vector<hx::Notification> answerOf(size_t size) {
    std::string text = kCommand;
    for (int line = 0; text.size() + 64 < size; ++line) text += "\r\n+DATA: " + std::to_string(line) + ",0123456789abcdef0123456789abcdef";
    text.resize(size - 6, 'x');
    text += "\r\nOK\r\n";
    std::vector<hx::Notification> chunks;
    for (size_t at = 0; at < text.size(); at += kChunk) {
        auto info = hx::Dictionary::make();
        info->set("InputDataAvailableNotification", dataWithString(std::string_view(text).substr(at, kChunk)));
        chunks.push_back(hx::Notification{"InputDataAvailableNotification", nullptr, info});
    }
    return chunks;
}

double secondsToComplete(const std::vector<hx::Notification> &chunks, size_t size) {
    ATCommandWWAN cmd(kCommand);
    const auto t0 = Clock::now();
    for (const auto &n : chunks) cmd.inputDataAvail(n);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!cmd.cleanedResponse() || !cmd.lock()->isGreen() || cmd.response()->length() != size) {
        std::fprintf(stderr, "assembly: the answer did not complete\n");
        std::exit(1);
    }
    return s;
}

double medianSeconds(size_t size, int innerRuns) {
    const auto chunks = answerOf(size);
    std::vector<double> v;
    secondsToComplete(chunks, size);  // warm-up
    for (int r = 0; r < kRepetitions; ++r) {
        double total = 0;
        for (int i = 0; i < innerRuns; ++i) total += secondsToComplete(chunks, size);
        v.push_back(total / innerRuns);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const double small = medianSeconds(64u << 10, 64);
    const double large = medianSeconds(1u << 20, 4);
    std::printf("assembly: answers in %zu-byte chunks, median of %d repetitions\n", kChunk, kRepetitions);
    std::printf("  64 KiB answer: %8.1f us (%.0f MiB/s)\n", small * 1e6, (64.0 / 1024) / small);
    std::printf("   1 MiB answer: %8.1f us (%.0f MiB/s)\n", large * 1e6, 1.0 / large);
    std::printf("assembly: ratio %.1f (limit 20) \u2014 1 MiB answer vs 64 KiB answer, in 4 KiB chunks\n", large / small);
    return 0;
}
