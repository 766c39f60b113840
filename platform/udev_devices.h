// Plain readings of this machine's device tree for the modem layer: the USB WWAN
// modules, the kernel WWAN devices on PCI functions, and the ports below a device
// with every fact a port's role is told from (drivers, interface numbers and
// classes, the kernel WWAN port type, ModemManager's udev tags). Nothing is
// classified here; that is modems/' job, over these plain values.
//
// Threads: any; each call makes its own libudev context. Failure: none thrown; a
// device that is gone or a libudev that cannot be used reads as nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace hx::registry::live {

struct PortFacts {
    std::string name;        // kernel name: "ttyUSB2", "ttyACM0", "wwan0at0", "cdc-wdm0", "wwan0"
    std::string devicePath;  // "/dev/ttyUSB2"; empty for ports without a node (net)
    std::string subsystem;   // "tty", "wwan", "usbmisc", "net"
    std::string driver;      // of the USB interface: "option", "qcserial", "cdc_acm", "qmi_wwan", ...
    int interfaceNumber = -1;  // bInterfaceNumber; -1 when unknown
    int interfaceClass = -1, interfaceSubClass = -1, interfaceProtocol = -1;
    std::string wwanType;  // sysfs `type` of a kernel WWAN port: "AT", "MBIM", "QMI", "QCDM", "NMEA", ...
    // The port's ID_MM_* udev properties (ID_MM_PORT_TYPE_AT_PRIMARY=1, ...,
    // ID_MM_DEVICE_IGNORE=1 inherited from the device).
    std::map<std::string, std::string> properties;
};

struct DevicePorts {
    std::map<std::string, std::string> properties;  // the device's own ID_MM_* properties
    // idVendor/idProduct of a USB device, vendor/device of a PCI function; -1 unknown.
    int vendorId = -1, productId = -1;
    std::vector<PortFacts> ports;  // by interface number, then subsystem and name
};

// The ports below the device at `syspath` (tty, wwan, usbmisc and net devices;
// a kernel WWAN device without a `type`, such as wwan0 itself, is no port).
DevicePorts readDevicePorts(const std::string &syspath);

// A usb_device that is a WWAN module, as the registry backend publishes it.
struct UsbModemDevice {
    std::string syspath, sysname;      // sysname "2-1.4" is the path lsusb -t shows
    DictionaryPtr properties;          // the registry entry's properties
    std::vector<std::string> drivers;  // every interface driver, interface order, once each
};
std::vector<UsbModemDevice> usbModemDevices();

// A PCI function that carries kernel WWAN devices and is no USB device.
struct PciModemDevice {
    std::string syspath, sysname;  // sysname "0000:01:00.0"
    std::string driver;            // "mtk_t7xx", "mhi-pci-generic"; empty when unbound
    std::string vendorId, productId;  // sysfs `vendor`/`device` without "0x": "14c3"
};
std::vector<PciModemDevice> pciModemDevices();

// The port a device node stands for (found by its device number, else by its base
// name in the tty, wwan and usbmisc subsystems) and the syspath of the usb_device,
// else PCI function, it belongs to. Nullopt for a node of no such device (a
// pseudo-terminal, a file).
struct PortOwner {
    std::string portName;
    std::string deviceSyspath;
};
std::optional<PortOwner> ownerOfDeviceNode(const std::string &path);

}  // namespace hx::registry::live
