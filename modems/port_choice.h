// Port roles and the primary AT port of one modem, decided from what udev and sysfs
// say of its ports (ModemManager's udev rules tag them even while its daemon is
// stopped), so that an AT command goes only where a modem expects one.
//
// choosePorts is pure: it works on plain descriptions, which readUsbDevicePorts fills
// from udev for a live device and tests fill by hand.
// Roles: "at-primary", "at-secondary", "at", "ppp", "gps", "diag", "qmi", "mbim",
// "net", "audio", "ignored", and "" when unknown.
// A port's role comes from ModemManager's udev tags, else the kernel WWAN port type,
// else the makers' published layouts (modems/port_layouts.h: a tty of a covered
// device that its layout leaves out gets no AT role), else interface order.
// Primary AT port, best first: a port tagged ID_MM_PORT_TYPE_AT_PRIMARY; a kernel WWAN
// port of type AT; a layout's primary AT port; a port tagged
// ID_MM_PORT_TYPE_AT_SECONDARY; a layout's other AT port; a cdc_acm port of interface
// class 2/2/1-6; an untagged option/qcserial/sierra tty (lowest interface number
// first); a port tagged ID_MM_PORT_TYPE_AT_PPP, then a layout's PPP port. Never a
// GPS, QCDM, audio or ignored port, a QMI/MBIM/other WWAN port, or a port of a
// device that is not a modem (an Arduino's cdc_acm port answers to the class rule too, and probing it has
// corrupted uploads): a device whose only mark is a cdc_acm port is no modem unless
// the caller knows better (knownModem).
// Threads: none inside. Failure: none; a device without a candidate has no primary.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/udev_devices.h"

namespace hx::modems {

// A port as the platform reads it (driver, interface, kernel WWAN type, udev tags).
using PortDescription = hx::registry::live::PortFacts;

struct DeviceDescription {
    // The caller's own knowledge: the registry's WWAN flag, a PCIe WWAN device,
    // ModemManager driving it.
    bool knownModem = false;
    std::map<std::string, std::string> properties;  // udev properties of the device itself
    int vendorId = -1, productId = -1;              // USB idVendor/idProduct; -1 unknown
    std::vector<PortDescription> ports;
};

struct PortChoice {
    bool isModem = false;
    std::vector<std::string> roles;  // one per port, in the description's order
    int primary = -1;                // index of the primary AT port, -1 when none
    // Every port an AT command may go to, best first (primary first).
    std::vector<int> atCandidates;
};

PortChoice choosePorts(const DeviceDescription &device);

// The ports of the live device (a usb_device or a PCI function) at
// `usbDeviceSyspath`, as the platform reads them. Empty when the device is gone or
// udev is unavailable.
DeviceDescription readUsbDevicePorts(const std::string &usbDeviceSyspath);

}  // namespace hx::modems
