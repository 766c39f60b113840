// hxwwan modems: one record per modem, from the registry, the kernel WWAN devices
// and ModemManager, as text or JSON.
#include <cstdio>

#include "cli/commands.h"
#include "cli/probe_signals.h"
#include "support/options.h"
#include "support/sanitize_option.h"
#include "support/terminal_text.h"
#include "modems/gather.h"
#include "modems/modemmanager_record.h"
#include "modems/probe.h"
#include "modems/record_format.h"
#include "modems/sanitize.h"
#include "report/plugin_bundle.h"

namespace {

const char *const kUsage =
    "usage: hxwwan modems [--json] [--probe] [--registry FILE] [--sanitize]\n"
    "\n"
    "Prints one record per modem: the USB WWAN modules of the device registry, the\n"
    "PCIe/M.2 modems of the kernel WWAN subsystem and the modems ModemManager drives\n"
    "(when it runs; it is never started), every value with its source. No modem is\n"
    "no error.\n"
    "\n"
    "  --json            typed JSON with a schema_version (docs/modems-json.md)\n"
    "  --probe           also ask each modem that ModemManager does not drive on its\n"
    "                    own AT port, then its QMI or MBIM port (read-only; through\n"
    "                    qmi-proxy/mbim-proxy when one runs; a port another program\n"
    "                    holds is left alone; modems at once, at most 6 s each)\n"
    "  --registry FILE   a registry fixture file instead of this machine (then only\n"
    "                    the fixture's modules, without ModemManager)\n"
    "  --sanitize        mask IMEI, IMSI, ICCID, serial and own numbers\n"
    "  --help, --version\n"
    "\n"
    "HXWWAN_MODEMMANAGER=off leaves ModemManager out; HXWWAN_PROBE=1 probes for\n"
    "hxinfo's report as --probe does here.\n"
    "Example: hxwwan modems --json\n";

}  // namespace

int cmdModems(int argc, char **argv) {
    hxcli::Options opts("hxwwan modems", kUsage);
    opts.flag("json").flag("probe").flag("sanitize").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;

    hx::modems::GatherOptions options;
    options.countries = hxwwan::bundleCountries();
    hxcli::ProbeSignals signals(opts.has("probe"));
    hx::modems::probe::Options probeOptions;
    probeOptions.cancelFd = signals.descriptor();
    if (opts.has("probe"))
        options.probe = hx::modems::probe::probeStep(probeOptions, [](const hx::modems::ModemRecord &r, const std::string &line) {
            std::fprintf(stderr, "hxwwan modems: %s: %s\n", hxcli::escapeForTerminal(r.id).c_str(),
                         hxcli::escapeForTerminal(line).c_str());
        });
    auto gathered = hx::modems::gatherModems(options);
    signals.endIfSignalled();  // the probe gave everything back; nothing half is printed
    // The daemon runs but gave nothing usable: the user should know why its values
    // are missing (the registry's records still print; exit stays 0).
    if (std::string line = hx::modems::modemManagerTrouble(gathered.modemManager, gathered.modemManagerMessage);
        !line.empty())
        std::fprintf(stderr, "hxwwan modems: %s\n", hxcli::daemonText(line, hxcli::sanitizing(opts)).c_str());
    if (hxcli::sanitizing(opts))
        for (auto &r : gathered.records) r = hx::modems::sanitizeRecord(r);

    std::string text = opts.has("json") ? hx::modems::formatRecordsJson(gathered.records)
                                        : hx::modems::formatRecordsText(gathered.records);
    if (!opts.has("json") && gathered.records.empty()) text = "No WWAN modems found.\n";
    // The text form escapes each value where it writes it (JSON escapes its own).
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
