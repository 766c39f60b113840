// The roles of a modem's ports where they meet the outside: ModemManager's port
// types over the registry's roles, the AT port a modem id stands for, and the guard
// that keeps AT text away from ports that are not AT ports.
//
// Order of the sources of a role: ModemManager's Ports while it drives the modem;
// else udev's ID_MM_PORT_TYPE_* tags; else the kernel WWAN port type; else the
// makers' layouts; else interface order (the last four in modems/port_choice.h).
//
// Threads: any. Failure: none thrown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modems/modem_record.h"
#include "platform/modemmanager.h"

namespace hx::modems {

// Whether AT text may go to a port of this role: not to diag, gps, qmi, mbim,
// audio or net ports. An unknown role ("") may take it.
bool roleTakesAt(std::string_view role);

// ModemManager's Ports in the record while it drives the modem: each port it lists
// takes its type (a type it calls unknown leaves the role as it was), and the
// primary AT port is ModemManager's PrimaryPort when that is an AT port, else the
// registry's primary when ModemManager calls it AT too, else the first AT port it
// lists; no other port stays at-primary. A port keeps its device path.
void applyModemManagerPorts(const modemmanager::ModemInfo &modem, ModemRecord &record);

// The port `at --port MODEM-ID` talks to: the at-primary port, else an
// at-secondary or at port, else the PPP port; nullopt when the modem has none
// (ModemManager's PrimaryPort counts only when it is one of those: a QMI or MBIM
// port is none).
std::optional<Port> atPortOf(const ModemRecord &record);

// "cdc-wdm0 (qmi), wwan0 (net)": the record's ports with their roles, for a message.
std::string describePorts(const ModemRecord &record);

// The guard at every open of a port for AT text (`at`, its console, the probe):
// the one-line reason to refuse the device node `path` when the port it is has a
// role that takes no AT text, else nullopt. The role comes from the registry (a
// fixture's Ports, or udev and the layouts on a live machine); a node of no modem
// port (a pseudo-terminal) is never refused.
std::optional<std::string> atRefusal(const std::string &path);

}  // namespace hx::modems
