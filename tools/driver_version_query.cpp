// The driver version query: one run of the driver-status tool for one bundle.
#include "tools/driver_version_query.h"

#include "platform/file_exists.h"
#include "platform/settings.h"
#include "tools/task_runner_wwan.h"
#include "tools/driver_status_parse.h"

namespace hxwwan {

// Reads the tool's path once, so the file tested is also the file run. A missing file or runner
// gives nullopt early; otherwise startTask blocks until the tool is done, and output() is read
// only after that.
std::optional<std::string> driverStatusOutput(const std::string &bundleIdentifier,
                                              std::shared_ptr<TaskClientWWAN> client) {
    const std::string tool = hx::settings::driverStatusToolPath();
    if (!hx::fileExists(tool)) return std::nullopt;
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), tool,
                                                            driverStatusArguments(bundleIdentifier));
    if (!runner) return std::nullopt;
    runner->startTask();
    return runner->output();
}

}  // namespace hxwwan
