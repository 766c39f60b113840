// The plug-in's live sources beside the registry: registers the provider of
// "WWANDynamicProperties" (ModemManager, modems/live_properties.h) with the bundle's
// country table. The plug-in module calls it when it is loaded, the hxwwan command
// line at its start. Idempotent; threads: any.
#pragma once

namespace hxwwan {

void installLiveSources();

}  // namespace hxwwan
