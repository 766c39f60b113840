// The interface layouts that modem makers publish for their USB modules (the port
// rows of the vendor families, atcommand/vendor_family.h): which
// serial interface is the diagnostics (DM/QCDM) port, the NMEA port, the AT ports.
// They give a port its role where neither ModemManager nor its udev rules are there
// to say (the rules come with the modemmanager package; a umockdev tree has no udev
// database at all), so that AT text never goes to a DM or NMEA port by interface
// order alone.
//
// Pure table lookups; any thread.
#pragma once

#include <optional>
#include <string>

#include "modems/port_choice.h"

namespace hx::modems {

// The published role of `port` (a tty of the USB device vendor:product): "at-primary",
// "at", "ppp", "diag", "gps", "audio" or "ignored". Nullopt when no layout covers
// the interface. An empty role: the device's layout names its AT ports, and this
// interface is none of them (not an AT port).
std::optional<std::string> layoutRole(int vendorId, int productId, const PortDescription &port);

}  // namespace hx::modems
