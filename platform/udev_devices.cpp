// The device tree read for the modem layer, through libudev.
#include "platform/udev_devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>

#include "platform/registry_udev.h"
#include "platform/udev_ptr.h"

namespace hx::registry::live {

namespace {

std::string text(const char *s) { return s ? s : ""; }

std::string trimmed(const char *s) {
    std::string out = text(s);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::map<std::string, std::string> mmProperties(udev_device *dev) {
    std::map<std::string, std::string> out;
    for (auto *e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
        const char *name = udev_list_entry_get_name(e);
        if (name && std::string_view(name).rfind("ID_MM_", 0) == 0) out[name] = text(udev_list_entry_get_value(e));
    }
    return out;
}

int hexAttribute(udev_device *dev, const char *name) {
    const std::string v = trimmed(dev ? udev_device_get_sysattr_value(dev, name) : nullptr);
    if (v.empty()) return -1;
    char *end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 16);
    return end == v.c_str() ? -1 : static_cast<int>(n);
}

std::string withoutHexPrefix(std::string v) { return v.rfind("0x", 0) == 0 ? v.substr(2) : v; }

bool isDevtype(udev_device *d, const char *devtype) {
    const char *t = udev_device_get_devtype(d);
    return t && std::strcmp(t, devtype) == 0;
}

udev_device *physicalParent(udev_device *d) {
    if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) return usb;
    return udev_device_get_parent_with_subsystem_devtype(d, "pci", nullptr);
}

template <class F> void forEachInSubsystem(udev *u, const char *subsystem, F &&f) {
    UdevPtr<udev_enumerate> en(udev_enumerate_new(u));
    if (!en) return;
    udev_enumerate_add_match_subsystem(en.get(), subsystem);
    udev_enumerate_scan_devices(en.get());
    udev_list_entry *item;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en.get())) {
        UdevPtr<udev_device> d(udev_device_new_from_syspath(u, udev_list_entry_get_name(item)));
        if (d) f(d.get());
    }
}

}  // namespace

DevicePorts readDevicePorts(const std::string &syspath) {
    DevicePorts out;
    UdevPtr<udev> u(udev_new());
    if (!u) return out;
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), syspath.c_str()));
    if (!dev) return out;
    out.properties = mmProperties(dev.get());
    const bool usb = isDevtype(dev.get(), "usb_device");
    out.vendorId = hexAttribute(dev.get(), usb ? "idVendor" : "vendor");
    out.productId = hexAttribute(dev.get(), usb ? "idProduct" : "device");
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e) return out;
    udev_enumerate_add_match_parent(e.get(), dev.get());
    for (const char *s : {"tty", "wwan", "usbmisc", "net"}) udev_enumerate_add_match_subsystem(e.get(), s);
    udev_enumerate_scan_devices(e.get());
    for (auto *entry = udev_enumerate_get_list_entry(e.get()); entry; entry = udev_list_entry_get_next(entry)) {
        UdevPtr<udev_device> port(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!port) continue;
        PortFacts p;
        p.name = text(udev_device_get_sysname(port.get()));
        p.subsystem = text(udev_device_get_subsystem(port.get()));
        p.devicePath = text(udev_device_get_devnode(port.get()));
        if (p.subsystem == "wwan") {
            const char *type = udev_device_get_sysattr_value(port.get(), "type");
            if (!type) continue;  // the wwan0 device itself has no type; only its ports do
            p.wwanType = trimmed(type);
        }
        if (udev_device *intf = udev_device_get_parent_with_subsystem_devtype(port.get(), "usb", "usb_interface")) {
            p.driver = text(udev_device_get_driver(intf));
            p.interfaceNumber = hexAttribute(intf, "bInterfaceNumber");
            p.interfaceClass = hexAttribute(intf, "bInterfaceClass");
            p.interfaceSubClass = hexAttribute(intf, "bInterfaceSubClass");
            p.interfaceProtocol = hexAttribute(intf, "bInterfaceProtocol");
        }
        p.properties = mmProperties(port.get());
        if (!p.name.empty()) out.ports.push_back(std::move(p));
    }
    std::sort(out.ports.begin(), out.ports.end(), [](const PortFacts &a, const PortFacts &b) {
        return std::tie(a.interfaceNumber, a.subsystem, a.name) < std::tie(b.interfaceNumber, b.subsystem, b.name);
    });
    return out;
}

std::vector<UsbModemDevice> usbModemDevices() {
    std::vector<UsbModemDevice> out;
    UdevPtr<udev> u(udev_new());
    if (!u) return out;
    forEachInSubsystem(u.get(), "usb", [&](udev_device *d) {
        if (!isDevtype(d, "usb_device")) return;
        auto entry = usbEntryFor(d);
        if (!entry->properties->contains("WWAN")) return;
        out.push_back({text(udev_device_get_syspath(d)), text(udev_device_get_sysname(d)), entry->properties,
                       wwanFacts(d).drivers});
    });
    return out;
}

std::vector<PciModemDevice> pciModemDevices() {
    std::vector<PciModemDevice> out;
    UdevPtr<udev> u(udev_new());
    if (!u) return out;
    forEachInSubsystem(u.get(), "wwan", [&](udev_device *d) {
        if (udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) return;  // in the registry already
        udev_device *pci = udev_device_get_parent_with_subsystem_devtype(d, "pci", nullptr);
        if (!pci) return;
        std::string syspath = text(udev_device_get_syspath(pci));
        if (std::any_of(out.begin(), out.end(), [&](const PciModemDevice &m) { return m.syspath == syspath; })) return;
        out.push_back({syspath, text(udev_device_get_sysname(pci)), text(udev_device_get_driver(pci)),
                       withoutHexPrefix(trimmed(udev_device_get_sysattr_value(pci, "vendor"))),
                       withoutHexPrefix(trimmed(udev_device_get_sysattr_value(pci, "device")))});
    });
    return out;
}

std::optional<PortOwner> ownerOfDeviceNode(const std::string &path) {
    if (path.empty()) return std::nullopt;
    UdevPtr<udev> u(udev_new());
    if (!u) return std::nullopt;
    UdevPtr<udev_device> port;
    // By number first: a link such as /dev/serial/by-id/... names the same device.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        port.reset(udev_device_new_from_devnum(u.get(), 'c', st.st_rdev));
    if (!port && path.rfind("/dev/", 0) == 0) {
        const std::string name = path.substr(5);
        if (name.find('/') == std::string::npos)
            for (const char *subsystem : {"tty", "wwan", "usbmisc"}) {
                port.reset(udev_device_new_from_subsystem_sysname(u.get(), subsystem, name.c_str()));
                if (port) break;
            }
    }
    if (!port) return std::nullopt;
    udev_device *owner = physicalParent(port.get());
    if (!owner) return std::nullopt;
    return PortOwner{text(udev_device_get_sysname(port.get())), text(udev_device_get_syspath(owner))};
}

}  // namespace hx::registry::live
