// Port lookup and the held open of the console's port.
#include "cli/at_port.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "atcommand/answer_assembler.h"
#include "cli/at_signals.h"
#include "modems/gather.h"
#include "modems/port_roles.h"
#include "platform/file_read.h"
#include "platform/udev_devices.h"
#include "platform/value.h"
#include "support/terminal_text.h"
#include "serial/data_handler_wwan.h"
#include "serial/port_claim.h"
#include "serial/serial_port_list_wwan.h"
#include "serial/tty_port_wwan.h"
#include "platform/mutex.h"

namespace hxcli {

namespace {

// Looked up when no --port is given. The messages in resolvePort spell the word out themselves, so
// a new value here must be changed there too.
constexpr const char *kModemPortName = "modem";

std::string portNames() {
    std::string names;
    for (const auto &port : SerialPortListWWAN::serialPortList()->serialPorts()) {
        if (!port->name()) continue;
        if (!names.empty()) names += ", ";
        names += hxcli::escapeForTerminal(*port->name());
    }
    return names;
}

LineSettings gLine;
hx::Mutex gHoldMutex;
bool gHeld GUARDED_BY(gHoldMutex) = false;
hx::serial::PortClaim gClaim GUARDED_BY(gHoldMutex);

}  // namespace

std::optional<hx::modems::Port> modemAtPort(const std::vector<hx::modems::ModemRecord> &records,
                                            const std::string &id) {
    for (const auto &r : records)
        if (r.id == id) return hx::modems::atPortOf(r).value_or(hx::modems::Port{});
    return std::nullopt;
}

PortLookup resolvePort(const std::optional<std::string> &argument) {
    // A path needs no registry. A modem that only ModemManager knows has an id
    // such as /virtual/NAME, which is no file.
    struct stat st{};
    const bool isPath = argument && argument->find('/') != std::string::npos &&
                        (argument->rfind("/dev/", 0) == 0 || ::lstat(argument->c_str(), &st) == 0);
    if (isPath) return {ResolvedPort{*argument, *argument}, {}};
    auto list = SerialPortListWWAN::serialPortList();
    if (!argument) {
        auto path = list->serialPortPathForSerialPortName(kModemPortName);
        if (path && !path->empty()) return {ResolvedPort{*path, kModemPortName}, {}};
        const auto records = hx::modems::gatherModems().records;
        if (records.size() > 1) {
            std::string each;
            for (const auto &r : records) {
                const auto port = hx::modems::atPortOf(r);
                if (!each.empty()) each += ", ";
                each += hxcli::escapeForTerminal(r.id) + " (" +
                        (port && !port->name.empty() ? hxcli::escapeForTerminal(port->name) : std::string("no AT port")) +
                        ")";
            }
            return {std::nullopt, "no serial port named \"modem\", and " + std::to_string(records.size()) +
                                      " modems; choose one with --port: " + each, 2};
        }
        std::string only;
        if (records.size() == 1) {
            if (auto port = modemAtPort(records, records[0].id); port && !port->name.empty()) {
                if (!port->path.empty()) return {ResolvedPort{port->path, port->name}, {}};
                auto found = list->serialPortPathForSerialPortName(port->name);
                return {ResolvedPort{found && !found->empty() ? *found : "/dev/" + port->name, port->name}, {}};
            }
            only = ", and the only modem, " + hxcli::escapeForTerminal(records[0].id) + ", has no AT port";
        }
        const std::string names = portNames();
        if (names.empty()) return {std::nullopt, "no serial port named \"modem\"" + only + ", and no serial ports at all"};
        return {std::nullopt, "no serial port named \"modem\"" + only + "; choose one with --port: " + names};
    }
    const std::string &arg = *argument;
    if (arg.empty()) return {std::nullopt, "--port wants a port name, a device path or a modem id"};
    if (auto path = list->serialPortPathForSerialPortName(arg)) {
        if (path->empty()) return {std::nullopt, "the port " + hxcli::escapeForTerminal(arg) + " has no device path"};
        return {ResolvedPort{*path, arg}, {}};
    }
    const auto records = hx::modems::gatherModems().records;
    if (auto port = modemAtPort(records, arg)) {
        if (port->name.empty()) {
            std::string ports;
            for (const auto &r : records)
                if (r.id == arg) ports = hx::modems::describePorts(r);
            return {std::nullopt, "the modem " + hxcli::escapeForTerminal(arg) + " has no AT port; " +
                                      (ports.empty() ? std::string("it has no ports")
                                                     : "its ports: " + hxcli::escapeForTerminal(ports))};
        }
        if (!port->path.empty()) return {ResolvedPort{port->path, port->name}, {}};
        auto path = list->serialPortPathForSerialPortName(port->name);
        return {ResolvedPort{path && !path->empty() ? *path : "/dev/" + port->name, port->name}, {}};
    }
    // No modem of that name: a path after all, and opening it says what is wrong.
    if (arg.find('/') != std::string::npos) return {ResolvedPort{arg, arg}, {}};
    const std::string names = portNames();
    return {std::nullopt, "no port or modem named " + hxcli::escapeForTerminal(arg) +
                              (names.empty() ? std::string(" (there are no serial ports)") : "; the ports: " + names)};
}

std::string LineSettings::describe() const {
    return std::to_string(baud) + " " + std::to_string(format.dataBits) + "-" + std::string(1, format.parity) + "-" +
           std::to_string(format.stopBits) + (format.rtsCts ? ", RTS/CTS flow control" : ", no flow control");
}

void setLineSettings(const LineSettings &settings) { gLine = settings; }
const LineSettings &lineSettings() { return gLine; }

std::string flowHint(bool nothing) {
    if (!nothing || !gLine.format.rtsCts) return {};
    return " (nothing came back: with RTS/CTS flow control a line whose RTS/CTS are not wired stalls; "
           "try --flow none)";
}

PortIdentity identifyPort(const std::string &path) {
    const auto owner = hx::registry::live::ownerOfDeviceNode(path);
    if (!owner || owner->deviceSyspath.empty()) return {};
    auto attribute = [&](const char *name) {
        std::string reason;
        std::string text = hx::readFileOnce(owner->deviceSyspath + "/" + name, 256, hx::FileKinds::Regular, &reason)
                               .value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    PortIdentity identity{owner->deviceSyspath, attribute("serial"), {}};
    const std::string vendor = attribute("idVendor"), product = attribute("idProduct");
    if (!vendor.empty() || !product.empty()) identity.model = vendor + ":" + product;
    return identity;
}

DrivingModem drivingModem(const std::optional<std::string> &argument, const ResolvedPort &port) {
    const auto records = hx::modems::gatherModems().records;
    const hx::modems::ModemRecord *found = nullptr;
    for (const auto &r : records) {
        if (argument && r.id == *argument) found = &r;
        for (const auto &p : r.ports)
            if (!found && ((!p.path.empty() && p.path == port.path) || (!p.name.empty() && p.name == port.label)))
                found = &r;
        if (found) break;
    }
    if (!found) return {{}, "--inhibit: " + hxcli::escapeForTerminal(port.label) + " belongs to no modem ModemManager knows"};
    if (found->modemManagerPath.empty())
        return {{}, "--inhibit: ModemManager does not drive the modem " + hxcli::escapeForTerminal(found->id)};
    return {found->modemManagerPath, {}};
}

// A std::string can carry a NUL but c_str() ends at it: "/dev/ttyS1", NUL, "0" would open
// /dev/ttyS1 while the messages name something else.
std::optional<std::string> unsafePath(const std::string &path) {
    if (path.find('\0') != std::string::npos) return "the path holds a NUL byte";
    return std::nullopt;
}

std::string openFailureMessage(const std::string &label, const std::string &path, int error) {
    std::string message = "cannot open " + hxcli::escapeForTerminal(label);
    if (label != path) message += " (" + hxcli::escapeForTerminal(path) + ")";
    message += ": ";
    message += std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string groupName = "dialout";
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0)
            if (const struct group *g = ::getgrgid(st.st_gid); g && g->gr_name && st.st_gid != 0) groupName = g->gr_name;
        message += "; the port belongs to the group " + groupName + ": add yourself to it (usermod -aG " + groupName +
                   " $USER) and log in again";
    }
    return message;
}

