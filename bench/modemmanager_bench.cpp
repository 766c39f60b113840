// modemmanager: reading 16 modems, each with two SIM slots (a SIM and an eSIM) and
// three cells, through the ModemManager source (private connection,
// GetManagedObjects, the SIMs' GetAll and GetCellInfo, parsing into plain structs)
// against the bare sd-bus round trips it needs (a private connection, one
// GetManagedObjects, then per modem two GetAll and one GetCellInfo, one after the
// other, replies only skipped) on the same mock bus in the same run. Both sides
// open their own connection each time.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/modemmanager.h"
#include "tests/support/bus_flooder.h"
#include "tests/support/modemmanager_bus.h"

namespace {

namespace mm = hx::modemmanager;

// Times one workload two ways on a mock system bus and reports how much the higher-level path
// adds. The JSON built by modems() feeds the mock, viaSource() reads it back through mm::gather(),
// and bare() makes the equivalent raw calls. The main function starts the bus, exports its
// address, proves both sides work once, then runs the registered benchmarks and finally its own
// interleaved rounds, which give the printed ratio. The constant below ties the mock's contents,
// the success check and the number of GetAll calls together.
constexpr int kModems = 16;

std::string modems() {
    std::string out = R"({"modems": [)";
    for (int i = 0; i < kModems; ++i) {
        if (i) out += ",";
        std::string n = std::to_string(i);
        out += R"({"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Revision": "EC25EFAR06A06M4G",
                   "Device": "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-)" + n + R"(",
                   "Drivers": ["option", "qmi_wwan"], "Ports": [["cdc-wdm)" + n + R"(", 6], ["ttyUSB)" + n + R"(", 3]],
                   "EquipmentIdentifier": "8612345678901)" + std::to_string(10 + i) + R"(", "State": 8,
                   "PowerState": 3, "AccessTechnologies": 16384, "SignalQuality": [67, true]},
                  "Modem3gpp": {"Imei": "8612345678901)" + std::to_string(10 + i) + R"(", "RegistrationState": 1,
                                "OperatorCode": "26201", "OperatorName": "Telekom.de"},
                  "Signal": {"Lte": {"rssi": -65.0, "rsrp": -95.0}, "Nr5g": {"rsrp": -80.0, "snr": 20.0}},
                  "SimSlots": [{"SimIdentifier": "89490220123456789)" + std::to_string(10 + i) + R"(",
                                "Imsi": "2620112345678)" + std::to_string(10 + i) + R"(", "Active": true, "SimType": 1},
                               {"SimIdentifier": "89490110123456789)" + std::to_string(10 + i) + R"(", "Active": false,
                                "SimType": 2, "EsimStatus": 2, "Eid": "890490321234512345123456789012)" +
               std::to_string(10 + i) + R"("}],
                  "CellInfo": [{"cell-type": 5, "serving": true, "operator-id": "26201", "tac": "5B8E",
                                "ci": "1A2D0)" + std::to_string(10 + i) + R"(", "physical-ci": "117", "earfcn": 1300,
                                "rsrp": -88.0, "rsrq": -10.0},
                               {"cell-type": 5, "serving": false, "physical-ci": "1F4", "earfcn": 6300, "rsrp": -101.0},
                               {"cell-type": 6, "serving": true, "physical-ci": "1A0", "nrarfcn": 627264, "rsrp": -79.0}]})";
    }
    return out + "]}";
}

bool viaSource() {
    auto snap = mm::gather();
    return snap.outcome == mm::Outcome::Ok && snap.modems.size() == kModems &&
           std::all_of(snap.modems.begin(), snap.modems.end(), [](const mm::ModemInfo &m) {
               return m.sim.has_value() && m.slotSims.size() == 2 && m.cellsRead && m.cells.size() == 3;
           });
}

// Returns the reply, which the caller must unref, or nullptr when the message cannot be created or
// the call fails.
sd_bus_message *call(sd_bus *bus, const char *path, const char *interface, const char *member, const char *arg) {
    sd_bus_message *m = nullptr, *reply = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, mm::kBusName, path, interface, member) < 0) return nullptr;
    // With auto-start off, a missing service makes the call fail instead of having the bus launch
    // one.
    sd_bus_message_set_auto_start(m, 0);
    if (arg) sd_bus_message_append(m, "s", arg);
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The timeout is in microseconds, so each call may take at most one second.
    sd_bus_call(bus, m, 1'000'000, &err, &reply);
    sd_bus_error_free(&err);
    sd_bus_message_unref(m);
    return reply;
}

