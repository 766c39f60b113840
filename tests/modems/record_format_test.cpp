// The records' JSON and text forms, and registry entries as records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modems/gather.h"
#include "modems/record_format.h"

namespace md = hx::modems;

TEST(RecordFormat, UsbPathFromLocation) {
    struct Case {
        int64_t location;
        const char *path;
    } cases[] = {{0x01230000, "1-2.3"}, {0x02100000, "2-1"}, {0x14400000, "20-4"}, {0xFFF12345, "255-15.1.2.3.4.5"},
                 {0x03000000, ""},  // a root hub has no port
                 {0x00100000, ""}};
    for (const auto &c : cases) EXPECT_EQ(md::usbPathFromLocation(c.location), c.path) << std::hex << c.location;
}

TEST(RecordFormat, JsonIsTypedAndLeavesOutWhatIsMissing) {
    md::ModemRecord r;
    r.id = "2-3";
    r.interface = "USB";
    r.ports = {{"ttyUSB2", "at-primary", md::Source::Probe, ""}, {"ttyUSB9", "", md::Source::Registry, ""}};
    r.set(md::key::kModel, std::string("EC25"), md::Source::ModemManager);
    r.set(md::key::kSignalPercent, int64_t{67}, md::Source::ModemManager);
    r.set(md::key::kRssiDbm, -70.5, md::Source::ModemManager);
    r.set(md::key::kRssiDerived, true, md::Source::ModemManager);
    r.set(md::key::kAccessTechnologies, std::vector<std::string>{"lte", "5gnr"}, md::Source::ModemManager);
    r.set(md::key::kImsi, std::string(), md::Source::ModemManager);  // empty: absent
    std::string json = md::formatRecordsJson({r});
    EXPECT_EQ(json.rfind("{\n  \"schema_version\": 1,\n", 0), 0u) << "the version comes first";
    auto doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["schema_version"], md::kRecordsSchemaVersion);
    const auto &m = doc["modems"][0];
    EXPECT_EQ(m["id"], "2-3");
    EXPECT_TRUE(m["signal_percent"].is_number_integer());
    EXPECT_TRUE(m["rssi_dbm"].is_number_float());
    EXPECT_EQ(m["rssi_derived"], true);
    EXPECT_EQ(m["access_technologies"], nlohmann::json::array({"lte", "5gnr"}));
    EXPECT_FALSE(m.contains("imsi"));
    EXPECT_FALSE(m.contains("syspath")) << "no device path for this one";
    EXPECT_EQ(m["sources"]["model"], "modemmanager");
    EXPECT_EQ(m["ports"][0], (nlohmann::json{{"name", "ttyUSB2"}, {"role", "at-primary"}, {"source", "probe"}}));
    EXPECT_FALSE(m["ports"][1].contains("role"));

    EXPECT_EQ(nlohmann::json::parse(md::formatRecordsJson({}))["modems"], nlohmann::json::array());
    EXPECT_EQ(md::formatRecordsText({}), "");
    std::string text = md::formatRecordsText({r});
    EXPECT_NE(text.find("|               rssi: -70.5 dBm (from quality)  [modemmanager]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|              ports: ttyUSB2 (at-primary), ttyUSB9\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("imsi"), std::string::npos);
}

TEST(RecordFormat, RegistryEntryAsRecordHardwareWins) {
    auto entry = hx::as<hx::Dictionary>(hx::fromJsonText(R"({
        "idVendor": 4505, "idProduct": 36977, "locationID": 19070976, "USB Serial Number": "LF1",
        "WWANHardwareProperties": {"Manufacturer": "Sierra", "Model": "EM7455", "HW_VERSION": "0318",
                                   "IMEI": "359072060000001", "Driver Name": "qmi_wwan"},
        "WWANDynamicProperties": {"IMEI": "000000000000000", "RSSI": -71, "SERVICE_STATE": "Attached",
                                  "NETWORK_NAME": "Telekom.de", "Unlisted": "x"}})"));
    ASSERT_TRUE(entry);
    md::ModemRecord r;
    md::fillFromRegistryEntry(*entry, r);
    EXPECT_EQ(r.text(md::key::kVendorId), "1199");
    EXPECT_EQ(r.text(md::key::kProductId), "9071");
    EXPECT_EQ(r.text(md::key::kUsbPath), "1-2.3");
    EXPECT_EQ(r.text(md::key::kImei), "359072060000001");
    EXPECT_EQ(r.text(md::key::kUsbRevision), "0318");
    EXPECT_EQ(r.text(md::key::kServiceState), "Attached");
    EXPECT_EQ(r.get(md::key::kRssiDbm)->value, md::FieldValue(-71.0));
    EXPECT_EQ(r.drivers, std::vector<std::string>{"qmi_wwan"});
    EXPECT_EQ(r.get(md::key::kModel)->source, md::Source::Registry);
}
