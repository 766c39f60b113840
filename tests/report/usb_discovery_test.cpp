// USB WWAN module discovery on fixture registries with fake driver-status tools.
#include <gtest/gtest.h>

#include "platform/registry_fixture.h"
#include "platform/run_loop.h"
#include "report/hxwwan_plugin.h"
#include "tests/report/report_fixture.h"

namespace {

// Helpers for reading what discovery left in a worker.
class DiscoveryTest : public hxtest::ReportTest {
protected:
    // Gives null when no module was found, so tests check the pointer before they use it.
    hx::DictionaryPtr modules(const std::shared_ptr<HXWWANPlugin> &w) {
        return w->modemInfoDictionary()->getAs<hx::Dictionary>("swwan_devices");
    }
    // A missing list gives an empty vector. The entries are taken to be numbers, so the test with
    // a text location reads the list directly.
    static std::vector<int64_t> locations(const hx::DictionaryPtr &m) {
        std::vector<int64_t> out;
        if (auto a = m->getAs<hx::Array>("hxwwan_usblocation"))
            for (auto &o : *a) out.push_back(hx::as<hx::Number>(o)->intValue());
        return out;
    }
};

// Two modules around entries that are not modules: a plain USB device and one whose
// properties cannot be copied. The first publishes keys the second does not.
const char *const kTwoModules = R"({"usb": [
  {"WWAN": "yes", "locationID": 100,
   "WWANDynamicProperties": {"RSSI": -90, "SERVICE_STATE": "Attached", "IMSI": "262011234567890"},
   "WWANHardwareProperties": {"IMEI": "111", "Serial#": "S1", "SKU": "A1"}},
  {"idVendor": 1234, "locationID": 555},
  null,
  {"WWAN": false, "locationID": 200,
   "WWANHardwareProperties": {"Manufacturer": "Acme", "IMEI": "222", "Device": "Acme M1",
                              "Driver Version": "7", "NotInTable": "x", "hxwwan_interfacetype": "PCI"},
   "WWANDynamicProperties": {"RSSI": -71, "Manufacturer": "dynamic loses", "imei": "lower case"}}
]})";

TEST_F(DiscoveryTest, TwoModulesTheLastOneAloneStandsInTheModuleDictionary) {
    useRegistry(kTwoModules);
    useTool("qmi_wwan (1.2)\n");
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = modules(w);
    ASSERT_TRUE(m);
    EXPECT_EQ(m, w->sm56KUSBModemInfoDictionary());
    EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), 2);
    EXPECT_EQ(locations(m), (std::vector<int64_t>{100, 200}));
    EXPECT_EQ(m->get("hxwwan_usblocation"), w->sm56KUSBModemLocationArray());
    // The last module's values; hardware beats dynamic.
    EXPECT_EQ(m->getString("IMEI"), "222");
    EXPECT_EQ(hx::as<hx::Number>(m->get("RSSI"))->intValue(), -71);
    EXPECT_EQ(m->getString("Manufacturer"), "Acme");
    EXPECT_EQ(m->getString("Device"), "Acme M1");
    EXPECT_EQ(m->getString("Driver Version"), "7");
    EXPECT_EQ(m->getString("hxwwan_interfacetype"), "USB");
    EXPECT_FALSE(m->contains("NotInTable"));
    EXPECT_FALSE(m->contains("imei"));
    // Nothing of the first module stands beside them.
    for (const char *k : {"IMSI", "SERVICE_STATE", "Serial#", "SKU"}) EXPECT_FALSE(m->contains(k)) << k;
    EXPECT_EQ(m->getString("hxwwan_moduleVersion"), "1.2");
    EXPECT_EQ(m->getString("hxwwan_drivername"), "qmi_wwan (v1.2)");
    // Once per query, not per module, with "-l" and "-b" glued to the identifier.
    EXPECT_EQ(toolRuns(), (std::vector<std::string>{"-l|-bqmi_wwan|"}));
    // Only "swwan_devices" reaches the modem information.
    EXPECT_EQ(w->modemInfoDictionary()->keys(), std::vector<std::string>{"swwan_devices"});
}

