// hxwwan watch end to end, its output read line by line: the mock ModemManager on a
// private bus (modems present, property changes, the daemon restarting, an exit on
// SIGINT/SIGTERM with nothing left behind, a daemon that does not list its modems at
// first, one that floods the bus) and, under umockdev, a modem plugged in and out;
// text lines on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <umockdev.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/bus_flooder.h"
#include "tests/support/identifier_leaks.h"
#include "tests/support/line_program.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/radio_modem.h"
#include "tests/support/scripts.h"

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

using hxtest::LineProgram;
using nlohmann::json;

const std::string kDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

const char *const kModem = R"({"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/virtual/ec25",
    "EquipmentIdentifier": "861234567890123", "State": 8, "PowerState": 3, "SignalQuality": [67, true]},
  "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorName": "Telekom.de"},
  "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890"}})";

std::string modems(const std::string &modem) { return R"({"modems": [)" + modem + "]}"; }

// The mock daemon on a private bus, and an umockdev testbed (empty until a test
// plugs something in) that stands for this machine's devices.
class WatchBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev's preload";
    }
    void TearDown() override {
        if (testbed_) g_object_unref(testbed_);
    }
    std::unique_ptr<LineProgram> watch(std::vector<std::string> args) {
        args.insert(args.begin(), {HXWWAN_PATH, "watch", "--json", "--settle", "0.2"});
        return std::make_unique<LineProgram>(
            args, hxtest::Options{.env = {bus_.environment(), "HXWWAN_SANITIZE=", "HXWWAN_MODEMMANAGER=",
                                          "HXWWAN_REGISTRY="}});
    }
    void plugIn() {
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, HXTEST_WATCH_DEVICE, &error))
            << (error ? error->message : "?");
        // As the kernel tells it: the device, its interfaces, then what they carry.
        for (const char *rel : {"", "/1-2:1.2", "/1-2:1.4", "/1-2:1.2/ttyUSB2/tty/ttyUSB2", "/1-2:1.4/usbmisc/cdc-wdm0",
                                "/1-2:1.4/net/wwan0"})
            umockdev_testbed_uevent(testbed_, (kDevice + rel).c_str(), "add");
    }
    void unplug() {
        for (const char *rel : {"/1-2:1.4/net/wwan0", "/1-2:1.4/usbmisc/cdc-wdm0", "/1-2:1.2/ttyUSB2/tty/ttyUSB2",
                                "/1-2:1.4", "/1-2:1.2", ""})
            umockdev_testbed_uevent(testbed_, (kDevice + rel).c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, kDevice.c_str());
    }
    // The next line as JSON; a failure when none comes or it is no JSON.
    static json next(LineProgram &p) {
        auto line = p.readLine();
        if (!line) {
            ADD_FAILURE() << "no line; stderr: "
                          << p.readLine(LineProgram::Stream::Err, std::chrono::milliseconds(10)).value_or("");
            return json();
        }
        json j = json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << *line;
        return j;
    }
    hxtest::ModemManagerBus bus_;
    UMockdevTestbed *testbed_ = nullptr;
};

