// The modem in-use check: one run of lsof on the modem's serial device.
#include "tools/modem_in_use_check.h"

#include "platform/file_exists.h"
#include "platform/settings.h"
#include "serial/serial_port_list_wwan.h"
#include "tools/task_runner_wwan.h"

namespace hxwwan {

std::optional<ModemInUseRun> runModemInUseCheck(std::shared_ptr<TaskClientWWAN> client) {
    // One path serves both the existence test and the program run: the fixed
    // "/usr/sbin/lsof" where it exists, else the lister in /usr/bin or /bin (where
    // Debian puts it), or HXWWAN_LSOF. Testing one path and running another could
    // run a program that was never checked.
    const std::string lsof = hx::settings::lsofPath();
    if (!hx::fileExists(lsof)) return std::nullopt;
    auto path = SerialPortListWWAN::serialPortList()->serialPortPathForSerialPortName("modem");
    if (!path || path->empty()) return ModemInUseRun{};
    auto arguments = hx::Array::make({hx::String::make("-Fc"), hx::String::make(*path)});
    auto runner = SynchronousTaskRunnerWWAN::initWithClient(std::move(client), lsof, arguments);
    if (!runner) return ModemInUseRun{};
    runner->startTask();
    return ModemInUseRun{runner->output()};
}

}  // namespace hxwwan
