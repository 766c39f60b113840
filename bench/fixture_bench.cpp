// fixture: reading a registry fixture of 100k USB entries (the nesting scan, the
// parse and the registry's values) against nlohmann's bare parse of the same text
// in the same run, the limit. A parse that walks what it has built so far at every
// step would show as a ratio that grows with the entries; so the ratio is taken at
// 100k and at 10k. Then 60 MiB of "[" refused: its time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/registry_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLimit = 4.0;

std::string fixtureOf(int entries) {
    std::string text = R"({"usb": [)";
    for (int i = 0; i < entries; ++i) {
        if (i) text += ',';
        text += R"({"idVendor": 11388, "idProduct": 293, "locationID": )" + std::to_string(i) +
                R"(, "WWANHardwareProperties": {"Manufacturer": "Quectel", "Model": "EC25"}})";
    }
    return text + "]}";
}

template <class F> double medianSeconds(int runs, F &&f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    double worst = 0;
    for (int entries : {10000, 100000}) {
        const std::string text = fixtureOf(entries);
        std::string error;
        double ours = medianSeconds(5, [&] {
            if (!hx::registry::fixture::parse(text, "bench.json", &error)) std::fprintf(stderr, "%s\n", error.c_str());
        });
        size_t values = 0;
        double bare = medianSeconds(5, [&] { values += nlohmann::json::parse(text).size(); });
        std::printf("%d entries (%.1f MiB): fixture %.1f ms, bare parse %.1f ms\n", entries,
                    static_cast<double>(text.size()) / (1 << 20), ours * 1e3, bare * 1e3);
        worst = std::max(worst, ours / bare);
    }
    const std::string brackets(60 << 20, '[');
    std::string error;
    double refused = medianSeconds(3, [&] { (void)hx::registry::fixture::parse(brackets, "brackets.json", &error); });
    std::printf("60 MiB of '[': refused in %.1f ms (%s)\n", refused * 1e3, error.c_str());
    std::printf("fixture: ratio %.2f (limit %.1f) — reading a fixture vs nlohmann's bare parse, the worse of 10k and "
                "100k entries\n",
                worst, kLimit);
    return worst <= kLimit ? 0 : 1;
}
