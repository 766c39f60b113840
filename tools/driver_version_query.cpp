// The driver version query: one run of the driver-status tool for one bundle.
#include "tools/driver_version_query.h"

#include "platform/file_exists.h"
#include "platform/settings.h"
#include "tools/task_runner_wwan.h"
#include "tools/driver_status_parse.h"

namespace hxwwan {

std::optional<std::string> driverStatusOutput(const std::string &bundleIdentifier,
                                              std::shared_ptr<TaskClientWWAN> client) {
    return driverStatusOutput(std::vector<std::string>{bundleIdentifier}, std::move(client));
}

std::optional<std::string> driverStatusOutput(const std::vector<std::string> &bundleIdentifiers,
                                              std::shared_ptr<TaskClientWWAN> client, bool *timedOut) {
    if (timedOut) *timedOut = false;
    const std::string tool = hx::settings::driverStatusToolPath();
    if (!hx::fileExists(tool)) return std::nullopt;
    auto arguments = hx::Array::make({hx::String::make("-l")});
    for (const auto &id : bundleIdentifiers) arguments->append(hx::String::make("-b" + id));
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), tool, arguments);
    if (!runner) return std::nullopt;
    // A tool that hangs must not hold the host's report for ever.
    runner->setTimeLimit(hx::settings::driverStatusTimeLimit());
    runner->startTask();
    if (runner->timedOut()) {
        if (timedOut) *timedOut = true;
        return std::string();
    }
    return runner->output();
}

}  // namespace hxwwan
