// hxwwan metrics: the modems as Prometheus text exposition, on stdout or as a
// textfile for node_exporter.
#include <cstdio>

#include "cli/commands.h"
#include "cli/modem_sources.h"
#include "cli/probe_signals.h"
#include "support/options.h"
#include "support/sanitize_option.h"
#include "modems/metrics.h"
#include "modems/textfile.h"

namespace {

const char *const kUsage =
    "usage: hxwwan metrics [--textfile DIR] [--with-identifiers] [--probe] [--registry FILE]\n"
    "                      [--sanitize]\n"
    "\n"
    "Prints every modem's figures in the Prometheus text format: identity (an _info\n"
    "series), state, power state and registration (one series per state, 0 or 1),\n"
    "access technology, operator, signal quality and measured signal values, the\n"
    "number of modems, and for each source whether it answered and how long it took.\n"
    "\n"
    "  --textfile DIR       write DIR/hxwwan.prom atomically instead, for the node\n"
    "                       exporter's textfile collector (Debian's folder:\n"
    "                       /var/lib/prometheus/node-exporter)\n"
    "  --with-identifiers   IMEI, IMSI, ICCID and serial number as labels of the _info\n"
    "                       series (left out by default: they would reach every dashboard)\n"
    "  --probe              also ask each modem that ModemManager does not drive, on its\n"
    "                       AT port, then its QMI or MBIM port, as `hxwwan modems --probe`\n"
    "  --registry FILE      a registry fixture file instead of this machine's registry\n"
    "  --sanitize           mask the identifiers --with-identifiers adds (HXWWAN_SANITIZE=1\n"
    "                       masks on every run)\n"
    "  --help, --version\n"
    "\n"
    "Example: hxwwan metrics --textfile /var/lib/prometheus/node-exporter\n";

}  // namespace

int cmdMetrics(int argc, char **argv) {
    hxcli::Options opts("hxwwan metrics", kUsage);
    opts.flag("with-identifiers").flag("sanitize").flag("probe").value("textfile").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;
    auto dir = opts.get("textfile");
    if (dir && dir->empty()) return opts.usageError("--textfile wants a folder");

    hxcli::ProbeSignals signals(opts.has("probe"));
    hx::modems::Gathered gathered = hxcli::gatherModems(
        opts.has("probe") ? hxcli::commandProbeStep("metrics", signals.descriptor()) : hx::modems::ProbeStep());
    signals.endIfSignalled();
    std::string text = hx::modems::formatMetrics(
        gathered.records, gathered.sources,
        {.withIdentifiers = opts.has("with-identifiers"), .sanitize = hxcli::sanitizing(opts)});
    if (dir) {
        if (auto fault = hx::modems::writeTextfile(*dir, "hxwwan.prom", text)) return opts.fail(*fault);
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
