// The modem records the report shows: one gathering (modems/gather.h) with the
// bundle's country table, ModemManager, and the AT probe when the host's user opted
// in (HXWWAN_PROBE). Threads: any; blocks for the gathering's limits.
#pragma once

#include "modems/gather.h"
#include "platform/value.h"

namespace hxwwan {

// Says on stderr, as `hxwwan modems` does, when ModemManager runs but gave nothing
// usable ("PROGRAM: ModemManager: timed out (...); its values are missing"); the
// report itself stays as it is. Masked under HXWWAN_SANITIZE or after
// sanitizeDaemonTexts(true) (a command's --sanitize).
hx::modems::Gathered gatherReportModems(const hx::ArrayPtr &countries);
void sanitizeDaemonTexts(bool sanitize);

}  // namespace hxwwan
