// The modem in-use check: names the programs that hold the modem's serial device
// open, from lsof's field output, under "hxwwan_modemInUseBy".
#include "platform/settings.h"
#include "report/hxwwan_plugin.h"
#include "serial/serial_port_list_wwan.h"
#include "tools/lsof_parse.h"
#include "tools/task_runner_wwan.h"

void HXWWANPlugin::checkIfModemInUseTask() {
    // One path serves both the existence test and the program run: the fixed
    // "/usr/sbin/lsof" where it exists, else the lister in /usr/bin or /bin (where
    // Debian puts it), or HXWWAN_LSOF. Testing one path and running another could
    // run a program that was never checked.
    const std::string lsof = hx::settings::lsofPath();
    if (!fileExists(lsof)) return;
    auto names = appNamesAlreadyUsingModems();
    if (!names) {
        setAppNamesAlreadyUsingModems(hx::String::make());
        names = appNamesAlreadyUsingModems();
    }
    names->set("");
    auto path = SerialPortListWWAN::serialPortList()->serialPortPathForSerialPortName("modem");
    if (!path || path->empty()) return;
    auto arguments = hx::Array::make({hx::String::make("-Fc"), hx::String::make(*path)});
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(shared_from_this(), lsof, arguments);
    if (!runner) return;
    runner->startTask();
    retrieveProcessesUsingModemOutput(runner->output());
}

void HXWWANPlugin::retrieveProcessesUsingModemOutput(const std::optional<std::string> &output) {
    auto names = appNamesAlreadyUsingModems();
    if (!names) return;
    bool appended = false;
    if (output) {
        for (const auto &name : hxwwan::commandNamesFromLsofOutput(*output)) {
            names->append(name);
            names->append(", ");
            appended = true;
        }
    }
    if (names->empty()) return;
    // Only the separator this call appended is taken off: text the field held
    // before is the caller's and stays whole.
    if (appended) names->mutableStr().resize(names->length() - 2);
    // Recorded shared: the dictionary and the worker see one string.
    setObject(names, "hxwwan_modemInUseBy");
}