// Every required key, each of another kind, split over both dictionaries: the two
// firmware keys, a fractional RSSI, a flag, an array and a dictionary. The dynamic
// "Model" loses to the hardware one.
const char *const kEveryRequiredKey = R"({"usb": [{"WWAN": true, "locationID": 34603008,
  "WWANHardwareProperties": {
    "Device": ["EM7565", "rev B"], "SKU": {"region": "EMEA", "code": 1103}, "Hardware Version": "1.0",
    "hxwwan_fwvers": "BOOT_1.2", "hxwwan_interfacetype": "USB", "Driver Name": "qmi_wwan",
    "Driver Version": 4, "DEVICE_NAME": "WWAN 1", "HW_VERSION": "0318", "IMEI": "353533100000001",
    "Manufacturer": "Sierra Wireless", "Model": "EM7565-9", "ModemSW": "SWI9X50C_01.14.03.00",
    "Serial#": "UF83700000000000", "NotRequired": "x"},
  "WWANDynamicProperties": {
    "Model": "dynamic loses", "hxwwan_countrycode": "DE", "NETWORK_NAME": "Telekom.de", "RSSI": -71.6,
    "SERVICE_STATE": true, "ICCID": "89490200001234567890", "IMSI": 262011234567890, "POWER_STATE": "On"}}]})";

TEST_F(DiscoveryTest, AnEntryComesBackKeyForKeyAsPublished) {
    useRegistry(kEveryRequiredKey);
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = modules(w);
    ASSERT_TRUE(m);
    auto fixture = hx::as<hx::Dictionary>(hx::fromJsonText(kEveryRequiredKey));
    auto entry = hx::as<hx::Dictionary>(fixture->getAs<hx::Array>("usb")->at(0));
    auto published = hx::as<hx::Dictionary>(entry->getAs<hx::Dictionary>("WWANDynamicProperties")->deepCopy());
    for (const auto &[k, v] : entry->getAs<hx::Dictionary>("WWANHardwareProperties")->entries())
        if (k != "NotRequired") published->set(k, v);
    ASSERT_EQ(published->keys().size(), 21u);
    for (const auto &[k, v] : published->entries()) EXPECT_TRUE(hx::equal(m->get(k), v)) << k << ": " << hx::toJsonText(m->get(k));
    // Nothing beside them but what discovery itself records.
    std::vector<std::string> extra;
    for (const auto &k : m->keys())
        if (!published->contains(k)) extra.push_back(k);
    EXPECT_EQ(extra, (std::vector<std::string>{"hxwwan_drivername", "hxwwan_numModems", "hxwwan_usblocation"}));
}

TEST_F(DiscoveryTest, NoKeyNobodyPublished) {
    // One firmware key gives no other; maker and model give no DEVICE_NAME.
    useRegistry(R"({"usb": [{"WWAN": true, "USB Serial Number": "LF71", "idVendor": 4505,
      "WWANHardwareProperties": {"Manufacturer": "Quectel", "Model": "EG25-G", "ModemSW": "EG25GGBR07A08M2G"}}]})");
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = modules(w);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getString("ModemSW"), "EG25GGBR07A08M2G");
    for (const char *k : {"hxwwan_fwvers", "DEVICE_NAME", "Serial#", "Driver Name"}) EXPECT_FALSE(m->contains(k)) << k;
}

// The result does not mean "something was found": with one module it is false, yet "swwan_devices"
// has been recorded. A caller that wants to know whether there is a module has to look at the
// dictionary.
TEST_F(DiscoveryTest, ResultIsTrueOnlyFromTwoModules) {
    const std::string module = R"({"WWAN": true, "locationID": 1})";
    struct Case {
        int modules;
        bool result;
    };
    for (Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
        // A plain device comes first so that each module can be added with a leading comma, and so
        // that the case of 0 modules still has an entry to reject.
        std::string usb = R"({"idVendor": 1})";
        for (int i = 0; i < c.modules; ++i) usb += "," + module;
        useRegistry(R"({"usb": [)" + usb + "]}");
        auto w = HXWWANPlugin::create();
        EXPECT_EQ(w->queryUSBWWANDevices(), c.result) << c.modules << " modules";
        EXPECT_EQ(w->modemInfoDictionary()->contains("swwan_devices"), c.modules > 0) << c.modules << " modules";
    }
}

