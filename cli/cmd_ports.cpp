// hxwwan ports: the serial port list, in the registry's order; with --long or
// --json also the modem each port belongs to and its role there.
#include <cstdio>
#include <map>
#include <utility>

#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "modems/gather.h"
#include "platform/value.h"
#include "serial/serial_port_list_wwan.h"

namespace {

// Prints the registry's port list and, when asked, joins it with the gathered modem records by
// port name. The list decides which ports appear and in what order; the records only add a modem
// and a role, so a port no modem claims is still printed. The join is built once as a map before
// any output, and both the JSON and the tab-separated form look ports up in it.
struct Owner {
    std::string modem;
    std::string role;
};

// Port base name -> the modem that has it and its role.
std::map<std::string, Owner> portOwners() {
    std::map<std::string, Owner> owners;
    // emplace does not overwrite, so if two records name the same port, the first record in
    // gathering order keeps it.
    for (const auto &record : hx::modems::gatherModems().records)
        for (const auto &port : record.ports) owners.emplace(port.name, Owner{record.id, port.role});
    return owners;
}

}  // namespace

int cmdPorts(int argc, char **argv) {
    hxcli::Options opts("hxwwan ports",
                        "usage: hxwwan ports [--json] [--long] [--registry FILE]\n"
                        "\n"
                        "Lists the system's serial ports in the registry's order, one per line:\n"
                        "the port's name, a tab, its dial-out device path (either empty when the\n"
                        "registry has none). Nothing is printed when there are no ports.\n"
                        "\n"
                        "  --long           add, tab-separated, the id of the modem the port belongs\n"
                        "                   to (as 'hxwwan modems' shows it) and the port's role there\n"
                        "                   (at-primary, at, gps, diag, ppp, ...); empty where unknown\n"
                        "  --json           an array of objects with \"name\" and \"path\" where present,\n"
                        "                   \"modem\" and \"role\" where known\n"
                        "  --registry FILE  read the registry from a fixture file (as HXWWAN_REGISTRY)\n"
                        "\n"
                        "Example: hxwwan ports --long\n");
    opts.flag("json").flag("long").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;

    const auto list = SerialPortListWWAN::serialPortList();
    const bool json = opts.has("json");
    const bool withOwners = json || opts.has("long");
    const auto owners = withOwners ? portOwners() : std::map<std::string, Owner>{};
    const auto ownerOf = [&](const PortInfoWWANPtr &port) -> const Owner * {
        if (!port->name()) return nullptr;
        auto it = owners.find(*port->name());
        return it == owners.end() ? nullptr : &it->second;
    };
    if (json) {
        auto ports = hx::Array::make();
        for (const auto &port : list->serialPorts()) {
            auto entry = hx::Dictionary::make();
            if (port->name()) entry->set("name", hx::String::make(*port->name()));
            if (port->path()) entry->set("path", hx::String::make(*port->path()));
            if (const Owner *owner = ownerOf(port)) {
                if (!owner->modem.empty()) entry->set("modem", hx::String::make(owner->modem));
                if (!owner->role.empty()) entry->set("role", hx::String::make(owner->role));
            }
            ports->append(entry);
        }
        // An empty list is still valid JSON for whoever parses it.
        std::printf("%s\n", hx::toJsonText(ports, 2).c_str());
        return 0;
    }
    // Names and paths come from the registry: nothing in them may act on a terminal
    // or forge a line or a column, wherever the output goes.
    const auto field = [](const std::string &text) { return hxcli::escapeForTerminal(text); };
    for (const auto &port : list->serialPorts()) {
        std::string line = field(port->name().value_or("")) + "\t" + field(port->path().value_or(""));
        if (opts.has("long")) {
            const Owner *owner = ownerOf(port);
            line += "\t" + field(owner ? owner->modem : "") + "\t" + field(owner ? owner->role : "");
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
