// The AT probe against pty modems that answer as real ones do, and as ports that are
// no modem's, held by someone else, or silent.
#include "modems/probe.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "platform/registry_backend.h"
#include "tests/support/modem_sim.h"

namespace pr = hx::modems::probe;
namespace key = hx::modems::key;
using hx::modems::ModemRecord;
using hxtest::ModemSim;

namespace {

// Commands that change nothing on a modem; the probe may send no other.
const std::set<std::string> kReadOnly = {
    "AT",       "AT+CGMI",  "AT+CGMM",  "AT+CGMR",  "AT+CGSN",   "AT+CPIN?", "AT+CIMI",
    "AT+CRSM=176,12258,0,0,10",         "AT+QCCID", "AT^ICCID?", "AT!ICCID?", "AT+ICCID",
    "AT+CCID",  "AT+CFUN?", "AT+CSQ",   "AT+CESQ",  "AT+COPS?",  "AT+CEREG?", "AT+CGREG?",
    "AT+CREG?", "AT+C5GREG?", "AT+QENG=\"servingcell\"", "AT+QENG=\"neighbourcell\"", "AT+QCAINFO", "AT+QTEMP",
    "AT!GSTATUS?", "AT!PCTEMP?", "AT#RFSTS", "AT+CPSI?", "AT+CPMUTEMP", "AT+UCGED?",
};

std::string textOf(const ModemRecord &r, std::string_view k) { return r.text(k); }

// Gives nullopt both for a field that is absent and for one that holds another type, so a
// comparison with an expected number fails in either case instead of throwing.
template <typename T>
std::optional<T> valueOf(const ModemRecord &r, std::string_view k) {
    const auto *f = r.get(k);
    if (!f) return std::nullopt;
    const auto *v = std::get_if<T>(&f->value);
    return v ? std::optional<T>(*v) : std::nullopt;
}

// Provides a modem that answers all the probe's questions, and options that point to a lock
// directory of the test's own. Tests that need a different modem start another simulator and reuse
// the options.
class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        sim_.loadStandardReplies();
        sim_.loadProbeReplies();
        char tmpl[] = "/tmp/hxprobeXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        lockDir_ = tmpl;
        // Since only the probe writes here, an empty directory afterwards shows that the lock was
        // given back.
        options_.lockDirectory = lockDir_;
    }
    void TearDown() override {
        sim_.stop();
        std::filesystem::remove_all(lockDir_);
    }
    // Looks at both ends, what the probe says it sent and what the simulator received, so that a
    // command missing from the result is noticed as well.
    void expectOnlyReadOnlyCommands(const pr::Result &result) {
        for (const auto &c : result.commands) EXPECT_TRUE(kReadOnly.count(c)) << "sent " << c;
        for (const auto &c : sim_.commands()) EXPECT_TRUE(kReadOnly.count(c)) << "modem got " << c;
    }

    ModemSim sim_;
    std::string lockDir_;
    pr::Options options_;
};

// One modem's behaviour and what the probe must make of it. Fields that are not listed in texts
// are not compared.
struct ModemCase {
    const char *name;
    // Runs after the standard replies are loaded, so a case states only the answers in which its
    // modem differs.
    std::function<void(ModemSim &)> setUp;
    pr::Outcome outcome;
    std::map<std::string, std::string> texts;  // expected text fields; "" = absent
    // Commands that must not appear, either because an earlier answer made them needless or
    // because the probe should have stopped by then.
    std::vector<std::string> notSent;
};

