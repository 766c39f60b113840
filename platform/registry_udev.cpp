// Live registry on libudev: usb_device entries, tty clients, hotplug monitor.
#include "platform/registry_udev.h"

#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/registry.h"
#include "platform/udev_ptr.h"

namespace hx::registry::live {

namespace {

// The text belongs to the device object, so it is copied out; nullopt means the attribute is
// absent, which differs from an empty one.
std::optional<std::string> sysattr(udev_device *d, const char *name) {
    const char *v = udev_device_get_sysattr_value(d, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Strict parse: after trailing newlines and spaces are dropped, the whole text must be digits of
// the base. "1d6b\n" in base 16 gives 7531, while "0x1d6b", "12 M" and "" give nullopt. A minus
// sign is accepted, so callers that need a range check it themselves.
std::optional<int64_t> number(std::string_view text, int base) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

bool isDevtype(udev_device *d, const char *devtype) {
    const char *t = udev_device_get_devtype(d);
    return t && std::strcmp(t, devtype) == 0;
}

bool isSubsystem(udev_device *d, const char *subsystem) {
    const char *s = udev_device_get_subsystem(d);
    return s && std::strcmp(s, subsystem) == 0;
}

// A kernel WWAN device: a wwan port, or a net device the driver marked as WWAN.
bool isKernelWWANDevice(udev_device *d) {
    // Ordinary network adapters are in "net" too, so there the devtype has to decide; in "wwan"
    // the subsystem is enough.
    return isSubsystem(d, "wwan") || (isSubsystem(d, "net") && isDevtype(d, "wwan"));
}

}  // namespace

// Walks the device's sysfs subtree once, collecting interface drivers and any WWAN device an
// interface carries, and settles the module's driver name after the walk, when all candidates are
// known. If the enumeration cannot be created, the result is the default: not WWAN, no drivers.
WWANFacts wwanFacts(udev_device *device) {
    WWANFacts facts;
    UdevPtr<udev_enumerate> en(udev_enumerate_new(udev_device_get_udev(device)));
    if (!en) return facts;
    const char *self = udev_device_get_syspath(device);
    udev_enumerate_add_match_parent(en.get(), device);
    udev_enumerate_scan_devices(en.get());
    std::optional<std::string> carrier;  // driver of an interface with a kernel WWAN device
    udev_list_entry *item;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en.get())) {
        UdevPtr<udev_device> child(
            udev_device_new_from_syspath(udev_device_get_udev(device), udev_list_entry_get_name(item)));
        // A device can vanish between the scan and this open; it is skipped.
        if (!child) continue;
        // Only this device's own interfaces and what sits below them: a hub's
        // descendants include the devices plugged into it.
        udev_device *owner = udev_device_get_parent_with_subsystem_devtype(child.get(), "usb", "usb_device");
        // The search for an owner starts above the child, so the usb_device itself, which the
        // parent match also returns, finds its hub or nothing and drops out here.
        if (!owner || std::strcmp(udev_device_get_syspath(owner), self) != 0) continue;
        if (isKernelWWANDevice(child.get())) {
            facts.wwan = true;
            udev_device *intf = udev_device_get_parent_with_subsystem_devtype(child.get(), "usb", "usb_interface");
            const char *d = intf ? udev_device_get_driver(intf) : nullptr;
            // The driver text belongs to the interface, which belongs to child, so it is copied
            // before child is released at the end of this pass. The first carrier found wins.
            if (d && !carrier) carrier = d;
        }
        if (!isDevtype(child.get(), "usb_interface")) continue;
        const char *driver = udev_device_get_driver(child.get());
        if (driver && std::find(facts.drivers.begin(), facts.drivers.end(), driver) == facts.drivers.end())
            facts.drivers.emplace_back(driver);
        if (driver && isWWANDriver(driver)) {
            facts.wwan = true;
            // A modem has serial ports beside its network function; the network
            // driver is the one that names the module (qmi_wwan rather than option).
            bool network = wwanDriverKind(driver) == WWANDriverKind::Network;
            // The first table driver is taken provisionally, and a network driver may replace it
            // once. With option on interface 0, qmi_wwan on 4 and option on 5, the name goes from
            // option to qmi_wwan and stays there.
            if (!facts.driver || (network && !facts.networkDriver)) {
                facts.driver = driver;
                facts.networkDriver = network;
            }
        }
    }
    // A vendor build of a network driver is in no table; the WWAN device it
    // carries names it all the same, before a serial driver.
    if (carrier && !facts.networkDriver) {
        // Example: option matched the table, and qmi_wwan_q, which is not in it, carries a wwan
        // port. The loop leaves "option" with networkDriver false, and this replaces it with
        // "qmi_wwan_q".
        facts.driver = carrier;
        facts.networkDriver = true;
    }
    return facts;
}

namespace {

class LiveBackend final : public Backend {
public:
    std::vector<EntryPtr> enumerate(const std::string &className) override {
        if (className == registry::kUSBDeviceClass) return usbDevices();
        if (className == registry::kSerialClientClass) return serialClients();
        return {};
    }
    std::unique_ptr<Watcher> createWatcher() override;

private:
    static std::vector<EntryPtr> usbDevices() {
        std::vector<EntryPtr> out;
        UdevPtr<udev> u(udev_new());
        if (!u) return out;
        UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
        if (!en) return out;
        udev_enumerate_add_match_subsystem(en.get(), "usb");
        // Devices without a udev database entry read as uninitialized; they are
        // devices all the same, so no is-initialized filter here.
        udev_enumerate_scan_devices(en.get());
        udev_list_entry *item;
        udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en.get())) {
            UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(item)));
            if (d && isDevtype(d.get(), "usb_device")) out.push_back(usbEntryFor(d.get()));
        }
        return out;
    }

    static std::vector<EntryPtr> serialClients() {
        std::vector<EntryPtr> out;
        if (UdevPtr<udev> u{udev_new()}) {
            UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
            if (en) {
                udev_enumerate_add_match_subsystem(en.get(), "tty");
                udev_enumerate_scan_devices(en.get());
                udev_list_entry *item;
                udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en.get())) {
                    UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(item)));
                    // Virtual consoles and pseudo-terminals have no device behind them.
                    if (!d || !udev_device_get_parent(d.get())) continue;
                    const char *name = udev_device_get_sysname(d.get());
                    const char *node = udev_device_get_devnode(d.get());
                    out.push_back(makeSerialClientEntry(name ? std::optional<std::string>(name) : std::nullopt,
                                                        node ? std::optional<std::string>(node) : std::nullopt));
                }
            }
        }
        // The conventional dial-out link to the internal modem. Not resolved: the
        // path is the link itself, which is what callers open.
        struct stat st {};
        // lstat succeeds on a dangling link too, so the entry does not depend on the modem's node
        // being present.
        if (::lstat("/dev/modem", &st) == 0) out.push_back(makeSerialClientEntry("modem", "/dev/modem"));
        return out;
    }
};

