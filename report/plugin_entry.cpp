// The plug-in module's C entry points (support/plugin_abi.h).
#include <new>

#include "report/hxwwan_plugin.h"
#include "report/hxwwan_reporter.h"
#include "report/preferences.h"
#include "serial/time_master_wwan.h"
#include "support/plugin_abi.h"

namespace {

// The exported functions live in static libraries, and nothing inside the module
// calls timeleft: without a reference here its object file is not linked, and the
// version script would have nothing to export (--no-undefined-version now says so).
[[gnu::used]] void *const kExportedFunctions[] = {
    reinterpret_cast<void *>(&DeviceAppeared),
    reinterpret_cast<void *>(&ReadPreferences),
    reinterpret_cast<void *>(&GetDashCountryCodeFromPrefs),
    reinterpret_cast<void *>(&timeleft),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t HXPluginABIVersion(void) { return kHXPluginABIVersion; }

extern "C" __attribute__((visibility("default"))) HXReporter *HXPluginCreateReporter(uint32_t hostABIVersion) {
    if (hostABIVersion != kHXPluginABIVersion) return nullptr;
    try {
        return new HXWWANReporter();
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) void HXPluginDestroyReporter(HXReporter *reporter) {
    delete reporter;
}