std::vector<ModemCase> modemCases() {
    // The ICCID that the vendor cases below share. Each modem delivers it in another form, and the
    // record has to end up with the same digits.
    const std::string iccid = "8949022000000123456";
    return {
        {"Plain27007", [](ModemSim &) {}, pr::Outcome::Probed,
         {{"manufacturer", "HX"}, {"model", "HX-SIM 1"}, {"firmware", "HXSIM 1.0"}, {"imei", "356938035643809"},
          {"imsi", "001010123456789"}, {"iccid", "8988211234567890123"}, {"sim_state", "ready"},
          {"unlock_required", "none"}, {"power_state", "on"}, {"operator_name", "HX Net"},
          {"registration", "home"}, {"state", "registered"}},
         {"AT+CCID"}},
        {"QuectelQccid",
         [](ModemSim &m) {
             m.setOkReply("AT+CGMI", {"Quectel"});
             // Reading the SIM file directly is the first way to the ICCID. Once it fails, the
             // manufacturer's name selects the vendor's own command, here AT+QCCID, and the
             // general AT+CCID is not needed.
             m.setReply("AT+CRSM=176,12258,0,0,10", std::string("\r\n+CME ERROR: 3\r\n"));
             m.setOkReply("AT+QCCID", {"+QCCID: 8949022000000123456"});
         },
         pr::Outcome::Probed, {{"manufacturer", "Quectel"}, {"iccid", iccid}}, {"AT+CCID"}},
        {"HuaweiSwappedIccid",
         [](ModemSim &m) {
             // Some modems repeat the command's name before the answer. The prefix is dropped, and
             // the rest both fills the record and selects the vendor's command.
             m.setOkReply("AT+CGMI", {"+CGMI: huawei"});
             m.setErrorReply("AT+CRSM=176,12258,0,0,10");
             // The digits are swapped in pairs, as they are stored on the SIM: 98 94 20 02 becomes
             // 89 49 02 20, and the last pair F6 becomes 6F, whose F is padding and falls away.
             // That leaves the 19 digits of iccid.
             m.setOkReply("AT^ICCID?", {"^ICCID: 989420020000103254F6"});
         },
         pr::Outcome::Probed, {{"manufacturer", "huawei"}, {"iccid", iccid}}, {}},
        {"SierraIccid",
         [](ModemSim &m) {
             m.setOkReply("AT+CGMI", {"Sierra Wireless, Incorporated"});
             // The command itself ends in OK, but the SIM's status is 106,130 and the data is
             // empty. The status must be looked at, or the probe would stop here with no ICCID.
             m.setOkReply("AT+CRSM=176,12258,0,0,10", {"+CRSM: 106,130,\"\""});
             m.setOkReply("AT!ICCID?", {"ICCID: 8949022000000123456"});
         },
         pr::Outcome::Probed, {{"iccid", iccid}}, {}},
        {"OtherVendorCcid",
         [](ModemSim &m) {
             // The manufacturer stays "HX", which has no command of its own, so AT+CCID is the
             // last resort. The quotes around the number are removed.
             m.setErrorReply("AT+CRSM=176,12258,0,0,10");
             m.setOkReply("AT+CCID", {"+CCID: \"8949022000000123456\""});
         },
         pr::Outcome::Probed, {{"iccid", iccid}}, {}},
        {"NoSimCme10",
         [](ModemSim &m) {
             // Error 10 means that no SIM is inserted. The probe records "absent" and leaves out
             // the questions to the SIM, while those to the modem, such as the IMEI, are still
             // asked.
             m.setReply("AT+CPIN?", std::string("\r\n+CME ERROR: 10\r\n"));
             m.setReply("AT+CIMI", std::string("\r\n+CME ERROR: 10\r\n"));
         },
         pr::Outcome::Probed, {{"sim_state", "absent"}, {"imsi", ""}, {"iccid", ""}, {"imei", "356938035643809"}},
         {"AT+CIMI", "AT+CRSM=176,12258,0,0,10"}},
        {"PinNeededCme11",
         [](ModemSim &m) {
             // The SIM is present but locked: the same "sim-pin" goes into the SIM state and the
             // required unlock, and the modem's state becomes "locked". The refused IMSI leaves no
             // field.
             m.setOkReply("AT+CPIN?", {"+CPIN: SIM PIN"});
             m.setReply("AT+CIMI", std::string("\r\n+CME ERROR: 11\r\n"));
         },
         pr::Outcome::Probed, {{"sim_state", "sim-pin"}, {"unlock_required", "sim-pin"}, {"state", "locked"}, {"imsi", ""}},
         {}},
        {"UnsolicitedLinesBetweenAnswers",
         [](ModemSim &m) {
             // The modem reports a registration change just before its answer. Taking the first
             // line as the answer would make "+CREG: 1" the manufacturer.
             m.setReply("AT+CGMI", std::string("\r\n+CREG: 1\r\n\r\nHX\r\n\r\nOK\r\n"));
             m.setReply("AT+CGSN", std::string("\r\nRING\r\n\r\n356938035643809\r\n\r\nOK\r\n"));
             // The notice has the same prefix as the answer but only one number. In the answer the
             // first number is the reporting mode and the second the state, so 0,5 means roaming.
             m.setReply("AT+CEREG?", std::string("\r\n+CEREG: 5\r\n\r\n+CEREG: 0,5\r\n\r\nOK\r\n"));
             // Two separate writes, so the notice can arrive in a read of its own before the
             // answer is there. The probe has to go on reading until OK.
             m.setReply("AT+CSQ", ModemSim::Reply{{{"\r\n^RSSI: 9\r\n", {}}, {"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", {}}}});
         },
         pr::Outcome::Probed,
         {{"manufacturer", "HX"}, {"imei", "356938035643809"}, {"registration", "roaming"}}, {}},
        {"HangUpMidway", [](ModemSim &m) { m.setReply("AT+CGMM", ModemSim::Reply{{}, true}); }, pr::Outcome::HungUp,
         {{"manufacturer", "HX"}, {"model", ""}}, {"AT+CGMR"}},
    };
}

