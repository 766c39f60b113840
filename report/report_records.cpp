// Gathering the report's records.
#include "report/report_records.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "modems/modemmanager_record.h"
#include "modems/probe.h"
#include "support/sanitize_option.h"

namespace hxwwan {

namespace {
std::atomic<bool> sanitizeTexts{false};
}

void sanitizeDaemonTexts(bool sanitize) { sanitizeTexts = sanitize; }

hx::modems::Gathered gatherReportModems(const hx::ArrayPtr &countries) {
    hx::modems::GatherOptions options;
    options.countries = countries;
    if (hx::modems::probe::enabledForHost()) options.probe = hx::modems::probe::probeStep();
    hx::modems::Gathered gathered = hx::modems::gatherModems(options);
    if (std::string line = hx::modems::modemManagerTrouble(gathered.modemManager, gathered.modemManagerMessage);
        !line.empty()) {
        // The host's name: "hxinfo", or "hxwwan" for its report command.
        std::string program = program_invocation_short_name;
        if (program == "hxwwan") program = "hxwwan report";
        const bool mask = sanitizeTexts || hx::settings::sanitizeIdentifiers();
        std::fprintf(stderr, "%s: %s\n", program.c_str(), hxcli::daemonText(line, mask).c_str());
    }
    return gathered;
}

}  // namespace hxwwan
