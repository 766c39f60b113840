// watch: the time from a ModemManager property change on the (mock) bus to the
// JSON line of `hxwwan watch --json --settle 0` on its stdout, beside, in the same
// run and on the same bus, the bare round trip of that change to a plain sd-bus
// signal subscriber (the limit). Then the CPU an idle watch uses over 10 s. Then a
// daemon that floods the bus with PropertiesChanged: the rate it reaches, the watch's
// CPU and lines, the memory of the watch and of the bus daemon over the flood, and
// the time from SIGINT to the watch's end in the middle of it (at most 100 ms). Then
// 20k modems arriving one after the other and one modem flapping 200k times.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/bus_flooder.h"
#include "tests/support/line_program.h"
#include "tests/support/modemmanager_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChanges = 200;  // per variant, alternating
constexpr double kLimit = 1.5;

// Thrown to main, so that the bus, the mock and the watch are ended on the way out.
struct Failure {
    std::string what;
};
[[noreturn]] void die(const std::string &what) { throw Failure{what}; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A subscriber as bare as it gets: one match rule, one blocking wait.
class BareSubscriber {
public:
    BareSubscriber() {
        if (sd_bus_open_system(&bus_) < 0) die("no bus");
        if (sd_bus_add_match(bus_, nullptr,
                             "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "path_namespace='/org/freedesktop/ModemManager1'",
                             nullptr, nullptr) < 0)
            die("AddMatch");
    }
    ~BareSubscriber() { sd_bus_flush_close_unref(bus_); }
    // Waits for the next PropertiesChanged.
    void next() {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            sd_bus_message *m = nullptr;
            int r = sd_bus_process(bus_, &m);
            if (r < 0) die("bus lost");
            if (m) {
                bool is = sd_bus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged") > 0;
                sd_bus_message_unref(m);
                if (is) return;
                continue;
            }
            if (r > 0) continue;
            if (Clock::now() > deadline) die("no signal");
            sd_bus_wait(bus_, 1000000);
        }
    }

private:
    sd_bus *bus_ = nullptr;
};

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int run();

