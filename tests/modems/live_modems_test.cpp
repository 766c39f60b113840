// The live registry with ModemManager: umockdev device trees, the mock daemon on a
// private bus, and hxinfo end to end. Runs under umockdev's preload.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdlib.h>
#include <umockdev.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "platform/registry_udev.h"
#include "platform/settings.h"
#include "platform/value.h"
#include "tests/support/identifier_leaks.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/program_runner.h"
#include "tests/support/radio_modem.h"
#include "tests/support/scripts.h"

namespace reg = hx::registry;

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

// Puts two USB modems and one PCI modem into a mocked device tree, lets a mock ModemManager
// describe modems from JSON on a private bus, and compares what the live registry, hxinfo, hxwwan
// and mmcli say about them. A described modem meets its hardware through the sysfs path in Device
// or, failing that, through its port names. The fixture starts no daemon, so a test that expects
// ModemManager's values calls startMock first. The last test needs neither tree nor bus and works
// on registry files.
const std::string kEc25 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3";
// The mock never mentions this path: its EM7455 has a UID as Device, so only ttyUSB5 links the
// two.
const std::string kEm7455 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
const std::string kPci = "/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0";

// A function and not a constant because the sysfs path is spliced in as Device, which ties this
// modem to the mocked hardware. The numeric values come back as words in the tests below: State 8
// as registered, PowerState 3 as on, RegistrationState 1 as home and AccessTechnologies 16384 as
// lte.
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
// Has no ports, and its Device is no sysfs path, so nothing ties it to hardware. Registry tests
// must not see it, while the modems command lists it with its Device as the id.
const char *const kVirtualModem =
    R"({"Modem": {"Manufacturer": "Virtual", "Model": "V1", "Device": "/virtual/v1", "State": 6}})";

// The order matters: it gives the modems their object numbers, 0 for the EC25, 1 for the EM7455
// and 2 for the virtual one, and AgreesWithMmcli asks mmcli for them by those numbers.
std::string modems() { return R"({"modems": [)" + ec25() + "," + kEm7455Modem + "," + kVirtualModem + "]}"; }

class LiveModems : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        for (const std::string &file : trees_) {
            GError *error = nullptr;
            std::string path = HXTEST_MODEM_DEVICES "/" + file;
            ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error))
                << file << ": " << (error ? error->message : "?");
        }
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        bus_.exportAddress();
        ::unsetenv("HXWWAN_MODEMMANAGER");
        reg::selectFixture(std::nullopt);
    }
    void TearDown() override {
        reg::clearSelection();
        if (testbed_) g_object_unref(testbed_);
    }

    // The live registry's WWAN entries, by product name.
    std::map<std::string, hx::DictionaryPtr> modulesNow() {
        reg::Handle it = 0;
        EXPECT_EQ(reg::getMatchingServices(0, reg::serviceMatching(hx::registry::kUSBDeviceClass), &it),
                  reg::kSuccess);
        std::map<std::string, hx::DictionaryPtr> out;
        // The iterator returns 0 at its end, which stops the loop. Each handle is released whether
        // or not its entry was kept, and the iterator itself after the loop.
        while (reg::Handle e = reg::iteratorNext(it)) {
            hx::DictionaryPtr p;
            // The match covers USB devices in general, so entries without a WWAN key are dropped
            // here. Keying by product name works because the two USB modems have different names;
            // two of the same name would collapse into one.
            if (reg::entryCreateProperties(e, &p) == reg::kSuccess && p->contains("WWAN"))
                out[p->getString("USB Product Name").value_or("?")] = p;
            reg::objectRelease(e);
        }
        reg::objectRelease(it);
        return out;
    }

    // The device trees of this machine.
    std::vector<std::string> trees_ = {"usb_modems.umockdev", "pci_modem.umockdev"};
    UMockdevTestbed *testbed_ = nullptr;
    // Constructed with the fixture, before SetUp creates the testbed. A bus that could not start
    // shows up as ok() being false in SetUp.
    hxtest::ModemManagerBus bus_;
};

// Follows wwan, then the first of _items, then swwan_devices, and returns null as soon as a step
// is missing or the text is not a JSON object. Only the first item is read, since the report
// merges the modules into one dictionary.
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

// Every port of a modem must lead to the same device directory, not to the USB interface or child
// node it hangs on. Unknown and empty names give nullopt. So does "../ttyUSB2", although ttyUSB2
// exists: a port is a plain name and must not be followed as a path.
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

