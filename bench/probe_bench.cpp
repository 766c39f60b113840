// probe: a full AT probe of one simulated modem, a Quectel with its radio answers
// (open the line, the read-only commands, the vendor's serving-cell, neighbour,
// carrier and temperature commands, close) beside, in the same run and against the same modem, the same
// commands' round trips on a single-thread poll/read/write loop that opens and
// closes the line the same way, the limit. Both pay the same guards first (the
// port claimed with lock file, exclusive mode and flock; the scan of every
// process's descriptors) and give the claim back after: those cost the same for
// any prober and grow with the machine, not the modem, so they are reported apart
// and left out of the ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "atcommand/final_result_code.h"
#include "bench/support/poll_loop.h"
#include "modems/probe.h"
#include "serial/port_claim.h"
#include "serial/tty_port_wwan.h"
#include "tests/support/modem_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProbes = 20;  // per repetition
constexpr int kRepetitions = 21;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "probe: %s\n", what.c_str());
    std::exit(1);
}

// The limit: the same commands, each written and read to its final result code
// by one thread on a line already open.
struct PollLoop {
    PollLoop(hxtest::ModemSim &sim, const std::vector<std::string> &commands, const std::string &lockDir)
        : sim_(sim), commands_(commands), lockDir_(lockDir) {}
    // Returns the seconds spent on the guards.
    double run() {
        const auto g0 = Clock::now();
        hx::serial::PortClaim::Options o;
        o.lockDirectory = lockDir_;
        auto claim = hx::serial::PortClaim::claim(sim_.slavePath(), o);
        if (!claim.claimed() || hx::serial::PortClaim::otherOpener(sim_.slavePath()).pid != 0) die("cannot claim the pty");
        double guards = std::chrono::duration<double>(Clock::now() - g0).count();
        TTYPortWWAN line;
        const int fd = hxbench::openWithoutReader(line, sim_.slavePath());
        if (fd < 0) die("cannot open the pty");
        for (const auto &c : commands_) {
            std::string answer;
            if (!hxbench::writeAll(fd, c + "\r")) die("write failed");
            hxbench::readUntil(fd, answer, [](const std::string &a) {
                return hx::at::findFinalResult(a).result != hx::at::FinalResult::None;
            });
        }
        line.close();
        const auto g1 = Clock::now();
        claim.release();
        return guards + std::chrono::duration<double>(Clock::now() - g1).count();
    }
    hxtest::ModemSim &sim_;
    const std::vector<std::string> &commands_;
    std::string lockDir_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    hxtest::ModemSim sim;
    if (!sim.start()) die(sim.error());
    sim.loadStandardReplies();
    sim.loadProbeReplies();
    sim.loadVendorProfile("quectel");
    char tmpl[] = "/tmp/hxprobebenchXXXXXX";
    if (!::mkdtemp(tmpl)) die("no lock folder");
    hx::modems::probe::Options options;
    options.lockDirectory = tmpl;

    hx::modems::ModemRecord first;
    const auto warm = hx::modems::probe::probePort(sim.slavePath(), first, options);
    if (warm.outcome != hx::modems::probe::Outcome::Probed) die("the probe failed: " + warm.message);
    if (first.radio.cells.empty() || first.radio.carriers.empty()) die("the probe read no radio picture");
    const std::vector<std::string> commands = warm.commands;

    std::vector<double> probe, loop, checks, loopChecks;
    for (int r = 0; r < kRepetitions; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                PollLoop l(sim, commands, tmpl);
                l.run();  // warm-up
                double guarded = 0;
                const auto t0 = Clock::now();
                for (int i = 0; i < kProbes; ++i) guarded += l.run();
                const double whole = std::chrono::duration<double>(Clock::now() - t0).count();
                loop.push_back((whole - guarded) / kProbes);
                loopChecks.push_back(guarded / kProbes);
            } else {
                double checked = 0;
                const auto t0 = Clock::now();
                for (int i = 0; i < kProbes; ++i) {
                    hx::modems::ModemRecord record;
                    const auto result = hx::modems::probe::probePort(sim.slavePath(), record, options);
                    if (result.outcome != hx::modems::probe::Outcome::Probed) die("a probe failed: " + result.message);
                    checked += std::chrono::duration<double>(result.checks).count();
                }
                const double whole = std::chrono::duration<double>(Clock::now() - t0).count();
                probe.push_back((whole - checked) / kProbes);
                checks.push_back(checked / kProbes);
            }
        }
    }
    std::filesystem::remove_all(tmpl);
    const double p = median(probe), l = median(loop);
    std::printf("probe: %d repetitions of %d probes, %zu commands each, on a pty (simulated modem thread in the same process)\n",
                kRepetitions, kProbes, commands.size());
    std::printf("guards (claim, in-use scan, release): probe %.1f us, poll loop %.1f us (left out of the ratio)\n",
                median(checks) * 1e6, median(loopChecks) * 1e6);
    std::printf("probe: open, commands, close                 median %8.1f us\n", p * 1e6);
    std::printf("poll loop: open, same commands, close        median %8.1f us\n", l * 1e6);
    std::printf("probe: ratio %.2f (limit 1.30) \u2014 full probe of one simulated modem with the vendor's radio commands vs its commands' round trips on a single-thread poll loop\n",
                p / l);
    return 0;
}