TEST_F(Probe, ModemsAnswerIntoTheRecord) {
    for (const auto &c : modemCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets a new simulator, because changed replies would carry over into the next
        // case and the last one hangs up.
        ModemSim sim;
        ASSERT_TRUE(sim.start());
        sim.loadStandardReplies();
        sim.loadProbeReplies();
        c.setUp(sim);
        ModemRecord record;
        const auto result = pr::probePort(sim.slavePath(), record, options_);
        // The names are compared rather than the enumerators, so that a failure can be read.
        EXPECT_EQ(pr::outcomeName(result.outcome), std::string(pr::outcomeName(c.outcome))) << result.message;
        for (const auto &[k, v] : c.texts) EXPECT_EQ(textOf(record, k), v) << k;
        for (const auto &cmd : c.notSent)
            EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), cmd), 0) << cmd;
        for (const auto &cmd : result.commands) EXPECT_TRUE(kReadOnly.count(cmd)) << "sent " << cmd;
        // The record was empty at the start, so every field in it must name the probe as its
        // source.
        for (const auto &[k, f] : record.fields()) EXPECT_EQ(f.source, hx::modems::Source::Probe) << k;
        // Holds for the modem that hangs up midway as well: the lock has to be released on that
        // way out too.
        EXPECT_TRUE(std::filesystem::is_empty(lockDir_)) << "lock file left behind";
    }
}

TEST_F(Probe, TypedValuesOfAPlainModem) {
    ModemRecord record;
    const auto result = pr::probePort(sim_.slavePath(), record, options_);
    ASSERT_EQ(result.outcome, pr::Outcome::Probed) << result.message;
    // A signal quality of 20 on the scale from 0 to 31 gives -113 + 2 * 20 = -73 dBm, and 20 / 31
    // gives 64 percent with the fraction dropped.
    EXPECT_EQ(valueOf<double>(record, key::kRssiDbm), -73.0);
    EXPECT_EQ(valueOf<int64_t>(record, key::kSignalPercent), 64);
    EXPECT_EQ(valueOf<double>(record, key::kRsrpDbm), -91.0);
    EXPECT_EQ(valueOf<double>(record, key::kRsrqDb), -10.0);
    EXPECT_EQ(valueOf<std::vector<std::string>>(record, key::kAccessTechnologies), std::vector<std::string>{"lte"});
    // The record holds the port's name without its directory, so the five characters of "/dev/"
    // are cut off.
    EXPECT_EQ(record.text(key::kPrimaryPort), sim_.slavePath().substr(5));
    expectOnlyReadOnlyCommands(result);
}

