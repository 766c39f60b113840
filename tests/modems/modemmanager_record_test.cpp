// ModemManager's modems as records and report keys, the matching to registry
// devices, and the country table (the bundle's own file included).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modems/country_table.h"
#include "modems/gather.h"
#include "modems/metrics.h"
#include "modems/modemmanager_record.h"
#include "modems/report_keys.h"

namespace mm = hx::modemmanager;
namespace md = hx::modems;

namespace {

// The registry device that the tests ask about. The path ends in 1-2.3 so that both its parent
// (1-2) and its child (1-2.3.1) can serve as near misses in the matching table.
const std::string kUsb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3";

mm::ModemInfo ec25() {
    mm::ModemInfo m;
    m.path = "/org/freedesktop/ModemManager1/Modem/3";
    m.manufacturer = "Quectel";
    m.model = "EC25";
    m.revision = "EC25EFAR06A06M4G";
    m.hardwareRevision = "10000";
    m.device = kUsb;
    m.drivers = {"option", "qmi_wwan"};
    m.primaryPort = "cdc-wdm0";
    m.ports = {{"cdc-wdm0", 6}, {"ttyUSB2", 3}, {"ttyUSB1", 5}, {"ttyUSB0", 4}, {"wwan0", 2}, {"ttyUSB3", 1}};
    m.equipmentIdentifier = "861234567890123";
    m.state = 8;
    m.powerState = 3;
    m.unlockRequired = 1;
    m.accessTechnologies = 1u << 14;
    m.signalPercent = 50;
    m.signalRecent = true;
    m.simPath = "/org/freedesktop/ModemManager1/SIM/3";
    m.has3gpp = true;
    m.imei = "861234567890123";
    m.registrationState = 5;
    m.operatorCode = "26201";
    m.operatorName = "Telekom.de";
    m.sim = mm::SimInfo{};
    m.sim->path = m.simPath;
    m.sim->iccid = "8949022012345678901";
    m.sim->imsi = "262011234567890";
    m.sim->operatorCode = "26202";
    m.sim->operatorName = "Vodafone";
    m.sim->read = true;
    return m;
}

// A small table with the shapes a lookup must cope with: an entry with a single code, one with a
// further list of codes, and one that has to be skipped.
hx::ArrayPtr countries() {
    auto a = hx::Array::make();
    auto de = hx::Dictionary::make();
    de->set("iso", hx::String::make("DE"));
    de->set("mcc", hx::Number::make(int64_t{262}));
    a->append(de);
    auto us = hx::Dictionary::make();
    us->set("iso", hx::String::make("US"));
    us->set("mcc", hx::Number::make(int64_t{310}));
    auto mccs = hx::Array::make();
    // 310 stands both in "mcc" and in this list, so the table has to accept the same code twice
    // for one country; 311 and 316 can be found only through the list.
    for (int64_t m : {310, 311, 316}) mccs->append(hx::Number::make(m));
    us->set("mccs", mccs);
    a->append(us);
    auto broken = hx::Dictionary::make();
    broken->set("mcc", hx::Number::make(int64_t{999}));  // no ISO code
    a->append(broken);
    return a;
}

}  // namespace

TEST(ModemMatching, PhysdevDeviceThenPorts) {
    // Plays the registry's part by giving the device that owns a port name. Two names belong to
    // kUsb, ttyUSB9 belongs to a neighbour, and other names are unknown.
    auto lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "ttyUSB2" || name == "cdc-wdm0") return kUsb;
        if (name == "ttyUSB9") return std::string("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4");
        return std::nullopt;
    };
    // Each row sets the three fields that matching may use, in order of precedence: a filled
    // physdev decides alone, then a device path under /sys, and the ports help where device is not
    // such a path.
    struct Case {
        const char *what;
        std::string physdev, device;
        std::vector<mm::PortInfo> ports;
        bool matches;
    } cases[] = {
        {"Physdev", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "ID_MM_UID-x", {}, true},
        {"Physdev wins over Device", "/sys/devices/other", kUsb, {}, false},
        {"Device", "", kUsb, {}, true},
        {"Device of another device", "", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", {}, false},
        {"Device is a prefix only", "", kUsb + ".1", {}, false},
        {"a udev UID, through Ports", "", "quectel-ec25-1", {{"ttyUSB7", 3}, {"cdc-wdm0", 6}}, true},
        {"ports of another device", "", "quectel-ec25-1", {{"ttyUSB9", 3}}, false},
        {"virtual", "", "/virtual/modem0", {}, false},
        {"no port known", "", "", {{"ttyUSB7", 3}}, false},
    };
    for (const auto &c : cases) {
        // Starting from an empty modem rather than ec25() keeps model, path and other filled
        // fields from influencing the result.
        mm::ModemInfo m;
        m.physdev = c.physdev;
        m.device = c.device;
        m.ports = c.ports;
        EXPECT_EQ(md::modemIsDevice(m, kUsb, lookup), c.matches) << c.what;
    }
    // Neither model nor index ever match: two identical modems, the second one's.
    mm::ModemInfo first = ec25(), second = ec25();
    first.device = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    // Cleared because lookup places ttyUSB2 and cdc-wdm0 on kUsb, which would tie this modem to
    // the device it must not match.
    first.ports = {};
    // Both modems come from the same function, so without a path of its own the second could not
    // be told from the first in the check below.
    second.path = "/org/freedesktop/ModemManager1/Modem/0";
    std::vector<mm::ModemInfo> both{first, second};
    ASSERT_NE(md::modemForDevice(both, kUsb, lookup), nullptr);
    EXPECT_EQ(md::modemForDevice(both, kUsb, lookup)->path, second.path);
    // An empty device path means that nothing was asked for, and it must not match any modem in
    // the list.
    EXPECT_EQ(md::modemForDevice(both, "", lookup), nullptr);
}

