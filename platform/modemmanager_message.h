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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modemmanager.h"

#include <systemd/sd-bus.h>

namespace hx::modemmanager {

// a{oa{sa{sv}}}: GetManagedObjects' reply; the modems among its objects, in its order.
int readManagedObjects(sd_bus_message *message, std::vector<ModemInfo> &modems);
// a{sa{sv}}: the interfaces of one modem object and their properties.
int readModemInterfaces(sd_bus_message *message, ModemInfo &modem);
// a{sv}: the properties of one interface of a modem object (Modem, Modem3gpp,
// Signal); other interfaces are skipped. On a change, only the names present move.
int readModemProperties(sd_bus_message *message, std::string_view interface, ModemInfo &modem);
// a{uv}: a Location dictionary (the property, or GetLocation's reply); the 3GPP
// source moves the modem's location values, the others are skipped.
int readLocation(sd_bus_message *message, ModemInfo &modem);
// a{sv}: the properties of a SIM object.
int readSimProperties(sd_bus_message *message, SimInfo &sim);
// a{sv}: the properties of a bearer object.
int readBearerProperties(sd_bus_message *message, BearerInfo &bearer);
// aa{sv}: the reply of Modem.GetCellInfo; a cell of a type we do not know is kept
// with its type number. Cells past kMaxCells are read over, not kept.
int readCellInfo(sd_bus_message *message, std::vector<CellInfo> &cells);

// What is asked of a modem once its object is read, by gather() and the watch
// alike: each SIM once (the modem's and every slot's), its cells, each bearer, and
// its location where it has the Location interface.
enum class AskKind { Sim, Cells, Bearer, Location };
struct Ask {
    AskKind kind;
    std::string path;  // the SIM's or the bearer's object; the modem's for Cells and Location
};
std::vector<Ask> followUps(const ModemInfo &modem);
// Sends it with auto-start off; the reply (or sd-bus's timeout error) goes to the callback.
int sendAsk(sd_bus *bus, const Ask &ask, uint64_t timeoutUsec, sd_bus_message_handler_t callback,
            void *userdata, sd_bus_slot **slot);
// Puts an answer into the modem, in place of what an earlier answer about the same
// object put there; false for an error reply or one of the wrong shape (the modem is
// then as before).
bool takeAnswer(ModemInfo &modem, const Ask &ask, sd_bus_message *reply);
// The slot SIMs in slot order and the bearers in the modem's order, without those
// it no longer lists; the primary SIM only while it is the modem's Sim.
void orderAnswers(ModemInfo &modem);

}  // namespace hx::modemmanager
