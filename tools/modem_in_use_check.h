// The modem in-use check: runs the open-files lister on the serial device of the
// port named "modem", for the worker to read the programs' names from.
//
// Threads: the caller's; blocks until the lister has exited (no time limit).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/task_client_wwan.h"

namespace hxwwan {

// What one check found: the lister's field output ("-Fc <path>"), "" when it
// failed, nullopt when there is no port named "modem" or the run gave no text.
struct ModemInUseRun {
    std::optional<std::string> output;
};

// nullopt when the lister (hx::settings::lsofPath()) is missing: nothing was
// checked. `client` (may be null) hears taskStarted.
std::optional<ModemInUseRun> runModemInUseCheck(std::shared_ptr<TaskClientWWAN> client);

}  // namespace hxwwan
