// A plug-in module built for a plug-in interface version no host has.
#include <cstdint>

class HXReporter;

extern "C" uint32_t HXPluginABIVersion(void) { return 99; }
extern "C" HXReporter *HXPluginCreateReporter(uint32_t) { return nullptr; }
extern "C" void HXPluginDestroyReporter(HXReporter *) {}