TEST_F(LiveModems, TheReportHoldsTheLastModemAloneAndCountsEveryOne) {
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
    EXPECT_EQ(plain->getAs<hx::Number>("hxwwan_numModems")->intValue(), 3) << "two USB modules and the PCIe modem";
    EXPECT_EQ(plain->getString("hxwwan_interfacetype"), "PCIe");
    EXPECT_FALSE(plain->contains("IMEI"));

    ASSERT_TRUE(bus_.startMock(modems())) << bus_.error();
    // What only the modem knows is no registry property.
    for (const auto &[name, entry] : modulesNow()) EXPECT_FALSE(entry->contains("WWANDynamicProperties")) << name;
    auto live = hxinfo({});
    ASSERT_EQ(live.status, 0) << live.err;
    auto devices = wwanDevices(live.out);
    ASSERT_TRUE(devices) << live.out;
    // Found last: the modem only ModemManager knows. Nothing of the EC25 (IMSI,
    // ICCID, signal, operator) or of the EM7455 (IMEI) stands beside its values.
    EXPECT_EQ(devices->getAs<hx::Number>("hxwwan_numModems")->intValue(), 4);
    auto locations = devices->getAs<hx::Array>("hxwwan_usblocation");
    ASSERT_TRUE(locations);
    ASSERT_EQ(locations->size(), 2u) << "the USB modules' locations";
    EXPECT_EQ(hx::as<hx::Number>(locations->at(0))->intValue(), 0x01230000);
    EXPECT_EQ(devices->getString("hxwwan_interfacetype"), "virtual");
    EXPECT_EQ(devices->getString("Manufacturer"), "Virtual");
    EXPECT_FALSE(devices->contains("DEVICE_NAME"));  // nobody gave one
    EXPECT_EQ(devices->getString("SERVICE_STATE"), "enabled");
    EXPECT_EQ(devices->getString("Model"), "V1");
    for (const char *k :
         {"IMEI", "IMSI", "ICCID", "RSSI", "NETWORK_NAME", "hxwwan_countrycode", "Serial#", "HW_VERSION"})
        EXPECT_FALSE(devices->contains(k)) << k;

    // `hxwwan report` says the same as hxinfo.
    auto report = hxtest::runProgram({HXWWAN_PATH, "report", "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(report.status, 0) << report.err;
    auto section = hx::as<hx::Dictionary>(hx::fromJsonText(report.out));
    ASSERT_TRUE(section);
    EXPECT_EQ(hx::toJsonText(section->getAs<hx::Array>("_items")->at(0)),
              hx::toJsonText(hx::as<hx::Dictionary>(hx::fromJsonText(live.out))
                                 ->getAs<hx::Dictionary>("wwan")
                                 ->getAs<hx::Array>("_items")
                                 ->at(0)));
    EXPECT_FALSE(bus_.activationAttempted());
}

// Only the EC25 in ModemManager, and a tree with the EC25 alone: its every value.
class OneUsbModem : public LiveModems {
protected:
    OneUsbModem() { trees_ = {"usb_modems.umockdev"}; }
};

TEST_F(OneUsbModem, TheReportShowsWhatModemManagerSays) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + ec25() + "," + kEm7455Modem + "]}")) << bus_.error();
    auto run = hxtest::runProgram({HXINFO_PATH, "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto devices = wwanDevices(run.out);
    ASSERT_TRUE(devices) << run.out;
    // The EM7455 at 1-4 is found last; matched through its port.
    EXPECT_EQ(devices->getAs<hx::Number>("hxwwan_numModems")->intValue(), 2);
    EXPECT_EQ(devices->getString("IMEI"), "359072060000001");
    EXPECT_EQ(devices->getString("SERVICE_STATE"), "idle");
    EXPECT_EQ(devices->getString("POWER_STATE"), "low");
    EXPECT_EQ(devices->getString("Model"), "EM7455");
    // What the entry publishes stands; ModemManager ("Sierra Wireless") fills only
    // what it lacks (IMEI, states above), and nothing nobody gave appears.
    EXPECT_EQ(devices->getString("Manufacturer"), "Sierra Wireless, Incorporated");
    EXPECT_FALSE(devices->contains("DEVICE_NAME"));
    EXPECT_FALSE(devices->contains("hxwwan_fwvers"));
    EXPECT_EQ(devices->getString("hxwwan_interfacetype"), "USB");
    for (const char *k : {"IMSI", "ICCID", "RSSI", "NETWORK_NAME", "hxwwan_countrycode"})
        EXPECT_FALSE(devices->contains(k)) << k << " of the EC25";

    bus_.stopMock();
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + std::string(kEm7455Modem) + "," + ec25() + "]}")) << bus_.error();
    devices = wwanDevices(hxtest::runProgram({HXINFO_PATH, "--json"}, {{bus_.environment()}, true}).out);
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->getString("IMEI"), "359072060000001") << "the registry's order, not the daemon's";
}

class PcieModem : public LiveModems {
protected:
    PcieModem() { trees_ = {"pci_t700.umockdev"}; }
};