// Hardware properties alone do not make a module; without the WWAN key the device is ignored even
// though it has an IMEI. The tool would answer if it were started, so the empty run list shows
// that it was not.
TEST_F(DiscoveryTest, NoModuleRecordsNothingAndStartsNoTool) {
    useRegistry(R"({"usb": [{"idVendor": 1, "WWANHardwareProperties": {"IMEI": "1"}}, null]})");
    useTool("qmi_wwan (1.2)\n");
    auto w = HXWWANPlugin::create();
    EXPECT_TRUE(w->getModemInfoDictionary()->empty());
    EXPECT_TRUE(w->sm56KUSBModemInfoDictionary()->empty());
    EXPECT_TRUE(toolRuns().empty());
}

// The count and the location list can differ in length: here 2 modules but 1 location. An index in
// the list therefore does not identify a module.
TEST_F(DiscoveryTest, ModuleWithoutLocationIsCountedButNotLocated) {
    useRegistry(R"({"usb": [{"WWAN": true}, {"WWAN": true, "locationID": "0x14200000"}]})");
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = modules(w);
    EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), 2);
    auto list = m->getAs<hx::Array>("hxwwan_usblocation");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0)->description(), "0x14200000");  // unchanged, whatever its type
}

// One tool run and what the report should make of it. A version of nullopt means that the key is
// absent, which differs from an empty string.
struct ToolCase {
    const char *name;
    const char *output;
    int status;
    std::optional<std::string> version;
    std::string driverText;
};

// Test logs name the case instead of dumping its bytes.
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

class ToolOutputTest : public hxtest::ReportTest, public ::testing::WithParamInterface<ToolCase> {};

// getString gives an optional, so a single comparison tells an absent version from an empty one.
TEST_P(ToolOutputTest, TheFirstParenthesesGiveTheVersion) {
    useRegistry(R"({"usb": [{"WWAN": true}]})");
    useTool(GetParam().output, GetParam().status);
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = w->sm56KUSBModemInfoDictionary();
    EXPECT_EQ(m->getString("hxwwan_moduleVersion"), GetParam().version);
    EXPECT_EQ(m->getString("hxwwan_drivername"), GetParam().driverText);
}

// The version is the text between the first "(" and the ")" after it, line breaks included. Empty
// parentheses still count as a version and give "(v)", while a ")" before the "(" gives none.
// Output from a run with a nonzero exit status is ignored, even when it holds a version. The name
// comes from the driver setting and not from the output: "a (first)" still reports qmi_wwan.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOutputTest,
    ::testing::Values(ToolCase{"Version", "qmi_wwan (1.2.3)\n", 0, "1.2.3", "qmi_wwan (v1.2.3)"},
                      ToolCase{"NoParentheses", "qmi_wwan 1.2.3\n", 0, std::nullopt, "qmi_wwan"},
                      ToolCase{"CloseBeforeOpen", "qmi_wwan )1.2(\n", 0, std::nullopt, "qmi_wwan"},
                      ToolCase{"EmptyParentheses", "qmi_wwan ()\n", 0, "", "qmi_wwan (v)"},
                      ToolCase{"SeveralParts", "a (first) b (second)\n", 0, "first", "qmi_wwan (vfirst)"},
                      ToolCase{"SpansLines", "x (1.\n2) (3)\n", 0, "1.\n2", "qmi_wwan (v1.\n2)"},
                      ToolCase{"NoOutput", "", 0, std::nullopt, "qmi_wwan"},
                      ToolCase{"FailedTool", "qmi_wwan (9.9)\n", 1, std::nullopt, "qmi_wwan"}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(DiscoveryTest, MissingToolIsNeverStarted) {
    useRegistry(R"({"usb": [{"WWAN": true}]})");
    useTool("qmi_wwan (1.2)\n");
    HXWWANPlugin::create()->getModemInfoDictionary();
    ASSERT_EQ(toolRuns().size(), 1u);  // the marker works

    std::string tool = dir.pathOf("driverstat");
    // The environment still names the script after it is deleted, so the worker meets a path to a
    // tool that no longer exists.
    ASSERT_EQ(std::remove(tool.c_str()), 0);
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    // The count stays at the 1 from the first worker, and the driver is then reported by name
    // without a version.
    EXPECT_EQ(toolRuns().size(), 1u);
    EXPECT_FALSE(w->sm56KUSBModemInfoDictionary()->contains("hxwwan_moduleVersion"));
    EXPECT_EQ(w->sm56KUSBModemInfoDictionary()->getString("hxwwan_drivername"), "qmi_wwan");
}

// The two settings serve different purposes. The identifier goes to the tool as "-bcdc_mbim",
// while the reported name is the last component of the path, cdc_mbim_bundle.
TEST_F(DiscoveryTest, DriverSettingsNameTheDriverAndItsQuery) {
    useRegistry(R"({"usb": [{"WWAN": true}]})");
    useTool("cdc_mbim (4)\n");
    setenv("HXWWAN_WWAN_DRIVER_ID", "cdc_mbim", 1);
    setenv("HXWWAN_WWAN_DRIVER_PATH", "/sys/module/cdc_mbim_bundle/", 1);  // trailing "/" is no component
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    EXPECT_EQ(w->sm56KUSBModemInfoDictionary()->getString("hxwwan_drivername"), "cdc_mbim_bundle (v4)");
    EXPECT_EQ(toolRuns(), std::vector<std::string>{"-l|-bcdc_mbim|"});
}

// A cdc_mbim modem found last, after one that names no driver of its own.
const char *const kQmiAndMbim = R"({"usb": [
  {"WWAN": true, "locationID": 1, "WWANHardwareProperties": {"Model": "EM7455"}},
  {"WWAN": true, "locationID": 2, "WWANHardwareProperties": {"Model": "EM9191", "Driver Name": "cdc_mbim"}}]})";

