// report: the whole report flow (reporter update on a fixture registry, one
// driver-status run per module) with 0, 16 and 64 modules, against one raw
// posix_spawn + read + wait of the same driver-status tool in the same run.
// The per-module cost is the slope between 0 and 64 modules, so the fixed cost of
// a query (registry, notification, fixture file) does not hide in it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "report/hxwwan_reporter.h"

// Times the report flow against hand-made spawns of one tool, first through the benchmark library
// and then in rounds of its own. Once main has settled the tool path and made a temporary folder,
// the registered benchmarks run and a console reporter keeps their medians for the summary. The
// printed ratio comes from the later rounds, not from those medians. The tool path and the folder
// are globals because benchmark functions take only their state, so both must be set before the
// first run.
extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string gTool;
std::string gFixtureDir;

// Writes the fixture for a module count once and hands back the same path afterwards, so later
// calls cost only an existence check. With 0 modules the list is empty but still valid JSON.
std::string fixtureWith(int modules) {
    std::string path = gFixtureDir + "/modules-" + std::to_string(modules) + ".json";
    if (fs::exists(path)) return path;
    std::string usb;
    for (int i = 0; i < modules; ++i) {
        if (!usb.empty()) usb += ",\n";
        // The index keeps modules distinct: module 1 gets location 0x14010000, and 1000 + i keeps
        // the last part at four digits, so the IMEI stays 15 digits long for any count used here.
        usb += R"({"WWAN": true, "locationID": )" + std::to_string(0x14000000 + (i << 16)) +
               R"(, "WWANHardwareProperties": {"Manufacturer": "Acme", "Model": "M)" + std::to_string(i) +
               R"(", "IMEI": "35209900000)" + std::to_string(1000 + i) +
               R"(", "HW_VERSION": "0318"}, "WWANDynamicProperties": {"RSSI": -71, "SERVICE_STATE": "Attached"}})";
        usb += R"(, {"idVendor": 1234, "idProduct": 5678})";  // a device that is no module
    }
    std::ofstream(path) << "{\"usb\": [" << usb << "]}\n";
    return path;
}