// The merge takes each record once, the earliest in record order that the modem is
// (Physdev, Device, a port), and gives a modem that finds none a record of its own.
TEST(ModemMerge, EachRecordOnceInRecordOrder) {
    const std::string s1 = "/sys/devices/usb1/1-1", s2 = "/sys/devices/usb1/1-2", s3 = "/sys/devices/usb1/1-3",
                      s4 = "/sys/devices/usb1/1-4";
    std::vector<md::ModemRecord> records(6);
    const std::string syspaths[] = {s1, s2, s1, "", s3, s4};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].id = "r" + std::to_string(i);
        records[i].syspath = syspaths[i];
    }
    auto lookup = [&](std::string_view port) -> std::optional<std::string> {
        if (port == "ttyUSB3") return s3;
        if (port == "ttyUSB2") return s2;
        return std::nullopt;
    };
    auto modem = [](std::string path, std::string physdev, std::string device, std::vector<mm::PortInfo> ports) {
        mm::ModemInfo m;
        m.path = std::move(path);
        m.physdev = std::move(physdev);
        m.device = std::move(device);
        m.ports = std::move(ports);
        return m;
    };
    const std::vector<mm::ModemInfo> modems = {
        modem("/m/0", s1, "uid-0", {}),            // r0
        modem("/m/1", s1, "uid-1", {}),            // r2: r0 is taken
        modem("/m/2", s1, "uid-2", {}),            // both taken: its own
        modem("/m/3", "", s2, {}),                 // r1 by Device
        modem("/m/4", "", "uid-4", {{"ttyUSB2", 3}}),  // r1 is taken: its own
        modem("/m/5", "", s4, {{"ttyUSB3", 3}}),   // r4 (a port) comes before r5 (Device)
        modem("/m/6", "", "/virtual/v6", {}),      // its own
    };
    md::addModemManagerModems(records, modems, nullptr, lookup);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &r : records) got.emplace_back(r.id, r.modemManagerPath);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"r0", "/m/0"},
                                                                      {"r1", "/m/3"},
                                                                      {"r2", "/m/1"},
                                                                      {"r3", ""},
                                                                      {"r4", "/m/5"},
                                                                      {"r5", ""},
                                                                      {"1-1", "/m/2"},
                                                                      {"uid-4", "/m/4"},
                                                                      {"/virtual/v6", "/m/6"}}));
}