TEST_F(WatchBus, OneArrivalAndOneRemovalForAModemAndItsInterfaces) {
    // A modem of the daemon's own says when the watch is under way.
    ASSERT_TRUE(bus_.startMock(modems(kModem))) << bus_.error();
    auto p = watch({});
    EXPECT_EQ(next(*p)["modem"], "/virtual/ec25");

    plugIn();
    json added = next(*p);
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["modem"], "1-2");
    EXPECT_EQ(added["record"]["manufacturer"], "Quectel");
    EXPECT_EQ(added["record"]["vendor_id"], "2c7c");

    unplug();
    json removed = next(*p);  // the very next line: nothing in between
    EXPECT_EQ(removed["event"], "removed");
    EXPECT_EQ(removed["modem"], "1-2");

    p->signal(SIGINT);
    auto r = p->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "one arrival, one removal";
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(WatchBus, ArrivalChangesRestartAndExitOnSigint) {
    plugIn();
    std::string modem = kModem;
    modem.replace(modem.find("/virtual/ec25"), std::string("/virtual/ec25").size(), kDevice);
    ASSERT_TRUE(bus_.startMock(modems(modem))) << bus_.error();
    auto p = watch({});
    ASSERT_TRUE(p->started());

    // The device and what the daemon says of it: one record.
    json added = next(*p);
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["modem"], "1-2");
    EXPECT_EQ(added["record"]["vendor_id"], "2c7c");
    EXPECT_EQ(added["record"]["state"], "registered");
    EXPECT_EQ(added["record"]["imsi"], "262011234567890");
    EXPECT_TRUE(added.contains("time"));

    const std::string path = "/org/freedesktop/ModemManager1/Modem/0";
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 11, "SignalQuality": [40, true]})"));
    json changed = next(*p);
    EXPECT_EQ(changed["event"], "changed");
    EXPECT_EQ(changed["modem"], "1-2");
    EXPECT_EQ(changed["changed"]["state"], "connected");
    EXPECT_EQ(changed["changed"]["signal_percent"], 40);
    EXPECT_FALSE(changed.contains("record"));
    EXPECT_FALSE(changed["changed"].contains("model")) << "only what changed";

    ASSERT_TRUE(bus_.setProperties(path, "Modem3gpp", R"({"RegistrationState": 5, "OperatorName": "Vodafone.de"})"));
    changed = next(*p);
    EXPECT_EQ(changed["changed"]["registration"], "roaming");
    EXPECT_EQ(changed["changed"]["operator_name"], "Vodafone.de");

    // The daemon goes: what it said goes with it; it comes back: read again.
    bus_.stopMock();
    EXPECT_EQ(next(*p)["event"], "modemmanager-stopped");
    changed = next(*p);
    EXPECT_EQ(changed["modem"], "1-2");
    EXPECT_TRUE(changed["changed"]["state"].is_null()) << changed;
    EXPECT_TRUE(changed["changed"]["imsi"].is_null()) << changed;
    EXPECT_FALSE(changed["changed"].contains("vendor_id")) << "the registry's values stay";
    ASSERT_TRUE(bus_.startMock(modems(modem))) << bus_.error();
    EXPECT_EQ(next(*p)["event"], "modemmanager-started");
    changed = next(*p);
    EXPECT_EQ(changed["modem"], "1-2");
    EXPECT_EQ(changed["changed"]["state"], "registered");

    p->signal(SIGINT);
    auto r = p->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(WatchBus, AHandoverASlotSwitchAndABandChangeAreEvents) {
    ASSERT_TRUE(bus_.startMock(modems(hxtest::radioModem("/virtual/rm500q")))) << bus_.error();
    auto p = watch({});
    ASSERT_TRUE(p->started());
    auto changeOf = [&](const char *key) {
        auto line = p->readLineUntil([&](const std::string &l) { return l.find(std::string("\"") + key + "\"") != std::string::npos; });
        return line ? json::parse(*line, nullptr, false) : json();
    };
    // The cells come with the arrival.
    json first = next(*p);
    EXPECT_EQ(first["event"], "added");
    EXPECT_EQ(first["record"]["cells"][0]["ci"], 0x1A2D001);

    const std::string path = "/org/freedesktop/ModemManager1/Modem/0";
    ASSERT_TRUE(bus_.setCellInfo(path, R"([{"cell-type": 5, "serving": true, "operator-id": "26201", "tac": "5B8E",
        "ci": "1A2D002", "physical-ci": "11A", "earfcn": 1300}])"));
    ASSERT_TRUE(bus_.setProperties(path, "Modem3gpp", R"({"RegistrationState": 5})"));
    json handover = changeOf("serving_cell");
    EXPECT_EQ(handover["event"], "changed");
    EXPECT_EQ(handover["changed"]["serving_cell"],
              json::array({"lte operator_id=26201 tac=23438 ci=27447298 pci=282 channel=1300"}));

    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"PrimarySimSlot": 2})"));
    EXPECT_EQ(changeOf("primary_sim_slot")["changed"]["primary_sim_slot"], 2);
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"CurrentBands": [33, 379]})"));
    EXPECT_EQ(changeOf("bands")["changed"]["bands"], json::array({"lte-3", "5gnr-79"}));
}