bool bare() {
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    bool ok = true;
    sd_bus_message *objects = call(bus, mm::kManagerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr);
    ok = objects && sd_bus_message_skip(objects, "a{oa{sa{sv}}}") >= 0;
    sd_bus_message_unref(objects);
    for (int i = 0; ok && i < kModems; ++i) {
        for (int slot = 1; ok && slot <= 2; ++slot) {
            std::string path = "/org/freedesktop/ModemManager1/SIM/" + std::to_string(i) + "0" + std::to_string(slot);
            sd_bus_message *sim = call(bus, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", mm::kSimInterface);
            ok = sim && sd_bus_message_skip(sim, "a{sv}") >= 0;
            sd_bus_message_unref(sim);
        }
        std::string modem = "/org/freedesktop/ModemManager1/Modem/" + std::to_string(i);
        sd_bus_message *cells = ok ? call(bus, modem.c_str(), mm::kModemInterface, "GetCellInfo", nullptr) : nullptr;
        ok = cells && sd_bus_message_skip(cells, "aa{sv}") >= 0;
        sd_bus_message_unref(cells);
    }
    sd_bus_flush_close_unref(bus);
    return ok;
}

void BM_Source(benchmark::State &state) {
    for (auto _ : state)
        if (!viaSource()) state.SkipWithError("the source did not read 16 modems with slots and cells");
}
void BM_Bare(benchmark::State &state) {
    for (auto _ : state)
        if (!bare()) state.SkipWithError("a bare round trip failed");
}
BENCHMARK(BM_Source)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Sorts its own copy, so the caller's order survives. The input must not be empty; 31 values give
// index 15, the true middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    hxtest::ModemManagerBus bus;
    if (!bus.ok() || !bus.startMock(modems())) {
        std::fprintf(stderr, "modemmanager: no mock bus: %s\n", bus.error().c_str());
        return 1;
    }
    bus.exportAddress();
    if (!viaSource() || !bare()) {
        std::fprintf(stderr, "modemmanager: the mock did not answer as expected\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Back to back per round, so a change of load cannot tilt the ratio.
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> ratios, sources, bares;
    for (int round = 0; round < 31; ++round) {
        constexpr int kEach = 10;
        auto a = Clock::now();
        for (int i = 0; i < kEach; ++i) viaSource();
        auto b = Clock::now();
        for (int i = 0; i < kEach; ++i) bare();
        auto c = Clock::now();
        sources.push_back(us(b - a) / kEach);
        bares.push_back(us(c - b) / kEach);
        ratios.push_back(sources.back() / bares.back());
    }
    std::printf("\ninterleaved rounds, median of 31: source %.0f us, bare round trips %.0f us (%d modems, two slots "
                "and three cells each)\n",
                median(sources), median(bares), kModems);

    // Answers far past the caps, from a daemon of its own: each gathering stays
    // within the 2 s a question may take, and what it keeps within the caps.
    bus.stopMock();
    bool large = true;
    const struct {
        const char *what;
        hxtest::LargeDaemon::Size size;
    } kLarge[] = {{"100k bearers", {.bearers = 100000}}, {"30k SIM slots", {.slots = 30000}},
                  {"500k cells", {.cells = 500000}}};
    for (const auto &c : kLarge) {
        hxtest::LargeDaemon daemon(bus.address(), c.size);
        if (!daemon.ok()) {
            std::fprintf(stderr, "modemmanager: no large daemon: %s\n", daemon.error().c_str());
            return 1;
        }
        auto a = Clock::now();
        auto snap = mm::gather();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        const bool ok = snap.outcome == mm::Outcome::Ok && snap.modems.size() == 1 &&
                        snap.modems[0].bearers.size() <= mm::kMaxBearers &&
                        snap.modems[0].slotSims.size() <= mm::kMaxSimSlots && snap.modems[0].cells.size() <= mm::kMaxCells;
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("large answer, %s: %.0f ms (limit 2000), peak RSS so far %ld MB%s\n", c.what, ms,
                    usage.ru_maxrss / 1024, ok ? "" : " -- NOT READ WITHIN THE CAPS");
        large = large && ok && ms <= 2000;
    }

    std::printf("modemmanager: ratio %.2f (limit 1.25) \u2014 gathering %d modems with two SIM slots and cell info each "
                "through the source vs the bare sd-bus round trips (one GetManagedObjects, %d GetAll, %d GetCellInfo)\n",
                median(ratios), kModems, 2 * kModems, kModems);
    return large ? 0 : 1;
}
