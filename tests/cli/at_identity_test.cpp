// Which device a port is, for the console's reopen: under umockdev a USB modem
// whose tty comes back at the same place, with its serial number or another's.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <string>

#include "cli/at_port.h"

// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }

namespace {

// A testbed with a USB modem at 1-2, serial number `serial`, and its tty ttyUSB7;
// the next one stands for the modem plugged in again.
class Testbed {
public:
    explicit Testbed(const char *serial) : bed_(umockdev_testbed_new()) {
        gchar *usb = umockdev_testbed_add_device(bed_, "usb", "1-2", nullptr, "idVendor", "2c7c", "idProduct", "0125",
                                                 "serial", serial, nullptr, "DEVTYPE", "usb_device", nullptr);
        gchar *iface = umockdev_testbed_add_device(bed_, "usb", "1-2:1.2", usb, "bInterfaceNumber", "02", nullptr,
                                                   "DEVTYPE", "usb_interface", nullptr);
        gchar *tty = umockdev_testbed_add_device(bed_, "tty", "ttyUSB7", iface, nullptr, nullptr);
        g_free(usb);
        g_free(iface);
        g_free(tty);
    }
    ~Testbed() { g_object_unref(bed_); }
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

private:
    UMockdevTestbed *bed_;
};

TEST(PortIdentity, TheSameUsbDeviceByPlaceAndSerialNumber) {
    hxcli::PortIdentity first;
    {
        Testbed bed("AAA111");
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev's preload";
        first = hxcli::identifyPort("/dev/ttyUSB7");
        ASSERT_TRUE(first.known());
        EXPECT_EQ(first.serial, "AAA111");
        EXPECT_EQ(first.model, "2c7c:0125");
        // A node of no USB device cannot tell.
        EXPECT_FALSE(hxcli::identifyPort("/dev/null").known());
    }
    {
        Testbed bed("BBB222");  // another modem of the same model in the same USB port
        const hxcli::PortIdentity other = hxcli::identifyPort("/dev/ttyUSB7");
        EXPECT_TRUE(other.known());
        EXPECT_EQ(other.syspath, first.syspath);
        EXPECT_NE(other, first);
    }
    {
        Testbed bed("AAA111");
        EXPECT_EQ(hxcli::identifyPort("/dev/ttyUSB7"), first);
    }
}

}  // namespace
