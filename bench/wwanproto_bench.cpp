// wwanproto: one whole record read over QMI in one session (the session hxwwan
// modems --probe runs) against the same queries as one qmicli run each, the way
// scripts ask them today, on the same simulated modem in the same run; again with
// every answer 10 ms late; and the peak memory of hxwwan modems --probe on that
// modem against one `qmicli --dms-get-ids`; and five slow modems in one
// `HXWWAN_PROBE=1 hxinfo` against one (probed at once: about one modem's time). Skipped (exit 0, said plainly) where
// qmicli is not installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/wwan_sim.h"
#include "wwanproto/readings.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The record's queries, as qmicli names them.
const char *const kQueries[] = {
    "--dms-get-manufacturer",  "--dms-get-model",          "--dms-get-revision",      "--dms-get-hardware-revision",
    "--dms-get-ids",           "--dms-get-operating-mode", "--dms-uim-get-iccid",     "--dms-uim-get-imsi",
    "--uim-get-card-status",   "--uim-get-slot-status",    "--nas-get-serving-system", "--nas-get-signal-info",
    "--nas-get-cell-location-info", "--nas-get-rf-band-info", "--wds-get-packet-statistics"};

struct Ran {
    bool ok = false;
    long maxRssKib = 0;
};

// Runs argv with its output to /dev/null; its exit and its own peak memory.
Ran run(std::vector<std::string> argv, const std::vector<std::string> &env = {}) {
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) envText.push_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (auto &e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    Ran out;
    if (rc != 0) return out;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.maxRssKib = usage.ru_maxrss;
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool ours(const std::string &pty) {
    const auto r = hx::wwan::readQmi({hx::wwan::Protocol::Qmi, pty, false});
    return r.outcome == hx::wwan::Outcome::Read && r.readings.imei.has_value();
}

bool theirs(const std::string &pty) {
    for (const char *q : kQueries)
        if (!run({"qmicli", "-d", pty, "--device-open-qmi", q}).ok) return false;
    return true;
}

// The median ratio of `rounds` side-by-side rounds on a modem answering after
// `delayMs`; prints both medians.
double sideBySide(int delayMs, int rounds) {
    hxtest::WwanSim::Options o;
    o.profile = "5g-nsa";
    o.delayMs = delayMs;
    hxtest::WwanSim sim(o);
    if (!sim.start()) {
        std::fprintf(stderr, "wwanproto: no simulator: %s\n", sim.error().c_str());
        return -1;
    }
    if (!ours(sim.slavePath()) || !theirs(sim.slavePath())) {
        std::fprintf(stderr, "wwanproto: a read failed on the simulator\n");
        return -1;
    }
    std::vector<double> a, b, ratios;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        ours(sim.slavePath());
        const auto t1 = Clock::now();
        theirs(sim.slavePath());
        const auto t2 = Clock::now();
        a.push_back(ms(t1 - t0));
        b.push_back(ms(t2 - t1));
        ratios.push_back(a.back() / b.back());
    }
    std::printf("answers after %d ms, median of %d rounds: one session %.2f ms, %zu qmicli runs %.1f ms, ratio %.3f\n",
                delayMs, rounds, median(a), std::size(kQueries), median(b), median(ratios));
    return median(ratios);
}

}  // namespace

