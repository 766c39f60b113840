// The modem records as the commands that follow or export them need them: one
// gathering with each source timed (metrics), the hooks of the watcher, and a
// record's JSON form.
#pragma once

#include <string>
#include <vector>

#include "modems/metrics.h"
#include "modems/modem_record.h"
#include "modems/watch.h"

namespace hxcli {

struct Gathered {
    std::vector<hx::modems::ModemRecord> records;
    std::vector<hx::modems::SourceStatus> sources;  // registry, then modemmanager
};

// Every modem now: the registry, then ModemManager (never started; bounded).
Gathered gatherModems();

// What the watcher needs to build records from the registry and the bus.
hx::modems::ModemWatcher::Hooks watchHooks();

// A whole record as one JSON object on one line.
std::string recordJson(const hx::modems::ModemRecord &record);

}  // namespace hxcli
