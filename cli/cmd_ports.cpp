// hxwwan ports: the serial port list, in the registry's order.
#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/value.h"
#include "serial/serial_port_list_wwan.h"

int cmdPorts(int argc, char **argv) {
    hxcli::Options opts("hxwwan ports",
                        "usage: hxwwan ports [--json] [--registry FILE]\n"
                        "\n"
                        "Lists the system's serial ports in the registry's order, one per line:\n"
                        "the port's name, a tab, its dial-out device path (either empty when the\n"
                        "registry has none). Nothing is printed when there are no ports.\n"
                        "\n"
                        "  --json           an array of objects with \"name\" and \"path\" where present\n"
                        "  --registry FILE  read the registry from a fixture file (as HXWWAN_REGISTRY)\n"
                        "\n"
                        "Example: hxwwan ports --json\n");
    opts.flag("json").registry();
    if (auto status = opts.parse(argc, argv)) return *status;
    if (!opts.arguments().empty()) return opts.usageError("unexpected argument '" + opts.arguments()[0] + "'");
    if (auto status = opts.applyRegistry()) return *status;

    const auto list = SerialPortListWWAN::serialPortList();
    if (opts.has("json")) {
        auto ports = hx::Array::make();
        for (const auto &port : list->serialPorts()) {
            auto entry = hx::Dictionary::make();
            if (port->name()) entry->set("name", hx::String::make(*port->name()));
            if (port->path()) entry->set("path", hx::String::make(*port->path()));
            ports->append(entry);
        }
        // An empty list is still valid JSON for whoever parses it.
        std::printf("%s\n", hx::toJsonText(ports, 2).c_str());
        return 0;
    }
    for (const auto &port : list->serialPorts()) {
        const std::string line = port->name().value_or("") + "\t" + port->path().value_or("") + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
