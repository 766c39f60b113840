// ModemManager source on a private bus with the mock daemon: what it reads, and
// that it never starts the daemon, returns at once without one and is bounded
// when the daemon hangs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <map>

#include "platform/modemmanager.h"
#include "platform/modemmanager_message.h"
#include "tests/support/bus_flooder.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/radio_modem.h"

namespace mm = hx::modemmanager;

namespace {

// Each entry stands for one case: a modem with every section, one without a "Sim", one whose
// "Imsi" is empty, and one naming a SIM path that no entry creates. The tests index snap.modems in
// this order, so a new entry belongs at the end.
const char *const kModems = R"({"modems": [
  {"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Revision": "EC25EFAR06A06M4G", "HardwareRevision": "10000",
             "Device": "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "Drivers": ["option", "qmi_wwan"],
             "Plugin": "quectel", "PrimaryPort": "cdc-wdm0",
             "Ports": [["cdc-wdm0", 6], ["ttyUSB2", 3], ["ttyUSB1", 5], ["wwan0", 2]],
             "EquipmentIdentifier": "861234567890123", "State": 8, "AccessTechnologies": 16384,
             "SignalQuality": [67, true], "PowerState": 3, "UnlockRequired": 1},
   "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorCode": "26201",
                 "OperatorName": "Telekom.de"},
   "Signal": {"Lte": {"rssi": -65.0, "rsrp": -95.0, "rsrq": -9.0, "snr": 12.5}},
   "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890", "OperatorIdentifier": "26201",
           "OperatorName": "Telekom.de"}},
  {"Modem": {"Manufacturer": "Sierra Wireless", "Model": "EM7455", "Device": "/virtual/em7455", "State": 3,
             "PowerState": 2, "SignalQuality": [0, false]},
   "Modem3gpp": {"Imei": "359072060000001", "RegistrationState": 4}},
  {"Modem": {"Manufacturer": "Fibocom", "Model": "L850", "State": 2, "UnlockRequired": 2},
   "Modem3gpp": {},
   "Sim": {"SimIdentifier": "8901260123456789012", "Imsi": ""}},
  {"Modem": {"Model": "gone", "Sim": "/org/freedesktop/ModemManager1/SIM/99"}}
]})";

// Gives each test a private bus of its own but starts no daemon on it, so a test chooses between
// an absent, a running and a paused one.
class ModemManagerSource : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test goes on without its
    // private bus.
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        // gather() is given no bus, so the private one has to reach it through the environment.
        // HXWWAN_MODEMMANAGER is cleared too, because an inherited "off" would turn each result
        // into Disabled.
        bus_.exportAddress();
        ::unsetenv("HXWWAN_MODEMMANAGER");
    }
    hxtest::ModemManagerBus bus_;
};

}  // namespace