TEST_F(DiscoveryTest, OneRunOfTheToolPerQueryNamesEachModemsOwnDriver) {
    useRegistry(kQmiAndMbim);
    // A slow tool, as a real child process: it sleeps before it answers.
    setenv("HXWWAN_DRIVERSTAT",
           dir.writeScript("slow-driverstat", "printf '%s|' \"$@\" >> '" + marker() + "'\necho >> '" + marker() +
                                                  "'\nsleep 1\nprintf '1 cdc_mbim (6.1)\\n2 qmi_wwan (5.0)\\n'\n")
               .c_str(),
           1);
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    auto m = w->sm56KUSBModemInfoDictionary();
    EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), 2);
    EXPECT_EQ(m->getString("hxwwan_drivername"), "cdc_mbim (v6.1)") << "the modem's own driver, not qmi_wwan";
    EXPECT_EQ(m->getString("hxwwan_moduleVersion"), "6.1");
    EXPECT_EQ(toolRuns(), std::vector<std::string>{"-l|-bqmi_wwan|-bcdc_mbim|"}) << "once for both modems";

    // Found last, the modem without a driver of its own shows the settings' driver.
    useRegistry(R"({"usb": [{"WWAN": true, "WWANHardwareProperties": {"Driver Name": "cdc_mbim"}},
                            {"WWAN": true, "WWANHardwareProperties": {"Driver Name": "option"}}]})");
    w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    EXPECT_EQ(w->sm56KUSBModemInfoDictionary()->getString("hxwwan_drivername"), "qmi_wwan (v5.0)");
}

TEST_F(DiscoveryTest, AToolOverItsTimeLimitIsKilledAndGivesNoVersion) {
    useRegistry(kQmiAndMbim);
    setenv("HXWWAN_DRIVERSTAT_TIMEOUT", "1", 1);
    // It would answer after 30 s; the limit ends it after 1 s.
    setenv("HXWWAN_DRIVERSTAT",
           dir.writeScript("hanging-driverstat", "echo run >> '" + marker() + "'\nsleep 30\necho '1 cdc_mbim (6.1)'\n").c_str(), 1);
    auto w = HXWWANPlugin::create();
    w->getModemInfoDictionary();
    unsetenv("HXWWAN_DRIVERSTAT_TIMEOUT");
    auto m = w->sm56KUSBModemInfoDictionary();
    EXPECT_EQ(m->getString("hxwwan_drivername"), "cdc_mbim");
    EXPECT_FALSE(m->contains("hxwwan_moduleVersion"));
    EXPECT_EQ(toolRuns().size(), 1u);
}

