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
#include <string_view>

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

// Whether a kernel driver of a USB interface makes its device a WWAN module.
bool isWWANDriver(std::string_view driver);

// The entry of one usb_device, as the backend publishes it.
EntryPtr usbEntryFor(udev_device *device);

// The seam for the identity and status that only the modem itself knows (IMEI,
// RSSI, ...): may add "WWANDynamicProperties" to a WWAN entry. Adds nothing yet.
void addDynamicProperties(udev_device *device, Dictionary &entry);

}  // namespace hx::registry::live