TEST_F(Probe, TheRadioPictureOfEachVendorProfile) {
    struct Case {
        const char *profile;
        const char *servingType;
        int64_t earfcn, pci;  // pci 0: the vendor's answer has none
        double rsrp;
        std::optional<double> temperature;
        size_t neighbours, carriers;
        std::vector<std::string> bands;
    } cases[] = {
        {"quectel", "lte", 1300, 279, -88, 41, 2, 2, {"lte-3", "5gnr-78", "lte-20"}},
        {"sierra", "lte", 1300, 0, -85, 39, 0, 0, {"lte-3"}},
        {"telit", "lte", 1300, 0, -85, std::nullopt, 0, 0, {"lte-3"}},
        {"simcom", "lte", 1300, 279, -88, 35, 0, 0, {"lte-3"}},
        {"ublox", "lte", 6300, 279, -88, std::nullopt, 0, 0, {"lte-20"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        ModemSim sim;
        ASSERT_TRUE(sim.start());
        sim.loadStandardReplies();
        sim.loadProbeReplies();
        ASSERT_TRUE(sim.loadVendorProfile(c.profile));
        ModemRecord record;
        const auto result = pr::probePort(sim.slavePath(), record, options_);
        ASSERT_EQ(result.outcome, pr::Outcome::Probed) << result.message;
        for (const auto &cmd : result.commands) EXPECT_TRUE(kReadOnly.count(cmd)) << "sent " << cmd;
        const auto &cells = record.radio.cells;
        ASSERT_FALSE(cells.empty());
        const auto &serving = cells.front();
        EXPECT_EQ(serving.source, hx::modems::Source::Probe);
        EXPECT_TRUE(serving.flag("serving"));
        EXPECT_EQ(serving.text("type"), c.servingType);
        EXPECT_EQ(serving.number("earfcn"), static_cast<double>(c.earfcn));
        if (c.pci) {
            EXPECT_EQ(serving.number("pci"), static_cast<double>(c.pci));
        }
        EXPECT_EQ(serving.number("rsrp_dbm"), c.rsrp);
        EXPECT_EQ(serving.number("ci"), 0x1A2D001);
        EXPECT_EQ(serving.number("tac"), 0x5B8E);
        size_t neighbours = 0;
        for (const auto &cell : cells) neighbours += cell.flag("serving") ? 0u : 1u;
        EXPECT_EQ(neighbours, c.neighbours);
        EXPECT_EQ(record.radio.carriers.size(), c.carriers);
        EXPECT_EQ(valueOf<double>(record, "temperature_c"), c.temperature);
        EXPECT_EQ(valueOf<std::vector<std::string>>(record, "bands"), c.bands);
        ASSERT_TRUE(record.radio.signalFor(c.servingType));
        EXPECT_EQ(record.radio.signalFor(c.servingType)->number("rsrp_dbm").has_value(), true);
    }
}

TEST_F(Probe, RadioOfAPlainModemAndOfOneThatRefusesVendorCommands) {
    // 27.007 alone: RSRP/RSRQ from +CESQ, the serving cell from +CEREG? at report level 2.
    sim_.setOkReply("AT+CESQ", {"+CESQ: 99,99,255,255,20,53"});
    sim_.setOkReply("AT+CEREG?", {"+CEREG: 2,1,\"5B8E\",\"1A2D001\",7"});
    ModemRecord record;
    auto result = pr::probePort(sim_.slavePath(), record, options_);
    ASSERT_EQ(result.outcome, pr::Outcome::Probed) << result.message;
    const auto *lte = record.radio.signalFor("lte");
    ASSERT_TRUE(lte);
    EXPECT_EQ(lte->number("rsrp_dbm"), -88.0);
    EXPECT_EQ(lte->number("rsrq_db"), -10.0);
    EXPECT_FALSE(record.radio.signalFor("umts")) << "255: not known";
    ASSERT_EQ(record.radio.cells.size(), 1u);
    EXPECT_EQ(record.radio.cells[0].number("ci"), 0x1A2D001);
    EXPECT_EQ(record.radio.cells[0].number("tac"), 0x5B8E);
    for (const auto &cmd : sim_.commands()) EXPECT_NE(cmd, "AT+CEREG=2") << "the report level is never changed";

    // A Quectel that refuses AT+QENG: its neighbour question is not asked, the rest is.
    ModemSim quectel;
    ASSERT_TRUE(quectel.start());
    quectel.loadStandardReplies();
    quectel.loadProbeReplies();
    quectel.loadVendorProfile("quectel");
    quectel.setErrorReply("AT+QENG=\"servingcell\"");
    ModemRecord refused;
    result = pr::probePort(quectel.slavePath(), refused, options_);
    ASSERT_EQ(result.outcome, pr::Outcome::Probed) << result.message;
    auto sent = [&](const std::string &c) { return std::count(result.commands.begin(), result.commands.end(), c); };
    EXPECT_EQ(sent("AT+QENG=\"servingcell\""), 1);
    EXPECT_EQ(sent("AT+QENG=\"neighbourcell\""), 0);
    EXPECT_EQ(sent("AT+QCAINFO"), 1);
    EXPECT_EQ(refused.radio.carriers.size(), 2u);
    EXPECT_EQ(valueOf<double>(refused, "temperature_c"), 41.0);
}

// Four ports on which the probe must give up early, each with its own outcome. All of them must
// leave a message for the user and a record without fields.
TEST_F(Probe, PortsThatAreNotToBeTalkedTo) {
    struct Case {
        const char *name;
        std::function<void(ModemSim &)> setUp;
        pr::Outcome outcome;
        size_t commandsAtMost;
    };
    // A held port allows no command at all; the others may receive the first AT and nothing after
    // it. The DIAG frame contains a zero byte, so its string needs an explicit length.
    const Case cases[] = {
        {"HeldExclusively", [](ModemSim &m) { ASSERT_TRUE(m.holdExclusive(true)); }, pr::Outcome::Held, 0},
        {"DiagFrames", [](ModemSim &m) { m.setReply("AT", std::string("\x7e\x0b\x00\x10\x7e", 5)); },
         pr::Outcome::NotAnAtPort, 1},
        {"NmeaSentences",
         [](ModemSim &m) { m.setReply("AT", std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,*47\r\n")); },
         pr::Outcome::NotAnAtPort, 1},
        {"Silence", [](ModemSim &m) { m.setSilent("AT"); }, pr::Outcome::Silent, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModemSim sim;
        ASSERT_TRUE(sim.start());
        // The extra probe replies are not loaded, as none of these cases gets past the first AT.
        sim.loadStandardReplies();
        c.setUp(sim);
        // Only the silent port has to wait out the limit, so it gets a short one. The other cases
        // return long before their 20 seconds unless the probe fails to recognise them.
        pr::Options options = options_;
        // DIAG and NMEA must end the wait at once: a long limit would show it.
        options.perCommand = c.outcome == pr::Outcome::Silent ? std::chrono::milliseconds(200) : std::chrono::seconds(20);
        ModemRecord record;
        const auto result = pr::probePort(sim.slavePath(), record, options);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_LE(result.commands.size(), c.commandsAtMost);
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(record.fields().empty());
        if (c.outcome == pr::Outcome::Held) {
            EXPECT_TRUE(sim.received().empty()) << "wrote to a held port";
        }
        sim.holdExclusive(false);
    }
}

// The guard where the probe opens a port: a port the registry calls diag gets not
// one byte, even when a caller hands its path straight to probePort.
TEST_F(Probe, RefusesADiagPortItIsHanded) {
    const std::string fixture = lockDir_ + "/diag.json";
    {
        std::ofstream out(fixture);
        out << R"({"usb": [{"WWAN": true, "Ports": [{"name": "ttyUSB0", "path": ")" << sim_.slavePath()
            << R"(", "role": "diag"}]}]})";
    }
    hx::registry::selectFixture(fixture);
    ModemRecord record;
    const auto result = pr::probePort(sim_.slavePath(), record, options_);
    hx::registry::clearSelection();
    EXPECT_EQ(result.outcome, pr::Outcome::NotAnAtPort);
    EXPECT_NE(result.message.find("ttyUSB0 is the modem's diag port"), std::string::npos) << result.message;
    EXPECT_TRUE(sim_.commands().empty());
    EXPECT_TRUE(record.fields().empty());
}

