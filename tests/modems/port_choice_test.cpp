// Port roles and the primary AT port, over a table of devices as udev describes them.
#include "modems/port_choice.h"
#include "modems/probe_wwan.h"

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
    ec25.ports = {tty("ttyUSB0", "option", 0, kOn("ID_MM_PORT_TYPE_QCDM")),
                  tty("ttyUSB1", "option", 1, kOn("ID_MM_PORT_TYPE_GPS")),
                  tty("ttyUSB2", "option", 2, kOn("ID_MM_PORT_TYPE_AT_PRIMARY")),
                  tty("ttyUSB3", "option", 3, kOn("ID_MM_PORT_TYPE_AT_SECONDARY")),
                  other("cdc-wdm0", "usbmisc", "qmi_wwan"), other("wwan0", "net", "qmi_wwan")};
    DeviceDescription ec25Untagged;
    ec25Untagged.ports = {tty("ttyUSB3", "option", 3), tty("ttyUSB1", "option", 1), tty("ttyUSB2", "option", 2),
                          other("wwan0", "net", "qmi_wwan")};
    DeviceDescription arduino;
    arduino.ports = {acm("ttyACM0", 1)};
    DeviceDescription acmModem;
    acmModem.knownModem = true;
    acmModem.ports = {acm("ttyACM0", 1), acm("ttyACM1", 0)};
    DeviceDescription pcie;
    pcie.knownModem = true;
    pcie.ports = {other("wwan0mbim0", "wwan", "", "MBIM"), other("wwan0at1", "wwan", "", "AT"),
                  other("wwan0qcdm0", "wwan", "", "QCDM"), other("wwan0nmea0", "wwan", "", "NMEA"),
                  other("wwan0firehose0", "wwan", "", "FIREHOSE"), other("wwan0", "net", "")};
    DeviceDescription wwanOverSecondary;
    wwanOverSecondary.ports = {tty("ttyUSB0", "option", 0, kOn("ID_MM_PORT_TYPE_AT_SECONDARY")),
                               other("wwan0at0", "wwan", "", "AT")};
    DeviceDescription pppLast;
    pppLast.ports = {tty("ttyUSB0", "sierra", 0, kOn("ID_MM_PORT_TYPE_AT_PPP")), tty("ttyUSB1", "sierra", 1)};
    DeviceDescription pppOnly;
    pppOnly.ports = {tty("ttyUSB0", "sierra", 0, kOn("ID_MM_PORT_TYPE_AT_PPP"))};
    DeviceDescription ignored;
    ignored.properties = kOn("ID_MM_DEVICE_IGNORE");
    ignored.ports = {tty("ttyUSB0", "option", 0)};
    DeviceDescription ignoredViaPort;
    ignoredViaPort.knownModem = true;
    ignoredViaPort.ports = {acm("ttyACM0", 1)};
    ignoredViaPort.ports[0].properties = kOn("ID_MM_DEVICE_IGNORE");
    DeviceDescription portIgnored;
    portIgnored.ports = {tty("ttyUSB0", "qcserial", 0, kOn("ID_MM_PORT_IGNORE")), tty("ttyUSB1", "qcserial", 1),
                         tty("ttyUSB2", "qcserial", 2, {{"ID_MM_PORT_TYPE_AT_PRIMARY", "0"}})};
    DeviceDescription ftdi;
    ftdi.ports = {tty("ttyUSB0", "ftdi_sio", 0)};
    // Control ports only: the kernel's facts alone name them, and no AT port.
    DeviceDescription controlOnly;
    controlOnly.ports = {other("cdc-wdm0", "usbmisc", "cdc_mbim"), other("wwan0qmi0", "wwan", "", "QMI"),
                         other("cdc-wdm1", "usbmisc", "cdc_ether")};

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
        {"ControlPortsFromTheKernelsFacts", controlOnly, {"mbim", "qmi", ""}, "", {}, true},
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

