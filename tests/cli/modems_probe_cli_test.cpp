// hxwwan modems --probe, end to end: a fixture module whose AT port is a pty
// modem of this process, probed (or left alone) by the real program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"

namespace {

using nlohmann::json;

class ModemsProbe : public ::testing::Test {
protected:
    // The order matters: the simulator has to be running before the fixture is written, because
    // the path of its pty is known only then and goes into the JSON as the AT port.
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        sim_.loadStandardReplies();
        sim_.loadProbeReplies();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/hxmodemsprobeXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // One USB module with two ports. The GPS port's path is never created, and the AT port is
        // the simulator's pty, so anything the program sends to the modem shows up in sim_.
        const json fixture = {
            {"usb",
             {{{"WWAN", true},
               {"idVendor", 0x2c7c},
               {"idProduct", 0x0125},
               {"locationID", 0x02300000},
               {"WWANHardwareProperties", {{"Manufacturer", "Quectel"}}},
               {"Ports",
                {{{"name", "ttyUSB1"}, {"path", dir_ + "/no-gps-here"}, {"role", "gps"}},
                 {{"name", "ttyUSB2"}, {"path", sim_.slavePath()}, {"role", "at-primary"}}}}}}},
            {"serial", json::array()}};
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the child process finds the file complete.
        std::ofstream(dir_ + "/registry.json") << fixture.dump();
    }
    void TearDown() override {
        sim_.stop();
        std::filesystem::remove_all(dir_);
    }
    // ModemManager is switched off so that a daemon on the host can't add to the records. The lock
    // directory is the test's own, which keeps locks away from other programs and lets a test see
    // whether one was left behind.
    hxtest::Result run(std::vector<std::string> extra) {
        std::vector<std::string> argv = {HXWWAN_PROGRAM, "modems", "--json", "--registry", dir_ + "/registry.json"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return hxtest::runProgram(argv, {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir_}, .dropHxwwan = true});
    }

    hxtest::ModemSim sim_;
    std::string dir_;
};

