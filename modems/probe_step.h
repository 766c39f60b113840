// The gatherer's slot for a further source after ModemManager (the AT probe).
#pragma once

#include <functional>

#include "modems/modem_record.h"

namespace hx::modems {

// Fills missing keys (Source::Probe) of a record whose `id`, `syspath` and
// `modemManagerPath` are set. `modemManagerAnswered`: the daemon runs (so it may
// own or still be probing the device). The probe's opt-in decides whether one is
// passed.
using ProbeStep = std::function<void(ModemRecord &record, bool modemManagerAnswered)>;

}  // namespace hx::modems