namespace {

// A device of `vendor:product` with one untagged tty per interface number, named
// ttyUSB0, ttyUSB1, ... in interface order, as a tree without udev tags shows it.
DeviceDescription untagged(int vendor, int product, const std::string &driver, std::vector<int> interfaces) {
    DeviceDescription d;
    d.knownModem = true;
    d.vendorId = vendor;
    d.productId = product;
    for (size_t i = 0; i < interfaces.size(); ++i)
        d.ports.push_back(tty("ttyUSB" + std::to_string(i), driver, interfaces[i]));
    return d;
}

const std::vector<std::string> kAtRoles = {"at-primary", "at-secondary", "at", "ppp"};

TEST(WwanPort, QmiBeforeMbimAndTheNodeOfItsName) {
    DeviceDescription d;
    d.ports = {other("cdc-wdm0", "usbmisc", "cdc_mbim"), other("wwan0qmi0", "wwan", "", "QMI")};
    d.ports[1].devicePath = "/dev/wwan0qmi0";
    auto port = hx::modems::probe::wwanPortOf(d, choosePorts(d));
    ASSERT_TRUE(port);
    EXPECT_EQ(port->protocol, hx::wwan::Protocol::Qmi);
    EXPECT_EQ(port->path, "/dev/wwan0qmi0");
    d.ports.pop_back();
    port = hx::modems::probe::wwanPortOf(d, choosePorts(d));
    ASSERT_TRUE(port);
    EXPECT_EQ(port->protocol, hx::wwan::Protocol::Mbim);
    EXPECT_EQ(port->path, "/dev/cdc-wdm0") << "no node known: /dev/NAME";
    d.ports = {tty("ttyUSB2", "option", 2)};
    EXPECT_FALSE(hx::modems::probe::wwanPortOf(d, choosePorts(d)));
}

}  // namespace