TEST_F(PcieModem, CountsInTheReport) {
    auto run = hxtest::runProgram({HXWWAN_PATH, "report", "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto section = hx::as<hx::Dictionary>(hx::fromJsonText(run.out));
    ASSERT_TRUE(section) << run.out;
    auto items = section->getAs<hx::Array>("_items");
    ASSERT_EQ(items->size(), 1u) << run.out;
    auto devices = hx::as<hx::Dictionary>(items->at(0))->getAs<hx::Dictionary>("swwan_devices");
    ASSERT_TRUE(devices) << run.out;
    EXPECT_EQ(devices->getAs<hx::Number>("hxwwan_numModems")->intValue(), 1);
    EXPECT_EQ(devices->getString("hxwwan_interfacetype"), "PCIe");
    EXPECT_EQ(devices->getString("Driver Name"), "mtk_t7xx");
    EXPECT_TRUE(devices->getAs<hx::Array>("hxwwan_usblocation")->empty()) << "no USB location";
}

class NoDevices : public LiveModems {
protected:
    NoDevices() { trees_ = {}; }
};

TEST_F(NoDevices, AModemOnlyModemManagerDrivesCountsInTheReport) {
    auto none = hxtest::runProgram({HXINFO_PATH}, {{bus_.environment()}, true});
    EXPECT_NE(none.out.find("No WWAN modems found."), std::string::npos) << none.out;
    ASSERT_TRUE(bus_.startMock(R"({"modems": [{"Modem": {"Manufacturer": "Virtual", "Model": "V1",
        "Device": "/virtual/v1", "State": 8}, "Modem3gpp": {"Imei": "490154203237518"}}]})"))
        << bus_.error();
    auto run = hxtest::runProgram({HXINFO_PATH, "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto devices = wwanDevices(run.out);
    ASSERT_TRUE(devices) << run.out;
    EXPECT_EQ(devices->getString("IMEI"), "490154203237518");
    EXPECT_EQ(devices->getAs<hx::Number>("hxwwan_numModems")->intValue(), 1);
}

TEST_F(NoDevices, ModemsSaysSoWhenThereAreNoneAndWhenTheDaemonDoesNotAnswer) {
    auto modemsNow = [&] { return hxtest::runProgram({HXWWAN_PATH, "modems"}, {{bus_.environment()}, true}); };
    // Nobody owns the name: nothing to say about it.
    auto none = modemsNow();
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No WWAN modems found.\n");
    EXPECT_EQ(none.err, "");

    ASSERT_TRUE(bus_.startMock()) << bus_.error();
    ASSERT_TRUE(bus_.failObjectReads(1));
    auto failed = modemsNow();
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.out, "No WWAN modems found.\n");
    ASSERT_EQ(failed.errLines().size(), 1u) << failed.err;
    EXPECT_EQ(failed.err.rfind("hxwwan modems: ModemManager: failed (", 0), 0u) << failed.err;

    bus_.pauseMock();  // it owns the name but answers nothing
    auto silent = modemsNow();
    bus_.resumeMock();
    EXPECT_EQ(silent.status, 0);
    ASSERT_EQ(silent.errLines().size(), 1u) << silent.err;
    EXPECT_EQ(silent.err.rfind("hxwwan modems: ModemManager: timed out", 0), 0u) << silent.err;
}

// A daemon that owns its name but answers nothing: the report and hxinfo say it on
// stderr in the line `modems` says it in (their output stays what it is without the
// daemon), and metrics tells it apart from a machine where the daemon does not run.
TEST_F(NoDevices, AHangingDaemonIsSaidByEveryCommandAndMetricsTellsItApart) {
    auto run = [&](std::vector<std::string> argv) { return hxtest::runProgram(argv, {{bus_.environment()}, true}); };
    const auto reportBefore = run({HXWWAN_PATH, "report"});
    const auto hxinfoBefore = run({HXINFO_PATH});
    auto metrics = run({HXWWAN_PATH, "metrics"});
    EXPECT_NE(metrics.out.find("hxwwan_collector_success{source=\"modemmanager\"} 1\n"), std::string::npos) << metrics.out;
    EXPECT_NE(metrics.out.find("hxwwan_collector_running{source=\"modemmanager\"} 0\n"), std::string::npos) << metrics.out;
    EXPECT_EQ(reportBefore.err, "");

    ASSERT_TRUE(bus_.startMock()) << bus_.error();
    bus_.pauseMock();
    const auto modems = run({HXWWAN_PATH, "modems"});
    const auto report = run({HXWWAN_PATH, "report"});
    const auto hxinfo = run({HXINFO_PATH});
    metrics = run({HXWWAN_PATH, "metrics"});
    bus_.resumeMock();
    ASSERT_EQ(modems.errLines().size(), 1u) << modems.err;
    const std::string said = modems.err.substr(std::string("hxwwan modems: ").size());
    EXPECT_EQ(said.rfind("ModemManager: timed out", 0), 0u) << said;
    EXPECT_EQ(report.err, "hxwwan report: " + said);
    EXPECT_EQ(hxinfo.err, "hxinfo: " + said);
    EXPECT_EQ(report.out, reportBefore.out);
    EXPECT_EQ(hxinfo.out, hxinfoBefore.out);
    EXPECT_NE(metrics.out.find("hxwwan_collector_success{source=\"modemmanager\"} 0\n"), std::string::npos) << metrics.out;
    EXPECT_NE(metrics.out.find("hxwwan_collector_running{source=\"modemmanager\"} 1\n"), std::string::npos) << metrics.out;
}

namespace {

// With exceptions turned off, bad JSON gives a discarded value instead of throwing. That value is
// not an object, so recordOf answers null for it.
nlohmann::json parsed(const std::string &text) { return nlohmann::json::parse(text, nullptr, false); }

// The record with that id, or null.
nlohmann::json recordOf(const nlohmann::json &doc, const std::string &id) {
    // The key is checked first because operator[] on a const object must not be used for a missing
    // key.
    if (!doc.is_object() || !doc.contains("modems")) return nullptr;
    for (const auto &m : doc["modems"])
        if (m.value("id", "") == id) return m;
    // Becomes a JSON null, which the callers catch with is_object().
    return nullptr;
}

}  // namespace

