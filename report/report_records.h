// The modem records the report shows: one gathering (modems/gather.h) with the
// bundle's country table, ModemManager, and the AT probe when the host's user opted
// in (HXWWAN_PROBE). Threads: any; blocks for the gathering's limits.
#pragma once

#include "modems/gather.h"
#include "platform/value.h"

namespace hxwwan {

hx::modems::Gathered gatherReportModems(const hx::ArrayPtr &countries);

}  // namespace hxwwan
