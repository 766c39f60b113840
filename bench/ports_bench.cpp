// ports: gathering one fixture modem with 200k ports against the same with 20k, in
// the same run. Linear work gives a per-port ratio near 1; a lookup of every port
// among the ones already taken would make it about 10.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "modems/gather.h"
#include "platform/registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLimit = 4.0;

std::string fixtureOf(int ports) {
    std::string text = R"({"usb": [{"WWAN": true, "locationID": 1, "WWANHardwareProperties": )"
                       R"({"Manufacturer": "Quectel", "Model": "EC25"}, "Ports": [)";
    for (int i = 0; i < ports; ++i) {
        if (i) text += ',';
        text += R"({"name": "ttyUSB)" + std::to_string(i) + R"(", "path": "/dev/ttyUSB)" + std::to_string(i) +
                R"(", "role": "at"})";
    }
    return text + "]}]}";
}

double secondsToGather(const std::string &path) {
    std::string error;
    if (!hx::registry::selectFixtureFile(path, &error)) std::fprintf(stderr, "ports: %s\n", error.c_str());
    std::vector<double> t;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        auto g = hx::modems::gatherModems({.modemManager = false});
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (g.records.empty()) std::fprintf(stderr, "ports: no record from %s\n", path.c_str());
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

}  // namespace

int main() {
    std::vector<double> perPort;
    for (int ports : {20000, 200000}) {
        char path[] = "/tmp/hxwwan-ports-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 1;
        close(fd);
        std::ofstream(path) << fixtureOf(ports);
        double s = secondsToGather(path);
        unlink(path);
        std::printf("%d ports: gathered in %.1f ms (%.2f us a port)\n", ports, s * 1e3, s / ports * 1e6);
        perPort.push_back(s / ports);
    }
    const double ratio = perPort[1] / perPort[0];
    std::printf("ports: ratio %.2f (limit %.1f) — per-port cost of gathering a modem with 200k ports vs 20k\n", ratio,
                kLimit);
    return ratio <= kLimit ? 0 : 1;
}
