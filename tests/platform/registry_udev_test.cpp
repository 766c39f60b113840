// Live registry backend on hand-written umockdev device trees: entries, WWAN
// detection, location IDs, serial clients and hotplug through the monitor.
#include <gtest/gtest.h>
#include <libudev.h>
#include <poll.h>
#include <umockdev.h>
#include <unistd.h>

#include <map>

#include "platform/registry.h"
#include "platform/registry_backend.h"
#include "platform/registry_udev.h"
#include "tests/support/registry_arrivals.h"

namespace reg = hx::registry;

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a worker thread of its own (GLib, not built with the
// sanitizer), so its internal hand-overs look like races to ThreadSanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

TEST(RegistryLocationID, FromBusAndDevpath) {
    struct Case {
        const char *bus, *devpath;
        std::optional<uint32_t> id;
    } cases[] = {
        {"1", "2.3", 0x01230000u},
        {"1\n", "2.3\n", 0x01230000u},  // as sysfs files read
        {"20", "4", 0x14400000u},
        {"255", "15.1.2.3.4.5", 0xFFF12345u},
        {"3", "0", 0x03000000u},  // a root hub
        {"1", "1.2.3.4.5.6.7", std::nullopt},  // deeper than 6
        {"1", "16", std::nullopt},
        {"1", "2.16", std::nullopt},
        {"256", "1", std::nullopt},
        {"-1", "1", std::nullopt},
        {"1", "", std::nullopt},
        {"1", "2..3", std::nullopt},
        {"1", "2.x", std::nullopt},
        {"", "1", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reg::live::locationIDFrom(c.bus, c.devpath), c.id) << c.bus << " " << c.devpath;
}

TEST(RegistryLocationID, WWANDrivers) {
    using enum reg::live::WWANDriverKind;
    for (const char *d : {"qmi_wwan", "cdc_mbim", "sierra_net", "huawei_cdc_ncm", "hso", "cdc_wdm"}) {
        EXPECT_TRUE(reg::live::isWWANDriver(d)) << d;
        EXPECT_EQ(reg::live::wwanDriverKind(d), Network) << d;
    }
    for (const char *d : {"option", "qcserial", "sierra", "usb_wwan"}) {
        EXPECT_TRUE(reg::live::isWWANDriver(d)) << d;
        EXPECT_EQ(reg::live::wwanDriverKind(d), Serial) << d;
    }
    // ipheth is the iPhone tethering driver, and there is no ipheth_wwan.
    for (const char *d : {"usbhid", "usb-storage", "cdc_ncm", "hub", "", "qmi", "ipheth", "ipheth_wwan"}) {
        EXPECT_FALSE(reg::live::isWWANDriver(d)) << d;
        EXPECT_EQ(reg::live::wwanDriverKind(d), std::nullopt) << d;
    }
}

namespace {

const std::string kModem = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3";

class LiveRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper (LD_PRELOAD=libumockdev-preload.so.0)";
        reg::selectFixture(std::nullopt);
        baseline_ = reg::liveHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(reg::liveHandleCount(), baseline_) << "a handle leaked";
        reg::clearSelection();
        if (testbed_) g_object_unref(testbed_);
    }
    void load(const char *name) {
        GError *error = nullptr;
        std::string path = std::string(HXTEST_REGISTRY_DEVICES) + "/" + name;
        bool ok = umockdev_testbed_add_from_file(testbed_, path.c_str(), &error);
        ASSERT_TRUE(ok) << name << ": " << (error ? error->message : "?");
    }
    std::string root() {
        gchar *r = umockdev_testbed_get_root_dir(testbed_);
        std::string out = r;
        g_free(r);
        return out;
    }
    UMockdevTestbed *testbed_ = nullptr;
    size_t baseline_ = 0;
};

// The USB entries keyed by location (every device in these trees has one).
std::map<int64_t, hx::DictionaryPtr> usbByLocation(reg::Handle iterator) {
    std::map<int64_t, hx::DictionaryPtr> out;
    while (reg::Handle e = reg::iteratorNext(iterator)) {
        hx::DictionaryPtr p;
        EXPECT_EQ(reg::entryCreateProperties(e, &p), reg::kSuccess);
        auto id = p ? p->getAs<hx::Number>("locationID") : nullptr;
        EXPECT_TRUE(id) << (p ? hx::toJsonText(p) : "no properties");
        if (id) out[id->intValue()] = p;
        reg::objectRelease(e);
    }
    return out;
}

std::map<int64_t, hx::DictionaryPtr> usbNow() {
    reg::Handle it = 0;
    EXPECT_EQ(reg::getMatchingServices(0, reg::serviceMatching(reg::kUSBDeviceClass), &it), reg::kSuccess);
    auto out = usbByLocation(it);
    reg::objectRelease(it);
    return out;
}

std::vector<std::string> serialNow() {
    auto matching = reg::serviceMatching(reg::kSerialClientClass);
    matching->set(reg::kSerialClientTypeKey, hx::String::make(reg::kSerialStreamType));
    reg::Handle it = 0;
    EXPECT_EQ(reg::getMatchingServices(0, matching, &it), reg::kSuccess);
    std::vector<std::string> out;
    while (reg::Handle e = reg::iteratorNext(it)) {
        auto name = hx::as<hx::String>(reg::entryCreateProperty(e, reg::kTTYBaseNameKey));
        auto path = hx::as<hx::String>(reg::entryCreateProperty(e, reg::kCalloutDeviceKey));
        out.push_back((name ? name->str() : "-") + "=" + (path ? path->str() : "-"));
        reg::objectRelease(e);
    }
    reg::objectRelease(it);
    return out;
}

}  // namespace