TEST_F(ModemManagerSource, ReadsEveryModemWithItsSim) {
    ASSERT_TRUE(bus_.startMock(kModems)) << bus_.error();
    auto snap = mm::gather();
    // Fatal, like the size check after it, because the indexing below needs four entries.
    ASSERT_EQ(snap.outcome, mm::Outcome::Ok) << snap.message;
    ASSERT_EQ(snap.modems.size(), 4u) << "modems only: the SIM objects are not among them";

    const auto &full = snap.modems[0];
    EXPECT_EQ(full.path, "/org/freedesktop/ModemManager1/Modem/0");
    EXPECT_EQ(full.manufacturer, "Quectel");
    EXPECT_EQ(full.model, "EC25");
    EXPECT_EQ(full.revision, "EC25EFAR06A06M4G");
    EXPECT_EQ(full.hardwareRevision, "10000");
    EXPECT_EQ(full.device, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3");
    EXPECT_EQ(full.physdev, "") << "1.20 has no Physdev";
    EXPECT_EQ(full.drivers, (std::vector<std::string>{"option", "qmi_wwan"}));
    ASSERT_EQ(full.ports.size(), 4u);
    // Ports keep the order of the daemon's array: index 1 is the pair ["ttyUSB2", 3].
    EXPECT_EQ(full.ports[1].name, "ttyUSB2");
    EXPECT_EQ(full.ports[1].type, 3u);
    EXPECT_EQ(full.state, 8);
    EXPECT_EQ(full.powerState, 3u);
    // The template's 16384 is 1 << 14, the bit that accessTechnologyNames() calls "lte".
    EXPECT_EQ(full.accessTechnologies, 1u << 14);
    // The pair [67, true] is split over two fields, the percentage and whether it is recent.
    EXPECT_EQ(full.signalPercent, 67u);
    EXPECT_TRUE(full.signalRecent);
    EXPECT_TRUE(full.has3gpp);
    EXPECT_EQ(full.imei, "861234567890123");
    EXPECT_EQ(full.registrationState, 1u);
    EXPECT_EQ(full.operatorCode, "26201");
    EXPECT_EQ(full.operatorName, "Telekom.de");
    ASSERT_TRUE(full.hasSignal);
    // The property "Lte" is stored under the lower-case key "lte". The lookup uses at() because
    // the modem is const here, and a missing key then throws and fails the test.
    EXPECT_EQ(full.signal.at("lte").at("rssi"), -65.0);
    EXPECT_EQ(full.signal.at("lte").at("snr"), 12.5);
    EXPECT_EQ(full.signal.count("umts"), 0u) << "what was not measured is absent";
    ASSERT_TRUE(full.sim);
    EXPECT_EQ(full.sim->iccid, "8949022012345678901");
    EXPECT_EQ(full.sim->imsi, "262011234567890");
    EXPECT_EQ(full.sim->operatorCode, "26201");

    // No SIM ("/"), no Signal interface.
    const auto &bare = snap.modems[1];
    EXPECT_EQ(bare.simPath, "/");
    EXPECT_FALSE(bare.sim);
    EXPECT_FALSE(bare.hasSignal);
    EXPECT_EQ(bare.device, "/virtual/em7455");
    // The number is kept as the daemon sent it, even though registrationStateName(4) has no name
    // for it.
    EXPECT_EQ(bare.registrationState, 4u);

    // A locked SIM: read, with an empty IMSI.
    const auto &locked = snap.modems[2];
    // Whether a SIM is present must be judged by sim itself and not by its IMSI, which is empty
    // here although the SIM was read.
    ASSERT_TRUE(locked.sim);
    EXPECT_EQ(locked.sim->imsi, "");
    EXPECT_EQ(locked.sim->iccid, "8901260123456789012");
    EXPECT_EQ(locked.unlockRequired, 2u);

    // A SIM object that does not answer costs that modem its SIM data only.
    EXPECT_EQ(snap.modems[3].simPath, "/org/freedesktop/ModemManager1/SIM/99");
    // simPath is still filled in, so a SIM that could not be read stays distinct from no SIM at
    // all, where the path is "/". The outcome of the whole snapshot was Ok all the same.
    EXPECT_FALSE(snap.modems[3].sim);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(ModemManagerSource, RadioDepthSlotsCellsBandsBearers) {
    // The radio modem, then one that refuses GetCellInfo and whose slot 1 is empty.
    std::string modems = R"({"modems": [)" + hxtest::radioModem("/virtual/rm500q") + R"(,
      {"Modem": {"Model": "plain", "PrimarySimSlot": 2}, "SimSlots": [null, {"SimIdentifier": "8901260123456789012"}]}]})";
    ASSERT_TRUE(bus_.startMock(modems)) << bus_.error();
    auto snap = mm::gather();
    ASSERT_EQ(snap.outcome, mm::Outcome::Ok) << snap.message;
    ASSERT_EQ(snap.modems.size(), 2u);

    const auto &radio = snap.modems[0];
    EXPECT_EQ(radio.signal.at("lte").at("rsrp"), -88.0);
    EXPECT_EQ(radio.signal.at("nr5g").at("rsrp"), -79.0) << "5G apart from LTE";
    EXPECT_EQ(radio.currentBands, (std::vector<uint32_t>{33, 50, 378}));
    ASSERT_TRUE(radio.cellsRead);
    ASSERT_EQ(radio.cells.size(), 3u);
    EXPECT_EQ(radio.cells[0].type, 5u);
    EXPECT_TRUE(radio.cells[0].serving);
    EXPECT_EQ(radio.cells[0].values.at("ci"), mm::CellValue(int64_t{0x1A2D001})) << "hex decoded";
    EXPECT_EQ(radio.cells[0].values.at("tac"), mm::CellValue(int64_t{0x5B8E}));
    EXPECT_EQ(radio.cells[0].values.at("physical-ci"), mm::CellValue(int64_t{0x117}));
    EXPECT_EQ(radio.cells[0].values.at("operator-id"), mm::CellValue(std::string("26201")));
    EXPECT_EQ(radio.cells[0].values.at("earfcn"), mm::CellValue(int64_t{1300}));
    EXPECT_EQ(radio.cells[0].values.at("rsrp"), mm::CellValue(-88.0));
    EXPECT_FALSE(radio.cells[1].serving);
    EXPECT_EQ(radio.cells[2].type, 6u);
    EXPECT_EQ(radio.cells[2].values.at("nrarfcn"), mm::CellValue(int64_t{627264}));

    ASSERT_EQ(radio.simSlots.size(), 2u);
    EXPECT_EQ(radio.primarySimSlot, 1u);
    ASSERT_EQ(radio.slotSims.size(), 2u);
    EXPECT_EQ(radio.slotSims[0].path, radio.simSlots[0]);
    EXPECT_EQ(radio.slotSims[0].active, true);
    EXPECT_EQ(radio.slotSims[0].simType, 1u);
    EXPECT_EQ(radio.slotSims[1].simType, 2u);
    EXPECT_EQ(radio.slotSims[1].esimStatus, 2u);
    EXPECT_EQ(radio.slotSims[1].removability, 2u);
    EXPECT_EQ(radio.slotSims[1].eid, "89049032123451234512345678901235");
    ASSERT_TRUE(radio.sim) << "the primary slot's SIM is the modem's SIM";
    EXPECT_EQ(radio.sim->iccid, "8949022012345678901");

    ASSERT_EQ(radio.bearers.size(), 1u);
    EXPECT_EQ(radio.bearers[0].interface, "wwan0");
    EXPECT_EQ(radio.bearers[0].connected, true);
    EXPECT_EQ(radio.bearers[0].stats.at("rx-bytes"), 123456789u);
    EXPECT_EQ(radio.bearers[0].stats.at("duration"), 3600u);

    const auto &plain = snap.modems[1];
    EXPECT_FALSE(plain.cellsRead) << "GetCellInfo refused";
    EXPECT_TRUE(plain.cells.empty());
    ASSERT_EQ(plain.simSlots.size(), 2u);
    EXPECT_EQ(plain.simSlots[0], "/");
    ASSERT_EQ(plain.slotSims.size(), 1u);
    ASSERT_TRUE(plain.sim) << "its other values stand";
    EXPECT_EQ(plain.sim->iccid, "8901260123456789012");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(ModemManagerSource, CellsThatComeTooLateCostOnlyThemselves) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [{"Modem": {"Model": "slow cells"}, "CellInfoDelay": 8,
        "CellInfo": [{"cell-type": 5, "serving": true}], "Sim": {"SimIdentifier": "8901260123456789012"}}]})"))
        << bus_.error();
    const auto start = std::chrono::steady_clock::now();
    auto snap = mm::gather({std::chrono::milliseconds(300), std::chrono::milliseconds(6000)});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(snap.outcome, mm::Outcome::Ok) << snap.message;
    ASSERT_EQ(snap.modems.size(), 1u);
    ASSERT_TRUE(snap.modems[0].sim);
    EXPECT_EQ(snap.modems[0].sim->iccid, "8901260123456789012");
    EXPECT_FALSE(snap.modems[0].cellsRead);
    // The cells' own limit ends the wait, long before the whole question's (or the answer).
    EXPECT_LT(took, std::chrono::milliseconds(5000));
}

