// The driver version query: runs the driver-status tool for one kernel module and
// hands back what it wrote, for the worker to read a version from.
//
// Threads: the caller's; blocks until the tool has exited, at most the
// driver-status time limit (hx::settings::driverStatusTimeLimit()), after which the
// tool is killed and its output counts as "".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/task_client_wwan.h"

namespace hxwwan {

// Runs the driver-status tool (hx::settings::driverStatusToolPath()) with "-l" and
// "-b" joined to `bundleIdentifier`. The tool's output as text; "" when it failed;
// nullopt when the tool is missing, cannot be prepared, or wrote bytes that are not
// UTF-8. `client` (may be null) hears taskStarted.
std::optional<std::string> driverStatusOutput(const std::string &bundleIdentifier,
                                              std::shared_ptr<TaskClientWWAN> client);
// One run for several modules: "-l", then "-b" joined to each identifier, in order
// (one identifier gives the command line above). `timedOut`, when given, tells
// whether the tool was killed at its time limit.
std::optional<std::string> driverStatusOutput(const std::vector<std::string> &bundleIdentifiers,
                                              std::shared_ptr<TaskClientWWAN> client, bool *timedOut = nullptr);

}  // namespace hxwwan
