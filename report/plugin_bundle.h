// The hxwwan plug-in's own bundle, wherever its code runs: inside the plug-in
// module, in the hxwwan command line or in a test program.
#pragma once

#include <memory>

#include "platform/bundle.h"

namespace hxwwan {

// The bundle folder hxwwan.bundle: the folder of the plug-in module when this code
// runs inside it; otherwise the installed bundle beside the running program
// (PREFIX/bin/.. -> PREFIX/LIBDIR/hxinfo/plugins), else the build tree's. Found once
// per process; null when none exists (then lookups give their defaults).
// Threads: any.
std::shared_ptr<hx::Bundle> pluginBundle();

// The bundle's country table: the "Countries" array of its "ModemCountryCode"
// resource, read afresh on each call; null when the bundle or the table is missing.
// Threads: any.
hx::ArrayPtr bundleCountries();

}  // namespace hxwwan
