// merge: ModemManager's modems merged into the registry's records
// (addModemManagerModems) for 12.5k to 100k modems with minimal records, each modem
// the device of one record by its Physdev, against the 2 s bound for 100k. The
// figures per size show whether the merge grows linearly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "modems/gather.h"

namespace {

namespace mm = hx::modemmanager;
using Clock = std::chrono::steady_clock;

double mergeSeconds(size_t n) {
    std::vector<hx::modems::ModemRecord> records(n);
    std::vector<mm::ModemInfo> modems(n);
    for (size_t i = 0; i < n; ++i) {
        std::string syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(i);
        records[i].id = "1-" + std::to_string(i);
        records[i].interface = "USB";
        records[i].syspath = syspath;
        // The daemon lists them in another order than the registry.
        auto &m = modems[n - 1 - i];
        m.path = "/org/freedesktop/ModemManager1/Modem/" + std::to_string(i);
        m.physdev = syspath;
    }
    auto start = Clock::now();
    hx::modems::addModemManagerModems(records, modems, nullptr);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    // Every modem found its record: none was added beside them.
    if (records.size() != n) std::fprintf(stderr, "merge: %zu records for %zu modems\n", records.size(), n);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    constexpr double kBound = 2.0;
    double last = 0;
    for (size_t n : {12500u, 25000u, 50000u, 100000u}) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(mergeSeconds(n));
        last = median(runs);
        std::printf("merge %6zu modems: %.3f s (median of 5)\n", n, last);
    }
    std::printf("merge: ratio %.3f (limit 1.0) — 100k ModemManager modems merged, time vs the 2 s bound\n",
                last / kBound);
    return last <= kBound ? 0 : 1;
}
