// Port roles and the primary AT port, over a table of devices as udev describes them.
#include "modems/port_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hx::modems::DeviceDescription;
using hx::modems::PortDescription;

// Builds a USB serial port as a vendor's driver presents it. Without tags the choice has only the
// driver and the interface number to go by.
PortDescription tty(const std::string &name, const std::string &driver, int number,
                    std::map<std::string, std::string> tags = {}) {
    PortDescription p;
    p.name = name;
    p.subsystem = "tty";
    p.driver = driver;
    p.interfaceNumber = number;
    // 0xff is USB's vendor-specific class, which says nothing about the port's purpose.
    p.interfaceClass = 0xff;
    p.interfaceSubClass = 0;
    p.interfaceProtocol = 0;
    p.properties = std::move(tags);
    return p;
}

// Class 2 with subclass 2 is USB's abstract control model, and the protocol makes the difference:
// 1 announces AT commands, 0 announces nothing. The interface number is 0 for every port made
// here, so it cannot order them.
PortDescription acm(const std::string &name, int protocol) {
    PortDescription p = tty(name, "cdc_acm", 0);
    p.interfaceClass = 2;
    p.interfaceSubClass = 2;
    p.interfaceProtocol = protocol;
    return p;
}

// For ports that are not serial: network interfaces, usbmisc nodes and the kernel's wwan ports.
// Only the wwan ports carry a type, and their role follows from it.
PortDescription other(const std::string &name, const std::string &subsystem, const std::string &driver,
                      const std::string &wwanType = {}) {
    PortDescription p;
    p.name = name;
    p.subsystem = subsystem;
    p.driver = driver;
    p.wwanType = wwanType;
    return p;
}

// One udev tag that is switched on. The value matters, because a tag set to "0" counts as not set.
const std::map<std::string, std::string> kOn(const char *tag) { return {{tag, "1"}}; }

struct Case {
    const char *name;
    DeviceDescription device;
    // Runs parallel to device.ports, so entry i is the role of port i, with an empty text for a
    // port that gets none.
    std::vector<std::string> roles;
    std::string primary;  // port name, "" for none
    // In the order in which they should be tried. Where there is a primary port, it is the first
    // of them.
    std::vector<std::string> candidates;
    bool isModem;
};