TEST_F(Probe, OneModemNeverTakesLongerThanItsLimit) {
    // Answers AT, then nothing. A command alone may wait 20 s; the modem's limit of
    // 2 s must cut that wait short and end the probe. (Shorter, a loaded machine can
    // spend the whole limit before the first answer, and the modem looks silent.)
    ModemSim::Reply silence;
    sim_.setDefaultReply(silence);
    for (const auto &c : kReadOnly)
        if (c != "AT") sim_.setSilent(c);
    pr::Options options = options_;
    options.perCommand = std::chrono::seconds(20);
    options.perModem = std::chrono::seconds(2);
    ModemRecord record;
    const auto result = pr::probePort(sim_.slavePath(), record, options);
    EXPECT_EQ(result.outcome, pr::Outcome::Probed);
    EXPECT_LT(result.commands.size(), kReadOnly.size() - 5) << "the probe went on past its limit";
    // Far below one command's own limit, however slow the machine.
    EXPECT_LT(result.elapsed, std::chrono::seconds(10));
}

// Gives three ports of one device to the probe, each backed by a simulator, and reads from their
// records which were opened and in what order.
TEST_F(Probe, DeviceChoiceNeverOpensAGpsPortAndSkipsADiagOne) {
    ModemSim gps, diag;
    ASSERT_TRUE(gps.start());
    ASSERT_TRUE(diag.start());
    diag.setReply("AT", std::string("\x7e\x01\x7e", 3));

    hx::modems::PortDescription g, d, a;
    g.name = "ttyUSB1", g.subsystem = "tty", g.driver = "option", g.interfaceNumber = 1;
    g.devicePath = gps.slavePath();
    g.properties = {{"ID_MM_PORT_TYPE_GPS", "1"}};
    // A copy of the GPS port with its differences set. The properties must be cleared, or the GPS
    // tag would come along and this port would be passed over as well.
    d = g, d.name = "ttyUSB0", d.interfaceNumber = 0, d.devicePath = diag.slavePath(), d.properties = {};
    // Interface 2 places the real AT port behind the diag port at 0, so the probe has to meet the
    // wrong one first and go on.
    a = g, a.name = "ttyUSB2", a.interfaceNumber = 2, a.devicePath = sim_.slavePath(), a.properties = {};
    hx::modems::DeviceDescription device;
    // The GPS port stands first in the list, which would make it the first choice if the tag were
    // ignored.
    device.ports = {g, d, a};

    ModemRecord record;
    const auto result = pr::probeDevice(device, record, options_);
    EXPECT_EQ(result.outcome, pr::Outcome::Probed) << result.message;
    EXPECT_EQ(result.port, sim_.slavePath());
    EXPECT_TRUE(gps.received().empty()) << "the GPS port was written to";
    // One AT was enough to recognise the port, and nothing further was written to it.
    EXPECT_EQ(diag.commands(), std::vector<std::string>{"AT"});
    EXPECT_EQ(record.text(key::kManufacturer), "HX");

    hx::modems::DeviceDescription arduino;
    hx::modems::PortDescription acm;
    // The Arduino's port leads to the GPS simulator, so a byte written to it would show up there.
    acm.name = "ttyACM0", acm.subsystem = "tty", acm.driver = "cdc_acm", acm.devicePath = gps.slavePath();
    acm.interfaceClass = 2, acm.interfaceSubClass = 2, acm.interfaceProtocol = 1;
    arduino.ports = {acm};
    // The interface speaks of AT commands, but the device is not known as a modem. There is no
    // port to choose, and nothing is opened.
    EXPECT_EQ(pr::probeDevice(arduino, record, options_).outcome, pr::Outcome::NoPort);
    EXPECT_TRUE(gps.received().empty());
}