// A daemon's error text quotes what it likes: under --sanitize its identifiers are
// masked like every other output's.
TEST_F(NoDevices, TheDaemonsErrorTextIsMaskedUnderSanitize) {
    ASSERT_TRUE(bus_.startMock()) << bus_.error();
    const std::string message = "SIM 8949022012345678901 (IMSI 262011234567890) in cell 1A2D001/5B8E of modem "
                                "861234567890123 on EM7565 is busy";
    ASSERT_TRUE(bus_.setObjectsFailureMessage(message)) << bus_.error();
    for (const bool sanitize : {false, true}) {
        ASSERT_TRUE(bus_.failObjectReads(1));
        std::vector<std::string> argv = {HXWWAN_PATH, "modems"};
        if (sanitize) argv.push_back("--sanitize");
        const auto r = hxtest::runProgram(argv, {{bus_.environment()}, true});
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        if (!sanitize) {
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            continue;
        }
        for (const char *id : {"8949022012345678901", "262011234567890", "1A2D001", "5B8E", "861234567890123"})
            EXPECT_EQ(r.err.find(id), std::string::npos) << id << ": " << r.err;
        EXPECT_NE(r.err.find("in cell *******/**** of modem ***************"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("on EM7565 is busy"), std::string::npos) << r.err;
    }
}

TEST_F(LiveModems, OneRecordPerModemFromEverySource) {
    ASSERT_TRUE(bus_.startMock(modems())) << bus_.error();
    auto run = hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = parsed(run.out);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["schema_version"], 1);
    ASSERT_EQ(doc["modems"].size(), 4u) << run.out;

    auto ec = recordOf(doc, "1-2.3");
    ASSERT_TRUE(ec.is_object()) << run.out;
    EXPECT_EQ(ec["interface"], "USB");
    EXPECT_EQ(ec["syspath"], kEc25);
    EXPECT_EQ(ec["usb_path"], "1-2.3");
    EXPECT_EQ(ec["location_id"], 0x01230000);
    EXPECT_EQ(ec["vendor_id"], "2c7c");
    EXPECT_EQ(ec["product_id"], "0125");
    EXPECT_EQ(ec["modemmanager_path"], "/org/freedesktop/ModemManager1/Modem/0");
    EXPECT_EQ(ec["model"], "EC25") << "ModemManager's model, as mmcli shows it";
    EXPECT_EQ(ec["sources"]["model"], "modemmanager");
    EXPECT_EQ(ec["serial"], "a1b2c3d4");
    EXPECT_EQ(ec["sources"]["serial"], "registry");
    EXPECT_EQ(ec["signal_percent"], 67);
    EXPECT_EQ(ec["rssi_dbm"], -65.0);
    EXPECT_EQ(ec["rssi_derived"], false);
    EXPECT_EQ(ec["snr_db"], 12.5);
    EXPECT_EQ(ec["access_technologies"], nlohmann::json::array({"lte"}));
    EXPECT_EQ(ec["country_code"], "DE");
    EXPECT_EQ(ec["sim_state"], "ready");
    EXPECT_EQ(ec["drivers"], nlohmann::json::array({"option", "qmi_wwan"}));
    std::map<std::string, std::string> roles;
    for (const auto &p : ec["ports"]) roles[p["name"]] = p.value("role", "");
    EXPECT_EQ(roles["ttyUSB2"], "at-primary") << "ModemManager's only AT port";
    EXPECT_EQ(roles["cdc-wdm0"], "qmi");
    EXPECT_EQ(roles["wwan0"], "net");

    auto em = recordOf(doc, "1-4");
    ASSERT_TRUE(em.is_object());
    EXPECT_EQ(em["imei"], "359072060000001") << "matched through its port";
    EXPECT_EQ(em["registration"], "idle");
    EXPECT_FALSE(em.contains("rssi_dbm")) << "never measured";
    EXPECT_EQ(em["sim_state"], "absent");

    auto pci = recordOf(doc, "0000:01:00.0");
    ASSERT_TRUE(pci.is_object()) << run.out;
    EXPECT_EQ(pci["interface"], "PCIe");
    EXPECT_EQ(pci["vendor_id"], "17cb");
    EXPECT_EQ(pci["drivers"], nlohmann::json::array({"mhi-pci-generic"}));
    EXPECT_FALSE(pci.contains("modemmanager_path"));
    std::map<std::string, std::string> pciRoles;
    for (const auto &p : pci["ports"]) pciRoles[p["name"]] = p.value("role", "");
    EXPECT_EQ(pciRoles["wwan0at0"], "at-primary");
    EXPECT_EQ(pciRoles["wwan0mbim0"], "mbim");

    auto virt = recordOf(doc, "/virtual/v1");
    ASSERT_TRUE(virt.is_object()) << run.out;
    EXPECT_EQ(virt["interface"], "virtual");
    EXPECT_EQ(virt["state"], "enabled");
    EXPECT_FALSE(virt.contains("syspath"));

    // Nothing is "--" or null anywhere: a missing value is absent.
    for (const auto &m : doc["modems"])
        for (const auto &[k, v] : m.items()) {
            EXPECT_FALSE(v.is_null()) << k;
            EXPECT_NE(v, "--") << k;
        }

    // The text form: a short section per modem, values with their source.
    auto text = hxtest::runProgram({HXWWAN_PATH, "modems"}, {{bus_.environment()}, true});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("General  |                 id: 1-2.3\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("|              state: registered  [modemmanager]\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("|               rssi: -65 dBm  [modemmanager]\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("|           usb path: 1-2.3 (location 0x01230000)  [registry]\n"), std::string::npos);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(LiveModems, TheRadioPicture) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + hxtest::radioModem("/virtual/rm500q") + "]}")) << bus_.error();
    auto run = hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto r = recordOf(parsed(run.out), "/virtual/rm500q");
    ASSERT_TRUE(r.is_object()) << run.out;

    // LTE and 5G apart, each value with its unit and its source.
    EXPECT_EQ(r["signal"]["lte"]["rsrp_dbm"], -88.0);
    EXPECT_EQ(r["signal"]["lte"]["rssi_dbm"], -61.0);
    EXPECT_EQ(r["signal"]["5gnr"]["rsrp_dbm"], -79.0);
    EXPECT_EQ(r["signal"]["5gnr"]["snr_db"], 21.5);
    EXPECT_FALSE(r["signal"]["5gnr"].contains("rssi_dbm"));
    EXPECT_EQ(r["signal"]["5gnr"]["source"], "modemmanager");
    EXPECT_FALSE(r["signal"].contains("umts")) << "not measured";

    // Serving cells first, ids decoded from hex.
    ASSERT_EQ(r["cells"].size(), 3u) << r["cells"];
    const auto &serving = r["cells"][0];
    EXPECT_EQ(serving["type"], "lte");
    EXPECT_EQ(serving["serving"], true);
    EXPECT_EQ(serving["ci"], 0x1A2D001);
    EXPECT_EQ(serving["tac"], 0x5B8E);
    EXPECT_EQ(serving["pci"], 0x117);
    EXPECT_EQ(serving["earfcn"], 1300);
    EXPECT_EQ(serving["operator_id"], "26201");
    EXPECT_EQ(serving["timing_advance"], 3);
    EXPECT_EQ(r["cells"][1]["type"], "5gnr") << "the serving NR cell before the LTE neighbour";
    EXPECT_EQ(r["cells"][1]["nrarfcn"], 627264);
    EXPECT_EQ(r["cells"][2]["serving"], false);
    EXPECT_EQ(r["cells"][2]["pci"], 0x1F4);
    EXPECT_EQ(r["cells"][2]["rsrq_db"], -14.5);

    ASSERT_EQ(r["sim_slots"].size(), 2u);
    EXPECT_EQ(r["primary_sim_slot"], 1);
    const auto &physical = r["sim_slots"][0];
    EXPECT_EQ(physical["slot"], 1);
    EXPECT_EQ(physical["primary"], true);
    EXPECT_EQ(physical["active"], true);
    EXPECT_EQ(physical["sim_type"], "physical");
    EXPECT_EQ(physical["removable"], true);
    EXPECT_EQ(physical["iccid"], "8949022012345678901");
    const auto &esim = r["sim_slots"][1];
    EXPECT_EQ(esim["sim_type"], "esim");
    EXPECT_EQ(esim["esim_status"], "with-profiles");
    EXPECT_EQ(esim["removable"], false);
    EXPECT_EQ(esim["eid"], "89049032123451234512345678901235");
    EXPECT_FALSE(esim.contains("imsi")) << "empty on the bus: absent";

    EXPECT_EQ(r["bands"], nlohmann::json::array({"lte-3", "lte-20", "5gnr-78"}));
    ASSERT_EQ(r["bearers"].size(), 1u);
    EXPECT_EQ(r["bearers"][0]["interface"], "wwan0");
    EXPECT_EQ(r["bearers"][0]["rx_bytes"], 123456789);
    EXPECT_EQ(r["bearers"][0]["duration_seconds"], 3600);

    // --sanitize: what locates the modem or names the SIM is masked, the rest stays.
    auto masked = hxtest::runProgram({HXWWAN_PATH, "modems", "--json", "--sanitize"}, {{bus_.environment()}, true});
    auto m = recordOf(parsed(masked.out), "/virtual/rm500q");
    ASSERT_TRUE(m.is_object()) << masked.out;
    // Masked in the hex digits a cell id and a TAC are shown in (1A2D001, 5B8E).
    EXPECT_EQ(m["cells"][0]["ci"], "*******");
    EXPECT_EQ(m["cells"][0]["tac"], "****");
    EXPECT_EQ(m["cells"][0]["pci"], 0x117);
    EXPECT_EQ(m["cells"][0]["earfcn"], 1300);
    EXPECT_EQ(m["sim_slots"][1]["eid"], "********************************");
    EXPECT_EQ(m["sim_slots"][0]["iccid"], "894902*************");
    EXPECT_EQ(m["sim_slots"][0]["imsi"], "26201**********");
    EXPECT_EQ(masked.out.find("1A2D001"), std::string::npos);

    // The text form: a radio block, serving cell first.
    auto text = hxtest::runProgram({HXWWAN_PATH, "modems"}, {{bus_.environment()}, true});
    ASSERT_EQ(text.status, 0) << text.err;
    auto at = [&](const std::string &line) { return text.out.find(line); };
    EXPECT_NE(at("Radio    |       serving cell: lte, operator id 26201, tac 5B8E, ci 1A2D001, pci 279, earfcn 1300, "
                 "rsrp -88 dBm, rsrq -10 dB, timing advance 3  [modemmanager]\n"),
              std::string::npos)
        << text.out;
    EXPECT_LT(at("serving cell: 5gnr"), at("neighbour: lte"));
    EXPECT_NE(at("|        5gnr signal: rsrp -79 dBm, rsrq -11 dB, snr 21.5 dB  [modemmanager]\n"), std::string::npos);
    EXPECT_NE(at("|             slot 2: esim, with-profiles, inactive, not removable, eid 8904"), std::string::npos) << text.out;
    EXPECT_NE(at("|              bands: lte-3, lte-20, 5gnr-78  [modemmanager]\n"), std::string::npos);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(LiveModems, MetricsHaveAnRsrpSeriesPerTechnology) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + hxtest::radioModem("/virtual/rm500q") + "]}")) << bus_.error();
    auto run = hxtest::runProgram({HXWWAN_PATH, "metrics"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *line : {"hxwwan_modem_rsrp_dbm{modem=\"/virtual/rm500q\",technology=\"lte\"} -88\n",
                             "hxwwan_modem_rsrp_dbm{modem=\"/virtual/rm500q\",technology=\"5gnr\"} -79\n",
                             "hxwwan_modem_band_info{modem=\"/virtual/rm500q\",band=\"5gnr-78\"} 1\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    EXPECT_NE(run.out.find("hxwwan_modem_cell_info{modem=\"/virtual/rm500q\",type=\"5gnr\",serving=\"true\""),
              std::string::npos);
    EXPECT_NE(run.out.find("hxwwan_modem_sim_slot_info{modem=\"/virtual/rm500q\",slot=\"2\""), std::string::npos);
    EXPECT_EQ(run.out.find("27447297"), std::string::npos) << "a cell id only with --with-identifiers";
    EXPECT_EQ(run.out.find("8904903212345"), std::string::npos) << "an EID only with --with-identifiers";
    // Asked for and sanitized: the labels are there, their values masked.
    auto masked = hxtest::runProgram({HXWWAN_PATH, "metrics", "--with-identifiers", "--sanitize"}, {{bus_.environment()}, true});
    ASSERT_EQ(masked.status, 0) << masked.err;
    EXPECT_NE(masked.out.find(",ci=\"********\",tac=\"*****\""), std::string::npos) << masked.out;
    EXPECT_NE(masked.out.find("eid=\"********************************\""), std::string::npos) << masked.out;
    EXPECT_EQ(hxtest::leakedIdentifiers(masked.out, {"27447297", "23438", "89049032123451234512345678901235",
                                                     "8949022012345678901", "262011234567890"}),
              std::vector<std::string>{})
        << masked.out;
    hxtest::ScriptDir dir;
    const int in = ::open(dir.writeFile("radio.prom", run.out).c_str(), O_RDONLY | O_CLOEXEC);
    auto lint = hxtest::runProgram({"/usr/bin/promtool", "check", "metrics"}, {.stdinFd = in});
    ::close(in);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

// The connection's health as the daemon tells it: packet service, why a modem failed,
// the signal refresh rate and the 3GPP location, in `modems` (JSON and text, the
// location masked under --sanitize) and as metrics info series (promtool-clean).
TEST_F(LiveModems, ConnectionHealth) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [
      {"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/virtual/ok", "State": 8},
       "Modem3gpp": {"RegistrationState": 1, "PacketServiceState": 2},
       "Signal": {"Rate": 10, "Lte": {"rsrp": -90.0}},
       "Location": {"3gpp": "262,01,FFFF,1A2D001,5B8E"}},
      {"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/virtual/failed", "State": -1,
                 "StateFailedReason": 2},
       "Modem3gpp": {"PacketServiceState": 1}}]})"))
        << bus_.error();
    auto run = hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment()}, true});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = parsed(run.out);
    auto ok = recordOf(doc, "/virtual/ok"), failed = recordOf(doc, "/virtual/failed");
    ASSERT_TRUE(ok.is_object() && failed.is_object()) << run.out;
    EXPECT_EQ(ok["packet_service_state"], "attached");
    EXPECT_EQ(ok["signal_rate_seconds"], 10);
    EXPECT_EQ(ok["location_operator_code"], "26201");
    EXPECT_FALSE(ok.contains("location_lac")) << "an all-F LAC is none (an LTE cell has no LAC): " << ok;
    EXPECT_EQ(ok["location_cell_id"], 0x1A2D001);
    EXPECT_EQ(ok["location_tac"], 0x5B8E);
    EXPECT_FALSE(ok.contains("failed_reason"));
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["failed_reason"], "sim-missing");
    EXPECT_EQ(failed["packet_service_state"], "detached");

    auto text = hxtest::runProgram({HXWWAN_PATH, "modems"}, {{bus_.environment()}, true});
    for (const char *line : {"packet service", "attached", "failed reason", "sim-missing", "signal refresh", "10 s",
                             "location cell id", "27447297"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    auto masked = hxtest::runProgram({HXWWAN_PATH, "modems", "--json", "--sanitize"}, {{bus_.environment()}, true});
    EXPECT_EQ(hxtest::leakedIdentifiers(masked.out, {"27447297", "23438", "1A2D001", "5B8E"}), std::vector<std::string>{})
        << masked.out;
    EXPECT_EQ(recordOf(parsed(masked.out), "/virtual/ok")["location_operator_code"], "26201");

    auto metrics = hxtest::runProgram({HXWWAN_PATH, "metrics"}, {{bus_.environment()}, true});
    ASSERT_EQ(metrics.status, 0) << metrics.err;
    for (const char *line : {"hxwwan_modem_packet_service_info{modem=\"/virtual/ok\",state=\"attached\"} 1\n",
                             "hxwwan_modem_packet_service_info{modem=\"/virtual/failed\",state=\"detached\"} 1\n",
                             "hxwwan_modem_failed_reason_info{modem=\"/virtual/failed\",reason=\"sim-missing\"} 1\n"})
        EXPECT_NE(metrics.out.find(line), std::string::npos) << line << metrics.out;
    hxtest::ScriptDir dir;
    const int in = ::open(dir.writeFile("health.prom", metrics.out).c_str(), O_RDONLY | O_CLOEXEC);
    auto lint = hxtest::runProgram({"/usr/bin/promtool", "check", "metrics"}, {.stdinFd = in});
    ::close(in);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST_F(LiveModems, RadioAgreesWithMmcli) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + hxtest::radioModem("/virtual/rm500q") + "]}")) << bus_.error();
    auto ours = recordOf(parsed(hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment()}, true}).out),
                         "/virtual/rm500q");
    ASSERT_TRUE(ours.is_object());
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "mmcli");
        auto r = hxtest::runProgram(args, {{bus_.environment()}, true});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // Signal: mmcli's "--" is our absence, its figures our values.
    const auto signal = parsed(tool({"-m", "0", "--signal-get", "-J"}))["modem"]["signal"];
    const std::pair<const char *, const char *> techs[] = {
        {"5g", "5gnr"}, {"lte", "lte"}, {"umts", "umts"}, {"gsm", "gsm"}, {"cdma1x", "cdma"}, {"evdo", "evdo"}};
    const std::pair<const char *, const char *> units[] = {{"rssi", "rssi_dbm"}, {"rsrp", "rsrp_dbm"}, {"rsrq", "rsrq_db"},
                                                           {"snr", "snr_db"},   {"sinr", "sinr_db"}, {"rscp", "rscp_dbm"},
                                                           {"ecio", "ecio_db"}, {"io", "io_dbm"},
                                                           {"error-rate", "error_rate_percent"}};
    int compared = 0;
    for (auto [theirs, tech] : techs)
        for (auto [name, key] : units) {
            if (!signal[theirs].contains(name)) continue;
            const auto v = signal[theirs][name].get<std::string>();
            const auto mine = ours["signal"].value(tech, nlohmann::json::object());
            if (v == "--") {
                EXPECT_FALSE(mine.contains(key)) << tech << " " << key;
            } else {
                EXPECT_EQ(mine.value(key, 0.0), std::stod(v)) << tech << " " << key;
                ++compared;
            }
        }
    EXPECT_EQ(compared, 7);

    // Cells: "cell type: lte, serving: yes, ci: 1A2D001, ..." against ours, by type,
    // serving flag and physical id.
    const auto info = parsed(tool({"-m", "0", "--get-cell-info", "-J"}))["modem"]["generic"]["cell-info"];
    ASSERT_EQ(info.size(), ours["cells"].size());
    for (const auto &line : info) {
        std::map<std::string, std::string> cell;
        std::string text = line.get<std::string>();
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(", ", start);
            if (end == std::string::npos) end = text.size();
            std::string item = text.substr(start, end - start);
            auto colon = item.find(": ");
            cell[item.substr(0, colon)] = item.substr(colon + 2);
            start = end + 2;
        }
        SCOPED_TRACE(text);
        auto pci = std::stoll(cell["physical ci"], nullptr, 16);
        auto mine = std::find_if(ours["cells"].begin(), ours["cells"].end(), [&](const nlohmann::json &c) {
            return c["type"] == cell["cell type"] && c["serving"] == (cell["serving"] == "yes") && c["pci"] == pci;
        });
        ASSERT_NE(mine, ours["cells"].end());
        for (const char *id : {"ci", "tac"}) {
            if (cell.count(id)) {
                EXPECT_EQ((*mine)[id], std::stoll(cell[id], nullptr, 16)) << id;
            }
        }
        for (const char *channel : {"earfcn", "nrarfcn"}) {
            if (cell.count(channel)) {
                EXPECT_EQ((*mine)[channel], std::stoll(cell[channel])) << channel;
            }
        }
        EXPECT_EQ((*mine)["rsrp_dbm"], std::stod(cell["rsrp"]));
    }

    // Bands, slots and each slot's SIM.
    const auto generic = parsed(tool({"-m", "0", "-J"}))["modem"]["generic"];
    std::vector<std::string> bands;
    for (const auto &b : generic["current-bands"]) {
        std::string name = b;
        for (auto [theirs, mine] : {std::pair{"eutran-", "lte-"}, std::pair{"ngran-", "5gnr-"}})
            if (name.rfind(theirs, 0) == 0) name = mine + name.substr(std::strlen(theirs));
        bands.push_back(name);
    }
    EXPECT_EQ(ours["bands"], bands);
    EXPECT_EQ(std::to_string(ours["primary_sim_slot"].get<int>()), generic["primary-sim-slot"]);
    ASSERT_EQ(ours["sim_slots"].size(), generic["sim-slots"].size());
    for (size_t i = 0; i < generic["sim-slots"].size(); ++i) {
        const auto sim = parsed(tool({"-i", generic["sim-slots"][i].get<std::string>(), "-J"}))["sim"]["properties"];
        const auto &slot = ours["sim_slots"][i];
        EXPECT_EQ(slot.value("iccid", "--"), sim["iccid"]);
        EXPECT_EQ(slot.value("eid", "--"), sim["eid"]);
        EXPECT_EQ(slot.value("sim_type", "--"), sim["sim-type"]);
        EXPECT_EQ(slot.value("active", false), sim["active"] == "yes");
    }
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(LiveModems, WithoutTheDaemonTheRegistryAlone) {
    for (const char *setting : {"HXWWAN_MODEMMANAGER=", "HXWWAN_MODEMMANAGER=off"}) {
        auto run = hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment(), setting}, true});
        ASSERT_EQ(run.status, 0) << run.err;
        auto doc = parsed(run.out);
        // The virtual modem is gone, since only ModemManager knew of it. The three devices in the
        // tree remain.
        ASSERT_EQ(doc["modems"].size(), 3u) << setting << run.out;
        auto ec = recordOf(doc, "1-2.3");
        EXPECT_EQ(ec["model"], "EC25-E") << "the USB descriptor";
        EXPECT_FALSE(ec.contains("modemmanager_path"));
        EXPECT_FALSE(ec.contains("imei"));
    }
    EXPECT_FALSE(bus_.activationAttempted());
}

