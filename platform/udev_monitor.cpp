// The udev monitor as a run-loop source.
#include "platform/udev_monitor.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/udev_ptr.h"

namespace hx {

namespace {

// Turns udev hotplug events into DeviceEvent values for a handler on a run loop. create() builds
// the context, then the netlink monitor, its filters and the enabled socket, and leaves them in
// Impl, which releases them. perform() drains that socket, copies each device's strings and asks
// physicalDeviceOf() which hardware the path belongs to. That lookup uses only the path text,
// testing each component with the two name checks below.
bool isUsbDeviceName(std::string_view name) {
    // "1-2", "1-2.3.4": bus, '-', ports separated by '.'
    size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
    for (size_t i = 0; i < dash; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    // True while the last character read was a digit, so "1-2..3" and "1-2." fail, and the
    // interface "1-2:1.0" fails at its ':'.
    bool digit = false;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        char c = name[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

bool isPciFunctionName(std::string_view name) {
    // "0000:01:00.0"
    if (name.size() != 12) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool ok = i == 4 || i == 7 ? c == ':' : i == 10 ? c == '.' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<PhysicalDevice> physicalDeviceOf(std::string_view syspath) {
    // Later matches overwrite earlier ones, so the deepest of each kind remains. In
    // "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", pci becomes "0000:00:14.0"
    // and usb becomes "1-2" with the path cut after "/1-2"; usb wins.
    std::optional<PhysicalDevice> usb, pci;
    size_t start = 0;
    while (start < syspath.size()) {
        size_t slash = syspath.find('/', start);
        size_t end = slash == std::string_view::npos ? syspath.size() : slash;
        std::string_view part = syspath.substr(start, end - start);
        if (isUsbDeviceName(part))
            usb = PhysicalDevice{std::string(part), std::string(syspath.substr(0, end))};
        else if (isPciFunctionName(part))
            pci = PhysicalDevice{std::string(part), std::string(syspath.substr(0, end))};
        start = end + 1;
    }
    return usb ? usb : pci;
}

struct UdevMonitor::Impl {
    hx::registry::live::UdevPtr<udev> context;
    hx::registry::live::UdevPtr<udev_monitor> monitor;
    Handler handler;
};

UdevMonitor::UdevMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdevMonitor::~UdevMonitor() = default;

std::shared_ptr<UdevMonitor> UdevMonitor::create(Handler handler, std::string *error) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    auto fail = [error](const char *what) -> std::shared_ptr<UdevMonitor> {
        if (error) *error = std::string(what) + ": " + std::strerror(errno ? errno : EIO);
        return nullptr;
    };
    errno = 0;
    impl->context.reset(udev_new());
    if (!impl->context) return fail("udev");
    impl->monitor.reset(udev_monitor_new_from_netlink(impl->context.get(), "udev"));
    if (!impl->monitor) return fail("udev monitor");
    for (auto [subsystem, devtype] : {std::pair<const char *, const char *>{"usb", "usb_device"},
                                      {"tty", nullptr},
                                      {"usbmisc", nullptr},
                                      {"net", nullptr},
                                      {"wwan", nullptr}})
        udev_monitor_filter_add_match_subsystem_devtype(impl->monitor.get(), subsystem, devtype);
    if (udev_monitor_enable_receiving(impl->monitor.get()) < 0 || udev_monitor_get_fd(impl->monitor.get()) < 0)
        return fail("udev monitor");
    return std::shared_ptr<UdevMonitor>(new UdevMonitor(std::move(impl)));
}

int UdevMonitor::descriptor() const { return udev_monitor_get_fd(impl_->monitor.get()); }

void UdevMonitor::perform(short) {
    // Non-blocking socket: take what is queued, then give the loop back.
    while (hx::registry::live::UdevPtr<udev_device> held{udev_monitor_receive_device(impl_->monitor.get())}) {
        udev_device *d = held.get();
        auto text = [](const char *s) { return s ? std::string(s) : std::string(); };
        DeviceEvent e;
        e.action = text(udev_device_get_action(d));
        e.subsystem = text(udev_device_get_subsystem(d));
        e.devtype = text(udev_device_get_devtype(d));
        e.syspath = text(udev_device_get_syspath(d));
        e.sysname = text(udev_device_get_sysname(d));
        e.device = physicalDeviceOf(e.syspath);
        held.reset();
        if (!e.action.empty() && impl_->handler) impl_->handler(e);
    }
}

}  // namespace hx
