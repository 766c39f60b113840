// The provider of "WWANDynamicProperties" for the live registry.
#include "modems/live_properties.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "modems/country_table.h"
#include "modems/modemmanager_record.h"
#include "modems/report_keys.h"
#include "platform/modemmanager.h"
#include "platform/registry_udev.h"

namespace hx::modems {

namespace live = hx::registry::live;
namespace mm = hx::modemmanager;

// Registers a factory with the live registry; each function it makes turns a syspath into a
// dictionary of dynamic properties. The country table is built once and shared by them all, while
// a ModemManager snapshot belongs to one such function. ModemManager's values go in first, and the
// probe follows only if the record still has no modemManagerPath.
void installDynamicPropertiesProvider(ArrayPtr countries, ProbeStep probe) {
    auto table = std::make_shared<const CountryTable>(countries);
    live::setDynamicPropertiesProvider([table, probe] {
        // One ModemManager question per enumeration, and none without a WWAN entry.
        auto snapshot = std::make_shared<std::optional<mm::Snapshot>>();
        return [table, probe, snapshot](const std::string &syspath) -> DictionaryPtr {
            // Asked at the first syspath and then reused. A failed outcome also fills the
            // optional, so it is not asked again for the next syspath.
            if (!*snapshot) *snapshot = mm::gather();
            const auto &snap = **snapshot;
            ModemRecord record;
            record.syspath = syspath;
            record.id = std::filesystem::path(syspath).filename().string();
            record.interface = "USB";
            if (const auto *modem = modemForDevice(snap.modems, syspath, live::physicalDeviceOfPort))
                fillFromModemManager(*modem, record, table.get());
            if (probe && record.modemManagerPath.empty()) probe(record, snap.outcome == mm::Outcome::Ok);
            return dynamicReportProperties(record);
        };
    });
}

void removeDynamicPropertiesProvider() { live::setDynamicPropertiesProvider({}); }

}  // namespace hx::modems
