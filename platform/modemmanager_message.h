// Reading ModemManager's property dictionaries out of sd-bus messages: the
// gathering uses them on GetManagedObjects and GetAll replies, a bus watcher on
// InterfacesAdded and PropertiesChanged signals.
//
// Each function reads one complete value at the message's current position and
// leaves the message just after it. Properties of other interfaces, unknown names
// and values of an unexpected type (or, for SignalQuality, past 100 percent) are
// skipped, so a newer daemon cannot break the reading; a message that is not of the stated shape gives a negative errno, with
// what was read before the fault kept.
// Threads: as the message; nothing is shared.
#pragma once

#include <string_view>
#include <vector>

#include "platform/modemmanager.h"

struct sd_bus_message;

namespace hx::modemmanager {

// a{sa{sv}}: the interfaces of one modem object and their properties.
int readModemInterfaces(sd_bus_message *message, ModemInfo &modem);
// a{sv}: the properties of one interface of a modem object (Modem, Modem3gpp,
// Signal); other interfaces are skipped. On a change, only the names present move.
int readModemProperties(sd_bus_message *message, std::string_view interface, ModemInfo &modem);
// a{sv}: the properties of a SIM object.
int readSimProperties(sd_bus_message *message, SimInfo &sim);
// a{sv}: the properties of a bearer object.
int readBearerProperties(sd_bus_message *message, BearerInfo &bearer);
// aa{sv}: the reply of Modem.GetCellInfo; a cell of a type we do not know is kept
// with its type number.
int readCellInfo(sd_bus_message *message, std::vector<CellInfo> &cells);

}  // namespace hx::modemmanager