class MonitorWatcher final : public Watcher {
public:
    MonitorWatcher(UdevPtr<udev> u, UdevPtr<udev_monitor> m) : udev_(std::move(u)), monitor_(std::move(m)) {}
    // The descriptor stays owned by the monitor and is valid only as long as this watcher; callers
    // poll it but must not close it.
    int descriptor() const override { return udev_monitor_get_fd(monitor_.get()); }

    std::vector<EntryPtr> drain() override {
        std::vector<EntryPtr> out;
        // The socket is non-blocking: this takes what is queued and stops.
        while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
            const char *action = udev_device_get_action(d.get());
            if (!action) continue;
            std::string act = action;
            if (isDevtype(d.get(), "usb_device")) {
                std::string key = udev_device_get_syspath(d.get());
                if (act == "remove") {
                    published_.erase(key);
                } else if (act == "add" || act == "bind" || act == "change") {
                    publish(d.get(), out);
                }
                continue;
            }
            // An interface that binds a WWAN driver, or a wwan device that appears,
            // may turn an already published device into a WWAN module.
            bool wwanInterface = act == "bind" && isDevtype(d.get(), "usb_interface") && udev_device_get_driver(d.get()) &&
                                 isWWANDriver(udev_device_get_driver(d.get()));
            bool wwanDevice = act == "add" && isSubsystem(d.get(), "wwan");
            if (!wwanInterface && !wwanDevice) continue;
            if (udev_device *parent = udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device"))
                publish(parent, out);  // the parent belongs to d
        }
        return out;
    }

private:
    // Each device once, and once more when it becomes a WWAN module.
    void publish(udev_device *device, std::vector<EntryPtr> &out) {
        std::string key = udev_device_get_syspath(device);
        auto entry = usbEntryFor(device);
        bool wwan = entry->properties->contains("WWAN");
        auto it = published_.find(key);
        if (it != published_.end() && (it->second || !wwan)) return;
        published_[key] = wwan;
        out.push_back(std::move(entry));
    }

    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    std::unordered_map<std::string, bool> published_;  // syspath -> published as WWAN
};

std::unique_ptr<Watcher> LiveBackend::createWatcher() {
    UdevPtr<udev> u(udev_new());
    if (!u) return nullptr;
    // "udev": events after udevd has run its rules, so device nodes and drivers are there.
    UdevPtr<udev_monitor> m(udev_monitor_new_from_netlink(u.get(), "udev"));
    if (!m) return nullptr;
    // A null devtype admits both usb_device and usb_interface events; drain() needs the latter to
    // see drivers bind. The filters are installed before receiving starts, so unrelated events are
    // not queued.
    udev_monitor_filter_add_match_subsystem_devtype(m.get(), "usb", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(m.get(), "wwan", nullptr);
    if (udev_monitor_enable_receiving(m.get()) < 0 || udev_monitor_get_fd(m.get()) < 0) return nullptr;
    return std::make_unique<MonitorWatcher>(std::move(u), std::move(m));
}

}  // namespace

std::shared_ptr<Backend> makeBackend() { return std::make_shared<LiveBackend>(); }