TEST_F(ModemsProbe, FillsWhatOnlyTheModemKnowsFromItsAtPort) {
    const auto r = run({"--probe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto m = json::parse(r.out).at("modems").at(0);
    // These are the simulator's answers. None of these fields is in the fixture, so each must also
    // name the probe as its source.
    const json expected = {{"imei", "356938035643809"}, {"imsi", "001010123456789"},
                           {"iccid", "8988211234567890123"}, {"model", "HX-SIM 1"},
                           {"firmware", "HXSIM 1.0"},        {"operator_name", "HX Net"},
                           {"registration", "home"},        {"power_state", "on"},
                           {"sim_state", "ready"},          {"signal_percent", 64},
                           {"rssi_dbm", -73.0}};
    for (const auto &[k, v] : expected.items()) {
        // value() with a default gives null for a missing key, so a field the probe failed to fill
        // is reported by name and the loop goes on, where at() would throw.
        EXPECT_EQ(m.value(k, json()), v) << k;
        EXPECT_EQ(m.at("sources").value(k, ""), "probe") << k;
    }
    // The registry's value stays; the probe only fills what is missing.
    EXPECT_EQ(m.at("manufacturer"), "Quectel");
    EXPECT_EQ(m.at("sources").at("manufacturer"), "registry");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-gps-here")) << "the GPS port was touched";
    // The lock directory is this same directory, so a lock file that outlived the run would be
    // found here.
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename(), "registry.json") << "left behind";
}

TEST_F(ModemsProbe, TheRadioBlockFromCesqAndFromTheVendorsCommands) {
    // A plain 27.007 modem: RSRP and RSRQ from +CESQ, as LTE's.
    auto r = run({"--probe"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto m = json::parse(r.out).at("modems").at(0);
    EXPECT_EQ(m.at("signal").at("lte").value("rsrp_dbm", 0.0), -91.0) << m.dump();
    EXPECT_EQ(m.at("signal").at("lte").value("rsrq_db", 0.0), -10.0);
    EXPECT_EQ(m.at("signal").at("lte").value("source", ""), "probe");
    EXPECT_FALSE(m.contains("cells")) << "the report level shows no cell";

    // The Quectel profile: the serving cell from +QENG, in the text form too.
    ASSERT_TRUE(sim_.loadVendorProfile("quectel"));
    r = run({"--probe"});
    ASSERT_EQ(r.status, 0) << r.err;
    m = json::parse(r.out).at("modems").at(0);
    const auto &serving = m.at("cells").at(0);
    EXPECT_EQ(serving.value("earfcn", 0), 1300);
    EXPECT_EQ(serving.value("pci", 0), 279);
    EXPECT_EQ(serving.value("rsrp_dbm", 0.0), -88.0);
    EXPECT_EQ(serving.value("source", ""), "probe");
    EXPECT_EQ(m.at("signal").at("5gnr").value("rsrp_dbm", 0.0), -79.0) << "the NR leg of EN-DC";
    EXPECT_EQ(m.at("carriers").size(), 2u);
    EXPECT_EQ(m.value("temperature_c", 0.0), 41.0);

    std::vector<std::string> argv = {HXWWAN_PROGRAM, "modems", "--probe", "--registry", dir_ + "/registry.json"};
    const auto text = hxtest::runProgram(argv, {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir_}, .dropHxwwan = true});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto servingLine = text.out.find("Radio    |       serving cell: lte, operator id 26201, tac 5B8E, ci 1A2D001, "
                                           "pci 279, earfcn 1300, band lte-3, bandwidth 20 MHz, rsrp -88 dBm");
    EXPECT_NE(servingLine, std::string::npos) << text.out;
    EXPECT_LT(servingLine, text.out.find("neighbour: lte, pci 280, earfcn 1300"));
    EXPECT_LT(text.out.find("neighbour: lte"), text.out.find("carrier: pcc, lte-3, earfcn 1300"));
    EXPECT_NE(text.out.find("temperature: 41 °C  [probe]"), std::string::npos);
}

TEST_F(ModemsProbe, AHostsOptInProbesTheFixturesPortsAsModemsDoes) {
    const auto report = hxtest::runProgram(
        {HXINFO_PATH, "--json", "--registry", dir_ + "/registry.json"},
        {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir_, "HXWWAN_PROBE=1"}, .dropHxwwan = true});
    ASSERT_EQ(report.status, 0) << report.err;
    const auto m = json::parse(report.out).at("wwan").at("_items").at(0).at("swwan_devices");
    const auto record = json::parse(run({"--probe"}).out).at("modems").at(0);
    EXPECT_EQ(m.value("IMEI", ""), "356938035643809");
    EXPECT_EQ(m.value("IMEI", ""), record.value("imei", "-"));
    EXPECT_EQ(m.value("IMSI", ""), record.value("imsi", "-"));
    EXPECT_EQ(m.value("NETWORK_NAME", ""), record.value("operator_name", "-"));
    EXPECT_EQ(m.value("RSSI", 0), -73);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-gps-here")) << "the GPS port was touched";
}

TEST_F(ModemsProbe, WithoutTheOptInNothingIsSent) {
    const auto r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto m = json::parse(r.out).at("modems").at(0);
    EXPECT_FALSE(m.contains("imei"));
    // The simulator records what reaches its side of the pty, so this shows that no byte was
    // written, not merely that no reply was used.
    EXPECT_TRUE(sim_.received().empty());
}

TEST_F(ModemsProbe, AHeldPortIsLeftAloneWithOneLine) {
    // The port is taken before the program starts and given back right after it ends, ahead of the
    // assertions, so a failing ASSERT can't leave it held.
    ASSERT_TRUE(sim_.holdExclusive(true));
    const auto r = run({"--probe"});
    sim_.holdExclusive(false);
    // A busy port is not a failure of the command: the status stays 0 and the modem is still
    // listed from the registry, just without the probed fields.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("exclusive mode"), std::string::npos) << r.err;
    EXPECT_FALSE(json::parse(r.out).at("modems").at(0).contains("imei"));
    EXPECT_TRUE(sim_.received().empty()) << "wrote to a held port";
}

// A modem whose only control port is QMI or MBIM, in a fixture of its own.
std::string controlPortFixture(const std::string &dir, const std::string &role, const std::string &path) {
    const json fixture = {{"usb",
                           {{{"WWAN", true},
                             {"idVendor", 0x2c7c},
                             {"locationID", 0x02300000},
                             {"WWANHardwareProperties", {{"Manufacturer", "Quectel"}}},
                             {"Ports", {{{"name", "cdc-wdm0"}, {"path", path}, {"role", role}}}}}}}};
    std::ofstream(dir + "/control.json") << fixture.dump();
    return dir + "/control.json";
}

TEST_F(ModemsProbe, AControlPortThatCannotBeOpenedIsOneLineAndTheRecordStays) {
    for (const char *role : {"qmi", "mbim"}) {
        const std::string missing = dir_ + "/cdc-wdm0";
        const auto r = hxtest::runProgram(
            {HXWWAN_PROGRAM, "modems", "--probe", "--json", "--registry", controlPortFixture(dir_, role, missing)},
            {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir_}, .dropHxwwan = true});
        EXPECT_EQ(r.status, 0) << role;
        ASSERT_EQ(r.errLines().size(), 1u) << role << ": " << r.err;
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("AT port"), std::string::npos) << "a modem without one is not told it lacks one: " << r.err;
        const auto m = json::parse(r.out).at("modems").at(0);
        EXPECT_EQ(m.value("manufacturer", ""), "Quectel");
        EXPECT_EQ(m.value("vendor_id", ""), "2c7c");
    }
}

