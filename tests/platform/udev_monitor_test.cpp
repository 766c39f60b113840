// The physical device of a sysfs path, from the path alone.
#include "platform/udev_monitor.h"

#include <gtest/gtest.h>

// Each row gives a sysfs path and the deepest component that names a USB device or a PCI address.
// An interface such as 1-2.3:1.4 is passed over for its parent 1-2.3, and usb1 does not count, so
// that path falls back to the controller 0000:00:14.0. The last row holds near misses such as "1-"
// and "1-2.", which must not be taken for USB names.
TEST(PhysicalDevice, FromThePath) {
    struct Case {
        const char *syspath;
        const char *id;  // null: none
        const char *device;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.4/net/wwan0", "1-2.3",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", "1-2", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/ttyUSB2/tty/ttyUSB2", "1-2",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/wwan/wwan0/wwan0at0", "0000:01:00.0",
         "/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1", "0000:00:14.0", "/sys/devices/pci0000:00/0000:00:14.0"},
        {"/sys/devices/virtual/net/lo", nullptr, nullptr},
        {"/sys/devices/platform/serial8250/tty/ttyS0", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"/sys/devices/x/1-/2-x/-1/1-2.", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        auto d = hx::physicalDeviceOf(c.syspath);
        if (!c.id) {
            EXPECT_FALSE(d) << c.syspath;
            continue;
        }
        // A fatal check, because the two lines below dereference d.
        ASSERT_TRUE(d) << c.syspath;
        EXPECT_EQ(d->id, c.id);
        EXPECT_EQ(d->syspath, c.device);
    }
}