TEST_F(LiveRegistry, USBEntriesWithWWANDetection) {
    load("hub_and_modem.umockdev");
    load("modem_interfaces.umockdev");
    load("modem_tty.umockdev");
    load("keyboard.umockdev");
    load("mbim_modem_without_serial.umockdev");
    auto usb = usbNow();
    ASSERT_EQ(usb.size(), 6u) << "two root hubs, a hub, two modems, a keyboard";

    // The modem on the hub: WWAN through its interfaces, named by the network
    // driver (qmi_wwan) though a serial one (option) comes first; location from
    // bus 1, ports 2.3.
    auto modem = usb.at(0x01230000);
    EXPECT_EQ(hx::toJsonText(modem),
              R"({"USB Address":5,"USB Product Name":"EM7455","USB Serial Number":"LF61234567",)"
              R"("USB Vendor Name":"Sierra Wireless, Incorporated","WWAN":true,)"
              R"("WWANHardwareProperties":{"Driver Name":"qmi_wwan","HW_VERSION":"0318","Manufacturer":)"
              R"("Sierra Wireless, Incorporated","Model":"EM7455","Serial#":"LF61234567"},)"
              R"("bDeviceClass":0,"bcdDevice":792,"idProduct":36977,"idVendor":4505,"locationID":19070976})");

    // A wwan device below makes a module of a device whose driver is not on the list,
    // and that driver, carrying it, names the module; no serial descriptor, no "Serial#".
    auto mbim = usb.at(0x02400000);
    EXPECT_TRUE(mbim->contains("WWAN"));
    auto hw = mbim->getAs<hx::Dictionary>("WWANHardwareProperties");
    ASSERT_TRUE(hw);
    EXPECT_FALSE(hw->contains("Serial#"));
    EXPECT_EQ(hw->getString("Driver Name"), "cdc_ncm");
    EXPECT_EQ(hw->getString("Model"), "L850 LTE Module");

    // Neither the keyboard nor the hubs above the modems are modules.
    for (int64_t plain : {0x01100000, 0x01200000, 0x01000000, 0x02000000}) {
        ASSERT_TRUE(usb.count(plain)) << std::hex << plain;
        EXPECT_FALSE(usb.at(plain)->contains("WWAN")) << hx::toJsonText(usb.at(plain));
        EXPECT_FALSE(usb.at(plain)->contains("WWANHardwareProperties")) << std::hex << plain;
    }
    EXPECT_EQ(usb.at(0x01200000)->getString("USB Product Name"), "USB2.0 Hub");
}

TEST_F(LiveRegistry, AVendorNetworkDriverCarryingAWWANDeviceNamesTheModule) {
    // qmi_wwan_q is in no table; its net device of type wwan makes it the module's
    // driver, before the serial option driver that is.
    load("vendor_qmi_modem.umockdev");
    auto usb = usbNow();
    ASSERT_TRUE(usb.count(0x03100000));
    auto hw = usb.at(0x03100000)->getAs<hx::Dictionary>("WWANHardwareProperties");
    ASSERT_TRUE(hw);
    EXPECT_EQ(hw->getString("Driver Name"), "qmi_wwan_q");
}