// Takes a new snapshot after each step on one running mock, so a modem list kept from an earlier
// gather() would show up as a wrong count or state.
TEST_F(ModemManagerSource, ModemsComeAndGoAndChangesArriveAsSignals) {
    // Without a template the mock runs but has no modems. That must give Ok with an empty list,
    // not NotRunning.
    ASSERT_TRUE(bus_.startMock()) << bus_.error();
    auto snap = mm::gather();
    ASSERT_EQ(snap.outcome, mm::Outcome::Ok) << snap.message;
    EXPECT_TRUE(snap.modems.empty());

    // The helper says no to a description the template cannot read.
    EXPECT_EQ(bus_.addModem("{\"Modem\": {\"NoSuchProperty\": 1}}"), "");
    // No modem has been added yet, so the path names nothing and the helper has to refuse.
    EXPECT_FALSE(bus_.setProperties("/org/freedesktop/ModemManager1/Modem/7", "Modem", "{}"));

    std::string a = bus_.addModem(R"({"Modem": {"Model": "A"}, "Sim": {"Imsi": "001010000000001"}})");
    std::string b = bus_.addModem(R"({"Modem": {"Model": "B"}})");
    // addModem() returns the new object's path, or an empty string when it fails. Both paths are
    // used below, so they are checked first.
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    snap = mm::gather();
    ASSERT_EQ(snap.modems.size(), 2u);
    EXPECT_EQ(snap.modems[0].sim->imsi, "001010000000001");

    // A change of a struct value reaches a listener as PropertiesChanged, and the
    // shared reader takes it.
    sd_bus *listener = nullptr;
    ASSERT_GE(sd_bus_open_system(&listener), 0);
    // The match has to be in place before the property changes, or the signal could pass unheard.
    // It is limited to the path of modem B, and as no handler is given, the message comes back
    // from sd_bus_process() below.
    ASSERT_GE(sd_bus_match_signal(listener, nullptr, mm::kBusName, b.c_str(), "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", nullptr, nullptr),
              0);
    ASSERT_TRUE(bus_.setProperties(b, "Modem", R"({"SignalQuality": [80, true], "State": 11})")) << bus_.error();
    mm::ModemInfo changed;
    // Ends as soon as a signal percentage has been read, or after 30 s. Running out of time is not
    // reported here; the check for 80 after the loop then fails.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !changed.signalPercent && std::chrono::steady_clock::now() < deadline;) {
        sd_bus_message *m = nullptr;
        // A positive result may come without a message when sd-bus did internal work, so m is
        // tested separately. Only 0 means that nothing is left to do and waiting makes sense.
        int r = sd_bus_process(listener, &m);
        ASSERT_GE(r, 0);
        // The connection also receives messages of its own, such as the bus telling it its name,
        // and these must not reach the property reader.
        if (m && sd_bus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged")) {
            const char *interface = nullptr;
            // The body is a string, a dictionary and a list. Reading the interface name first
            // leaves the cursor on the dictionary, which is where readModemProperties() starts.
            ASSERT_GE(sd_bus_message_read(m, "s", &interface), 0);
            EXPECT_GE(mm::readModemProperties(m, interface, changed), 0);
        }
        sd_bus_message_unref(m);
        // The timeout is in microseconds, so this waits for one second at most and the loop looks
        // at its deadline again.
        if (r == 0) sd_bus_wait(listener, 1'000'000);
    }
    sd_bus_flush_close_unref(listener);
    EXPECT_EQ(changed.signalPercent, 80u);
    EXPECT_EQ(changed.state, 11);

    // With A gone, B moves to index 0. Its state of 11 comes from the earlier setProperties()
    // call, so the snapshot shows current values and not those B was added with.
    ASSERT_TRUE(bus_.removeModem(a)) << bus_.error();
    snap = mm::gather();
    ASSERT_EQ(snap.modems.size(), 1u);
    EXPECT_EQ(snap.modems[0].model, "B");
    EXPECT_EQ(snap.modems[0].state, 11);
}