TEST_F(Probe, StepLeavesModemManagersModemsAloneAndFillsOnlyWhatIsMissing) {
    // Makes a fresh record per run, since the step writes into it. The model comes from the
    // registry with a value the simulator would not give, which shows later whether it was
    // overwritten.
    auto recordWithPort = [&] {
        ModemRecord r;
        r.id = "2-3";
        r.ports = {{"ttyUSB2", "at-primary", hx::modems::Source::Registry, sim_.slavePath()}};
        r.set(key::kModel, std::string("EC25"), hx::modems::Source::Registry);
        return r;
    };
    std::vector<std::string> notes;
    // The step reports what it did not do through this callback instead of returning it.
    auto step = pr::probeStep(options_, [&](const ModemRecord &, const std::string &line) { notes.push_back(line); });

    ModemRecord driven = recordWithPort();
    // A path marks the record as one that ModemManager already handles.
    driven.modemManagerPath = "/org/freedesktop/ModemManager1/Modem/0";
    step(driven, true);
    ModemRecord mmRunning = recordWithPort();
    // This record has no path, but ModemManager is running and may still take the modem, so the
    // port is left alone. The two calls together give a single note.
    step(mmRunning, true);
    // Has to be checked before the last run, which does write to the same simulator.
    EXPECT_TRUE(sim_.received().empty()) << "probed while ModemManager runs";
    EXPECT_FALSE(mmRunning.get(key::kImei));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("ModemManager runs"), std::string::npos);

    ModemRecord free = recordWithPort();
    // With false for a running ModemManager the probe goes ahead and adds the fields that are
    // missing.
    step(free, false);
    EXPECT_EQ(free.text(key::kImei), "356938035643809");
    EXPECT_EQ(free.get(key::kImei)->source, hx::modems::Source::Probe);
    EXPECT_EQ(free.text(key::kModel), "EC25") << "a value of another source stays";
    EXPECT_EQ(free.get(key::kModel)->source, hx::modems::Source::Registry);
}

