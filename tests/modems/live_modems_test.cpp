// The live registry with ModemManager: umockdev device trees, the mock daemon on a
// private bus, and hxinfo end to end. Runs under umockdev's preload.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>

#include "modems/live_properties.h"
#include "platform/registry.h"
#include "platform/registry_udev.h"
#include "platform/settings.h"
#include "platform/value.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/program_runner.h"

namespace reg = hx::registry;

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

const std::string kEc25 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3";
const std::string kEm7455 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
const std::string kPci = "/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0";

std::string ec25() {
    return R"({"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Revision": "EC25EFAR06A06M4G",
                 "HardwareRevision": "10000", "Device": ")" +
           kEc25 + R"(", "Drivers": ["option", "qmi_wwan"],
                 "PrimaryPort": "cdc-wdm0", "Ports": [["cdc-wdm0", 6], ["ttyUSB2", 3], ["wwan0", 2]],
                 "EquipmentIdentifier": "861234567890123", "State": 8, "PowerState": 3,
                 "AccessTechnologies": 16384, "SignalQuality": [67, true], "UnlockRequired": 1},
       "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorCode": "26201",
                     "OperatorName": "Telekom.de"},
       "Signal": {"Lte": {"rssi": -65.0, "rsrp": -95.0, "rsrq": -9.0, "snr": 12.5}},
       "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890",
               "OperatorIdentifier": "26201", "OperatorName": "Telekom.de"}})";
}

// Known by its port only: its Device is a udev UID.
const char *const kEm7455Modem = R"({"Modem": {"Manufacturer": "Sierra Wireless", "Model": "EM7455",
    "Device": "sierra-uid-1", "Ports": [["ttyUSB5", 3]], "State": 3, "PowerState": 2,
    "SignalQuality": [0, false]}, "Modem3gpp": {"Imei": "359072060000001", "RegistrationState": 0}})";
const char *const kVirtualModem =
    R"({"Modem": {"Manufacturer": "Virtual", "Model": "V1", "Device": "/virtual/v1", "State": 6}})";

std::string modems() { return R"({"modems": [)" + ec25() + "," + kEm7455Modem + "," + kVirtualModem + "]}"; }

class LiveModems : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        for (const char *file : {"usb_modems.umockdev", "pci_modem.umockdev"}) {
            GError *error = nullptr;
            std::string path = std::string(HXTEST_MODEM_DEVICES) + "/" + file;
            ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error))
                << file << ": " << (error ? error->message : "?");
        }
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        bus_.exportAddress();
        ::unsetenv("HXWWAN_MODEMMANAGER");
        reg::selectFixture(std::nullopt);
    }
    void TearDown() override {
        hx::modems::removeDynamicPropertiesProvider();
        reg::clearSelection();
        if (testbed_) g_object_unref(testbed_);
    }

    // The live registry's WWAN entries, by product name.
    std::map<std::string, hx::DictionaryPtr> modulesNow() {
        reg::Handle it = 0;
        EXPECT_EQ(reg::getMatchingServices(0, reg::serviceMatching(hx::settings::kUSBDeviceClass), &it),
                  reg::kSuccess);
        std::map<std::string, hx::DictionaryPtr> out;
        while (reg::Handle e = reg::iteratorNext(it)) {
            hx::DictionaryPtr p;
            if (reg::entryCreateProperties(e, &p) == reg::kSuccess && p->contains("WWAN"))
                out[p->getString("USB Product Name").value_or("?")] = p;
            reg::objectRelease(e);
        }
        reg::objectRelease(it);
        return out;
    }

    UMockdevTestbed *testbed_ = nullptr;
    hxtest::ModemManagerBus bus_;
};

hx::DictionaryPtr wwanDevices(const std::string &hxinfoJson) {
    auto all = hx::as<hx::Dictionary>(hx::fromJsonText(hxinfoJson));
    if (!all) return nullptr;
    auto section = all->getAs<hx::Dictionary>("wwan");
    auto items = section ? section->getAs<hx::Array>("_items") : nullptr;
    if (!items || items->empty()) return nullptr;
    auto item = hx::as<hx::Dictionary>(items->at(0));
    return item ? item->getAs<hx::Dictionary>("swwan_devices") : nullptr;
}

}  // namespace

