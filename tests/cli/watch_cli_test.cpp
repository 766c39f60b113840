// hxwwan watch end to end, its output read line by line: the mock ModemManager on a
// private bus (modems present, property changes, the daemon restarting, an exit on
// SIGINT/SIGTERM with nothing left behind) and, under umockdev, a modem plugged in
// and out.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/support/identifier_leaks.h"
#include "tests/support/line_program.h"
#include "tests/support/modemmanager_bus.h"

namespace {

using hxtest::LineProgram;
using nlohmann::json;

const std::string kNoModems = HXTEST_EXAMPLES_DIR "/no-modem.json";

const char *const kModem = R"({"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/virtual/ec25",
    "EquipmentIdentifier": "861234567890123", "State": 8, "PowerState": 3, "SignalQuality": [67, true]},
  "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorName": "Telekom.de"},
  "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890"}})";

class WatchBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.ok()) << bus_.error(); }
    std::unique_ptr<LineProgram> watch(std::vector<std::string> args) {
        args.insert(args.begin(), {HXWWAN_PATH, "watch", "--json", "--registry", kNoModems});
        return std::make_unique<LineProgram>(args, hxtest::Options{.env = {bus_.environment(), "HXWWAN_SANITIZE=",
                                                                           "HXWWAN_MODEMMANAGER="}});
    }
    // The next line as JSON; a failure when none comes or it is no JSON.
    static json next(LineProgram &p) {
        auto line = p.readLine();
        if (!line) {
            ADD_FAILURE() << "no line; stderr: " << p.readLine(LineProgram::Stream::Err, std::chrono::milliseconds(10)).value_or("");
            return json();
        }
        json j = json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << *line;
        return j;
    }
    hxtest::ModemManagerBus bus_;
};

TEST_F(WatchBus, ArrivalChangesRestartAndExitOnSigint) {
    ASSERT_TRUE(bus_.startMock(std::string(R"({"modems": [)") + kModem + "]}")) << bus_.error();
    auto p = watch({});
    ASSERT_TRUE(p->started());

    json added = next(*p);
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["modem"], "/virtual/ec25");
    EXPECT_EQ(added["record"]["model"], "EC25");
    EXPECT_EQ(added["record"]["imsi"], "262011234567890");
    EXPECT_TRUE(added.contains("time"));

    ASSERT_TRUE(bus_.setProperties("/org/freedesktop/ModemManager1/Modem/0", "Modem",
                                   R"({"State": 11, "SignalQuality": [40, true]})"));
    json changed = next(*p);
    EXPECT_EQ(changed["event"], "changed");
    EXPECT_EQ(changed["modem"], "/virtual/ec25");
    EXPECT_EQ(changed["changed"]["state"], "connected");
    EXPECT_EQ(changed["changed"]["signal_percent"], 40);
    EXPECT_FALSE(changed.contains("record"));
    EXPECT_FALSE(changed["changed"].contains("model")) << "only what changed";

    ASSERT_TRUE(bus_.setProperties("/org/freedesktop/ModemManager1/Modem/0", "Modem3gpp",
                                   R"({"RegistrationState": 5, "OperatorName": "Vodafone.de"})"));
    changed = next(*p);
    EXPECT_EQ(changed["changed"]["registration"], "roaming");
    EXPECT_EQ(changed["changed"]["operator_name"], "Vodafone.de");

    // The daemon goes: what it said goes with it (its only modem, here); it comes
    // back: its modems are read again.
    bus_.stopMock();
    EXPECT_EQ(next(*p)["event"], "modemmanager-stopped");
    json removed = next(*p);
    EXPECT_EQ(removed["event"], "removed");
    EXPECT_EQ(removed["modem"], "/virtual/ec25");
    ASSERT_TRUE(bus_.startMock(std::string(R"({"modems": [)") + kModem + "]}")) << bus_.error();
    EXPECT_EQ(next(*p)["event"], "modemmanager-started");
    added = next(*p);
    EXPECT_EQ(added["event"], "added");
    EXPECT_EQ(added["record"]["state"], "registered");

    p->signal(SIGINT);
    auto r = p->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(WatchBus, TextLinesWithoutTheDaemonAndSigtermEndsIt) {
    // Nothing on the bus owns the name: the watch starts nothing and says nothing.
    std::vector<std::string> argv{HXWWAN_PATH, "watch", "--registry", kNoModems};
    LineProgram p(argv, {.env = {bus_.environment()}});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(bus_.startMock(std::string(R"({"modems": [)") + kModem + "]}")) << bus_.error();
    auto line = p.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" modemmanager-started"), std::string::npos) << *line;
    EXPECT_EQ(line->find('{'), std::string::npos) << *line;
    line = p.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" added /virtual/ec25 Quectel EC25"), std::string::npos) << *line;
    // "2026-12-24T10:08:03.123+01:00 ..."
    EXPECT_EQ((*line)[4], '-');
    EXPECT_EQ((*line)[10], 'T');
    EXPECT_EQ((*line)[19], '.');
    p.signal(SIGTERM);
    auto r = p.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(WatchBus, SanitizedLeavesNoIdentifier) {
    ASSERT_TRUE(bus_.startMock(std::string(R"({"modems": [)") + kModem + "]}")) << bus_.error();
    for (bool json : {true, false}) {
        std::vector<std::string> argv{HXWWAN_PATH, "watch", "--sanitize", "--registry", kNoModems};
        if (json) argv.push_back("--json");
        LineProgram p(argv, {.env = {bus_.environment()}});
        auto line = p.readLine();
        ASSERT_TRUE(line);
        // Each round changes the state anew (the mock keeps what the last one set).
        ASSERT_TRUE(bus_.setProperties("/org/freedesktop/ModemManager1/Modem/0", "Modem",
                                       std::string(R"({"EquipmentIdentifier": "861234567890124", "State": )") +
                                           (json ? "11" : "10") + "}"));
        auto change = p.readLine();
        ASSERT_TRUE(change);
        EXPECT_EQ(hxtest::leakedIdentifiers(*line + *change, {"861234567890123", "861234567890124", "262011234567890",
                                                             "8949022012345678901"}),
                  std::vector<std::string>{})
            << *line << "\n" << *change;
        if (json) {
            EXPECT_NE(line->find("861234*********"), std::string::npos) << *line;
        }
        // Masked alike, the new identifier is no change of its own.
        EXPECT_EQ(change->find("equipment_identifier"), std::string::npos) << *change;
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