// Two slots (a SIM and an eSIM), a bearer and three cells: the arrival carries what
// `hxwwan modems --json` says of the same modem, value for value.
TEST_F(WatchBus, ArrivalRecordIsTheModemsRecord) {
    ASSERT_TRUE(bus_.startMock(modems(hxtest::radioModem("/virtual/rm500q")))) << bus_.error();
    auto listed = hxtest::runProgram({HXWWAN_PATH, "modems", "--json"},
                                     {.env = {bus_.environment(), "HXWWAN_SANITIZE=", "HXWWAN_MODEMMANAGER=",
                                              "HXWWAN_REGISTRY="}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    json doc = json::parse(listed.out, nullptr, false);
    ASSERT_EQ(doc["modems"].size(), 1u) << listed.out;
    const json record = doc["modems"][0];
    ASSERT_EQ(record["sim_slots"].size(), 2u) << record;
    ASSERT_EQ(record["bearers"].size(), 1u) << record;
    ASSERT_EQ(record["cells"].size(), 3u) << record;

    auto p = watch({});
    json added = next(*p);
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["record"], record) << "watch:  " << added["record"] << "\nmodems: " << record;
    p->signal(SIGINT);
    EXPECT_EQ(p->wait().status, 0);
}

// With the default settle of 1 s, the state steps of a modem are each told at once,
// in order (with the daemon's reason where it sends one), while a burst of signal
// readings between them is one line; the daemon's leaving tells its modem's removal
// first, then itself.
TEST_F(WatchBus, EveryStateStepInOrderMeasurementsCoalescedAndOneOrder) {
    ASSERT_TRUE(bus_.startMock(modems(kModem))) << bus_.error();
    LineProgram p({HXWWAN_PATH, "watch", "--json"},
                  {.env = {bus_.environment(), "HXWWAN_SANITIZE=", "HXWWAN_MODEMMANAGER=", "HXWWAN_REGISTRY="}});
    EXPECT_EQ(next(p)["event"], "added");
    const std::string path = "/org/freedesktop/ModemManager1/Modem/0";
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 5})"));  // enabling
    for (int q = 10; q < 20; ++q)
        ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"SignalQuality": [)" + std::to_string(q) + ", true]}"));
    ASSERT_TRUE(bus_.setState(path, 6, 1));  // enabled, user-requested
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 8})"));  // registered
    std::vector<std::string> states;
    std::vector<json> signalLines;
    while (auto l = p.readLine(LineProgram::Stream::Out, std::chrono::milliseconds(2500))) {
        json j = json::parse(*l, nullptr, false);
        ASSERT_EQ(j["event"], "changed") << j;
        if (j["changed"].contains("state")) states.push_back(j["changed"]["state"]);
        if (j["changed"].contains("state") && j["changed"]["state"] == "enabled") {
            EXPECT_EQ(j["changed"]["state_reason"], "user-requested") << j;
        }
        if (j["changed"].contains("signal_percent")) signalLines.push_back(j);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"enabling", "enabled", "registered"}));
    // The readings (none shown while enabling): with a step, or one line at the
    // period's end, with the latest value.
    ASSERT_FALSE(signalLines.empty());
    EXPECT_LE(signalLines.size(), 2u);
    EXPECT_EQ(signalLines.back()["changed"]["signal_percent"], 19) << signalLines.back();

    bus_.stopMock();
    EXPECT_EQ(next(p)["event"], "removed");
    EXPECT_EQ(next(p)["event"], "modemmanager-stopped");
    p.signal(SIGINT);
    auto r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "nothing more";
}