TEST_F(ModemManagerSource, NobodyOwnsTheName) {
    // No mock: one failed call, and the activatable service is never started.
    auto snap = mm::gather();
    EXPECT_EQ(snap.outcome, mm::Outcome::NotRunning) << snap.message;
    // This is the D-Bus error for asking after the owner of a name nobody holds. Finding it in the
    // message shows that the owner was asked for and that the outcome does not stem from a failed
    // connection.
    EXPECT_NE(snap.message.find("NameHasNoOwner"), std::string::npos) << snap.message;
    EXPECT_TRUE(snap.modems.empty());
    EXPECT_FALSE(bus_.activationAttempted());

    // And once the daemon has come and gone again.
    ASSERT_TRUE(bus_.startMock(kModems)) << bus_.error();
    bus_.stopMock();
    EXPECT_EQ(mm::gather().outcome, mm::Outcome::NotRunning);
    EXPECT_FALSE(bus_.activationAttempted());
}

// A paused daemon still owns its name, so the owner check passes and only the time limits can end
// the calls that follow.
TEST_F(ModemManagerSource, AStoppedDaemonCostsTheLimit) {
    ASSERT_TRUE(bus_.startMock(kModems)) << bus_.error();
    bus_.pauseMock();
    auto start = std::chrono::steady_clock::now();
    // The short limits of 200 ms and 400 ms replace the defaults, so the test does not have to sit
    // through those.
    auto snap = mm::gather({std::chrono::milliseconds(200), std::chrono::milliseconds(400)});
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(snap.outcome, mm::Outcome::TimedOut) << snap.message;
    EXPECT_TRUE(snap.modems.empty());
    // Far below sd-bus's own 25 s; the bound is generous for slow machines.
    EXPECT_LT(spent, std::chrono::seconds(10));
    bus_.resumeMock();
    // A timeout leaves nothing behind: with the daemon answering again, the next call succeeds
    // under the default limits.
    EXPECT_EQ(mm::gather().outcome, mm::Outcome::Ok);
    EXPECT_FALSE(bus_.activationAttempted());
}