void BM_Report(benchmark::State &state) {
    const int modules = static_cast<int>(state.range(0));
    std::string error;
    std::string fixture = fixtureWith(modules);
    if (!hx::registry::validateFixture(fixture, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Writing, validating and selecting the fixture stay outside the timed loop, which covers a
    // fresh reporter and its update.
    hx::registry::selectFixture(fixture);
    for (auto _ : state) {
        HXWWANReporter reporter;
        hx::DictionaryPtr section = reporter.updateDictionary(hx::Dictionary::make());
        auto items = section->getAs<hx::Array>("_items");
        // However many modules the fixture has, the section holds a single top-level item, so 16
        // and 64 modules are also checked against 1.
        if (modules > 0 && (!items || items->size() != 1)) state.SkipWithError("no item");
        benchmark::DoNotOptimize(section);
    }
}

// What the driver-status query amounts to when done by hand: spawn, one pipe for
// stdout and stderr, read to the end, reap. False when the tool cannot be run.
bool rawSpawn(std::string *out) {
    std::string arg0 = gTool, arg1 = "-l", arg2 = "-b" + hx::settings::wwanDriverIdentifier();
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    // Both ends of the pipe close on exec, while the copies made on descriptors 1 and 2 stay open
    // in the tool.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, gTool.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go before reading: while it is open, read would never report
    // the end of the output.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return false;
    }
    out->clear();
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            out->append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(p[0]);
    int status;
    // Reaps the child so that repeated runs leave no zombies. The exit status is not looked at:
    // true means the tool was started.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void BM_RawSpawn(benchmark::State &state) {
    std::string out;
    for (auto _ : state) {
        if (!rawSpawn(&out)) {
            state.SkipWithError("cannot run the tool");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

bool reportOnce(int modules) {
    hx::registry::selectFixture(fixtureWith(modules));
    HXWWANReporter reporter;
    hx::DictionaryPtr section = reporter.updateDictionary(hx::Dictionary::make());
    auto items = section->getAs<hx::Array>("_items");
    return modules == 0 || (items && items->size() == 1);
}

// The ratio from rounds that measure both sides back to back, so that a change of
// machine load between benchmarks cannot tilt it: per round, (report(64) -
// report(0)) / 64 against the mean of 64 raw spawns; the median over the rounds.
double interleavedRatio(int rounds, double *perModuleMedian, double *spawnMedian) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> ratios, perModule, spawns;
    std::string out;
    for (int r = 0; r < rounds; ++r) {
        auto a = Clock::now();
        bool ok = reportOnce(0);
        auto b = Clock::now();
        ok = reportOnce(64) && ok;
        auto c = Clock::now();
        // The outputs stay untouched here, so the caller's zero for the per-module cost marks the
        // failure.
        if (!ok) return -1;
        for (int i = 0; i < 64; ++i) rawSpawn(&out);
        auto d = Clock::now();
        // Subtracting the empty report removes the fixed cost: 500 us for 0 modules and 64500 us
        // for 64 give 1000 us per module.
        double pm = (seconds(c - b) - seconds(b - a)) / 64.0, sp = seconds(d - c) / 64.0;
        perModule.push_back(pm);
        spawns.push_back(sp);
        ratios.push_back(pm / sp);
    }
    // Sorts its own copy, so the rounds keep their order; for 15 rounds it takes index 7, the true
    // middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    *perModuleMedian = median(perModule);
    *spawnMedian = median(spawns);
    // The median of the per-round ratios, which need not equal the quotient of the two medians
    // handed back.
    return median(ratios);
}

// Wall time is what counts, as much of the work happens in child processes that this process's CPU
// time would miss.
BENCHMARK(BM_Report)->Arg(0)->Arg(16)->Arg(64)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSpawn)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the medians, in microseconds, by benchmark name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keys are function name and arguments, such as "BM_Report/64", without the suffixes the
    // library adds for real time or aggregates. Values are in each benchmark's own unit, so the
    // microseconds depend on the registrations above.
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime();
        // Passes the runs on, so the usual console table still appears.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
#ifdef HXBENCH_DRIVERSTAT
    gTool = HXBENCH_DRIVERSTAT;
#endif
    // The environment wins over the path built in, and the settings are asked only when both leave
    // it empty.
    if (auto v = hx::settings::environment("HXWWAN_DRIVERSTAT")) gTool = *v;
    if (gTool.empty()) gTool = hx::settings::driverStatusToolPath();
    if (access(gTool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "report: no driver-status tool at %s\n", gTool.c_str());
        return 1;
    }
    // Exported before any report runs, so that the choice made here also holds for code that looks
    // the tool up by this variable.
    setenv("HXWWAN_DRIVERSTAT", gTool.c_str(), 1);
    char dirTemplate[] = "/tmp/hxbench-report-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    gFixtureDir = dirTemplate;

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Gives -1 for a benchmark without a median, for example one left out by a filter on the
    // command line.
    auto get = [&](const std::string &name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? -1.0 : it->second;
    };
    double r0 = get("BM_Report/0"), r16 = get("BM_Report/16"), r64 = get("BM_Report/64"),
           spawn = get("BM_RawSpawn");
    if (r0 < 0 || r16 < 0 || r64 < 0 || spawn <= 0) {
        fs::remove_all(gFixtureDir);
        std::fprintf(stderr, "report: a benchmark did not run\n");
        return 1;
    }
    std::printf("\ndriver-status tool: %s\n", gTool.c_str());
    std::printf("report flow, median: 0 modules %.1f us, 16 modules %.1f us, 64 modules %.1f us\n", r0, r16, r64);
    std::printf("per module: %.1f us (slope 0..64), %.1f us (16 modules, fixed cost included); raw spawn %.1f us\n",
                (r64 - r0) / 64.0, r16 / 16.0, spawn);
    double pm = 0, sp = 0;
    double ratio = interleavedRatio(15, &pm, &sp);
    fs::remove_all(gFixtureDir);
    // Catches both a failed round and a slope that is not positive, for which a ratio would mean
    // nothing.
    if (pm <= 0) {
        std::fprintf(stderr, "report: the interleaved rounds found no modules\n");
        return 1;
    }
    std::printf("interleaved rounds, median of 15: per module %.1f us, raw spawn %.1f us\n", pm, sp);
    // The limit is only printed; the exit status does not depend on the ratio.
    std::printf("report: ratio %.2f (limit 1.15) \u2014 per-module report cost vs one raw spawn of the driver-status tool\n",
                ratio);
    return 0;
}
