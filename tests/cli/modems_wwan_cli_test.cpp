// hxwwan modems --probe (and hxinfo with HXWWAN_PROBE=1) on a simulated QMI or MBIM
// modem named by a fixture: what it reads, what it sends (the simulator's frame
// log), how it shares the port with qmi-proxy and mbim-proxy, and how it ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/modem_sim.h"
#include "tests/support/private_network.h"
#include "tests/support/program_runner.h"
#include "tests/support/wwan_sim.h"

namespace {

using nlohmann::json;
using hxtest::WwanSim;
using Ms = std::chrono::milliseconds;

WwanSim::Options simOptions(WwanSim::Protocol protocol, const std::string &profile, int delayMs = 0) {
    WwanSim::Options o;
    o.protocol = protocol;
    o.profile = profile;
    o.delayMs = delayMs;
    return o;
}

class ModemsWwan : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hxmodemswwanXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A fixture with one modem whose only control port is `path`, of role `role`.
    std::string fixture(const std::string &role, const std::string &path) {
        const json f = {{"usb",
                         {{{"WWAN", true},
                           {"idVendor", 0x2c7c},
                           {"idProduct", 0x0801},
                           {"locationID", 0x02300000},
                           {"Ports", {{{"name", "cdc-wdm0"}, {"path", path}, {"role", role}}}}}}}};
        const std::string file = dir_ + "/registry-" + role + ".json";
        std::ofstream(file) << f.dump();
        return file;
    }
    std::vector<std::string> env(std::vector<std::string> more = {}) {
        more.push_back("HXWWAN_MODEMMANAGER=off");
        more.push_back("HXWWAN_LOCK_DIR=" + dir_);
        return more;
    }
    hxtest::Result modems(const std::string &registry, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {HXWWAN_PATH, "modems", "--probe", "--json", "--registry", registry};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return hxtest::runProgram(argv, {.env = env(), .dropHxwwan = true});
    }
    static json record(const hxtest::Result &r) {
        const auto doc = json::parse(r.out, nullptr, false);
        if (doc.is_discarded() || doc.at("modems").empty()) return json::object();
        return doc.at("modems").at(0);
    }
    static std::string logText(const WwanSim &sim) {
        std::string out;
        for (const auto &line : sim.log()) out += line + "\n";
        return out;
    }
    static void expectNoSyncAndAllReleased(const WwanSim &sim) {
        EXPECT_TRUE(sim.heldClients().empty()) << "a client id left allocated; the frames:\n" << logText(sim);
        EXPECT_EQ(sim.countLog({"out qmi", "allocated="}), sim.countLog({"out qmi", "released="}));
        EXPECT_EQ(sim.countLog({"in qmi service=ctl", "message=0x0027"}), 0u) << "a CTL Sync was sent";
    }

    std::string dir_;
};