// A daemon that lists far more SIM slots and bearers and gives far more cells than a
// modem has: what is kept stops at the caps, and only the slots and bearers kept are
// asked about (one GetAll each, however long the lists).
TEST_F(ModemManagerSource, LargeAnswersStopAtTheCaps) {
    hxtest::LargeDaemon daemon(bus_.address(), {.slots = 5000, .bearers = 20000, .cells = 50000});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    auto snap = mm::gather();
    ASSERT_EQ(snap.outcome, mm::Outcome::Ok) << snap.message;
    ASSERT_EQ(snap.modems.size(), 1u);
    const auto &modem = snap.modems[0];
    EXPECT_EQ(modem.simSlots.size(), mm::kMaxSimSlots);
    EXPECT_EQ(modem.slotSims.size(), mm::kMaxSimSlots);
    EXPECT_EQ(modem.slotSims.front().path, "/org/freedesktop/ModemManager1/SIM/1") << "slot order";
    EXPECT_EQ(modem.slotSims.back().path, "/org/freedesktop/ModemManager1/SIM/" + std::to_string(mm::kMaxSimSlots));
    ASSERT_TRUE(modem.sim);
    EXPECT_EQ(modem.bearerPaths.size(), mm::kMaxBearers);
    EXPECT_EQ(modem.bearers.size(), mm::kMaxBearers);
    EXPECT_TRUE(modem.cellsRead);
    EXPECT_EQ(modem.cells.size(), mm::kMaxCells);
    EXPECT_TRUE(modem.cells.front().serving);
    EXPECT_EQ(daemon.simReads(), mm::kMaxSimSlots) << "the primary SIM is one of the slots: asked once";
    EXPECT_EQ(daemon.bearerReads(), mm::kMaxBearers);
    EXPECT_EQ(daemon.cellReads(), 1u);
}

