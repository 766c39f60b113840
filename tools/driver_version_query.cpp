// The recorded driver version query: runs the driver-status tool for one bundle and
// records the version under "Driver Version".
#include "platform/settings.h"
#include "report/hxwwan_plugin.h"
#include "tools/task_runner_wwan.h"
#include "tools/vorm_stat_parse.h"

void HXWWANPlugin::getLoadedVormVersionForVormWithBundleID(const std::string &bundleIdentifier) {
    const std::string tool = hx::settings::driverStatusToolPath();
    if (!fileExists(tool)) return;
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(shared_from_this(), tool,
                                                            hxwwan::driverStatusArguments(bundleIdentifier));
    if (!runner) return;
    runner->startTask();
    retrieveLoadedDriverVersionFromVormStatOutput(runner->output());
}

void HXWWANPlugin::retrieveLoadedDriverVersionFromVormStatOutput(const std::optional<std::string> &output) {
    if (auto version = hxwwan::recordableDriverVersion(output))
        setObject(hx::String::make(std::move(*version)), "Driver Version");
}