TEST_F(ModemsWwan, AQmiModemWithoutAnAtPortIsReadInOneSession) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "5g-nsa"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto r = modems(fixture("qmi", sim.slavePath()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json m = record(r);
    for (const char *k : {"manufacturer", "model", "firmware", "imei", "sim_state", "iccid", "imsi", "registration",
                          "operator_code", "operator_name", "access_technologies", "power_state", "rssi_dbm"}) {
        EXPECT_TRUE(m.contains(k)) << k << " missing: " << m.dump();
        EXPECT_EQ(m.at("sources").value(k, ""), "qmi") << k;
    }
    EXPECT_EQ(m.value("imei", ""), "867345050123455");
    EXPECT_EQ(m.value("registration", ""), "home");
    EXPECT_EQ(m.at("signal").at("lte").value("source", ""), "qmi");
    EXPECT_TRUE(m.at("signal").at("lte").contains("rsrp_dbm"));
    EXPECT_TRUE(m.at("signal").at("5gnr").contains("rsrp_dbm")) << "the NR leg";
    ASSERT_TRUE(m.contains("cells")) << m.dump();
    const json &serving = m.at("cells").at(0);
    EXPECT_TRUE(serving.value("serving", false));
    EXPECT_TRUE(serving.contains("ci") && serving.contains("tac")) << serving.dump();
    EXPECT_EQ(serving.value("source", ""), "qmi");
    ASSERT_TRUE(m.contains("bearers")) << m.dump();
    EXPECT_GT(m.at("bearers").at(0).value("rx_bytes", 0LL), 0);
    EXPECT_EQ(m.at("bearers").at(0).value("source", ""), "qmi");
    expectNoSyncAndAllReleased(sim);
    EXPECT_EQ(sim.countLog({"in qmi service=ctl", "message=0x0022"}), sim.countLog({"allocated="}))
        << "at most one id per service, each used";
}

TEST_F(ModemsWwan, WithoutTheOptInNoByteGoesToTheControlPort) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto registry = fixture("qmi", sim.slavePath());
    auto r = hxtest::runProgram({HXWWAN_PATH, "modems", "--json", "--registry", registry}, {.env = env(), .dropHxwwan = true});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(record(r).contains("imei"));
    r = hxtest::runProgram({HXINFO_PATH, "--json", "--registry", registry}, {.env = env(), .dropHxwwan = true});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sim.log().empty()) << sim.log().front();
}

TEST_F(ModemsWwan, TheReportCarriesTheImeiReadOverQmi) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto r = hxtest::runProgram({HXINFO_PATH, "--json", "--registry", fixture("qmi", sim.slavePath())},
                                      {.env = env({"HXWWAN_PROBE=1"}), .dropHxwwan = true});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto m = json::parse(r.out).at("wwan").at("_items").at(0).at("swwan_devices");
    EXPECT_EQ(m.value("IMEI", ""), "359072060123458") << m.dump();
    expectNoSyncAndAllReleased(sim);
}

TEST_F(ModemsWwan, SanitizeMasksWhatTheSessionRead) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "5g-nsa"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto r = modems(fixture("qmi", sim.slavePath()), {"--sanitize"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *clear : {"867345050123455", "89012604000000123454", "310260123456789", "188501249", "14895"})
        EXPECT_EQ(r.out.find(clear), std::string::npos) << clear << " in the clear";
    const json m = record(r);
    EXPECT_TRUE(m.contains("imei"));
    EXPECT_EQ(m.at("sources").value("imei", ""), "qmi");
}

// No answer at all: the session gives up after its first request, one line says
// so, the record keeps the rest.
TEST_F(ModemsWwan, ASilentPortCostsItsBoundAndOneLine) {
    hxtest::ModemSim silent(hxtest::ModemSim::Options{.echo = false});
    ASSERT_TRUE(silent.start()) << silent.error();
    silent.setDefaultReply({});
    const auto start = std::chrono::steady_clock::now();
    const auto r = modems(fixture("qmi", silent.slavePath()));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(silent.slavePath()), std::string::npos) << r.err;
    EXPECT_EQ(record(r).value("vendor_id", ""), "2c7c");
    EXPECT_FALSE(silent.received().empty()) << "nothing was asked";
    EXPECT_LT(took, Ms(6000 + 1500)) << "past the modem's 6 s bound";
}

// SIGTERM in the middle of a slow session: the client ids are given back before
// the run ends by the signal, and nothing half is printed.
TEST_F(ModemsWwan, ASignalDuringTheSessionGivesBackItsClientIds) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "lte", 150));
    ASSERT_TRUE(sim.start()) << sim.error();
    hxtest::Program run({HXWWAN_PATH, "modems", "--probe", "--json", "--registry", fixture("qmi", sim.slavePath())},
                        {.env = env(), .dropHxwwan = true});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(sim.waitForLog("allocated=", Ms(5000)));
    std::this_thread::sleep_for(Ms(200));
    run.signal(SIGTERM);
    const auto r = run.wait();
    EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_GT(sim.countLog({"out qmi", "allocated="}), 0u);
    expectNoSyncAndAllReleased(sim);
}