namespace {

std::string heldMessage(const ResolvedPort &port, const hx::serial::PortHolder &holder) {
    std::string message = hxcli::escapeForTerminal(port.label) + " is in use by " +
                          hxcli::escapeForTerminal(hx::serial::describeHolder(holder));
    if (holder.kind != hx::serial::HoldKind::None)
        message += std::string(" (") + hx::serial::holdKindName(holder.kind) + ")";
    // ModemManager holds its ports this way; as another user its name is hidden.
    if (holder.command == "ModemManager" ||
        (holder.command.empty() && holder.kind == hx::serial::HoldKind::Exclusive))
        message += std::string(holder.command.empty() ? "; if that is ModemManager, " : "; ") +
                   "have it let go of the modem while you talk (hxwwan at --inhibit, or mmcli -m N --inhibit "
                   "in another terminal), or stop it (systemctl stop ModemManager)";
    return message;
}

}  // namespace

std::optional<std::string> openHeldPort(const ResolvedPort &port, bool log) {
    if (auto why = unsafePath(port.path)) return "cannot open " + hxcli::escapeForTerminal(port.label) + ": " + *why;
    if (auto why = hx::modems::atRefusal(port.path)) return *why;
    hx::MutexLocker lock(gHoldMutex);
    hx::serial::PortClaim claim = hx::serial::PortClaim::claim(port.path);
    switch (claim.status()) {
    case hx::serial::PortClaim::Status::Claimed:
        break;
    case hx::serial::PortClaim::Status::Held:
        return heldMessage(port, claim.holder());
    default:
        return openFailureMessage(port.label, port.path, claim.openError());
    }
    auto tty = TTYPortWWAN::sharedTTYPort();
    tty->setPath(port.path);
    tty->setSerialOptions(std::string("8-N-1"));
    tty->setPortSpeed(gLine.baud);
    tty->setLineFormat(gLine.format == TTYPortWWAN::LineFormat{} ? std::nullopt
                                                                  : std::optional<TTYPortWWAN::LineFormat>(gLine.format));
    // Whatever the line holds from before (a late answer to a command that timed
    // out earlier) would be taken as the answer to the next command: the reader
    // starts only once it is dropped.
    tty->setStartReadMechOnOpen(false);
    // A kernel WWAN AT port of an older kernel has no terminal ioctls: a plain byte
    // stream then.
    tty->setPlainStreamAllowed(TTYPortWWAN::isKernelWwanPort(port.path));
    tty->open();
    tty->setStartReadMechOnOpen(true);
    tty->setPlainStreamAllowed(false);
    const int fd = tty->inDescriptor();
    if (fd < 0) {
        std::string message = "cannot use " + hxcli::escapeForTerminal(port.label);
        if (port.label != port.path) message += " (" + hxcli::escapeForTerminal(port.path) + ")";
        // A pseudo-terminal keeps 8-N-1 whatever it is told.
        if (tty->openError() == EINVAL && !(gLine.format == TTYPortWWAN::LineFormat{}))
            return message + ": the line does not take " + gLine.describe();
        return message + ": not a serial port";
    }
    // Nobody else may open it while we talk; a WWAN port has no such mode and
    // rests on the lock file and flock.
    const bool exclusive = claim.holdExclusive();
    tty->dropPendingInput();
    if (termios found{}; tty->savedAttributes(&found)) restoreOnFault(FaultTerminal::Line, fd, found, exclusive);
    // A log of its own for this run, bounded as an answer is.
    tty->dataHandler()->setEventLog(std::make_shared<EventLogWWAN>());
    tty->dataHandler()->setEventLogCap(hx::at::kByteCap);
    tty->dataHandler()->setLogDataEvents(log);
    // A port held with no reader would make every command wait its whole timeout.
    if (!tty->dataHandler()->startReadMechanismForDescriptor(fd)) {
        forgetOnFault(FaultTerminal::Line);
        tty->close();
        return "cannot read from " + hxcli::escapeForTerminal(port.label) + ": no wake-up descriptor for its reader (" +
               std::strerror(tty->dataHandler()->wakeError()) + ")";
    }
    removeOnFault(claim.lockFile());
    gClaim = std::move(claim);
    gHeld = true;
    return std::nullopt;
}

void closeHeldPort() {
    hx::MutexLocker lock(gHoldMutex);
    if (!gHeld) return;
    forgetOnFault(FaultTerminal::Line);
    removeOnFault({});
    TTYPortWWAN::sharedTTYPort()->close();
    gClaim.release();
    gHeld = false;
}

// Takes no lock. The console loop asks again after each poll and reads a negative value as the
// signal watcher having closed the port.
int heldPortDescriptor() { return TTYPortWWAN::sharedTTYPort()->inDescriptor(); }

}  // namespace hxcli