// Walks the dotted port path, placing one port per nibble. Bus "3" with devpath "1.4.2" gives
// 0x03000000, then 0x00100000, 0x00040000 and 0x00002000 are added: 0x03142000.
std::optional<uint32_t> locationIDFrom(std::string_view busnum, std::string_view devpath) {
    auto bus = number(busnum, 10);
    if (!bus || *bus < 0 || *bus > 255) return std::nullopt;
    uint32_t id = uint32_t(*bus) << 24;
    while (!devpath.empty() && devpath.back() == '\n') devpath.remove_suffix(1);
    if (devpath.empty()) return std::nullopt;
    if (devpath == "0") return id;
    int shift = 20;
    for (size_t start = 0;;) {
        size_t dot = devpath.find('.', start);
        auto port = number(devpath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), 10);
        // Shift runs 20, 16, 12, 8, 4, 0, so a seventh port meets -4 and is refused. The limit of
        // 15 keeps a port from spilling into its neighbour's nibble, and an empty part, as in
        // "1..2", fails in number().
        if (!port || *port < 0 || *port > 15 || shift < 0) return std::nullopt;
        id |= uint32_t(*port) << shift;
        shift -= 4;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return id;
}

std::optional<WWANDriverKind> wwanDriverKind(std::string_view driver) {
    using enum WWANDriverKind;
    static constexpr struct {
        std::string_view name;
        WWANDriverKind kind;
    } kDrivers[] = {
        {"qmi_wwan", Network},      {"cdc_mbim", Network},      {"cdc_wdm", Network},
        {"huawei_cdc_ncm", Network}, {"sierra_net", Network},   {"hso", Network},
        {"mhi_wwan_mbim", Network}, {"mhi_wwan_ctrl", Network}, {"option", Serial},
        {"qcserial", Serial},       {"sierra", Serial},         {"usb_wwan", Serial},
    };
    // Names must match exactly: "qmi_wwan_q" is not found here, and wwanFacts recognises such a
    // driver by the device it carries.
    for (const auto &d : kDrivers)
        if (d.name == driver) return d.kind;
    return std::nullopt;
}

bool isWWANDriver(std::string_view driver) { return wwanDriverKind(driver).has_value(); }

EntryPtr usbEntryFor(udev_device *device) {
    auto e = std::make_shared<Entry>();
    e->className = registry::kUSBDeviceClass;
    e->properties = Dictionary::make();
    auto &p = *e->properties;
    auto setNumber = [&](const char *key, const char *attr, int base) {
        if (auto text = sysattr(device, attr))
            if (auto n = number(*text, base)) p.set(key, Number::make(*n));
    };
    setNumber("idVendor", "idVendor", 16);
    setNumber("idProduct", "idProduct", 16);
    setNumber("bcdDevice", "bcdDevice", 16);
    setNumber("bDeviceClass", "bDeviceClass", 16);
    setNumber("USB Address", "devnum", 10);
    auto manufacturer = sysattr(device, "manufacturer");
    auto product = sysattr(device, "product");
    auto serial = sysattr(device, "serial");
    if (manufacturer) p.set("USB Vendor Name", String::make(*manufacturer));
    if (product) p.set("USB Product Name", String::make(*product));
    if (serial) p.set("USB Serial Number", String::make(*serial));
    auto bus = sysattr(device, "busnum");
    auto devpath = sysattr(device, "devpath");
    if (bus && devpath)
        if (auto id = locationIDFrom(*bus, *devpath)) p.set("locationID", Number::make(int64_t(*id)));

    WWANFacts facts = wwanFacts(device);
    if (facts.wwan) {
        p.set("WWAN", Boolean::make(true));
        auto hw = Dictionary::make();
        if (manufacturer) hw->set("Manufacturer", String::make(*manufacturer));
        if (product) hw->set("Model", String::make(*product));
        if (serial) hw->set("Serial#", String::make(*serial));
        if (auto bcd = sysattr(device, "bcdDevice")) hw->set("HW_VERSION", String::make(*bcd));
        if (facts.driver) hw->set("Driver Name", String::make(*facts.driver));
        p.set("WWANHardwareProperties", hw);
    }
    return e;
}

std::optional<std::string> physicalDeviceOfPort(std::string_view name) {
    // Takes bare names such as "ttyUSB0"; a path like "/dev/ttyUSB0" is refused.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    UdevPtr<udev> u(udev_new());
    if (!u) return std::nullopt;
    std::string sysname(name);
    // The order decides when a name exists in several subsystems. A match with neither a USB nor a
    // PCI ancestor does not end the search.
    for (const char *subsystem : {"tty", "usbmisc", "net", "wwan"}) {
        UdevPtr<udev_device> d(udev_device_new_from_subsystem_sysname(u.get(), subsystem, sysname.c_str()));
        if (!d) continue;
        udev_device *owner = udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device");
        // Only after USB has failed: a USB device usually sits below a PCI host controller, so
        // asking for PCI first would name the controller, the same for every modem on it.
        if (!owner) owner = udev_device_get_parent_with_subsystem_devtype(d.get(), "pci", nullptr);
        if (owner) return std::string(udev_device_get_syspath(owner));
    }
    return std::nullopt;
}

}  // namespace hx::registry::live