TEST(ModemManagerRecord, ValuesPortsAndReportKeys) {
    md::CountryTable table(countries());
    md::ModemRecord r;
    r.ports = {{"ttyUSB2", "", md::Source::Registry, ""}, {"ttyUSB4", "", md::Source::Registry, ""}};
    r.drivers = {"option"};
    auto m = ec25();
    m.signal["lte"] = {{"rssi", -65.4}, {"rsrp", -95.0}, {"rsrq", -9.5}, {"snr", 12.5}};
    md::fillFromModemManager(m, r, &table);

    EXPECT_EQ(r.modemManagerPath, m.path);
    EXPECT_EQ(r.drivers, (std::vector<std::string>{"option", "qmi_wwan"}));
    std::vector<std::pair<std::string, std::string>> roles;
    for (const auto &p : r.ports) roles.emplace_back(p.name, p.role);
    // Its PrimaryPort is the QMI port: the AT port it lists is the primary AT port.
    EXPECT_EQ(roles, (std::vector<std::pair<std::string, std::string>>{{"ttyUSB2", "at-primary"},
                                                                         {"ttyUSB4", ""},
                                                                         {"cdc-wdm0", "qmi"},
                                                                         {"ttyUSB1", "gps"},
                                                                         {"ttyUSB0", "diag"},
                                                                         {"wwan0", "net"},
                                                                         {"ttyUSB3", ""}}));
    EXPECT_EQ(r.text(md::key::kState), "registered");
    EXPECT_EQ(r.text(md::key::kRegistration), "roaming");
    EXPECT_EQ(r.text(md::key::kSimState), "ready");
    EXPECT_EQ(r.text(md::key::kCountryCode), "DE");
    EXPECT_EQ(r.get(md::key::kRssiDerived)->value, md::FieldValue(false));
    EXPECT_EQ(r.get(md::key::kSignalPercent)->value, md::FieldValue(int64_t{50}));
    EXPECT_EQ(r.get(md::key::kRsrqDb)->value, md::FieldValue(-9.5));
    EXPECT_EQ(r.get(md::key::kImsi)->source, md::Source::ModemManager);

    auto keys = md::reportProperties(r);
    EXPECT_EQ(hx::toJsonText(keys),
              R"({"Driver Name":"option","Hardware Version":"10000",)"
              R"("ICCID":"8949022012345678901","IMEI":"861234567890123","IMSI":"262011234567890",)"
              R"("Manufacturer":"Quectel","Model":"EC25","ModemSW":"EC25EFAR06A06M4G",)"
              R"("NETWORK_NAME":"Telekom.de","POWER_STATE":"on","RSSI":-65,"SERVICE_STATE":"roaming",)"
              R"("hxwwan_countrycode":"DE"})");
}

// The weakest signal is a reading too: 0 % while the modem is enabled and the value
// recent is shown and exported (an alert on "below 10 %" must fire for it); only the
// RSSI made from a percentage needs more than 0.
TEST(ModemManagerRecord, ZeroPercentIsAReadingWhileEnabledAndRecent) {
    struct Case {
        const char *what;
        uint32_t percent;
        bool recent;
        int32_t state;
        bool shown;
    } cases[] = {
        {"0 % recent, registered", 0, true, 8, true},
        {"0 % recent, enabled", 0, true, 6, true},
        {"0 % cached", 0, false, 8, false},
        {"0 % disabled", 0, true, 3, false},
        {"1 % recent", 1, true, 8, true},
    };
    for (const auto &c : cases) {
        mm::ModemInfo m = ec25();
        m.signalPercent = c.percent;
        m.signalRecent = c.recent;
        m.state = c.state;
        md::ModemRecord r;
        r.id = "2-3";
        md::fillFromModemManager(m, r, nullptr);
        const auto *percent = r.get(md::key::kSignalPercent);
        EXPECT_EQ(percent != nullptr, c.shown) << c.what;
        if (percent) {
            EXPECT_EQ(percent->value, md::FieldValue(int64_t{c.percent})) << c.what;
        }
        EXPECT_EQ(r.get(md::key::kRssiDbm) != nullptr, c.shown && c.percent > 0) << c.what << ": derived RSSI";
        const std::string metrics = md::formatMetrics({r}, {}, {});
        EXPECT_EQ(metrics.find("hxwwan_modem_signal_quality_ratio{modem=\"2-3\"} " + std::string(c.percent ? "0.01" : "0")) !=
                      std::string::npos,
                  c.shown)
            << c.what << "\n" << metrics;
    }
}

