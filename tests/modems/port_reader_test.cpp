// The udev reader of port descriptions on a umockdev tree (an EC25 as ModemManager's
// rules tag it, beside an Arduino), and the choice made from what it read.
#include <gtest/gtest.h>
#include <umockdev.h>

#include "modems/port_choice.h"

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

// Gives each test a mock device tree of its own, filled from the recorded EC25 and Arduino.
class PortReader : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        // Checked before anything is read, because without the preloaded library the reader would
        // look at the machine's real devices.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        GError *error = nullptr;
        const std::string path = std::string(HXTEST_MODEM_DEVICES) + "/ec25_and_arduino.umockdev";
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error)) << (error ? error->message : "?");
    }
    void TearDown() override {
        // Google Test runs this even after a failed assertion in SetUp, so the pointer may still
        // be null.
        if (testbed_) g_object_unref(testbed_);
    }
    UMockdevTestbed *testbed_ = nullptr;
};

TEST_F(PortReader, Ec25PortsWithTagsDriversAndInterfaces) {
    const auto device = hx::modems::readUsbDevicePorts("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    std::vector<std::string> names;
    for (const auto &p : device.ports) names.push_back(p.name);
    // The reader returns the serial ports first, in number order, then wwan0 and cdc-wdm0. The
    // expected roles below follow this order, which puts "net" before "qmi".
    EXPECT_EQ(names, (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "wwan0", "cdc-wdm0"}));
    // Stops the test before the fixed indexes up to 5 are used on a shorter list.
    ASSERT_EQ(device.ports.size(), 6u);
    EXPECT_EQ(device.ports[2].driver, "option");
    EXPECT_EQ(device.ports[2].interfaceNumber, 2);
    EXPECT_EQ(device.ports[2].properties.at("ID_MM_PORT_TYPE_AT_PRIMARY"), "1");
    EXPECT_EQ(device.ports[5].subsystem, "usbmisc");
    EXPECT_EQ(device.ports[5].driver, "qmi_wwan");

    const auto choice = hx::modems::choosePorts(device);
    EXPECT_EQ(choice.roles, (std::vector<std::string>{"diag", "gps", "at-primary", "at-secondary", "net", "qmi"}));
    // The index of ttyUSB2, the port that carries the primary AT tag.
    EXPECT_EQ(choice.primary, 2);
}

TEST_F(PortReader, ArduinoHasNoAtPortAndAMissingDeviceNoPorts) {
    const auto arduino = hx::modems::readUsbDevicePorts("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3");
    ASSERT_EQ(arduino.ports.size(), 1u);
    EXPECT_EQ(arduino.ports[0].interfaceClass, 2);
    EXPECT_EQ(arduino.ports[0].interfaceProtocol, 1);
    // Class 2 with protocol 1 announces AT commands, yet the device is not known as a modem, so
    // there is no primary port.
    EXPECT_EQ(hx::modems::choosePorts(arduino).primary, -1);

    // A device that is not in the tree gives an empty description rather than an error.
    EXPECT_TRUE(hx::modems::readUsbDevicePorts("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9").ports.empty());
}

}  // namespace