TEST_F(LiveModems, PortsLeadToTheirPhysicalDevice) {
    struct Case {
        const char *port;
        std::optional<std::string> device;
    } cases[] = {
        {"ttyUSB2", kEc25},  {"cdc-wdm0", kEc25}, {"wwan0", kEc25},          {"ttyUSB5", kEm7455},
        {"wwan0at0", kPci},  {"wwan0mbim0", kPci}, {"ttyUSB9", std::nullopt}, {"", std::nullopt},
        {"../ttyUSB2", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(reg::live::physicalDeviceOfPort(c.port), c.device) << c.port;
}

TEST_F(LiveModems, EntriesGainWhatModemManagerSays) {
    ASSERT_TRUE(bus_.startMock(modems())) << bus_.error();
    // Without the provider the entries carry the hardware only.
    auto before = modulesNow();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FALSE(before.at("EC25-E")->contains("WWANDynamicProperties"));

    hx::modems::installDynamicPropertiesProvider(nullptr);
    auto after = modulesNow();
    ASSERT_EQ(after.size(), 2u) << "the virtual modem is no registry entry";
    auto ec25 = after.at("EC25-E")->getAs<hx::Dictionary>("WWANDynamicProperties");
    ASSERT_TRUE(ec25) << hx::toJsonText(after.at("EC25-E"));
    EXPECT_EQ(ec25->getString("IMEI"), "861234567890123");
    EXPECT_EQ(ec25->getString("IMSI"), "262011234567890");
    EXPECT_EQ(ec25->getString("SERVICE_STATE"), "home");
    EXPECT_FALSE(ec25->contains("hxwwan_countrycode")) << "no country table given";
    // Matched through its port: its Device is a udev UID.
    auto em = after.at("EM7455")->getAs<hx::Dictionary>("WWANDynamicProperties");
    ASSERT_TRUE(em);
    EXPECT_EQ(em->getString("IMEI"), "359072060000001");
    EXPECT_EQ(em->getString("POWER_STATE"), "low");
    EXPECT_FALSE(em->contains("RSSI")) << "a quality of 0 that is not recent was never measured";
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(LiveModems, HxinfoShowsTheLiveKeysAndNothingElseWithoutTheDaemon) {
    auto hxinfo = [&](std::vector<std::string> env) {
        env.push_back(bus_.environment());
        return hxtest::runProgram({HXINFO_PATH, "--json"}, {env, true});
    };
    // No daemon: what the report showed before, and nothing was started.
    auto off = hxinfo({"HXWWAN_MODEMMANAGER=off"});
    ASSERT_EQ(off.status, 0) << off.err;
    auto absent = hxinfo({});
    ASSERT_EQ(absent.status, 0) << absent.err;
    EXPECT_EQ(absent.out, off.out);
    EXPECT_FALSE(bus_.activationAttempted());
    auto plain = wwanDevices(off.out);
    ASSERT_TRUE(plain) << off.out;
    EXPECT_FALSE(plain->contains("IMEI"));

    ASSERT_TRUE(bus_.startMock(modems())) << bus_.error();
    auto live = hxinfo({});
    ASSERT_EQ(live.status, 0) << live.err;
    auto devices = wwanDevices(live.out);
    ASSERT_TRUE(devices) << live.out;
    // Two modules in one dictionary: the one found last (the EM7455 at 1-4) wins
    // the keys both publish, as the report format says.
    EXPECT_EQ(devices->getAs<hx::Number>("hxwwan_numModems")->intValue(), 2);
    EXPECT_EQ(devices->getString("IMEI"), "359072060000001");
    EXPECT_EQ(devices->getString("SERVICE_STATE"), "idle");
    EXPECT_EQ(devices->getString("POWER_STATE"), "low");
    // Keys that only the EC25 publishes stay; hardware wins over dynamic values.
    EXPECT_EQ(devices->getString("IMSI"), "262011234567890");
    EXPECT_EQ(devices->getString("ICCID"), "8949022012345678901");
    EXPECT_EQ(devices->getString("NETWORK_NAME"), "Telekom.de");
    EXPECT_EQ(devices->getAs<hx::Number>("RSSI")->intValue(), -65);
    EXPECT_EQ(devices->getString("hxwwan_countrycode"), "DE") << "from the bundle's table";
    EXPECT_EQ(devices->getString("Manufacturer"), "Sierra Wireless, Incorporated");
    EXPECT_FALSE(bus_.activationAttempted());

    // With only the EC25 left, every key is its own.
    bus_.stopMock();
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + ec25() + "]}")) << bus_.error();
    auto single = wwanDevices(hxinfo({}).out);
    ASSERT_TRUE(single);
    for (const char *k : {"IMEI", "IMSI", "ICCID", "RSSI", "NETWORK_NAME", "SERVICE_STATE", "POWER_STATE"})
        EXPECT_TRUE(single->contains(k)) << k;
    EXPECT_EQ(single->getString("IMEI"), "861234567890123");
    EXPECT_EQ(single->getString("SERVICE_STATE"), "home");
    EXPECT_EQ(single->getString("POWER_STATE"), "on");
}