// Runs without the fixture, since no bus may be reachable. The address leads nowhere, so an
// attempt to connect gives NotRunning, and Disabled can only come from the setting.
TEST(ModemManagerSetting, OffAndNoBus) {
    struct Case {
        const char *setting;  // nullptr: unset
        const char *address;
        mm::Outcome outcome;
    } cases[] = {
        {"off", "unix:path=/nonexistent/bus", mm::Outcome::Disabled},
        {"OFF", "unix:path=/nonexistent/bus", mm::Outcome::Disabled},
        {"0", "unix:path=/nonexistent/bus", mm::Outcome::Disabled},
        {"on", "unix:path=/nonexistent/bus", mm::Outcome::NotRunning},
        {"", "unix:path=/nonexistent/bus", mm::Outcome::NotRunning},  // empty counts as unset
        {nullptr, "unix:path=/nonexistent/bus", mm::Outcome::NotRunning},
    };
    for (const auto &c : cases) {
        // Each round writes both variables, so no row depends on the one before. A null setting
        // has to remove the variable, because setting it to "" is a row of its own.
        if (c.setting)
            ::setenv("HXWWAN_MODEMMANAGER", c.setting, 1);
        else
            ::unsetenv("HXWWAN_MODEMMANAGER");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
        EXPECT_EQ(mm::gather().outcome, c.outcome) << (c.setting ? c.setting : "(unset)");
    }
    ::unsetenv("HXWWAN_MODEMMANAGER");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The checks sit at the edges of the ranges: the last named value, the first one past it, and
// unnamed values in between. Unnamed values give nullopt, so a caller must be ready for no name.
TEST(ModemManagerNames, AsTheDaemonNamesThem) {
    // States are signed and -1 has a name, so a lookup that treats the value as a plain table
    // index would go wrong here.
    EXPECT_EQ(mm::stateName(-1), "failed");
    EXPECT_EQ(mm::stateName(0), std::nullopt);
    EXPECT_EQ(mm::stateName(8), "registered");
    EXPECT_EQ(mm::stateName(11), "connected");
    EXPECT_EQ(mm::stateName(12), std::nullopt);
    EXPECT_EQ(mm::powerStateName(0), std::nullopt);
    EXPECT_EQ(mm::powerStateName(2), "low");
    EXPECT_EQ(mm::registrationStateName(1), "home");
    // A gap inside the range: 4 has no name although 1, 5 and 11 do, so an upper bound alone is
    // not enough.
    EXPECT_EQ(mm::registrationStateName(4), std::nullopt);
    EXPECT_EQ(mm::registrationStateName(5), "roaming");
    EXPECT_EQ(mm::registrationStateName(11), "attached-rlos");
    EXPECT_EQ(mm::registrationStateName(12), std::nullopt);
    EXPECT_EQ(mm::unlockRequiredName(2), "sim-pin");
    EXPECT_EQ(mm::unlockRequiredName(0), std::nullopt);
    EXPECT_EQ(mm::portTypeName(3), "at");
    EXPECT_EQ(mm::portTypeName(1), std::nullopt);
    EXPECT_EQ(mm::portTypeName(6), "qmi");
    EXPECT_EQ(mm::accessTechnologyNames(0), std::vector<std::string>{});
    // The argument is a bit mask and the names come out from the lowest bit up: bit 14 gives
    // "lte", then bit 15 gives "5gnr". A mask of 0 gives an empty list.
    EXPECT_EQ(mm::accessTechnologyNames((1u << 14) | (1u << 15)), (std::vector<std::string>{"lte", "5gnr"}));
    EXPECT_EQ(mm::accessTechnologyNames((1u << 1) | (1u << 17)), (std::vector<std::string>{"gsm", "lte-nb-iot"}));
}

TEST(ModemManagerNames, Bands) {
    // The edges of each range, the UTRAN bands out of order, and the gap at 133.
    const std::pair<uint32_t, std::optional<std::string>> cases[] = {
        {0, std::nullopt},  {1, "egsm"},       {4, "g850"},        {5, "utran-1"},     {9, "utran-5"},
        {12, "utran-2"},    {13, "utran-7"},   {21, std::nullopt}, {30, std::nullopt}, {31, "lte-1"},
        {33, "lte-3"},      {115, "lte-85"},   {116, std::nullopt}, {128, "cdma-bc0"}, {132, "cdma-bc4"},
        {133, std::nullopt}, {134, "cdma-bc5"}, {148, "cdma-bc19"}, {219, "utran-19"}, {256, "any"},
        {300, std::nullopt}, {301, "5gnr-1"},  {378, "5gnr-78"},   {561, "5gnr-261"},  {562, std::nullopt}};
    for (const auto &[band, name] : cases) EXPECT_EQ(mm::bandName(band), name) << band;
    EXPECT_EQ(mm::cellTypeName(5), "lte");
    EXPECT_EQ(mm::cellTypeName(6), "5gnr");
    EXPECT_EQ(mm::cellTypeName(7), std::nullopt);
    EXPECT_EQ(mm::simTypeName(2), "esim");
    EXPECT_EQ(mm::esimStatusName(0), std::nullopt);
}

namespace {

// A sealed message holding what `fill` appends, read from its start. sd-bus makes
// messages only on a connection that was started: one end of a socket pair will do.
struct Built {
    sd_bus *bus = nullptr;
    sd_bus_message *m = nullptr;
    int fds[2] = {-1, -1};
    ~Built() {
        // The message is released before the connection it was created on. Both calls accept null,
        // so a Built whose setup stopped early can be destroyed as well.
        sd_bus_message_unref(m);
        sd_bus_close_unref(bus);  // no flush: nobody reads the other end
        // The other end, fds[0], was handed to the bus by sd_bus_set_fd() and is closed with it.
        // Closing it here too would close a descriptor twice.
        if (fds[1] >= 0) ::close(fds[1]);
    }
};

// The ASSERT macros return from the function they stand in and so need a void one; that is why the
// message is handed back through b.
template <class F> void build(Built &b, F &&fill) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b.fds), 0);
    ASSERT_GE(sd_bus_new(&b.bus), 0);
    ASSERT_GE(sd_bus_set_fd(b.bus, b.fds[0], b.fds[0]), 0);
    ASSERT_GE(sd_bus_start(b.bus), 0);
    ASSERT_GE(sd_bus_message_new_signal(b.bus, &b.m, "/x", "x.y", "Z"), 0);
    fill(b.m);
    // A message can only be read once it is sealed. The rewind then puts the cursor at the start
    // of the whole body, where the readers expect it.
    ASSERT_GE(sd_bus_message_seal(b.m, 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(b.m, 1), 0);
}

}  // namespace