TEST_F(WatchBus, TextLinesWithoutTheDaemonAndSigtermEndsIt) {
    // Nothing on the bus owns the name: the watch starts nothing. The plugged-in
    // modem's line says it has looked (it comes once the bus has answered).
    plugIn();
    std::vector<std::string> argv{HXWWAN_PATH, "watch"};
    LineProgram p(argv, {.env = {bus_.environment(), "HXWWAN_REGISTRY=", "HXWWAN_MODEMMANAGER="}});
    ASSERT_TRUE(p.started());
    auto line = p.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" added 1-2 Quectel EC25-E"), std::string::npos) << *line;
    EXPECT_EQ(line->find('{'), std::string::npos) << *line;
    // "2026-12-24T10:08:03.123+01:00 ..."
    EXPECT_EQ((*line)[4], '-');
    EXPECT_EQ((*line)[10], 'T');
    EXPECT_EQ((*line)[19], '.');

    ASSERT_TRUE(bus_.startMock(modems(kModem))) << bus_.error();
    line = p.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" modemmanager-started"), std::string::npos) << *line;
    line = p.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" added /virtual/ec25 Quectel EC25"), std::string::npos) << *line;
    p.signal(SIGTERM);
    auto r = p.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(WatchBus, ModemsAskedForAgainWhenTheDaemonDidNotListThem) {
    ASSERT_TRUE(bus_.startMock(modems(kModem))) << bus_.error();
    ASSERT_TRUE(bus_.failObjectReads(1)) << bus_.error();
    auto p = watch({});
    auto said = p->readLine(LineProgram::Stream::Err);
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("ModemManager did not list its modems"), std::string::npos) << *said;
    EXPECT_NE(said->find("asking again"), std::string::npos) << *said;
    json added = next(*p);  // after the pause, as a first answer would have told it
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["modem"], "/virtual/ec25");
    EXPECT_EQ(added["record"]["imsi"], "262011234567890");

    p->signal(SIGINT);
    auto r = p->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "one arrival";
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(bus_.activationAttempted());
}

// A daemon that sends PropertiesChanged as fast as the bus takes them: the watch
// keeps up, one line per period with the values of its time and the last value at
// the end, and SIGINT or SIGTERM in the middle of a flood ends it.
TEST_F(WatchBus, KeepsUpWithAFloodAndEndsInTheMiddleOfOne) {
    hxtest::BusFlooder flooder(bus_.address(), "/virtual/flood");
    ASSERT_TRUE(flooder.ok()) << flooder.error();
    auto p = watch({});
    json added = next(*p);
    EXPECT_EQ(added["modem"], "/virtual/flood");
    EXPECT_EQ(added["record"]["firmware"], "start");

    constexpr uint64_t kChanges = 100000;
    flooder.flood("a", kChanges);
    ASSERT_TRUE(flooder.waitSent(std::chrono::seconds(120)));
    std::vector<json> lines;
    auto last = p->readLineUntil(
        [&](const std::string &l) {
            lines.push_back(json::parse(l, nullptr, false));
            return l.find("\"a" + std::to_string(kChanges) + "\"") != std::string::npos;
        },
        LineProgram::Stream::Out, std::chrono::seconds(120));
    ASSERT_TRUE(last) << "the last value was never told";
    for (const auto &l : lines) {
        EXPECT_EQ(l["event"], "changed") << l;
        EXPECT_EQ(l["modem"], "/virtual/flood") << l;
        EXPECT_TRUE(l["changed"]["firmware"].is_string()) << l;
    }
    EXPECT_LT(lines.size() * 100, kChanges) << "one line per change: nothing coalesced";

    // Without end now: a watch that follows the flood, and one started during it.
    flooder.flood("b", 0);
    for (int sig : {SIGINT, SIGTERM}) {
        if (sig == SIGTERM) {
            p = watch({});
            EXPECT_EQ(next(*p)["event"], "added");
        }
        ASSERT_TRUE(p->readLineUntil([](const std::string &l) { return l.find("\"b") != std::string::npos; }))
            << "the flood did not reach the watch";
        p->signal(sig);
        auto r = p->waitFor(std::chrono::seconds(20));
        ASSERT_TRUE(r) << "still running 20 s after signal " << sig << " in a flood";
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->err, "");
    }
    EXPECT_FALSE(bus_.activationAttempted());
}

// A daemon whose modems come by the thousand and one that comes and goes without
// pause: each arrival told once, the flapping one once per period (and gone at the
// end), and SIGTERM ends the watch right after.
// Under the thread sanitizer on two loaded cores the daemon's answers take longer
// than 2 ms, so even the paced flapping is too fast to be told (and is rightly
// never told); the bound on what is told still holds there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPacedFlapsAreTold = false;
#else
constexpr bool kPacedFlapsAreTold = true;
#endif

