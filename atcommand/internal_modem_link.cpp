// The link to the internal modem: open the port named "modem" with the reader
// running and the event log on, and send commands that expect no particular answer.
#include "atcommand/internal_modem_link.h"

#include "atcommand/at_command_wwan.h"
#include "serial/data_handler_wwan.h"
#include "serial/serial_port_list_wwan.h"
#include "serial/tty_port_wwan.h"

namespace hx::at {

bool openInternalModemPort(const PortRefusal &refusal) {
    auto port = TTYPortWWAN::sharedTTYPort();
    if (!port) return false;
    if (port->portOpened()) return true;
    auto list = SerialPortListWWAN::serialPortList();
    if (!list) return false;
    auto path = list->serialPortPathForSerialPortName(kModemPortName);
    if (!path || path->empty()) return false;
    if (refusal && refusal(*path)) return false;
    port->setPath(*path);
    port->setSerialOptions(std::string("8-N-1"));
    port->setPortSpeed(115200);
    port->setStartReadMechOnOpen(true);
    // The handler lives as long as the process: its log is bounded.
    port->dataHandler()->setEventLogCap(kModemLinkLogCap);
    port->dataHandler()->setLogDataEvents(true);
    // Whatever the line holds from before (the late answer to a command that timed
    // out in an earlier run, say) would be taken as the answer to the next command.
    // So the port opens without its reader, the waiting input is dropped, and only
    // then does the reader start: the port ends up as the settings above ask.
    port->setStartReadMechOnOpen(false);
    port->open();
    port->setStartReadMechOnOpen(true);
    const int fd = port->inDescriptor();
    if (fd == -1) return false;
    // A port whose stale input stays, or whose reader cannot run, would answer the
    // next command wrongly or never: closed again rather than reported open.
    if (!port->dropPendingInput() || !port->dataHandler()->startReadMechanismForDescriptor(fd)) {
        port->close();
        return false;
    }
    return true;
}

std::optional<std::string> sendUnknownResponseCommand(const std::string &command, int32_t timeout) {
    auto cmd = ATCommandWWAN::atCommandWithCommandString(command, timeout);
    if (!cmd) return std::nullopt;
    cmd->send();
    const auto &cleaned = cmd->cleanedResponse();
    if (!cleaned) return std::nullopt;
    ATCommandWWAN::removeOKFromString(cleaned);
    return cleaned->str();
}

}  // namespace hx::at