// The makers' layouts, on devices whose ports carry no tags: the published AT port is
// the primary one, and a DM or NMEA port never gets an AT role, whatever its place.
TEST(PortChoice, PublishedLayoutsWithoutTags) {
    struct Layout {
        const char *name;
        DeviceDescription device;
        std::string primary;
        std::vector<std::string> noAt;  // DM, NMEA, audio and left-out ports
        std::vector<std::string> roles;
    };
    DeviceDescription huawei = untagged(0x12d1, 0x1506, "option", {0, 1, 2, 3});
    for (auto [i, protocol] : {std::pair{0, 0x01}, {1, 0x03}, {2, 0x02}, {3, 0x14}}) {
        huawei.ports[static_cast<size_t>(i)].interfaceSubClass = 0x02;
        huawei.ports[static_cast<size_t>(i)].interfaceProtocol = protocol;
    }
    huawei.ports[3].interfaceSubClass = 0x06;
    const Layout layouts[] = {
        {"SierraEM7565", untagged(0x1199, 0x9091, "qcserial", {0, 2, 3}), "ttyUSB2", {"ttyUSB0", "ttyUSB1"},
         {"diag", "gps", "at-primary"}},
        {"SierraEM7455", untagged(0x1199, 0x9071, "qcserial", {0, 2, 3}), "ttyUSB2", {"ttyUSB0", "ttyUSB1"},
         {"diag", "gps", "at-primary"}},
        {"QuectelRM520N", untagged(0x2c7c, 0x0801, "option", {0, 1, 2, 3}), "ttyUSB2", {"ttyUSB0", "ttyUSB1"},
         {"diag", "gps", "at-primary", "at"}},
        {"QuectelEC25", untagged(0x2c7c, 0x0125, "option", {0, 1, 2, 3}), "ttyUSB2", {"ttyUSB0", "ttyUSB1"},
         {"diag", "gps", "at-primary", "at"}},
        {"QuectelUnlistedInterface", untagged(0x2c7c, 0x0801, "option", {0, 1, 2, 3, 5}), "ttyUSB2",
         {"ttyUSB0", "ttyUSB1", "ttyUSB4"}, {"diag", "gps", "at-primary", "at", ""}},
        {"TelitLE910C4", untagged(0x1bc7, 0x1201, "option", {0, 3, 4, 5, 6}), "ttyUSB2",
         {"ttyUSB0", "ttyUSB1", "ttyUSB4"}, {"diag", "gps", "at-primary", "at", "ignored"}},
        {"TelitLN920", untagged(0x1bc7, 0x1060, "option", {0, 3, 4, 5, 6}), "ttyUSB2",
         {"ttyUSB0", "ttyUSB1", "ttyUSB4"}, {"diag", "gps", "at-primary", "at", "ignored"}},
        {"SimcomSIM7600", untagged(0x1e0e, 0x9001, "option", {0, 1, 2, 3, 4}), "ttyUSB2",
         {"ttyUSB0", "ttyUSB1", "ttyUSB4"}, {"diag", "gps", "at-primary", "at", "audio"}},
        {"SimcomSIM7080", untagged(0x1e0e, 0x9206, "option", {0, 1, 2, 3, 4, 5}), "ttyUSB2",
         {"ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyUSB4"}, {"diag", "gps", "at-primary", "ignored", "ignored", "ppp"}},
        {"FibocomFM150", untagged(0x2cb7, 0x0104, "option", {0, 1, 2, 3}), "ttyUSB1", {"ttyUSB0", "ttyUSB3"},
         {"diag", "at-primary", "at", "ignored"}},
        {"FibocomL610", untagged(0x1782, 0x4d11, "option", {2, 3, 7}), "ttyUSB0", {"ttyUSB1"},
         {"at-primary", "ignored", "at"}},
        {"UbloxTobyIgnoredPorts", untagged(0x1546, 0x1104, "option", {0, 2}), "ttyUSB0", {"ttyUSB1"},
         {"at-primary", "ignored"}},
        {"HuaweiByProtocol", huawei, "ttyUSB2", {"ttyUSB1", "ttyUSB3"}, {"ppp", "diag", "at-primary", "gps"}},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.name);
        const auto choice = hx::modems::choosePorts(l.device);
        EXPECT_EQ(choice.roles, l.roles);
        ASSERT_GE(choice.primary, 0);
        EXPECT_EQ(l.device.ports[static_cast<size_t>(choice.primary)].name, l.primary);
        for (size_t i = 0; i < l.device.ports.size(); ++i) {
            const auto &name = l.device.ports[i].name;
            if (std::find(l.noAt.begin(), l.noAt.end(), name) == l.noAt.end()) continue;
            EXPECT_EQ(std::find(kAtRoles.begin(), kAtRoles.end(), choice.roles[i]), kAtRoles.end()) << name;
            EXPECT_EQ(std::find(choice.atCandidates.begin(), choice.atCandidates.end(), int(i)),
                      choice.atCandidates.end())
                << name;
        }
    }
}

// Tags come before a layout, a kernel WWAN AT port before a layout's primary, and a
// device no layout covers keeps interface order.
TEST(PortChoice, LayoutsGiveWayToTagsAndKernelPorts) {
    DeviceDescription retagged = untagged(0x2c7c, 0x0125, "option", {0, 1, 2, 3});
    retagged.ports[3].properties = kOn("ID_MM_PORT_TYPE_AT_PRIMARY");
    auto choice = hx::modems::choosePorts(retagged);
    EXPECT_EQ(choice.roles, (std::vector<std::string>{"diag", "gps", "at", "at-primary"}));

    DeviceDescription withWwan = untagged(0x2c7c, 0x0801, "option", {0, 1, 2});
    withWwan.ports.push_back(other("wwan0at0", "wwan", "", "AT"));
    choice = hx::modems::choosePorts(withWwan);
    EXPECT_EQ(choice.roles, (std::vector<std::string>{"diag", "gps", "at", "at-primary"}));

    DeviceDescription unknownMaker = untagged(0x1234, 0x0001, "option", {0, 1, 2});
    choice = hx::modems::choosePorts(unknownMaker);
    EXPECT_EQ(choice.roles, (std::vector<std::string>{"at-primary", "at", "at"}));
}
