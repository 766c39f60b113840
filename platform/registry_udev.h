// The live registry backend on libudev: USB devices and tty serial-port clients of
// this machine, and a udev monitor for later USB arrivals.
//
// A USB device entry ("IOUSBDevice", every usb_device) carries idVendor, idProduct,
// bcdDevice and "USB Address" as numbers, the descriptor strings as "USB Vendor
// Name", "USB Product Name", "USB Serial Number", "locationID" when the device's
// position can be told in 32 bits, and, when one of its interfaces is bound to a
// WWAN driver or a wwan device sits below it, "WWAN" = true and
// "WWANHardwareProperties". A serial-port client ("IOSerialBSDClient") is a tty with
// a device behind it, plus "modem" for the /dev/modem link when it exists.
// Later arrivals: a USB device is published when it is added or bound, and once
// more if one of its interfaces binds a WWAN driver after that (so that its WWAN
// entry is not missed when the driver module loads late).
// Threads: libudev contexts are not shared; each call makes its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_backend.h"

struct udev_device;

namespace hx::registry::live {

// The live backend; one with no entries when libudev cannot be used.
std::shared_ptr<Backend> makeBackend();

// "locationID" from sysfs busnum and devpath: the bus in the top 8 bits, then one
// nibble per hub port from bit 20 down (bus 1, "2.3" -> 0x01230000). Nullopt when it
// does not fit: a bus above 255, a port above 15, more than 6 ports, or text that is
// not a number. devpath "0" is a root hub (no ports).
std::optional<uint32_t> locationIDFrom(std::string_view busnum, std::string_view devpath);

// What a kernel driver of a USB interface makes of its device: a WWAN module
// through its network function (qmi_wwan, cdc_mbim, ...) or through serial ports
// only (option, qcserial, ...); nullopt for a driver that makes no WWAN module.
// Where a module binds both kinds, the network driver names it.
enum class WWANDriverKind { Network, Serial };
std::optional<WWANDriverKind> wwanDriverKind(std::string_view driver);
bool isWWANDriver(std::string_view driver);  // wwanDriverKind has a value

// What the devices below a usb_device say. `driver` names the module: the first
// WWAN-table network driver in interface order, else the driver of an interface
// that carries a kernel WWAN device (a wwan port or a net device of type wwan:
// vendor builds such as qmi_wwan_q), else a WWAN-table serial driver.
struct WWANFacts {
    bool wwan = false;
    std::optional<std::string> driver;
    bool networkDriver = false;
    std::vector<std::string> drivers;  // every interface driver, interface order, once each
};
WWANFacts wwanFacts(udev_device *device);

// The entry of one usb_device, as the backend publishes it: what the system says of
// the device. What only the modem knows is no registry property; the gathering of
// modem records (above this layer) adds it.
EntryPtr usbEntryFor(udev_device *device);

// The physical device behind a port name: the name looked up in the tty, usbmisc,
// net and wwan subsystems, then the syspath of its usb_device ancestor, else of its
// PCI device ancestor. Nullopt when no such port exists.
std::optional<std::string> physicalDeviceOfPort(std::string_view name);

}  // namespace hx::registry::live
