// modems: `hxwwan modems --json` as a whole process against `mmcli -L` followed by
// `mmcli -m 0 -J`, the way a user asks the same of ModemManager's own client, on a
// mock bus with one modem, in the same run. Skipped (exit 0, said plainly) where
// mmcli is not installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/modemmanager_bus.h"

// Times whole command-line processes, from spawn to exit, against each other on one mock bus.
// Every command goes through run(), which hands the child this process's environment, so the bus
// address has to be exported before the first client starts. The main function first probes for
// mmcli, then starts the mock, checks that both sides succeed, and only then times 21 paired
// rounds.
extern char **environ;

namespace {

// One modem only, which is the index 0 that the second mmcli command asks for.
const char *const kModem = R"({"modems": [{"Modem": {"Manufacturer": "Quectel", "Model": "EC25",
    "Revision": "EC25EFAR06A06M4G", "Device": "/virtual/bench0", "Drivers": ["option", "qmi_wwan"],
    "Ports": [["cdc-wdm0", 6], ["ttyUSB2", 3]], "EquipmentIdentifier": "861234567890123", "State": 8,
    "PowerState": 3, "AccessTechnologies": 16384, "SignalQuality": [67, true]},
    "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorCode": "26201",
                  "OperatorName": "Telekom.de"},
    "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890"}}]})";

// Runs argv with its output to /dev/null; true when it exits 0.
bool run(std::vector<std::string> argv) {
    // These pointers reach into the strings of argv, which must stay unchanged until the spawn;
    // the null pointer ends the list as exec requires.
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output streams are discarded, so the speed of a terminal does not enter the timing.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Searches PATH for a name without a slash, and returns an error number instead of setting
    // errno. On failure pid holds nothing usable, hence the return before waitpid.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait; asking again makes sure the child is reaped and its status
    // filled in.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal did not exit normally and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ours() { return run({HXBENCH_HXWWAN, "modems", "--json"}); }
// The second command starts only after the first has succeeded, so this side pays for two process
// starts against one in ours().
bool theirs() { return run({"mmcli", "-L"}) && run({"mmcli", "-m", "0", "-J"}); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (!run({"mmcli", "--version"})) {
        std::printf("modems: skipped \u2014 mmcli is not installed (Debian package modemmanager)\n");
        return 0;
    }
    hxtest::ModemManagerBus bus;
    if (!bus.ok() || !bus.startMock(kModem)) {
        std::fprintf(stderr, "modems: no mock bus: %s\n", bus.error().c_str());
        return 1;
    }
    bus.exportAddress();
    if (!ours() || !theirs()) {
        std::fprintf(stderr, "modems: a command failed on the mock bus\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> ratios, a, b;
    for (int round = 0; round < 21; ++round) {
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        theirs();
        auto t2 = Clock::now();
        a.push_back(ms(t1 - t0));
        b.push_back(ms(t2 - t1));
        // Below 1 means hxwwan was quicker: 6 ms against 20 ms gives 0.30. Pairing the runs within
        // a round lets a slow spell weigh on both sides.
        ratios.push_back(a.back() / b.back());
    }
    std::printf("median of 21 rounds: hxwwan modems --json %.1f ms, mmcli -L + mmcli -m 0 -J %.1f ms\n", median(a),
                median(b));
    std::printf("modems: ratio %.2f (limit 1.00) \u2014 hxwwan modems --json as a whole process vs mmcli -L followed by "
                "mmcli -m 0 -J, one modem on a mock bus\n",
                median(ratios));
    return 0;
}
