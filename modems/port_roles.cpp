// Port roles at the edges: ModemManager's types, a modem id's AT port, the AT guard.
#include "modems/port_roles.h"

#include <algorithm>
#include <array>

#include "atcommand/at_log_text.h"
#include "modems/gather.h"
#include "modems/modemmanager_record.h"
#include "modems/port_choice.h"
#include "platform/registry.h"
#include "platform/udev_devices.h"
#include "serial/serial_port_list_wwan.h"

namespace hx::modems {

namespace {

struct Found {
    std::string name, role, primary;
};

// The role of the port at `path` among the registry's modems.
std::optional<Found> registryRole(const std::string &path) {
    if (registry::usesFixture()) {
        GatherOptions options;
        options.modemManager = false;
        const auto list = SerialPortListWWAN::serialPortList();
        // A fixture port without a path is the serial port of that name, else /dev/NAME.
        auto nodeOf = [&](const Port &p) {
            if (!p.path.empty()) return p.path;
            auto listed = list ? list->serialPortPathForSerialPortName(p.name) : std::nullopt;
            return listed && !listed->empty() ? *listed : "/dev/" + p.name;
        };
        for (const auto &r : gatherModems(options).records) {
            const Port *primary = nullptr;
            const Port *hit = nullptr;
            for (const auto &p : r.ports) {
                if (p.role == "at-primary") primary = &p;
                if (nodeOf(p) == path) hit = &p;
            }
            if (hit) return Found{hit->name, hit->role, primary ? primary->name : ""};
        }
        return std::nullopt;
    }
    auto owner = registry::live::ownerOfDeviceNode(path);
    if (!owner) return std::nullopt;
    const DeviceDescription device = readUsbDevicePorts(owner->deviceSyspath);
    const PortChoice choice = choosePorts(device);
    for (size_t i = 0; i < device.ports.size() && i < choice.roles.size(); ++i) {
        if (device.ports[i].name != owner->portName) continue;
        std::string primary =
            choice.primary >= 0 ? device.ports[static_cast<size_t>(choice.primary)].name : std::string();
        return Found{owner->portName, choice.roles[i], primary};
    }
    return std::nullopt;
}

}  // namespace

bool roleTakesAt(std::string_view role) {
    static constexpr std::array<std::string_view, 6> kNot = {"diag", "gps", "qmi", "mbim", "audio", "net"};
    return std::find(kNot.begin(), kNot.end(), role) == kNot.end();
}

void applyModemManagerPorts(const modemmanager::ModemInfo &m, ModemRecord &r) {
    const std::string registryPrimary = [&] {
        for (const auto &p : r.ports)
            if (p.role == "at-primary") return p.name;
        return std::string();
    }();
    std::vector<std::string> atPorts;  // ModemManager's AT ports, in its order
    for (const auto &p : m.ports) {
        std::string role = portRole(p, {});
        if (role == "at") atPorts.push_back(p.name);
        auto it = std::find_if(r.ports.begin(), r.ports.end(), [&](const Port &q) { return q.name == p.name; });
        if (it == r.ports.end())
            r.ports.push_back({p.name, role, Source::ModemManager, {}});
        else if (!role.empty())
            *it = {p.name, role, Source::ModemManager, it->path};
    }
    if (atPorts.empty()) return;  // it speaks no AT (QMI or MBIM only): the registry's roles stand
    std::string primary = atPorts.front();
    if (std::find(atPorts.begin(), atPorts.end(), m.primaryPort) != atPorts.end())
        primary = m.primaryPort;
    else if (std::find(atPorts.begin(), atPorts.end(), registryPrimary) != atPorts.end())
        primary = registryPrimary;
    for (auto &p : r.ports) {
        if (p.name == primary)
            p.role = "at-primary";
        else if (p.role == "at-primary")
            p.role = "at";
    }
}

std::optional<Port> atPortOf(const ModemRecord &record) {
    for (const char *want : {"at-primary", "at-secondary", "at", "ppp"})
        for (const auto &p : record.ports)
            if (p.role == want) return p;
    return std::nullopt;
}

std::string describePorts(const ModemRecord &record) {
    std::string out;
    for (const auto &p : record.ports) {
        if (!out.empty()) out += ", ";
        out += p.name + " (" + (p.role.empty() ? "role unknown" : p.role) + ")";
    }
    return out;
}

std::optional<std::string> atRefusal(const std::string &path) {
    const auto found = registryRole(path);
    if (!found || roleTakesAt(found->role)) return std::nullopt;
    using hx::at::escapeLogBytes;
    std::string message = "refusing " + escapeLogBytes(path) + ": " + escapeLogBytes(found->name) +
                          " is the modem's " + found->role + " port, which takes no AT commands";
    if (!found->primary.empty() && found->primary != found->name)
        message += " (its AT port is " + escapeLogBytes(found->primary) + ")";
    return message;
}

}  // namespace hx::modems