// Handles are compared with the count taken at the start, not with zero, so handles held elsewhere
// do not matter. CleanUp releases them while the worker still exists. The second call and the
// destructor must not release them again, which would take the count below the baseline.
TEST_F(DiscoveryTest, TeardownGivesBackEveryHandleAndCleanUpIsIdempotent) {
    useRegistry(kTwoModules);
    size_t before = hx::registry::liveHandleCount();
    hx::DictionaryPtr kept;
    {
        auto w = HXWWANPlugin::create();
        // Keeps a reference beyond the worker's scope. The dictionaries are shared objects, so the
        // report stays readable after the worker has gone.
        kept = w->getModemInfoDictionary();
        EXPECT_GT(hx::registry::liveHandleCount(), before);  // the notification is registered
        w->CleanUp();
        EXPECT_EQ(hx::registry::liveHandleCount(), before);
        w->CleanUp();
    }
    EXPECT_EQ(hx::registry::liveHandleCount(), before);
    // What was found outlives the worker.
    auto m = kept->getAs<hx::Dictionary>("swwan_devices");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getAs<hx::Array>("hxwwan_usblocation")->size(), 2u);
}

// Two queries and a direct call give several chances to register a notification. A registration
// that replaced an earlier one without releasing it would leave the count above the baseline.
TEST_F(DiscoveryTest, ASecondQueryLeavesNoNotificationBehindTheWorker) {
    useRegistry(R"({"usb": [{"WWAN": true, "locationID": 9}]})");
    size_t before = hx::registry::liveHandleCount();
    {
        auto w = HXWWANPlugin::create();
        w->getModemInfoDictionary();
        w->getModemInfoDictionary();
        w->createMatchDictionaryForWWANDevices();
    }
    EXPECT_EQ(hx::registry::liveHandleCount(), before);
    // A later arrival must not reach the worker that is gone.
    auto arrival = hx::Dictionary::make();
    arrival->set("WWAN", hx::Boolean::make(true));
    ASSERT_TRUE(hx::registry::fixture::plugUSBEntry(arrival));
    // Runs the loop for 50 ms so that a notification still registered has time to fire. It would
    // then call into a destroyed worker.
    hx::RunLoop::current().runUntil(hx::RunLoop::Clock::now() + std::chrono::milliseconds(50));
}

// Setting both fields to null takes away the objects that create() prepared. Discovery must cope
// with that and still deliver a dictionary with location 9, instead of losing the module.
TEST_F(DiscoveryTest, ModulesFoundAfterTheCollectionsWereTakenAwayStillReport) {
    useRegistry(R"({"usb": [{"WWAN": true, "locationID": 9}]})");
    auto w = HXWWANPlugin::create();
    w->setSM56KUSBModemInfoDictionary(nullptr);
    w->setSM56KUSBModemLocationArray(nullptr);
    auto m = w->getModemInfoDictionary()->getAs<hx::Dictionary>("swwan_devices");
    ASSERT_TRUE(m);
    EXPECT_EQ(locations(m), std::vector<int64_t>{9});
}

TEST_F(DiscoveryTest, DeviceAppearedDrivenDirectlyTakesEachEntryAsItIs) {
    useRegistry(R"({"usb": [{"WWAN": true, "locationID": 7, "WWANHardwareProperties": {"IMEI": "333"}}]})");
    auto w = HXWWANPlugin::create();
    hx::registry::Handle it = 0;
    ASSERT_EQ(hx::registry::getMatchingServices(0, hx::registry::serviceMatching(hx::registry::kUSBDeviceClass), &it),
              hx::registry::kSuccess);
    DeviceAppeared(w.get(), it);
    hx::registry::objectRelease(it);
    auto m = w->sm56KUSBModemInfoDictionary();
    EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), 1);
    EXPECT_EQ(m->getString("IMEI"), "333");
    EXPECT_EQ(locations(m), std::vector<int64_t>{7});
}

// An iterator of 0 has no devices to walk, so the call returns without recording anything. With
// such an iterator even a null worker is accepted.
TEST_F(DiscoveryTest, DeviceAppearedIgnoresAnEmptyIterator) {
    auto w = HXWWANPlugin::create();
    DeviceAppeared(w.get(), 0);
    DeviceAppeared(nullptr, 0);
    EXPECT_TRUE(w->sm56KUSBModemInfoDictionary()->empty());
}

}  // namespace