TEST(ModemManagerMessage, UnexpectedTypesAreSkippedNotFatal) {
    Built b;
    build(b, [](sd_bus_message *m) {
        // The entries are appended one at a time because each value has its own type. Readable
        // entries stand between the wrong ones, so a value that was skipped only in part would
        // spoil the entry after it.
        sd_bus_message_open_container(m, 'a', "{sv}");
        sd_bus_message_append(m, "{sv}", "Manufacturer", "i", 7);           // not text: skipped
        sd_bus_message_append(m, "{sv}", "Model", "s", "EC25");
        sd_bus_message_append(m, "{sv}", "SignalQuality", "(uu)", 50, 1);   // not (ub): skipped
        sd_bus_message_append(m, "{sv}", "SignalQuality", "(ub)", 4294967295u, 1);  // no percentage: skipped
        sd_bus_message_append(m, "{sv}", "State", "u", 8);                  // not i: skipped
        sd_bus_message_append(m, "{sv}", "PowerState", "u", 3);
        sd_bus_message_append(m, "{sv}", "Ports", "as", 1, "ttyUSB2");      // not a(su): skipped
        // An unknown name with a nested value: a dictionary whose entry "k" holds a variant inside
        // a variant. Skipping has to step over all of it to reach "Drivers".
        sd_bus_message_append(m, "{sv}", "NewerProperty", "a{sv}", 1, "k", "v", "v", "s", "deep");
        sd_bus_message_append(m, "{sv}", "Drivers", "as", 2, "option", "qmi_wwan");
        sd_bus_message_close_container(m);
    });
    mm::ModemInfo modem;
    EXPECT_GE(mm::readModemProperties(b.m, mm::kModemInterface, modem), 0);
    EXPECT_EQ(modem.manufacturer, "");
    EXPECT_EQ(modem.model, "EC25");
    // Two "SignalQuality" entries were sent, one of the wrong type and one out of range, and
    // neither may leave a value behind.
    EXPECT_FALSE(modem.signalPercent);
    EXPECT_FALSE(modem.state);
    EXPECT_EQ(modem.powerState, 3u);
    EXPECT_TRUE(modem.ports.empty());
    EXPECT_EQ(modem.drivers, (std::vector<std::string>{"option", "qmi_wwan"}));
    EXPECT_EQ(sd_bus_message_at_end(b.m, 1), 1) << "the whole dictionary was consumed";

    // Signal values: doubles only, and neither NaN nor infinity.
    Built s;
    build(s, [](sd_bus_message *m) {
        sd_bus_message_open_container(m, 'a', "{sv}");
        sd_bus_message_open_container(m, 'e', "sv");
        sd_bus_message_append(m, "s", "Lte");
        sd_bus_message_open_container(m, 'v', "a{sv}");
        // Of the four values only rssi is kept: rsrp is minus infinity, rsrq is an integer and snr
        // is NaN.
        sd_bus_message_append(m, "a{sv}", 4, "rssi", "d", -70.0, "rsrp", "d", -1.0 / 0.0, "rsrq", "i", -9, "snr", "d",
                              std::nan(""));
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    });
    mm::ModemInfo sig;
    // The interface name passed in decides how the dictionary is read: here its keys are
    // technologies and its values are dictionaries of measurements.
    EXPECT_GE(mm::readModemProperties(s.m, mm::kSignalInterface, sig), 0);
    EXPECT_TRUE(sig.hasSignal);
    EXPECT_EQ(sig.signal["lte"], (std::map<std::string, double>{{"rssi", -70.0}}));

    // The wrong shape altogether is an error, not a crash.
    Built w;
    build(w, [](sd_bus_message *m) { sd_bus_message_append(m, "s", "not a dictionary"); });
    mm::ModemInfo wrong;
    // The body is a lone string where a container is expected, so the reader returns a negative
    // value, as sd-bus calls do.
    EXPECT_LT(mm::readModemInterfaces(w.m, wrong), 0);
}