TEST_F(ModemsProbe, AControlPortAnotherProcessHasOpenIsLeftAloneWithoutAProxy) {
    for (const char *role : {"qmi", "mbim"}) {
        // Another client on the port: a process with it as its standard input.
        const int held = ::open(sim_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        hxtest::Program other({"/usr/bin/sleep", "30"}, {.stdinFd = held});
        ::close(held);
        ASSERT_TRUE(other.started());
        const auto r = hxtest::runProgram(
            {HXWWAN_PROGRAM, "modems", "--probe", "--json", "--registry",
             controlPortFixture(dir_, role, sim_.slavePath())},
            {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir_}, .dropHxwwan = true});
        other.signal(SIGKILL);
        other.wait();
        EXPECT_EQ(r.status, 0) << role;
        ASSERT_EQ(r.errLines().size(), 1u) << role << ": " << r.err;
        EXPECT_NE(r.err.find("in use by sleep"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(role) + "-proxy"), std::string::npos) << r.err;
        EXPECT_TRUE(sim_.received().empty()) << "wrote beside another client";
    }
}

// Modems that each take a while: probed at once, the whole run takes about one
// modem's time, not their sum.
TEST(ModemsProbeConcurrently, SeveralSlowModemsCostAboutOneModemsTime) {
    using Ms = std::chrono::milliseconds;
    constexpr int kModems = 4;
    std::vector<std::unique_ptr<hxtest::ModemSim>> sims;
    for (int i = 0; i < kModems; ++i) {
        auto sim = std::make_unique<hxtest::ModemSim>();
        ASSERT_TRUE(sim->start()) << sim->error();
        // Every answer comes late: about 1.5 s for the whole probe of one modem.
        sim->setReply("AT", hxtest::ModemSim::Reply{{{"\r\nOK\r\n", Ms(80)}}});
        sim->setReply("AT+CGMM", hxtest::ModemSim::Reply{{{"\r\nSLOW-" + std::to_string(i) + "\r\nOK\r\n", Ms(80)}}});
        sim->setDefaultReply(hxtest::ModemSim::Reply{{{"\r\nERROR\r\n", Ms(80)}}});
        sims.push_back(std::move(sim));
    }
    char tmpl[] = "/tmp/hxmodemsparallelXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto fixtureOf = [&](int count) {
        json usb = json::array();
        for (int i = 0; i < count; ++i)
            usb.push_back({{"WWAN", true},
                           {"locationID", 0x02100000 + (i + 1) * 0x10000},
                           {"Ports", {{{"name", "ttyUSB2"}, {"path", sims[static_cast<size_t>(i)]->slavePath()}, {"role", "at-primary"}}}}});
        const std::string path = dir + "/registry" + std::to_string(count) + ".json";
        std::ofstream(path) << json{{"usb", usb}}.dump();
        return path;
    };
    auto timed = [&](int count, json &modems) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = hxtest::runProgram({HXWWAN_PROGRAM, "modems", "--probe", "--json", "--registry", fixtureOf(count)},
                                          {.env = {"HXWWAN_MODEMMANAGER=off", "HXWWAN_LOCK_DIR=" + dir}, .dropHxwwan = true});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 0) << r.err;
        modems = json::parse(r.out).at("modems");
        return took;
    };
    json one, all;
    const auto single = timed(1, one);
    const auto together = timed(kModems, all);
    ASSERT_EQ(all.size(), static_cast<size_t>(kModems));
    for (int i = 0; i < kModems; ++i)
        EXPECT_EQ(all.at(static_cast<size_t>(i)).value("model", ""), "SLOW-" + std::to_string(i)) << "each modem its own answers";
    EXPECT_GT(single, Ms(1000)) << "the modem is not slow";
    EXPECT_LT(together, 2 * single) << "one modem " << std::chrono::duration_cast<Ms>(single).count() << " ms, "
                                    << kModems << " modems " << std::chrono::duration_cast<Ms>(together).count() << " ms";
    std::filesystem::remove_all(dir);
}

}  // namespace