TEST_F(WatchBus, ManyArrivalsAndAModemThatComesAndGoes) {
    hxtest::LargeDaemon daemon(bus_.address(), {});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    auto p = watch({});
    EXPECT_EQ(next(*p)["modem"], "/virtual/large");

    constexpr uint64_t kArrivals = 3000;
    daemon.arrive(kArrivals);
    std::set<std::string> added;
    auto last = p->readLineUntil(
        [&](const std::string &l) {
            json j = json::parse(l, nullptr, false);
            EXPECT_EQ(j["event"], "added") << l;
            EXPECT_TRUE(added.insert(j.value("modem", "")).second) << "told twice: " << l;
            return added.size() == kArrivals;
        },
        LineProgram::Stream::Out, std::chrono::seconds(120));
    ASSERT_TRUE(last) << added.size() << " of " << kArrivals << " arrivals told";

    // Faster than the daemon can be asked about it: never whole, never told. Slow
    // enough to be asked each time (2 ms apart, 1.6 s in all): told once per period.
    for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(2)}) {
        const uint64_t flaps = pause.count() ? 400 : 20000;
        daemon.flap(flaps, pause);
        ASSERT_TRUE(daemon.waitSent(std::chrono::seconds(120)));
        std::vector<json> lines;
        auto endsRemoved = [&] { return !lines.empty() && lines.back()["event"] == "removed"; };
        auto collect = [&](std::chrono::milliseconds bound, const std::function<bool()> &done) {
            if (done && done()) return;
            p->readLineUntil(
                [&](const std::string &l) {
                    lines.push_back(json::parse(l, nullptr, false));
                    return done && done();
                },
                LineProgram::Stream::Out, bound);
        };
        collect(std::chrono::milliseconds(800), {});
        // A loaded machine (a sanitizer on two cores) may still be telling it: wait
        // for the end the daemon left, a removal, before judging what was told.
        if (pause.count() && kPacedFlapsAreTold)
            collect(std::chrono::seconds(30), [&] { return lines.size() >= 2 && endsRemoved(); });
        else if (!lines.empty())
            collect(std::chrono::seconds(30), endsRemoved);
        for (const auto &l : lines) EXPECT_EQ(l["modem"], "/virtual/m999999") << l;
        if (!lines.empty()) {
            EXPECT_EQ(lines.back()["event"], "removed") << "gone at the end";
        }
        EXPECT_LT(lines.size() * 20, 2 * flaps) << lines.size() << " lines: a line per signal, nothing coalesced";
        if (pause.count() && kPacedFlapsAreTold) {
            EXPECT_GE(lines.size(), 2u) << "told at all";
        }
    }

    p->signal(SIGTERM);
    auto r = p->waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(r) << "still running 20 s after SIGTERM";
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "");
}

// A model name that would set the title and clear the screen, or forge a line:
// shown escaped on a terminal and to a pipe alike.
TEST(WatchText, ControlBytesEscapedOnATerminalAndAPipe) {
    hxtest::ScriptDir dir;
    const std::string fixture = dir.writeFile("registry.json", R"({"usb": [{"WWAN": true, "idVendor": 4505,
        "idProduct": 37009, "locationID": 34603008, "WWANHardwareProperties": {"Manufacturer": "Sierra",
        "Model": "EM7455\u001b]0;owned\u0007\u001b[2J\n\u202e"}}]})");
    for (auto output : {LineProgram::Output::Terminal, LineProgram::Output::Pipe}) {
        const std::string shown = R"(EM7455\x1B]0;owned\x07\x1B[2J\n\xE2\x80\xAE)";
        LineProgram p({HXWWAN_PATH, "watch", "--registry", fixture}, {.env = {"HXWWAN_SANITIZE="}}, output);
        auto line = p.readLine();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(" added 2-1 Sierra " + shown), std::string::npos) << *line;
        EXPECT_EQ(line->find('\x1b'), std::string::npos) << *line;
        p.signal(SIGINT);
        EXPECT_EQ(p.wait().status, 0);
    }
}

