// The modem records as the commands that follow or export them need them: the
// gathering with the bundle's country table, the hooks of the watcher, and one
// record's JSON form.
#pragma once

#include <string>

#include "modems/gather.h"
#include "modems/modem_record.h"
#include "modems/watch.h"

namespace hxcli {

// Every modem now, as `hxwwan modems` gathers them (countries from the bundle).
hx::modems::Gathered gatherModems();

// What the watcher needs: the registry alone, and ModemManager's modems added to it.
hx::modems::ModemWatcher::Hooks watchHooks();

// A whole record as one JSON object on one line, as in `hxwwan modems --json`.
std::string recordJson(const hx::modems::ModemRecord &record);

}  // namespace hxcli