int main() {
    if (!run({"qmicli", "--version"}).ok) {
        std::printf("wwanproto: skipped \u2014 qmicli is not installed (Debian package libqmi-utils)\n");
        return 0;
    }
    const double plain = sideBySide(0, 21);
    const double delayed = sideBySide(10, 5);
    if (plain < 0 || delayed < 0) return 1;

    // Peak memory: the whole command on a fixture naming the simulator's pty.
    hxtest::WwanSim sim(hxtest::WwanSim::Options{});
    if (!sim.start()) return 1;
    char dir[] = "/tmp/hxbenchwwanXXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string fixture = std::string(dir) + "/registry.json";
    std::ofstream(fixture) << R"({"usb": [{"WWAN": true, "locationID": 36700160, "Ports": [{"name": "cdc-wdm0", "path": ")"
                           << sim.slavePath() << R"(", "role": "qmi"}]}]})";
    std::vector<double> mine, qmicli;
    for (int i = 0; i < 5; ++i) {
        const auto a = run({HXBENCH_HXWWAN, "modems", "--probe", "--json", "--registry", fixture},
                           {"HXWWAN_MODEMMANAGER=off", std::string("HXWWAN_LOCK_DIR=") + dir});
        const auto b = run({"qmicli", "-d", sim.slavePath(), "--device-open-qmi", "--dms-get-ids"});
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "wwanproto: a run failed for the memory figure\n");
            return 1;
        }
        mine.push_back(static_cast<double>(a.maxRssKib));
        qmicli.push_back(static_cast<double>(b.maxRssKib));
    }
    const double memory = median(mine) / median(qmicli);

    // Five modems whose every answer is 20 ms late, in one report, against one.
    std::vector<std::unique_ptr<hxtest::WwanSim>> slow;
    std::string ports[5];
    for (auto &port : ports) {
        hxtest::WwanSim::Options o;
        o.delayMs = 20;
        slow.push_back(std::make_unique<hxtest::WwanSim>(o));
        if (!slow.back()->start()) return 1;
        port = slow.back()->slavePath();
    }
    auto fixtureOf = [&](int count) {
        const std::string path = std::string(dir) + "/five" + std::to_string(count) + ".json";
        std::ofstream f(path);
        f << R"({"usb": [)";
        for (int i = 0; i < count; ++i)
            f << (i ? "," : "") << R"({"WWAN": true, "locationID": )" << (0x02100000 + (i + 1) * 0x10000)
              << R"(, "Ports": [{"name": "cdc-wdm0", "path": ")" << ports[i] << R"(", "role": "qmi"}]})";
        f << "]}";
        return path;
    };
    const std::string oneModem = fixtureOf(1), fiveModems = fixtureOf(5);
    const std::vector<std::string> reportEnv = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_PROBE=1",
                                                std::string("HXWWAN_LOCK_DIR=") + dir};
    std::vector<double> one, five, parallel;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        const bool a = run({HXBENCH_HXINFO, "--json", "--registry", oneModem}, reportEnv).ok;
        const auto t1 = Clock::now();
        const bool b = run({HXBENCH_HXINFO, "--json", "--registry", fiveModems}, reportEnv).ok;
        const auto t2 = Clock::now();
        if (!a || !b) {
            std::fprintf(stderr, "wwanproto: hxinfo failed on the slow modems\n");
            return 1;
        }
        one.push_back(ms(t1 - t0));
        five.push_back(ms(t2 - t1));
        parallel.push_back(five.back() / one.back());
    }
    std::printf("HXWWAN_PROBE=1 hxinfo, answers 20 ms late, median of 5: one modem %.0f ms, five modems %.0f ms, "
                "ratio %.2f (limit 2.0)\n",
                median(one), median(five), median(parallel));
    std::filesystem::remove_all(dir);
    std::printf("peak memory, median of 5: hxwwan modems --probe %.0f KiB, qmicli --dms-get-ids %.0f KiB, ratio %.2f "
                "(limit 1.00)\n",
                median(mine), median(qmicli), memory);
    std::printf("delayed 10 ms: ratio %.3f (limit 0.5)\n", delayed);
    std::printf("wwanproto: ratio %.3f (limit 0.10) \u2014 one whole record over QMI in one session vs the same %zu "
                "queries as one qmicli run each; with answers 10 ms late %.3f (limit 0.5); peak memory of hxwwan "
                "modems --probe vs qmicli --dms-get-ids %.2f (limit 1.00); five slow modems in one report vs one "
                "%.2f (limit 2.0)\n",
                plain, std::size(kQueries), delayed, memory, median(parallel));
    return 0;
}