TEST_F(WatchBus, SanitizedLeavesNoIdentifier) {
    ASSERT_TRUE(bus_.startMock(modems(kModem))) << bus_.error();
    for (bool asJson : {true, false}) {
        std::vector<std::string> argv{HXWWAN_PATH, "watch", "--sanitize"};
        if (asJson) argv.push_back("--json");
        LineProgram p(argv, {.env = {bus_.environment(), "HXWWAN_REGISTRY="}});
        auto line = p.readLine();
        ASSERT_TRUE(line);
        // Each round changes the state anew (the mock keeps what the last one set).
        ASSERT_TRUE(bus_.setProperties("/org/freedesktop/ModemManager1/Modem/0", "Modem",
                                       std::string(R"({"EquipmentIdentifier": "861234567890124", "State": )") +
                                           (asJson ? "11" : "10") + "}"));
        auto change = p.readLine();
        ASSERT_TRUE(change);
        EXPECT_EQ(hxtest::leakedIdentifiers(*line + *change, {"861234567890123", "861234567890124", "262011234567890",
                                                             "8949022012345678901"}),
                  std::vector<std::string>{})
            << *line << "\n" << *change;
        if (asJson) {
            EXPECT_NE(line->find("861234*********"), std::string::npos) << *line;
        }
        // Masked alike, the new identifier is no change of its own.
        EXPECT_EQ(change->find("equipment_identifier"), std::string::npos) << *change;
        p.signal(SIGINT);
        EXPECT_EQ(p.wait().status, 0);
    }
}

// A cell id and its TAC locate the modem: masked in the arrival, a handover and a
// slot switch, as JSON lines and as text lines (and no EID in any of them).
TEST_F(WatchBus, SanitizedMasksCellsAndEids) {
    ASSERT_TRUE(bus_.startMock(modems(hxtest::radioModem("/virtual/rm500q")))) << bus_.error();
    const std::string path = "/org/freedesktop/ModemManager1/Modem/0";
    for (bool asJson : {true, false}) {
        std::vector<std::string> argv{HXWWAN_PATH, "watch", "--sanitize", "--settle", "0.2"};
        if (asJson) argv.push_back("--json");
        LineProgram p(argv, {.env = {bus_.environment(), "HXWWAN_SANITIZE=", "HXWWAN_MODEMMANAGER=", "HXWWAN_REGISTRY="}});
        std::string seen;
        auto until = [&](const std::string &text) {
            return p.readLineUntil([&](const std::string &l) {
                seen += l + "\n";
                return l.find(text) != std::string::npos;
            }).has_value();
        };
        ASSERT_TRUE(until("added")) << seen;
        // Each round hands over anew (the mock keeps what the last one set); masked,
        // the new cell differs by its physical id.
        const std::string ci = asJson ? "1A2D002" : "1A2D003", pci = asJson ? "11A" : "11B";
        ASSERT_TRUE(bus_.setCellInfo(path, R"([{"cell-type": 5, "serving": true, "operator-id": "26201", "tac": "5B8F", "ci": ")" +
                                               ci + R"(", "physical-ci": ")" + pci + R"(", "earfcn": 1300}])"));
        ASSERT_TRUE(bus_.setProperties(path, "Modem3gpp", asJson ? R"({"RegistrationState": 5})" : R"({"RegistrationState": 1})"));
        ASSERT_TRUE(until(asJson ? "pci=282" : "pci=283")) << seen;
        ASSERT_TRUE(bus_.setProperties(path, "Modem", asJson ? R"({"PrimarySimSlot": 2})" : R"({"PrimarySimSlot": 1})"));
        ASSERT_TRUE(until("primary_sim_slot")) << seen;
        EXPECT_EQ(hxtest::leakedIdentifiers(seen, {"27447297", "27447298", "27447299", "23438", "23439", "1A2D001",
                                                   "1a2d001", "89049032123451234512345678901235"}),
                  std::vector<std::string>{})
            << seen;
        EXPECT_NE(seen.find(asJson ? "tac=**** ci=******* pci=282" : "tac=**** ci=******* pci=283"), std::string::npos) << seen;
        p.signal(SIGINT);
        EXPECT_EQ(p.wait().status, 0);
    }
}

TEST_F(WatchBus, BadUsage) {
    for (auto args : {std::vector<std::string>{"--settle", "-1"}, {"--settle", "x"}, {"extra"}}) {
        args.insert(args.begin(), {HXWWAN_PATH, "watch"});
        auto r = hxtest::runProgram(args, {.env = {bus_.environment()}});
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    }
}

}  // namespace
