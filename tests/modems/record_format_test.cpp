// The records' JSON and text forms, and registry entries as records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "modems/gather.h"
#include "modems/record_format.h"

namespace md = hx::modems;

// The top byte is the bus number in decimal, and each hex digit after it is one port in the chain.
// 0x14400000 splits into 0x14 = 20 and port 4, hence "20-4"; in 0xFFF12345 the digit F becomes
// port 15. Trailing zero digits add no port. The path is empty when either half is missing: no
// port after bus 3, or bus 0 in 0x00100000.
TEST(RecordFormat, UsbPathFromLocation) {
    struct Case {
        // Needs 64 bits: 0xFFF12345 is above the largest signed 32-bit value and must not turn
        // negative.
        int64_t location;
        const char *path;
    } cases[] = {{0x01230000, "1-2.3"}, {0x02100000, "2-1"}, {0x14400000, "20-4"}, {0xFFF12345, "255-15.1.2.3.4.5"},
                 {0x03000000, ""},  // a root hub has no port
                 {0x00100000, ""}};
    // std::hex changes only the failure message, so a failing location is printed the way the
    // table writes it.
    for (const auto &c : cases) EXPECT_EQ(md::usbPathFromLocation(c.location), c.path) << std::hex << c.location;
}

// Builds one record with a value of each type and checks it in both output forms. The C++ type
// given to set() decides the JSON type, and an empty string counts as no value in either form.
TEST(RecordFormat, JsonIsTypedAndLeavesOutWhatIsMissing) {
    md::ModemRecord r;
    r.id = "2-3";
    r.interface = "USB";
    // The second port has an empty role, and both have an empty last member. These are the cases
    // for leaving out single members of a port, as opposed to whole fields of the record.
    r.ports = {{"ttyUSB2", "at-primary", md::Source::Probe, ""}, {"ttyUSB9", "", md::Source::Registry, ""}};
    r.set(md::key::kModel, std::string("EC25"), md::Source::ModemManager);
    r.set(md::key::kSignalPercent, int64_t{67}, md::Source::ModemManager);
    r.set(md::key::kRssiDbm, -70.5, md::Source::ModemManager);
    // Becomes a plain boolean in JSON, but in the text form it shows up as the "(from quality)"
    // remark on the rssi line.
    r.set(md::key::kRssiDerived, true, md::Source::ModemManager);
    r.set(md::key::kAccessTechnologies, std::vector<std::string>{"lte", "5gnr"}, md::Source::ModemManager);
    r.set(md::key::kImsi, std::string(), md::Source::ModemManager);  // empty: absent
    std::string json = md::formatRecordsJson({r});
    // Checked on the raw text because nlohmann::json sorts object keys when parsing, which would
    // lose the written order. rfind with position 0 matches only at the start. The literal 1 is
    // part of the expected text, so a new schema version has to be changed here too, while the
    // check on the constant below follows by itself.
    EXPECT_EQ(json.rfind("{\n  \"schema_version\": 1,\n", 0), 0u) << "the version comes first";
    auto doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["schema_version"], md::kRecordsSchemaVersion);
    // A const reference, so operator[] cannot add a key, but using it on a missing key is
    // undefined. That is why absent members are tested with contains().
    const auto &m = doc["modems"][0];
    EXPECT_EQ(m["id"], "2-3");
    // The type is asked for explicitly because nlohmann::json compares 67 and 67.0 as equal, so a
    // plain EXPECT_EQ would not notice an integer written as a float.
    EXPECT_TRUE(m["signal_percent"].is_number_integer());
    EXPECT_TRUE(m["rssi_dbm"].is_number_float());
    EXPECT_EQ(m["rssi_derived"], true);
    EXPECT_EQ(m["access_technologies"], nlohmann::json::array({"lte", "5gnr"}));
    EXPECT_FALSE(m.contains("imsi"));
    EXPECT_FALSE(m.contains("syspath")) << "no device path for this one";
    // Sources sit in an object of their own under the same key as the value, so "model" itself
    // stays a plain string.
    EXPECT_EQ(m["sources"]["model"], "modemmanager");
    // Compares the whole object, so an extra member for the port's empty last field would fail as
    // well. The outer parentheses keep the commas inside the braces from being read as further
    // macro arguments.
    EXPECT_EQ(m["ports"][0], (nlohmann::json{{"name", "ttyUSB2"}, {"role", "at-primary"}, {"source", "probe"}}));
    EXPECT_FALSE(m["ports"][1].contains("role"));

    // No records still gives a complete document with an empty array, not null or a missing key.
    // The text form of the same input is an empty string, without even a rule line.
    EXPECT_EQ(nlohmann::json::parse(md::formatRecordsJson({}))["modems"], nlohmann::json::array());
    EXPECT_EQ(md::formatRecordsText({}), "");
    std::string text = md::formatRecordsText({r});
    // The search begins at the bar, so it does not depend on which section label stands to its
    // left. The label is right-aligned to 19 characters, which the spaces here have to match.
    EXPECT_NE(text.find("|               rssi: -70.5 dBm (from quality)  [modemmanager]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|              ports: ttyUSB2 (at-primary), ttyUSB9\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("imsi"), std::string::npos);
}

// Compares the complete text output, so labels, order, units, alignment and source marks are all
// fixed here. A change to any of them in the formatter needs the same change in the expected
// block.
TEST(RecordFormat, TextOfEveryFieldInItsSection) {
    using S = md::Source;
    namespace k = md::key;
    md::ModemRecord r;
    r.id = "2-1.4";
    r.interface = "USB";
    r.syspath = "/sys/devices/usb2/2-1/2-1.4";
    r.modemManagerPath = "/org/freedesktop/ModemManager1/Modem/0";
    r.drivers = {"option", "qmi_wwan"};
    r.ports = {{"ttyUSB2", "at-primary", S::Probe, ""}, {"wwan0", "", S::Registry, ""}};
    // Some fields share a line instead of getting their own: the location follows the usb path as
    // eight hex digits, vendor and product id join as 2c7c:0125, and kSignalRecent set to false
    // adds "(cached)" to the signal quality. kRssiDerived is not set, so the rssi line has no
    // "(from quality)" here.
    const std::tuple<std::string_view, md::FieldValue, S> fields[] = {
        {k::kUsbPath, "2-1.4", S::Registry}, {k::kLocationId, int64_t{0x02140000}, S::Registry},
        {k::kVendorId, "2c7c", S::Registry}, {k::kProductId, "0125", S::Registry},
        {k::kSerial, "SN1", S::Registry}, {k::kPrimaryPort, "ttyUSB2", S::ModemManager},
        {k::kPlugin, "quectel", S::ModemManager}, {k::kManufacturer, "Quectel", S::ModemManager},
        {k::kModel, "EC25", S::ModemManager}, {k::kFirmware, "EC25EFAR06A06M4G", S::Probe},
        {k::kHardwareRevision, "10000", S::ModemManager}, {k::kUsbRevision, "0318", S::Registry},
        {k::kImei, "867000000000001", S::ModemManager}, {k::kEquipmentId, "867000000000001", S::ModemManager},
        {k::kState, "registered", S::ModemManager}, {k::kServiceState, "ok", S::Registry},
        {k::kPowerState, "on", S::ModemManager}, {k::kUnlockRequired, "none", S::ModemManager},
        {k::kAccessTechnologies, std::vector<std::string>{"lte", "5gnr"}, S::ModemManager},
        {k::kSignalPercent, int64_t{67}, S::ModemManager}, {k::kSignalRecent, false, S::ModemManager},
        {k::kRssiDbm, -70.5, S::ModemManager}, {k::kRsrpDbm, -98.0, S::ModemManager},
        {k::kRsrqDb, -11.5, S::ModemManager}, {k::kSnrDb, 12.0, S::ModemManager},
        {k::kRegistration, "home", S::ModemManager}, {k::kOperatorCode, "26201", S::ModemManager},
        {k::kOperatorName, "Telekom", S::ModemManager}, {k::kCountryCode, "DE", S::ModemManager},
        {k::kSimState, "ready", S::Probe}, {k::kImsi, "262010000000001", S::ModemManager},
        {k::kIccid, "8949000000000000001", S::ModemManager}, {k::kSimOperatorCode, "26201", S::ModemManager},
        {k::kSimOperatorName, "Telekom.de", S::ModemManager},
        {k::kOwnNumbers, std::vector<std::string>{"+491700000001", "+491700000002"}, S::ModemManager}};
    for (const auto &[key, value, source] : fields) r.set(key, value, source);
    // Has only an id and an interface, to show that sections without content disappear together
    // with their rule lines.
    md::ModemRecord bare;
    bare.id = "wwan0";
    bare.interface = "PCIe";
    // A raw string, so each space and line break counts. Doubles lose a zero fraction (-98.0
    // prints as -98), lists are joined with a comma and a space, and members that are not fields,
    // such as drivers and ports, carry no source mark. One blank line separates the two records
    // and none follows the last.
    EXPECT_EQ(md::formatRecordsText({r, bare}), R"(  --------------------------------
  General  |                 id: 2-1.4
           |          interface: USB
           |           usb path: 2-1.4 (location 0x02140000)  [registry]
           |            vid:pid: 2c7c:0125  [registry]
           |             serial: SN1  [registry]
           |             device: /sys/devices/usb2/2-1/2-1.4
           |            drivers: option, qmi_wwan
           |              ports: ttyUSB2 (at-primary), wwan0
           |       primary port: ttyUSB2  [modemmanager]
           |             plugin: quectel  [modemmanager]
           |       modemmanager: /org/freedesktop/ModemManager1/Modem/0
  --------------------------------
  Hardware |       manufacturer: Quectel  [modemmanager]
           |              model: EC25  [modemmanager]
           |  firmware revision: EC25EFAR06A06M4G  [probe]
           |       h/w revision: 10000  [modemmanager]
           |       usb revision: 0318  [registry]
           |               imei: 867000000000001  [modemmanager]
           |       equipment id: 867000000000001  [modemmanager]
  --------------------------------
  Status   |              state: registered  [modemmanager]
           |      service state: ok  [registry]
           |        power state: on  [modemmanager]
           |    unlock required: none  [modemmanager]
           |        access tech: lte, 5gnr  [modemmanager]
           |     signal quality: 67% (cached)  [modemmanager]
           |               rssi: -70.5 dBm  [modemmanager]
           |               rsrp: -98 dBm  [modemmanager]
           |               rsrq: -11.5 dB  [modemmanager]
           |                snr: 12 dB  [modemmanager]
  --------------------------------
  3GPP     |       registration: home  [modemmanager]
           |        operator id: 26201  [modemmanager]
           |      operator name: Telekom  [modemmanager]
           |            country: DE  [modemmanager]
  --------------------------------
  SIM      |              state: ready  [probe]
           |               imsi: 262010000000001  [modemmanager]
           |              iccid: 8949000000000000001  [modemmanager]
           |        operator id: 26201  [modemmanager]
           |      operator name: Telekom.de  [modemmanager]
           |        own numbers: +491700000001, +491700000002  [modemmanager]

  --------------------------------
  General  |                 id: wwan0
           |          interface: PCIe
)");
}

// The same IMEI key appears in both property dictionaries with different values, and the one from
// WWANHardwareProperties has to end up in the record.
TEST(RecordFormat, RegistryEntryAsRecordHardwareWins) {
    auto entry = hx::as<hx::Dictionary>(hx::fromJsonText(R"({
        "idVendor": 4505, "idProduct": 36977, "locationID": 19070976, "USB Serial Number": "LF1",
        "WWANHardwareProperties": {"Manufacturer": "Sierra", "Model": "EM7455", "HW_VERSION": "0318",
                                   "IMEI": "359072060000001", "Driver Name": "qmi_wwan"},
        "WWANDynamicProperties": {"IMEI": "000000000000000", "RSSI": -71, "SERVICE_STATE": "Attached",
                                  "NETWORK_NAME": "Telekom.de", "Unlisted": "x"}})"));
    // The entry is dereferenced right below, so a null result must end the test here.
    ASSERT_TRUE(entry);
    md::ModemRecord r;
    md::fillFromRegistryEntry(*entry, r);
    // USB ids are numbers in the registry and four hex digits in the record: 4505 is 0x1199 and
    // 36977 is 0x9071.
    EXPECT_EQ(r.text(md::key::kVendorId), "1199");
    EXPECT_EQ(r.text(md::key::kProductId), "9071");
    // 19070976 is 0x01230000, which gives bus 1 and ports 2 and 3.
    EXPECT_EQ(r.text(md::key::kUsbPath), "1-2.3");
    EXPECT_EQ(r.text(md::key::kImei), "359072060000001");
    EXPECT_EQ(r.text(md::key::kUsbRevision), "0318");
    EXPECT_EQ(r.text(md::key::kServiceState), "Attached");
    // Comparing whole FieldValues checks the held type as well. The registry has the integer -71,
    // and the record must hold it as the double -71.0.
    EXPECT_EQ(r.get(md::key::kRssiDbm)->value, md::FieldValue(-71.0));
    EXPECT_EQ(r.drivers, std::vector<std::string>{"qmi_wwan"});
    EXPECT_EQ(r.get(md::key::kModel)->source, md::Source::Registry);
}