// What a daemon may send but must not shape the record: a cell key "type" (ours is
// the cell-type's name), ids under other spellings (CI, TAC, cell-id), which no mask
// would know; a primary slot past the slots; a Device that is no text.
TEST(ModemManagerRecord, DaemonValuesThatWouldBendTheRecord) {
    mm::ModemInfo m = ec25();
    mm::CellInfo cell;
    cell.type = 5;
    cell.serving = true;
    cell.values = {{"type", std::string("gsm")}, {"CI", int64_t{27447297}}, {"TAC", std::string("5B8E")},
                   {"cell-id", std::string("1A2D001")}, {"cell_id", 27447297.0}, {"serving", false},
                   {"newer-measure", 1.5}, {"ci", int64_t{27447298}}};
    m.cells = {cell};
    m.cellsRead = true;
    m.simSlots = {"/org/freedesktop/ModemManager1/SIM/3", "/"};
    m.primarySimSlot = 4294967295u;
    md::ModemRecord r;
    r.id = "2-3";
    md::fillFromModemManager(m, r, nullptr);
    ASSERT_EQ(r.radio.cells.size(), 1u);
    const auto &c = r.radio.cells[0];
    EXPECT_EQ(c.text(md::radio::kType), "lte");
    EXPECT_TRUE(c.flag(md::radio::kServing));
    EXPECT_EQ(c.values().size(), 4u) << "type, serving, ci and the newer measure";
    ASSERT_TRUE(c.get("newer_measure"));
    ASSERT_TRUE(c.get("ci"));
    EXPECT_EQ(*c.get("ci"), md::FieldValue(int64_t{27447298}));
    EXPECT_FALSE(r.get(md::key::kPrimarySimSlot));

    // No Device of a usable type and no DeviceIdentifier: keyed on its port, not on
    // the object path, whose index the next restart changes.
    mm::ModemInfo bare;
    bare.path = "/org/freedesktop/ModemManager1/Modem/7";
    bare.primaryPort = "cdc-wdm0";
    bare.model = "EC25";
    std::vector<md::ModemRecord> records;
    md::addModemManagerModems(records, {bare}, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "cdc-wdm0");
}

TEST(ModemManagerRecord, FallbacksAndAbsentValues) {
    md::CountryTable table(countries());
    struct Case {
        const char *what;
        void (*change)(mm::ModemInfo &);
        const char *reportKey;
        std::optional<std::string> expected;  // JSON text of the value; nullopt: absent
    } cases[] = {
        {"measured RSSI", [](mm::ModemInfo &m) { m.signal["umts"] = {{"rssi", -80.6}}; }, "RSSI", "-81"},
        {"LTE before UMTS",
         [](mm::ModemInfo &m) { m.signal = {{"umts", {{"rssi", -80}}}, {"lte", {{"rssi", -70}}}}; }, "RSSI", "-70"},
        {"derived from 50 %", [](mm::ModemInfo &) {}, "RSSI", "-82"},
        {"derived from 100 %", [](mm::ModemInfo &m) { m.signalPercent = 100; }, "RSSI", "-51"},
        // Derived only from a quality the enabled modem measures now.
        {"0 % recent is no reading", [](mm::ModemInfo &m) { m.signalPercent = 0; }, "RSSI", std::nullopt},
        {"a cached quality", [](mm::ModemInfo &m) { m.signalRecent = false; }, "RSSI", std::nullopt},
        {"a disabled modem", [](mm::ModemInfo &m) { m.state = 3; }, "RSSI", std::nullopt},
        {"an enabled modem", [](mm::ModemInfo &m) { m.state = 6; }, "RSSI", "-82"},
        {"no state", [](mm::ModemInfo &m) { m.state.reset(); }, "RSSI", std::nullopt},
        {"measured on a disabled modem",
         [](mm::ModemInfo &m) {
             m.state = 3;
             m.signal["lte"] = {{"rssi", -70}};
         },
         "RSSI", "-70"},
        {"IMEI from a 15-digit equipment id", [](mm::ModemInfo &m) { m.imei = ""; }, "IMEI", "\"861234567890123\""},
        {"an ESN is no IMEI",
         [](mm::ModemInfo &m) {
             m.imei = "";
             m.equipmentIdentifier = "8C3A2B1F";
         },
         "IMEI", std::nullopt},
        {"network name of the SIM", [](mm::ModemInfo &m) { m.operatorName = ""; }, "NETWORK_NAME", "\"Vodafone\""},
        {"a non-3GPP modem: state",
         [](mm::ModemInfo &m) {
             m.has3gpp = false;
             m.registrationState.reset();
         },
         "SERVICE_STATE", "\"registered\""},
        {"registration unknown: state", [](mm::ModemInfo &m) { m.registrationState = 4; }, "SERVICE_STATE",
         "\"registered\""},
        {"power state unknown", [](mm::ModemInfo &m) { m.powerState = 0; }, "POWER_STATE", std::nullopt},
        {"empty strings are absent",
         [](mm::ModemInfo &m) {
             m.revision = "";
             m.sim->imsi = "";
         },
         "ModemSW", std::nullopt},
        {"a locked SIM has no IMSI", [](mm::ModemInfo &m) { m.sim->imsi = ""; }, "IMSI", std::nullopt},
        {"no SIM", [](mm::ModemInfo &m) { m.simPath = "/", m.sim.reset(); }, "ICCID", std::nullopt},
        // No source gives a device name or a second firmware key: none is made up.
        {"no device name of maker and model", [](mm::ModemInfo &) {}, "DEVICE_NAME", std::nullopt},
        {"firmware under ModemSW alone", [](mm::ModemInfo &) {}, "hxwwan_fwvers", std::nullopt},
        {"several MCCs of one country", [](mm::ModemInfo &m) { m.operatorCode = "311480"; }, "hxwwan_countrycode",
         "\"US\""},
        {"an MCC the table lacks", [](mm::ModemInfo &m) { m.operatorCode = "99901"; }, "hxwwan_countrycode",
         std::nullopt},
        {"no serving network", [](mm::ModemInfo &m) { m.operatorCode = ""; }, "hxwwan_countrycode", std::nullopt},
    };
    for (const auto &c : cases) {
        auto m = ec25();
        c.change(m);
        md::ModemRecord r;
        md::fillFromModemManager(m, r, &table);
        auto keys = md::reportProperties(r);
        auto v = keys->get(c.reportKey);
        if (!c.expected)
            EXPECT_FALSE(v) << c.what << ": " << hx::toJsonText(v);
        else
            EXPECT_EQ(v ? hx::toJsonText(v) : "(absent)", *c.expected) << c.what;
    }
    // The derived value is marked as such in the record.
    md::ModemRecord r;
    md::fillFromModemManager(ec25(), r, &table);
    EXPECT_EQ(r.get(md::key::kRssiDerived)->value, md::FieldValue(true));
    EXPECT_EQ(r.get(md::key::kRssiDbm)->value, md::FieldValue(-82.0));
    // A locked SIM, and none.
    auto locked = ec25();
    locked.unlockRequired = 2;
    locked.sim->imsi = "";
    md::ModemRecord lr;
    md::fillFromModemManager(locked, lr, &table);
    EXPECT_EQ(lr.text(md::key::kSimState), "sim-pin");
    EXPECT_EQ(lr.text(md::key::kUnlockRequired), "sim-pin");
    EXPECT_FALSE(lr.get(md::key::kImsi));
    EXPECT_EQ(lr.text(md::key::kIccid), "8949022012345678901");
}

