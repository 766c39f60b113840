// The plug-in module's C entry points (support/plugin_abi.h).
#include <new>

#include "report/hxwwan_reporter.h"
#include "support/plugin_abi.h"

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
