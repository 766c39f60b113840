// The C boundary between a host and a plug-in module.
//
// A plug-in module exports, unmangled and visible in its dynamic symbol table:
//   uint32_t     HXPluginABIVersion(void);
//       the version of this boundary it was built for (kHXPluginABIVersion);
//   HXReporter  *HXPluginCreateReporter(uint32_t hostABIVersion);
//       a new reporter the caller owns, or null (also when the versions differ);
//   void         HXPluginDestroyReporter(HXReporter *reporter);
//       destroys a reporter made by the same module (null is fine).
// The host checks the version before it creates anything. Host and plug-in are
// C++ built by the same compiler from the same HXReporter and value headers; the
// version changes whenever either changes incompatibly. No exception is meant to
// cross the boundary: the three functions catch everything (creation then gives
// null), a reporter's updateDictionary catches what its work throws, and the host
// still catches around each call into a plug-in, since a plug-in of another
// author may not keep to this.
#pragma once

#include <cstdint>

class HXReporter;

// 2: HXReporter::valueText.
inline constexpr uint32_t kHXPluginABIVersion = 2;

inline constexpr const char *kHXPluginABIVersionSymbol = "HXPluginABIVersion";
inline constexpr const char *kHXPluginCreateReporterSymbol = "HXPluginCreateReporter";
inline constexpr const char *kHXPluginDestroyReporterSymbol = "HXPluginDestroyReporter";

extern "C" {
typedef uint32_t (*HXPluginABIVersionFn)(void);
typedef HXReporter *(*HXPluginCreateReporterFn)(uint32_t hostABIVersion);
typedef void (*HXPluginDestroyReporterFn)(HXReporter *reporter);
}
