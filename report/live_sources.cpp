// Registering the live sources once per process.
#include "report/live_sources.h"

#include <mutex>

#include "modems/live_properties.h"
#include "report/plugin_bundle.h"

namespace hxwwan {

void installLiveSources() {
    static std::once_flag once;
    std::call_once(once, [] {
        hx::ArrayPtr countries;
        if (auto bundle = pluginBundle())
            if (auto table = bundle->dictionaryForResource("ModemCountryCode", "dict"))
                countries = table->getAs<hx::Array>("Countries");
        hx::modems::installDynamicPropertiesProvider(countries);
    });
}

}  // namespace hxwwan