// The flood: true when every SIGINT ended the watch within 100 ms.
bool flood(hxtest::ModemManagerBus &bus) {
    bus.stopMock();
    hxtest::BusFlooder flooder(bus.address(), "/virtual/flood");
    if (!flooder.ok()) die(flooder.error());
    const std::vector<std::string> argv{HXWWAN_PATH, "watch", "--json"};
    const hxtest::Options options{.env = {bus.environment(), "HXWWAN_REGISTRY=", "HXWWAN_MODEMMANAGER="}};
    auto isFlood = [](const std::string &l) { return l.find("\"firmware\":\"f") != std::string::npos; };

    flooder.flood("f", 0);
    hxtest::LineProgram watch(argv, options);
    if (!watch.readLineUntil(isFlood)) die("the watch printed nothing of the flood");
    const uint64_t sent0 = flooder.sent();
    const double cpu0 = cpuSecondsOf(watch.pid());
    const auto t0 = Clock::now();
    std::vector<long> watchRss, daemonRss;
    int lines = 0;
    for (int second = 1; second <= 5; ++second) {
        while (Clock::now() < t0 + std::chrono::seconds(second))
            if (watch.readLine(hxtest::LineProgram::Stream::Out, std::chrono::milliseconds(100))) ++lines;
        watchRss.push_back(rssKiB(watch.pid()));
        daemonRss.push_back(rssKiB(bus.daemonPid()));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rate = static_cast<double>(flooder.sent() - sent0) / seconds;
    std::printf("flood: %.0f changes/s for %.1f s; the watch: %.0f%% of a core, %d lines\n", rate, seconds,
                100 * (cpuSecondsOf(watch.pid()) - cpu0) / seconds, lines);
    auto series = [](const char *who, const std::vector<long> &kib) {
        std::printf("flood: %s RSS each second (MiB):", who);
        for (long k : kib) std::printf(" %.1f", static_cast<double>(k) / 1024);
        std::printf("\n");
    };
    series("watch", watchRss);
    series("bus daemon", daemonRss);

    // SIGINT in the middle of the flood, to the watch's end (its streams closed and reaped).
    std::vector<double> exits;
    for (int i = 0; i < 10; ++i) {
        hxtest::LineProgram w(argv, options);
        if (!w.readLineUntil(isFlood)) die("a watch printed nothing of the flood");
        const auto at = Clock::now();
        w.signal(SIGINT);
        auto r = w.waitFor(std::chrono::seconds(30));
        if (!r) die("the watch did not end within 30 s of SIGINT in a flood");
        if (r->status != 0) die("the watch did not exit 0 on SIGINT in a flood");
        exits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
    }
    watch.signal(SIGINT);
    watch.wait();
    flooder.pause();
    const double most = *std::max_element(exits.begin(), exits.end());
    std::printf("flood: SIGINT to exit: median %.1f ms, most %.1f ms over %zu (bound 100 ms)\n", median(exits), most,
                exits.size());
    return most <= 100;
}

// Many arrivals: 20k modems the daemon adds one after the other, told at a rate that
// must not fall as they grow, then SIGTERM to the end; then 200k add/remove pairs of
// one modem: a handful of lines. True when the watch kept up and ended within 1 s.
bool arrivals(hxtest::ModemManagerBus &bus) {
    hxtest::LargeDaemon daemon(bus.address(), {});
    if (!daemon.ok()) die(daemon.error());
    hxtest::LineProgram watch({HXWWAN_PATH, "watch", "--json"},
                              {.env = {bus.environment(), "HXWWAN_REGISTRY=", "HXWWAN_MODEMMANAGER="}});
    if (!watch.readLineUntil([](const std::string &l) { return l.find("/virtual/large") != std::string::npos; }))
        die("no arrival of the large daemon's modem");
    constexpr int kArrivals = 20000, kSlice = 2000;
    const auto t0 = Clock::now();
    daemon.arrive(kArrivals);
    std::vector<double> rates;
    auto sliceStart = t0;
    for (int n = 1; n <= kArrivals; ++n) {
        if (!watch.readLine(hxtest::LineProgram::Stream::Out, std::chrono::seconds(30))) die("arrivals stopped");
        if (n % kSlice == 0) {
            const auto now = Clock::now();
            rates.push_back(kSlice / std::chrono::duration<double>(now - sliceStart).count());
            sliceStart = now;
        }
    }
    const double all = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("arrivals: %d told in %.2f s; lines/s per %d:", kArrivals, all, kSlice);
    for (double r : rates) std::printf(" %.0f", r);
    std::printf("\n");

    constexpr int kFlaps = 200000;
    const auto f0 = Clock::now();
    daemon.flap(kFlaps);
    if (!daemon.waitSent(std::chrono::seconds(120))) die("the flapping did not go out");
    int lines = 0;
    while (watch.readLine(hxtest::LineProgram::Stream::Out, std::chrono::milliseconds(1500))) ++lines;
    std::printf("arrivals: %d add/remove pairs sent in %.2f s; %d lines\n", kFlaps,
                std::chrono::duration<double>(Clock::now() - f0).count() - 1.5, lines);

    const long rss = rssKiB(watch.pid());
    const auto at = Clock::now();
    watch.signal(SIGTERM);
    auto r = watch.waitFor(std::chrono::seconds(30));
    if (!r) die("the watch did not end within 30 s of SIGTERM");
    const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    std::printf("arrivals: watch RSS %.1f MiB with %d modems; SIGTERM to exit %.1f ms (bound 1000 ms)\n",
                static_cast<double>(rss) / 1024, kArrivals + 1, exitMs);
    const bool steady = rates.back() * 3 >= rates.front();
    if (!steady) std::printf("arrivals: the rate fell by more than 3 times\n");
    return exitMs <= 1000 && steady && lines < 100;
}

int main() {
    try {
        return run();
    } catch (const Failure &f) {
        std::fprintf(stderr, "watch: %s\n", f.what.c_str());
        return 1;
    }
}

int run() {
    hxtest::ModemManagerBus bus;
    if (!bus.ok()) die(bus.error());
    bus.exportAddress();
    if (!bus.startMock(R"({"modems": [{"Modem": {"Manufacturer": "Quectel", "Model": "EC25",
        "Device": "/virtual/bench", "State": 8, "SignalQuality": [50, true]}, "Modem3gpp": {}}]})"))
        die(bus.error());
    const std::string path = "/org/freedesktop/ModemManager1/Modem/0";

    // Every change its own line: without coalescing, as the bare subscriber sees them.
    hxtest::LineProgram watch({HXWWAN_PATH, "watch", "--json", "--settle", "0"},
                              {.env = {bus.environment(), "HXWWAN_REGISTRY=", "HXWWAN_MODEMMANAGER="}});
    if (!watch.started()) die("cannot start hxwwan watch");
    // The machine's own modems, if any, come first; ours is the virtual one.
    if (!watch.readLineUntil([](const std::string &l) { return l.find("\"modem\":\"/virtual/bench\"") != std::string::npos; }))
        die("watch printed no arrival of the mock's modem");
    std::vector<double> viaWatch, viaBare;
    {
        // Gone before the flood: a subscriber that reads no more would keep its backlog in the bus.
        BareSubscriber bare;
        for (int i = 0; i < kChanges; ++i) {
            // Each value differs from the one before, so that every change is one.
            std::string change = R"({"SignalQuality": [)" + std::to_string(i % 50) + ", true]}";
            std::string change2 = R"({"SignalQuality": [)" + std::to_string(50 + i % 50) + ", true]}";
            // The watch sees every change too; its line is read before the next change.
            auto t0 = Clock::now();
            if (!bus.setProperties(path, "Modem", change)) die(bus.error());
            bare.next();
            viaBare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (!watch.readLine()) {
                watch.signal(SIGKILL);
                auto r = watch.wait();
                die("no line from the watch: " + r.err + " / " + r.out);
            }

            t0 = Clock::now();
            if (!bus.setProperties(path, "Modem", change2)) die(bus.error());
            if (!watch.readLine()) {
                watch.signal(SIGKILL);
                auto r = watch.wait();
                die("no line from the watch: " + r.err + " / " + r.out);
            }
            viaWatch.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            bare.next();
        }
    }
    double w = median(viaWatch), b = median(viaBare);
    std::printf("change to JSON line (hxwwan watch): median %.0f us over %d\n", w, kChanges);
    std::printf("change to signal (bare sd-bus):     median %.0f us over %d\n", b, kChanges);

    double before = cpuSecondsOf(watch.pid());
    auto idleFrom = Clock::now();
    // Idle: nothing on the bus, nothing plugged; the watch must not wake by itself.
    if (watch.readLine(hxtest::LineProgram::Stream::Out, std::chrono::seconds(10)))
        die("an idle watch printed a line");
    double idleSeconds = std::chrono::duration<double>(Clock::now() - idleFrom).count();
    double cpu = cpuSecondsOf(watch.pid()) - before;
    std::printf("idle watch: %.3f s CPU over %.1f s\n", cpu, idleSeconds);

    watch.signal(SIGINT);
    auto r = watch.wait();
    if (r.status != 0) die("watch did not exit 0 on SIGINT");

    if (!flood(bus)) return 1;
    if (!arrivals(bus)) return 1;
    std::printf("watch: ratio %.2f (limit %.1f) — property change to JSON line vs bare sd-bus signal round trip\n",
                w / b, kLimit);
    return w / b <= kLimit ? 0 : 1;
}