// For a refused open the advice depends on the kind of port: the dialout group for a serial port,
// root for a kernel wwan port. Other errors give only the system's own text.
TEST(ProbeMessages, OpenFailuresSayWhatToDo) {
    EXPECT_NE(pr::openFailureMessage("/dev/ttyUSB2", EACCES).find("dialout"), std::string::npos);
    EXPECT_NE(pr::openFailureMessage("/dev/ttyUSB2", EACCES).find("Permission denied"), std::string::npos);
    EXPECT_NE(pr::openFailureMessage("/dev/wwan0at0", EACCES).find("root"), std::string::npos);
    EXPECT_EQ(pr::openFailureMessage("/dev/ttyUSB9", ENOENT), "cannot open /dev/ttyUSB9: No such file or directory");
}

// Runs `work` on a thread of its own whose file access is nobody's (65534): root's
// rights over files are gone there, nowhere else (no fork: a child of a threaded
// test may hang on a lock another thread held). nullopt when the thread could not
// take nobody's file identity.
std::optional<std::string> asNobody(const std::function<std::string()> &work) {
    std::optional<std::string> answer;
    // The lambda writes to answer by reference. That needs no lock, because the result is read
    // only after the join.
    std::thread thread([&] {
        ::setfsgid(65534);
        ::setfsuid(65534);
        // Both calls give back the identity before them: asked twice, what holds now.
        if (::setfsuid(65534) != 65534 || ::setfsgid(65534) != 65534) return;
        answer = work();
    });
    thread.join();
    return answer;
}

TEST_F(Probe, PermissionDeniedIsOneClearLine) {
    // A port nobody may open; as root, the probe runs where root's rights are gone.
    ASSERT_EQ(::chmod(sim_.slavePath().c_str(), 0), 0);
    // Outcome and message travel as one text, since asNobody can return only a string. The first
    // newline separates them.
    auto probe = [&] {
        ModemRecord record;
        const auto result = pr::probePort(sim_.slavePath(), record, options_);
        return std::string(pr::outcomeName(result.outcome)) + "\n" + result.message;
    };
    // Root may open a file whatever its mode, so the chmod above would have no effect on it. When
    // the identity cannot be changed, the replacement text has no newline and the assertion below
    // stops the test and shows it.
    const std::string answer = ::geteuid() == 0 ? asNobody(probe).value_or("(not nobody)") : probe();
    const auto newline = answer.find('\n');
    ASSERT_NE(newline, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, newline), pr::outcomeName(pr::Outcome::NoPermission)) << answer;
    const std::string message = answer.substr(newline + 1);
    EXPECT_NE(message.find("dialout"), std::string::npos) << message;
    EXPECT_NE(message.find(sim_.slavePath()), std::string::npos) << message;
    // Everything after the first newline belongs to the message, so another one here would mean
    // that it has several lines.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(sim_.received().empty());
}

TEST(AsNobody, RunsAsNobodyOrSaysNo) {
    // -1 is not a valid id: the call changes nothing and gives back the identity now in force,
    // which makes it a way to ask.
    const auto uid = asNobody([] { return std::to_string(::setfsuid(static_cast<uid_t>(-1))); });
    if (::geteuid() == 0) {
        EXPECT_EQ(uid, "65534");
        // The file identity belongs to a single thread, so the change made in the helper's thread
        // must not be visible here.
        EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0) << "the test's own thread stays root";
    } else if (::geteuid() != 65534) {
        // Without root's rights the change is refused and asNobody returns nothing. A run as 65534
        // itself is left out, because that identity would already be in place.
        EXPECT_EQ(uid, std::nullopt) << "only root may take another's identity";
    }
}

}  // namespace