// qmi-proxy in a network namespace of the test's own (its @qmi-proxy meets no other
// run's): eight probes at once all go through it, all read the modem, and no
// client id is left behind.
TEST_F(ModemsWwan, EightProbesAtOnceThroughQmiProxy) {
    const std::string proxy = "/usr/libexec/qmi-proxy";
    if (::access(proxy.c_str(), X_OK) != 0) GTEST_SKIP() << "qmi-proxy is not installed (package libqmi-proxy)";
    if (::geteuid() != 0) GTEST_SKIP() << "qmi-proxy serves root only";
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto registry = fixture("qmi", sim.slavePath());
    std::string error;
    const bool ran = hxtest::inPrivateNetwork(
        [&] {
            hxtest::Program server({proxy, "--no-exit"});
            ASSERT_TRUE(server.started());
            for (int i = 0; i < 300 && !hxtest::abstractSocketListed("@qmi-proxy"); ++i)
                std::this_thread::sleep_for(Ms(10));
            ASSERT_TRUE(hxtest::abstractSocketListed("@qmi-proxy"));
            std::vector<std::unique_ptr<hxtest::Program>> runs;
            for (int i = 0; i < 8; ++i)
                runs.push_back(std::make_unique<hxtest::Program>(
                    std::vector<std::string>{HXWWAN_PATH, "modems", "--probe", "--json", "--registry", registry},
                    hxtest::Options{.env = env(), .dropHxwwan = true}));
            for (auto &run : runs) {
                const auto r = run->wait();
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(record(r).value("imei", ""), "359072060123458") << r.out;
            }
            // The last releases pass through the proxy after the runs ended.
            for (int i = 0; i < 300 && !sim.heldClients().empty(); ++i) std::this_thread::sleep_for(Ms(10));
            server.signal(SIGTERM);
            const auto proxyRun = server.wait();
            EXPECT_FALSE(::testing::Test::HasFailure()) << "qmi-proxy said: " << proxyRun.err;
        },
        &error);
    if (!ran) GTEST_SKIP() << error;
    EXPECT_GE(sim.countLog({"out qmi", "allocated=dms:"}), 8u) << "each run its own client";
    expectNoSyncAndAllReleased(sim);
}

