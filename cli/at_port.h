// The port `hxwwan at` and `in-use` talk about: which device a --port argument
// means, and the exclusive, restoring open of it for the console.
//
// Threads: the caller's; closeHeldPort() may also be called from the signal
// watcher (it takes the hold's lock).
// Failure: every function that can fail returns the one-line message to print.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modems/modem_record.h"
#include "serial/tty_port_wwan.h"

namespace hxcli {

struct ResolvedPort {
    std::string path;   // the device to open
    std::string label;  // how messages name it ("modem", "ttyUSB2", "/dev/pts/3")
};

// A --port argument, or "modem" when there is none: a device path (it holds a "/"
// and is under /dev or exists), a base name from the serial port list, or a modem
// id (a USB device such as "2-3", a PCI address, or ModemManager's /virtual/NAME),
// meaning that modem's primary AT port; a modem without one is refused, naming the
// ports it has. The message when it names nothing says which ports exist and,
// without --port, how to choose one.
// Without --port and no port named "modem": the AT port of the only modem; with
// several modems, none (status 2, the message naming each modem's AT port).
struct PortLookup {
    std::optional<ResolvedPort> port;
    std::string error;
    int status = 1;  // the exit status for `error`: 2 when --port must be given
};
PortLookup resolvePort(const std::optional<std::string> &argument);

// The AT port of the modem with that id among `records` (hx::modems::atPortOf: its
// primary AT port, else another AT port, else its PPP port; never a QMI or MBIM
// port); a port without a name when the modem has none, nullopt when no record has
// that id.
std::optional<hx::modems::Port> modemAtPort(const std::vector<hx::modems::ModemRecord> &records,
                                            const std::string &id);

// A NUL in a path (the system would see a shorter one): the reason to refuse it,
// or nullopt when the path is usable.
std::optional<std::string> unsafePath(const std::string &path);

// The line settings openHeldPort applies (and the console's reopen too); the
// default is the contract's 115200 8-N-1 with RTS/CTS. Set before any open.
struct LineSettings {
    int32_t baud = 115200;
    TTYPortWWAN::LineFormat format;
    // "9600 8-N-1, no flow control"
    std::string describe() const;
};
void setLineSettings(const LineSettings &settings);
// What to add to "no complete answer": with RTS/CTS on and `nothing` came back, that
// the flow setting may be the cause; else "".
std::string flowHint(bool nothing);
const LineSettings &lineSettings();

// Opens the port exclusively (refusing a port whose role takes no AT text, and one
// another process holds, naming it where it can), puts the line in the console's raw settings and starts the shared
// reader, with the event log on when `log`. nullopt on success, else the message.
std::optional<std::string> openHeldPort(const ResolvedPort &port, bool log);
// Restores the line's settings, closes it and gives up the claim. Harmless when
// nothing is held; safe from the signal watcher.
void closeHeldPort();
// The descriptor of the held port, or -1.
int heldPortDescriptor();

// What a device node is, to tell whether the node that is back after the port
// went away is the same device: a USB (or PCI) device's syspath, with its serial
// number and vendor:product where it has them. Empty for a node that cannot
// tell (a pseudo-terminal, a plain serial line, a file).
struct PortIdentity {
    std::string syspath;
    std::string serial;
    std::string model;  // "2c7c:0125"
    bool known() const { return !syspath.empty(); }
    bool operator==(const PortIdentity &) const = default;
};
PortIdentity identifyPort(const std::string &path);

// ModemManager's object path of the modem a port belongs to (`argument`: the
// --port given, a modem id perhaps), for --inhibit; else the message.
struct DrivingModem {
    std::string modemManagerPath;
    std::string error;
};
DrivingModem drivingModem(const std::optional<std::string> &argument, const ResolvedPort &port);

// The message for an open(2) failure on `path` (errno `error`), with what to do
// for a permission fault.
std::string openFailureMessage(const std::string &label, const std::string &path, int error);

}  // namespace hxcli