// Runs mmcli against the same mock and compares field by field, so names and wording have to match
// the real tool and not just this test's expectations.
TEST_F(LiveModems, AgreesWithMmcli) {
    ASSERT_TRUE(bus_.startMock(modems())) << bus_.error();
    auto ours = parsed(hxtest::runProgram({HXWWAN_PATH, "modems", "--json"}, {{bus_.environment()}, true}).out);
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "mmcli");
        auto r = hxtest::runProgram(args, {{bus_.environment()}, true});
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void and this lambda returns the document.
        EXPECT_EQ(r.status, 0) << r.err;
        return parsed(r.out);
    };
    struct Case {
        // The index is the modem's object number, which follows from its place in modems().
        const char *id, *index;
    } cases[] = {{"1-2.3", "0"}, {"1-4", "1"}, {"/virtual/v1", "2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        auto r = recordOf(ours, c.id);
        ASSERT_TRUE(r.is_object());
        auto m = tool({"-m", c.index, "-J"})["modem"];
        ASSERT_TRUE(m.is_object());
        // mmcli prints "--" for what is unknown; ours leaves it out.
        auto same = [&](const nlohmann::json &theirs, const char *field) {
            // An empty list counts as unknown as well. In either case our record must lack the
            // field altogether; an empty value would fail.
            if (theirs == "--" || (theirs.is_array() && theirs.empty()))
                EXPECT_FALSE(r.contains(field)) << field << " = " << r.value(field, nlohmann::json());
            else
                EXPECT_EQ(r.value(field, nlohmann::json()), theirs) << field;
        };
        // g is const, so the keys read through it must be in mmcli's output; a missing one is not
        // filled in with null.
        const auto &g = m["generic"];
        same(g["manufacturer"], "manufacturer");
        same(g["model"], "model");
        same(g["revision"], "firmware");
        same(g["hardware-revision"], "hardware_revision");
        same(g["equipment-identifier"], "equipment_identifier");
        same(g["state"], "state");
        same(g["power-state"], "power_state");
        same(g["access-technologies"], "access_technologies");
        same(g["primary-port"], "primary_port");
        // Ours adds the drivers udev names beside ModemManager's.
        for (const auto &d : g["drivers"])
            EXPECT_NE(std::find(r["drivers"].begin(), r["drivers"].end(), d), r["drivers"].end()) << d;
        // Compared by hand because mmcli prints the number as a string while ours is an integer. A
        // record without a percentage is passed over.
        if (r.contains("signal_percent")) {
            EXPECT_EQ(std::to_string(r["signal_percent"].get<int>()), g["signal-quality"]["value"]);
        }
        // m is not const, so a key mmcli leaves out reads as null. That equals the default in
        // same(), which then passes only if our record lacks the field or holds null.
        same(m["3gpp"]["imei"], "imei");
        same(m["3gpp"]["operator-code"], "operator_code");
        same(m["3gpp"]["operator-name"], "operator_name");
        same(m["3gpp"]["registration-state"], "registration");
        // For a modem with a SIM this is the SIM's object path, which mmcli needs in a second call
        // to show its properties.
        if (g["sim"] != "--") {
            auto sim = tool({"-i", g["sim"].get<std::string>(), "-J"})["sim"]["properties"];
            same(sim["iccid"], "iccid");
            same(sim["imsi"], "imsi");
            same(sim["operator-code"], "sim_operator_code");
            same(sim["operator-name"], "sim_operator_name");
        }
    }
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST(ModemsCommand, FixtureUsageAndNoModems) {
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t modems;  // with --json
    } cases[] = {
        {{"--json", "--registry", HXTEST_EXAMPLES_DIR "/two-modems.json"}, 0, 2},
        {{"--json", "--registry", HXTEST_EXAMPLES_DIR "/no-modem.json"}, 0, 0},
        {{"--json", "--sanitize", "--registry", HXTEST_EXAMPLES_DIR "/two-modems.json"}, 0, 2},
        {{"--registry", HXTEST_EXAMPLES_DIR "/no-modem.json"}, 0, 0},
        {{"--json", "--registry", "/nonexistent.json"}, 2, 0},
        {{"extra"}, 2, 0},
        {{"--bogus"}, 2, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{HXWWAN_PATH, "modems"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = hxtest::runProgram(argv, {{}, true});
        EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.errLines().size(), 1u) << r.err;
            EXPECT_EQ(r.out, "");
        } else if (c.args.front() == "--json") {
            auto doc = nlohmann::json::parse(r.out);
            EXPECT_EQ(doc["modems"].size(), c.modems);
            if (c.modems == 2) {
                EXPECT_EQ(doc["modems"][1]["id"], "2-2.1");
                bool masked = c.args[1] == "--sanitize";
                EXPECT_EQ(doc["modems"][0]["imei"], masked ? "359072*********" : "359072061234567");
            }
        } else {
            EXPECT_EQ(r.out, "No WWAN modems found.\n");
        }
    }
}
