// hxwwan report: the WWAN report section, as text or JSON.
#include <cstdio>

#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "support/sanitize_option.h"
#include "modems/sanitize.h"
#include "support/section_render.h"
#include "report/hxwwan_reporter.h"
#include "report/report_records.h"

namespace {

const char *const kUsage =
    "usage: hxwwan report [--json] [--registry FILE] [--sanitize]\n"
    "\n"
    "Prints the WWAN report section: the count and USB locations of every modem\n"
    "(USB, PCIe, those only ModemManager drives) and the values of the last one.\n"
    "\n"
    "  --json            the section dictionary as JSON\n"
    "  --registry FILE   a registry fixture file instead of this machine's registry\n"
    "  --sanitize        mask IMEI, IMSI, ICCID, serial and own numbers (JSON keys stay\n"
    "                    the same; HXWWAN_SANITIZE=1 masks on every run)\n"
    "  --help, --version\n"
    "\n"
    "Example: hxwwan report --json --registry examples/two-modems.json\n";

}  // namespace

int cmdReport(int argc, char **argv) {
    hxcli::Options opts("hxwwan report", kUsage);
    opts.flag("json").flag("sanitize").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;

    hxwwan::sanitizeDaemonTexts(hxcli::sanitizing(opts));
    HXWWANReporter reporter;
    hx::DictionaryPtr section = reporter.updateDictionary(hx::Dictionary::make());
    if (hxcli::sanitizing(opts)) section = hx::modems::sanitizeDictionary(section);
    std::string text;
    if (opts.has("json")) {
        text = hx::toJsonText(section, 2) + "\n";
    } else {
        text = hx::renderSectionText(
            section, reporter.localizedString(reporter.dataType()),
            [&reporter](const std::string &key) { return reporter.localizedString(key); },
            reporter.emptySectionText(),
            [&reporter](const std::string &key, const hx::Object &value) { return reporter.valueText(key, value); });
    }
    // The text form escapes each key and value where it writes it (JSON escapes its
    // own).
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