TEST(CountryTable, LookupsAndTheBundlesTable) {
    md::CountryTable small(countries());
    EXPECT_EQ(small.isoForMcc(262), "DE");
    // 316 is listed only under "mccs", so this fails if just the single "mcc" of an entry is read.
    EXPECT_EQ(small.isoForMcc(316), "US");
    EXPECT_EQ(small.isoForMcc(999), std::nullopt) << "an entry without ISO code is skipped";
    // An operator code has to be five or six digits and nothing else. These are empty, too short,
    // too long, mixed with a letter, and led by a space.
    for (const char *bad : {"", "2620", "2620123", "26a01", " 26201"})
        EXPECT_EQ(small.isoForOperatorCode(bad), std::nullopt) << bad;
    EXPECT_EQ(small.isoForOperatorCode("262011"), "DE");
    // A missing array gives an empty table, so a caller without country data still has something
    // to look up in.
    EXPECT_EQ(md::CountryTable(nullptr).size(), 0u);

    std::ifstream in(HXTEST_COUNTRY_TABLE);
    std::stringstream text;
    text << in.rdbuf();
    auto dict = hx::as<hx::Dictionary>(hx::fromJsonText(text.str()));
    ASSERT_TRUE(dict);
    // The assertion above has to come first, since dict is dereferenced here and a file that does
    // not hold a JSON object gives none.
    md::CountryTable bundle(dict->getAs<hx::Array>("Countries"));
    // Every MCC in use: Europe, the Americas, Asia, Oceania and Africa.
    EXPECT_GE(bundle.size(), 230u);
    // Samples from several continents, with pairs such as 234 and 235 or 440 and 441 because one
    // country may own more than one code.
    struct Case {
        int mcc;
        const char *iso;
    } cases[] = {{202, "GR"}, {234, "GB"}, {235, "GB"}, {262, "DE"}, {310, "US"}, {313, "US"}, {334, "MX"},
                 {404, "IN"}, {406, "IN"}, {440, "JP"}, {441, "JP"}, {460, "CN"}, {505, "AU"}, {530, "NZ"},
                 {621, "NG"}, {655, "ZA"}, {724, "BR"}, {750, "FK"}, {995, "IO"}};
    for (const auto &c : cases) EXPECT_EQ(bundle.isoForMcc(c.mcc), c.iso) << c.mcc;
    EXPECT_EQ(bundle.isoForMcc(901), std::nullopt) << "international networks have no country";
}
