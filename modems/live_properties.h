// The live registry's "WWANDynamicProperties": the provider that the plug-in
// registers at load time (platform/ cannot reach up to this layer). For each
// enumeration it asks ModemManager once, lazily at the first WWAN entry, matches
// the entry's usb_device to a modem (Physdev/Device, else Ports) and publishes the
// modem's values under the report's keys (modems/report_keys.h).
// Threads: install from any thread; the lookups it makes run on the enumerating one.
#pragma once

#include <functional>

#include "modems/modem_record.h"
#include "platform/value.h"

namespace hx::modems {

// A further source for what ModemManager does not give, slotted in after it: it
// fills missing keys (Source::Probe) of a record whose `id`, `syspath` and
// `modemManagerPath` are set. `modemManagerAnswered`: the daemon runs (so it may
// own or still be probing the device). The probe's opt-in decides whether one is
// passed.
using ProbeStep = std::function<void(ModemRecord &record, bool modemManagerAnswered)>;

// Registers the provider; `countries` is the bundle's "Countries" array (null: no
// country codes). Replaces an earlier one.
void installDynamicPropertiesProvider(ArrayPtr countries, ProbeStep probe = {});
// Takes it away again (tests).
void removeDynamicPropertiesProvider();

}  // namespace hx::modems