std::vector<Case> cases() {
    DeviceDescription ec25;
    // Here the tags settle the roles. The diag and GPS ports are kept out of the AT candidates,
    // and the secondary port follows the primary one.
    ec25.ports = {tty("ttyUSB0", "option", 0, kOn("ID_MM_PORT_TYPE_QCDM")),
                  tty("ttyUSB1", "option", 1, kOn("ID_MM_PORT_TYPE_GPS")),
                  tty("ttyUSB2", "option", 2, kOn("ID_MM_PORT_TYPE_AT_PRIMARY")),
                  tty("ttyUSB3", "option", 3, kOn("ID_MM_PORT_TYPE_AT_SECONDARY")),
                  other("cdc-wdm0", "usbmisc", "qmi_wwan"), other("wwan0", "net", "qmi_wwan")};
    DeviceDescription ec25Untagged;
    // Listed as 3, 1, 2 so that the expected order 1, 2, 3 can come only from the interface
    // numbers.
    ec25Untagged.ports = {tty("ttyUSB3", "option", 3), tty("ttyUSB1", "option", 1), tty("ttyUSB2", "option", 2),
                          other("wwan0", "net", "qmi_wwan")};
    DeviceDescription arduino;
    // The same interface as the modem's first port below, but the device is not known as a modem,
    // so the AT protocol alone earns no role.
    arduino.ports = {acm("ttyACM0", 1)};
    DeviceDescription acmModem;
    acmModem.knownModem = true;
    // On a known modem protocol 1 is enough for the primary role, while the second port, with
    // protocol 0, stays without one.
    acmModem.ports = {acm("ttyACM0", 1), acm("ttyACM1", 0)};
    DeviceDescription pcie;
    pcie.knownModem = true;
    // FIREHOSE is a type without a role here, and the AT port is found although it has neither
    // driver nor tag.
    pcie.ports = {other("wwan0mbim0", "wwan", "", "MBIM"), other("wwan0at1", "wwan", "", "AT"),
                  other("wwan0qcdm0", "wwan", "", "QCDM"), other("wwan0nmea0", "wwan", "", "NMEA"),
                  other("wwan0firehose0", "wwan", "", "FIREHOSE"), other("wwan0", "net", "")};
    DeviceDescription wwanOverSecondary;
    // The kernel's AT port is preferred to a serial port tagged as secondary, even though it is
    // listed later.
    wwanOverSecondary.ports = {tty("ttyUSB0", "option", 0, kOn("ID_MM_PORT_TYPE_AT_SECONDARY")),
                               other("wwan0at0", "wwan", "", "AT")};
    DeviceDescription pppLast;
    // A port tagged for PPP is tried after an untagged one, despite its lower interface number.
    pppLast.ports = {tty("ttyUSB0", "sierra", 0, kOn("ID_MM_PORT_TYPE_AT_PPP")), tty("ttyUSB1", "sierra", 1)};
    DeviceDescription pppOnly;
    // With nothing else to choose, the PPP port becomes the primary one but keeps its role "ppp".
    pppOnly.ports = {tty("ttyUSB0", "sierra", 0, kOn("ID_MM_PORT_TYPE_AT_PPP"))};
    DeviceDescription ignored;
    ignored.properties = kOn("ID_MM_DEVICE_IGNORE");
    ignored.ports = {tty("ttyUSB0", "option", 0)};
    DeviceDescription ignoredViaPort;
    ignoredViaPort.knownModem = true;
    ignoredViaPort.ports = {acm("ttyACM0", 1)};
    // The device tag also counts when it is found on a port, and it outweighs knownModem.
    ignoredViaPort.ports[0].properties = kOn("ID_MM_DEVICE_IGNORE");
    DeviceDescription portIgnored;
    // The tag with value "0" must not promote ttyUSB2, so ttyUSB1 wins by its lower interface
    // number and ttyUSB2 remains a plain "at" candidate.
    portIgnored.ports = {tty("ttyUSB0", "qcserial", 0, kOn("ID_MM_PORT_IGNORE")), tty("ttyUSB1", "qcserial", 1),
                         tty("ttyUSB2", "qcserial", 2, {{"ID_MM_PORT_TYPE_AT_PRIMARY", "0"}})};
    DeviceDescription ftdi;
    // A general serial adapter's driver does not point to a modem, so an untagged port of this
    // kind gets no role.
    ftdi.ports = {tty("ttyUSB0", "ftdi_sio", 0)};

    return {
        {"QuectelEC25Tagged", ec25, {"diag", "gps", "at-primary", "at-secondary", "qmi", "net"}, "ttyUSB2",
         {"ttyUSB2", "ttyUSB3"}, true},
        {"UntaggedOptionInInterfaceOrder", ec25Untagged, {"at", "at-primary", "at", "net"}, "ttyUSB1",
         {"ttyUSB1", "ttyUSB2", "ttyUSB3"}, true},
        {"ArduinoIsNoModem", arduino, {""}, "", {}, false},
        {"CdcAcmOfAKnownModemByClass", acmModem, {"at-primary", ""}, "ttyACM0", {"ttyACM0"}, true},
        {"KernelWwanPorts", pcie, {"mbim", "at-primary", "diag", "gps", "", "net"}, "wwan0at1", {"wwan0at1"}, true},
        {"KernelWwanBeforeSecondary", wwanOverSecondary, {"at-secondary", "at-primary"}, "wwan0at0",
         {"wwan0at0", "ttyUSB0"}, true},
        {"PppLast", pppLast, {"ppp", "at-primary"}, "ttyUSB1", {"ttyUSB1", "ttyUSB0"}, true},
        {"PppWhenNothingElse", pppOnly, {"ppp"}, "ttyUSB0", {"ttyUSB0"}, true},
        {"DeviceIgnored", ignored, {"ignored"}, "", {}, false},
        {"DeviceIgnoredThroughItsPort", ignoredViaPort, {"ignored"}, "", {}, false},
        {"PortIgnoredAndZeroTag", portIgnored, {"ignored", "at-primary", "at"}, "ttyUSB1", {"ttyUSB1", "ttyUSB2"},
         true},
        {"SerialAdapterIsNoModem", ftdi, {""}, "", {}, false},
        {"NoPorts", DeviceDescription{}, {}, "", {}, false},
    };
}

TEST(PortChoice, RolesAndPrimaryByTheRules) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        const auto choice = hx::modems::choosePorts(c.device);
        EXPECT_EQ(choice.isModem, c.isModem);
        EXPECT_EQ(choice.roles, c.roles);
        // A negative index means that there is no primary port, so it must be tested before the
        // cast to an unsigned index. Names are compared because they read better in a failure than
        // positions.
        const std::string primary =
            choice.primary < 0 ? "" : c.device.ports[static_cast<size_t>(choice.primary)].name;
        EXPECT_EQ(primary, c.primary);
        std::vector<std::string> candidates;
        for (int i : choice.atCandidates) candidates.push_back(c.device.ports[static_cast<size_t>(i)].name);
        EXPECT_EQ(candidates, c.candidates);
    }
}

}  // namespace