TEST_F(ModemsWwan, AnMbimModemWithoutAnAtPortIsReadInOneSession) {
    WwanSim sim(simOptions(WwanSim::Protocol::Mbim, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto r = modems(fixture("mbim", sim.slavePath()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json m = record(r);
    for (const char *k : {"firmware", "hardware_revision", "imei", "sim_state", "iccid", "imsi", "own_numbers", "registration",
                          "operator_code", "operator_name", "power_state"}) {
        EXPECT_TRUE(m.contains(k)) << k << " missing: " << m.dump();
        EXPECT_EQ(m.at("sources").value(k, ""), "mbim") << k;
    }
    EXPECT_EQ(m.value("imei", ""), "359072060123458");
    EXPECT_FALSE(m.contains("manufacturer")) << "DEVICE_CAPS names none";
    EXPECT_EQ(m.at("signal").at("lte").value("source", ""), "mbim");
    ASSERT_TRUE(m.contains("cells")) << m.dump();
    const json &cells = m.at("cells");
    ASSERT_GE(cells.size(), 2u);
    EXPECT_TRUE(cells.at(0).value("serving", false));
    EXPECT_EQ(cells.at(0).value("ci", 0LL), 27447297);
    EXPECT_EQ(cells.at(0).value("source", ""), "mbim");
    EXPECT_FALSE(cells.at(1).value("serving", true));
    EXPECT_EQ(cells.at(1).value("pci", 0), 280) << "the first neighbour";
    EXPECT_GT(m.at("bearers").at(0).value("rx_bytes", 0LL), 0);
    // One session: OPEN first, CLOSE last, each once, on a port it opened itself.
    EXPECT_EQ(sim.countLog({"in mbim open"}), 1u);
    EXPECT_EQ(sim.countLog({"in mbim close"}), 1u);
}

// mbim-proxy in a network namespace of the test's own: eight probes at once all go
// through it and read the modem; the device sees the proxy's one OPEN, never a
// client's, and no CLOSE of ours ends the proxy's session.
TEST_F(ModemsWwan, EightProbesAtOnceThroughMbimProxy) {
    const std::string proxy = "/usr/libexec/mbim-proxy";
    if (::access(proxy.c_str(), X_OK) != 0) GTEST_SKIP() << "mbim-proxy is not installed (package libmbim-proxy)";
    if (::geteuid() != 0) GTEST_SKIP() << "mbim-proxy serves root only";
    WwanSim sim(simOptions(WwanSim::Protocol::Mbim, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto registry = fixture("mbim", sim.slavePath());
    std::string error;
    const bool ran = hxtest::inPrivateNetwork(
        [&] {
            hxtest::Program server({proxy, "--no-exit"});
            ASSERT_TRUE(server.started());
            for (int i = 0; i < 300 && !hxtest::abstractSocketListed("@mbim-proxy"); ++i)
                std::this_thread::sleep_for(Ms(10));
            ASSERT_TRUE(hxtest::abstractSocketListed("@mbim-proxy"));
            std::vector<std::unique_ptr<hxtest::Program>> runs;
            for (int i = 0; i < 8; ++i)
                runs.push_back(std::make_unique<hxtest::Program>(
                    std::vector<std::string>{HXWWAN_PATH, "modems", "--probe", "--json", "--registry", registry},
                    hxtest::Options{.env = env(), .dropHxwwan = true}));
            for (auto &run : runs) {
                const auto r = run->wait();
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(record(r).value("imei", ""), "359072060123458") << r.out;
            }
            server.signal(SIGTERM);
            server.wait();
        },
        &error);
    if (!ran) GTEST_SKIP() << error;
    EXPECT_EQ(sim.countLog({"in mbim open"}), 1u) << "only the proxy opens the device";
    EXPECT_GE(sim.countLog({"in mbim command", "cid=1 "}), 8u) << "each run read DEVICE_CAPS";
}

// watch and metrics take --probe as modems does: the arrival carries what the
// session read, the exposition its signal.
TEST_F(ModemsWwan, WatchAndMetricsProbeWhenAsked) {
    WwanSim sim(simOptions(WwanSim::Protocol::Qmi, "lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto registry = fixture("qmi", sim.slavePath());

    hxtest::Program watch({HXWWAN_PATH, "watch", "--json", "--probe", "--registry", registry},
                          {.env = env(), .dropHxwwan = true});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(sim.waitForLog("released=wds", Ms(5000))) << "watch --probe read nothing";
    std::this_thread::sleep_for(Ms(200));
    watch.signal(SIGTERM);
    const auto w = watch.wait();
    EXPECT_EQ(w.status, 0) << w.err;
    const auto added = json::parse(w.out.substr(0, w.out.find('\n')), nullptr, false);
    ASSERT_FALSE(added.is_discarded()) << w.out;
    EXPECT_EQ(added.value("event", ""), "added");
    EXPECT_EQ(added.at("record").value("imei", ""), "359072060123458") << w.out;
    EXPECT_EQ(added.at("record").at("sources").value("imei", ""), "qmi");

    const auto m = hxtest::runProgram({HXWWAN_PATH, "metrics", "--probe", "--registry", registry},
                                      {.env = env(), .dropHxwwan = true});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("model=\"EM7565\""), std::string::npos) << m.out;
    const auto plain = hxtest::runProgram({HXWWAN_PATH, "metrics", "--registry", registry}, {.env = env(), .dropHxwwan = true});
    EXPECT_EQ(plain.out.find("EM7565"), std::string::npos) << "probed without --probe";
    expectNoSyncAndAllReleased(sim);
}

}  // namespace