// A cell's known keys count only in the type the daemon gives them: "tac": true or
// "ci": 27447297.0 is no id, an earfcn of 1300.5 no channel; an all-F hex id is the
// daemon's "none".
TEST(ModemManagerMessage, CellKeysOfAnotherTypeAndAllFIdsAreLeftOut) {
    Built b;
    build(b, [](sd_bus_message *m) {
        sd_bus_message_open_container(m, 'a', "a{sv}");
        sd_bus_message_append(m, "a{sv}", 9, "cell-type", "u", 5u, "tac", "b", 1, "ci", "d", 27447297.0, "lac", "s",
                              "FFFF", "physical-ci", "s", "117", "earfcn", "d", 1300.5, "rsrp", "i", -90,
                              "operator-id", "u", 26201u, "newer-measure", "d", 1.5);
        sd_bus_message_append(m, "a{sv}", 3, "cell-type", "u", 5u, "ci", "s", "FFFFFFF", "tac", "s", "5B8E");
        sd_bus_message_close_container(m);
    });
    std::vector<mm::CellInfo> cells;
    ASSERT_GE(mm::readCellInfo(b.m, cells), 0);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].values, (std::map<std::string, mm::CellValue>{
                                   {"physical-ci", int64_t{0x117}}, {"rsrp", -90.0}, {"newer-measure", 1.5}}));
    EXPECT_EQ(cells[1].values, (std::map<std::string, mm::CellValue>{{"tac", int64_t{0x5B8E}}}));
}