TEST_F(LiveRegistry, SerialClientsAreTTYsWithADeviceAndTheModemLink) {
    load("hub_and_modem.umockdev");
    load("modem_tty.umockdev");
    load("consoles.umockdev");
    load("platform_serial.umockdev");
    EXPECT_EQ(serialNow(), (std::vector<std::string>{"ttyUSB0=/dev/ttyUSB0", "ttyS0=/dev/ttyS0"}));
    // The dial-out link is reported as itself, never resolved.
    // umockdev redirects a /dev path only when it resolves inside the testbed, so
    // the link gets a target there.
    ASSERT_EQ(g_mkdir_with_parents((root() + "/dev").c_str(), 0755), 0);
    ASSERT_TRUE(g_file_set_contents((root() + "/dev/ttyUSB0").c_str(), "", 0, nullptr));
    ASSERT_EQ(symlink("ttyUSB0", (root() + "/dev/modem").c_str()), 0);
    EXPECT_EQ(serialNow(), (std::vector<std::string>{"ttyUSB0=/dev/ttyUSB0", "ttyS0=/dev/ttyS0", "modem=/dev/modem"}));
}

TEST_F(LiveRegistry, EmptyMachineHasNoEntries) {
    EXPECT_TRUE(usbNow().empty());
    EXPECT_TRUE(serialNow().empty());
}

TEST_F(LiveRegistry, LaterArrivalsThroughTheMonitor) {
    const std::string keyboard = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const std::string qmiInterface = kModem + "/1-2.3:1.8";
    load("hub_and_modem.umockdev");
    auto *port = reg::notificationPortCreate(0);
    ASSERT_NE(port, nullptr);
    auto source = reg::notificationPortGetRunLoopSource(port);
    hxtest::RegistryArrivals arrivals;
    const reg::Handle it = hxtest::watchUSBArrivals(port, &arrivals);
    ASSERT_NE(it, 0u);
    ASSERT_EQ(arrivals.entries.size(), 3u);
    arrivals = {};

    load("keyboard.umockdev");
    umockdev_testbed_uevent(testbed_, keyboard.c_str(), "add");
    ASSERT_TRUE(hxtest::deliverArrivals(source));
    ASSERT_EQ(arrivals.entries.size(), 1u);
    EXPECT_EQ(arrivals.entries[0]->getString("USB Product Name"), "USB Keyboard");
    EXPECT_FALSE(arrivals.entries[0]->contains("WWAN"));

    // Its bind says nothing new; the modem's network interface binding late does:
    // the modem comes again, now as a module.
    umockdev_testbed_uevent(testbed_, keyboard.c_str(), "bind");
    load("modem_interfaces.umockdev");
    umockdev_testbed_uevent(testbed_, qmiInterface.c_str(), "bind");
    while (arrivals.entries.size() < 2 && hxtest::deliverArrivals(source)) {
    }
    ASSERT_EQ(arrivals.entries.size(), 2u);
    EXPECT_EQ(arrivals.entries[1]->getString("USB Product Name"), "EM7455");
    EXPECT_TRUE(arrivals.entries[1]->contains("WWAN"));

    // A second bind of the same module is not a new arrival; after the port is
    // gone nothing is delivered and the source is quiet.
    umockdev_testbed_uevent(testbed_, qmiInterface.c_str(), "bind");
    umockdev_testbed_uevent(testbed_, keyboard.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, keyboard.c_str(), "add");
    while (arrivals.entries.size() < 3 && hxtest::deliverArrivals(source)) {
    }
    ASSERT_EQ(arrivals.entries.size(), 3u) << "a device that left and came back is new";
    EXPECT_EQ(arrivals.entries[2]->getString("USB Product Name"), "USB Keyboard");

    reg::objectRelease(it);
    reg::notificationPortDestroy(port);
    umockdev_testbed_uevent(testbed_, keyboard.c_str(), "add");
    pollfd p{source->descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_EQ(arrivals.entries.size(), 3u);
}
