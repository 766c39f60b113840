// Modem records for metrics and watch.
#include "cli/modem_sources.h"

#include <cstdio>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>

#include "modems/probe.h"
#include "modems/record_format.h"
#include "support/terminal_text.h"
#include "report/plugin_bundle.h"
#include "platform/mutex.h"

namespace hxcli {

hx::modems::Gathered gatherModems(hx::modems::ProbeStep probe) {
    hx::modems::GatherOptions options;
    options.countries = hxwwan::bundleCountries();
    options.probe = std::move(probe);
    return hx::modems::gatherModems(options);
}

hx::modems::ModemWatcher::Hooks watchHooks(hx::modems::ProbeStep probe, std::function<bool()> daemonRunning) {
    auto table = std::make_shared<hx::modems::CountryTable>(hxwwan::bundleCountries());
    return {
        [probe, daemonRunning] {
            hx::modems::GatherOptions options;
            options.modemManager = false;
            auto records = hx::modems::gatherModems(options).records;
            // Every record here lacks the daemon's path: whether it runs decides.
            if (probe) hx::modems::probeRecords(records, probe, daemonRunning && daemonRunning());
            return records;
        },
        [table](std::vector<hx::modems::ModemRecord> &records, const std::vector<hx::modemmanager::ModemInfo> &modems) {
            hx::modems::addModemManagerModems(records, modems, table.get());
        },
    };
}

hx::modems::ProbeStep commandProbeStep(const char *command, int cancelFd, bool once) {
    hx::modems::probe::Options options;
    options.cancelFd = cancelFd;
    // Probes of several modems run at once and may tell the same thing.
    struct Told {
        hx::Mutex mutex;
        std::set<std::string> lines GUARDED_BY(mutex);
    };
    auto told = std::make_shared<Told>();
    const std::string name = command;
    return hx::modems::probe::probeStep(options, [name, once, told](const hx::modems::ModemRecord &r, const std::string &line) {
        if (once) {
            hx::MutexLocker lock(told->mutex);
            if (!told->lines.insert(r.id + '\n' + line).second) return;
        }
        std::fprintf(stderr, "hxwwan %s: %s: %s\n", name.c_str(), escapeForTerminal(r.id).c_str(),
                     escapeForTerminal(line).c_str());
    });
}

std::string recordJson(const hx::modems::ModemRecord &record) {
    auto doc = nlohmann::ordered_json::parse(hx::modems::formatRecordsJson({record}));
    // An indent of -1 keeps the object on one line.
    return doc["modems"][0].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hxcli
