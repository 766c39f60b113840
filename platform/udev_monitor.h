// Hotplug of the devices a modem is made of, from the udev monitor: usb_device,
// tty, usbmisc (cdc-wdm), net and wwan devices coming and going, each tied to the
// physical device (USB device or PCI function) it belongs to.
//
// A RunLoopSource: attach it to a thread's run loop and the handler is called on
// that thread for each event, after udevd has run its rules ("udev" events, so
// nodes, drivers and tags are in place). No thread of its own.
// Failure: create() gives null (with errno text in *error) when there is no monitor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/run_loop.h"

namespace hx {

struct PhysicalDevice {
    std::string id;       // "2-1.4" (USB device) or "0000:01:00.0" (PCI function)
    std::string syspath;  // its sysfs path
};

// The physical device a sysfs path lies under, from the path alone (a removed
// device has no sysfs left to ask): the deepest USB device component ("N-P.P...",
// no ':'), else the deepest PCI function ("DDDD:BB:DD.F"). nullopt for neither.
std::optional<PhysicalDevice> physicalDeviceOf(std::string_view syspath);

struct DeviceEvent {
    std::string action;     // "add", "remove", "bind", "unbind", "change", "move"
    std::string subsystem;  // "usb", "tty", "usbmisc", "net", "wwan"
    std::string devtype;    // "usb_device" for a USB device, else as udev says
    std::string syspath;
    std::string sysname;    // "ttyUSB2", "cdc-wdm0", "wwan0", "2-1.4"
    std::optional<PhysicalDevice> device;
};

class UdevMonitor final : public RunLoopSource {
public:
    using Handler = std::function<void(const DeviceEvent &)>;
    static std::shared_ptr<UdevMonitor> create(Handler handler, std::string *error = nullptr);
    ~UdevMonitor() override;

    int descriptor() const override;
    void perform(short revents) override;

private:
    struct Impl;
    explicit UdevMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace hx
