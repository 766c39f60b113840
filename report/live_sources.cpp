// Registering the live sources once per process.
#include "report/live_sources.h"

#include <mutex>

#include "modems/live_properties.h"
#include "modems/probe.h"
#include "platform/registry_udev.h"
#include "report/plugin_bundle.h"

namespace hxwwan {

void installLiveSources() {
    static std::once_flag once;
    std::call_once(once, [] {
        hx::ArrayPtr countries = bundleCountries();
        hx::modems::ProbeStep probe;
        // The opt-in of a host's user; a hotplug arrival is never probed, only an
        // enumeration (a report) is.
        if (hx::modems::probe::enabledForHost())
            probe = [step = hx::modems::probe::probeStep()](hx::modems::ModemRecord &record, bool modemManagerAnswered) {
                if (!hx::registry::live::publishingArrivals()) step(record, modemManagerAnswered);
            };
        hx::modems::installDynamicPropertiesProvider(countries, probe);
    });
}

}  // namespace hxwwan
