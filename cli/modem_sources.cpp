// Modem records for metrics and watch.
#include "cli/modem_sources.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "modems/record_format.h"
#include "report/plugin_bundle.h"

namespace hxcli {

hx::modems::Gathered gatherModems() {
    hx::modems::GatherOptions options;
    options.countries = hxwwan::bundleCountries();
    return hx::modems::gatherModems(options);
}

hx::modems::ModemWatcher::Hooks watchHooks() {
    auto table = std::make_shared<hx::modems::CountryTable>(hxwwan::bundleCountries());
    return {
        [] {
            hx::modems::GatherOptions options;
            options.modemManager = false;
            return hx::modems::gatherModems(options).records;
        },
        [table](std::vector<hx::modems::ModemRecord> &records, const std::vector<hx::modemmanager::ModemInfo> &modems) {
            hx::modems::addModemManagerModems(records, modems, table.get());
        },
    };
}

std::string recordJson(const hx::modems::ModemRecord &record) {
    auto doc = nlohmann::ordered_json::parse(hx::modems::formatRecordsJson({record}));
    return doc["modems"][0].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hxcli
