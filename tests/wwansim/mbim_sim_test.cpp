// The MBIM simulator against mbimcli: for every profile, each query one mbimcli run
// that must end well and print the profile's values; fragments, single bytes and
// indications leave them intact; and mbim-proxy, in a private network namespace,
// opens the device once for eight clients at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "tests/support/private_network.h"
#include "tests/support/wwan_sim.h"
#include "tests/wwansim/cli_oracle.h"

namespace {

using hxtest::WwanSim;

struct Query {
    std::string arg;
    std::vector<std::string> expected;  // each somewhere in mbimcli's output
    bool fails = false;
};

struct ProfileCase {
    std::string profile;
    std::vector<Query> queries;
};

// mbimcli 1.28 prints the first element of a neighbour list for every element (it
// does not step over variable-size elements; fixed in libmbim 1.30): only the first
// neighbour and the count are compared.
const std::vector<ProfileCase> &cases() {
    static const std::vector<ProfileCase> table = {
        {"lte",
         {{"--query-device-caps",
           {"Device ID: '359072060123458'", "Firmware info: 'SWI9X50C_01.14.03.00'", "Hardware info: 'EM7565'",
            "Data class: 'lte'"}},
          {"--query-subscriber-ready-status",
           {"Ready state: 'initialized'", "Subscriber ID: '262011234567890'", "SIM ICCID: '89490200001234567892'",
            "Telephone numbers: (1) '+491701234567'"}},
          {"--query-radio-state", {"Hardware radio state: 'on'", "Software radio state: 'on'"}},
          {"--query-registration-state",
           {"Register state: 'home'", "Provider ID: '26201'", "Provider name: 'Telekom.de'"}},
          {"--query-packet-service-state",
           {"Packet service state: 'attached'", "Uplink speed: '50000000 bps'", "Downlink speed: '150000000 bps'"}},
          {"--query-signal-state", {"RSSI [0-31,99]: '24'", "Error rate [0-7,99]: '99'"}},
          {"--query-packet-statistics",
           {"Octets (in): '987654321'", "Packets (in): '3400'", "Octets (out): '123456789'", "Packets (out): '1200'"}},
          {"--ms-query-base-stations-info",
           {"System type: lte", "Provider id: 26201", "Cell id: 27447297", "EARFCN: 1300", "Physical cell id: 279",
            "TAC: 23438", "RSRP: -95 dBm", "RSRQ: -9 dBm", "Neighboring LTE cells: 3", "Physical cell id: 280",
            "RSRP: -105 dBm"}},
          {"--ms-query-sys-caps", {"Number of slots: '1'"}},
          {"--ms-query-slot-info-status=0", {"Slot '0': 'state-active'"}},
          {"--ms-query-slot-info-status=1", {"InvalidParameters"}, true},
          {"--query-home-provider", {"NoDeviceSupport"}, true},
          {"--query-device-services",
           {"Services: (2)", "signal-state (11)", "packet-statistics (20)", "base-stations-info (11)"}}}},
        {"5g-nsa",
         {{"--query-device-caps", {"Device ID: '867345050123455'", "Data class: 'lte, 5g-nsa'"}},
          {"--query-registration-state", {"Provider ID: '310260'", "Provider name: 'T-Mobile'"}},
          {"--query-packet-service-state", {"Available data classes: 'lte, 5g-nsa'"}},
          {"--query-signal-state", {"RSSI [0-31,99]: '21'"}},
          {"--query-packet-statistics", {"Octets (in): '68719476741'", "Octets (out): '2147483665'"}},
          {"--ms-query-base-stations-info",
           {"Cell id: 188501249", "Physical cell id: 302", "Neighboring LTE cells: 1", "Physical cell id: 303"}}}},
        {"no-sim",
         {{"--query-subscriber-ready-status", {"Ready state: 'sim-not-inserted'", "SIM ICCID: 'unknown'"}},
          {"--query-registration-state", {"Register state: 'deregistered'", "Provider ID: 'unknown'"}},
          {"--query-packet-service-state", {"Packet service state: 'detached'"}},
          {"--query-signal-state", {"RSSI [0-31,99]: '99'"}},
          {"--ms-query-slot-info-status=0", {"Slot '0': 'state-empty'"}}}},
        {"pin-locked",
         {{"--query-subscriber-ready-status",
           {"Ready state: 'device-locked'", "Subscriber ID: 'unknown'", "SIM ICCID: '89490200001234567892'"}},
          {"--query-registration-state", {"Register state: 'deregistered'"}}}},
        {"two-slots-esim",
         {{"--query-device-caps", {"Device ID: '354678100123459'", "SIM class: 'logical, removable'"}},
          {"--query-subscriber-ready-status", {"SIM ICCID: '89882280000012345670'"}},
          {"--query-registration-state", {"Provider ID: '23415'", "Provider name: 'Vodafone UK'"}},
          {"--ms-query-sys-caps", {"Number of slots: '2'"}},
          {"--ms-query-device-slot-mappings", {"Executor '0': slot '0'"}},
          {"--ms-query-slot-info-status=0", {"Slot '0': 'state-active-esim'"}},
          {"--ms-query-slot-info-status=1", {"Slot '1': 'state-off'"}},
          {"--ms-query-base-stations-info", {"Cell id: 12648430", "TAC: 7982", "Neighboring LTE cells: n/a"}}}},
    };
    return table;
}

WwanSim::Options mbim(const std::string &profile) {
    WwanSim::Options options;
    options.protocol = WwanSim::Protocol::Mbim;
    options.profile = profile;
    return options;
}

class MbimSimOracle : public ::testing::Test {
protected:
    void SetUp() override {
        mbimcli_ = hxtest::installedTool("mbimcli");
        if (mbimcli_.empty()) GTEST_SKIP() << "mbimcli is not installed (package libmbim-utils)";
    }

    hxtest::Result mbimcli(const WwanSim &sim, const std::string &query) {
        return hxtest::runTool(mbimcli_, {"-d", sim.slavePath(), query});
    }

    static void expectQuery(const hxtest::Result &r, const Query &q, const std::string &profile) {
        const std::string where = profile + " " + q.arg;
        if (q.fails) {
            EXPECT_NE(r.status, 0) << where;
        } else {
            EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        }
        for (const auto &text : q.expected)
            EXPECT_NE((r.out + r.err).find(text), std::string::npos)
                << where << ": no \"" << text << "\" in\n" << r.out << r.err;
    }

    std::string mbimcli_;
};

TEST_F(MbimSimOracle, MbimcliPrintsEveryProfilesValues) {
    for (const auto &c : cases()) {
        WwanSim sim(mbim(c.profile));
        ASSERT_TRUE(sim.start()) << sim.error();
        for (const auto &q : c.queries) expectQuery(mbimcli(sim, q.arg), q, c.profile);
        // Each run opened and closed the device once.
        EXPECT_EQ(sim.countLog({"in mbim open"}), c.queries.size()) << c.profile;
        EXPECT_EQ(sim.countLog({"in mbim close"}), c.queries.size()) << c.profile;
    }
}

// With a 64-byte largest message every answer goes in fragments, one byte at a time,
// each after an indication of the same command: mbimcli still reads the values.
TEST_F(MbimSimOracle, FragmentsSingleBytesAndIndicationsLeaveTheAnswersIntact) {
    WwanSim::Options options = mbim("lte");
    options.maxTransfer = 64;
    options.splitBytes = true;
    options.indications = true;
    options.delayMs = 20;
    WwanSim sim(options);
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto &lte = cases()[0];
    for (size_t i : {0u, 1u, 7u}) expectQuery(mbimcli(sim, lte.queries[i].arg), lte.queries[i], "lte");
    EXPECT_GT(sim.countLog({"out mbim command-done", "cid=1 ", "fragment=2/"}), 0u);
    EXPECT_GT(sim.countLog({"out mbim command-done", "cid=11 ", "fragment=3/"}), 0u);
    EXPECT_GT(sim.countLog({"out mbim indicate-status", "cid=2 "}), 0u);
}

// The 5G modem speaks MBIMEx 2.0 when the host asks for it (VERSION): SIGNAL_STATE
// then carries RSRP and SNR for LTE and NR, REGISTER_STATE and PACKET_SERVICE their
// 2.0 fields. The LTE modem lists no VERSION and stays at 1.0.
TEST_F(MbimSimOracle, MbimEx2AddsRsrpAndSnrWhereTheModemHasIt) {
    WwanSim nsa(mbim("5g-nsa"));
    ASSERT_TRUE(nsa.start()) << nsa.error();
    auto signal = hxtest::runTool(mbimcli_, {"-d", nsa.slavePath(), "--device-open-ms-mbimex-v2", "--query-signal-state"});
    EXPECT_EQ(signal.status, 0) << signal.err;
    for (const char *text : {"RSRP/SNR info: 'lte'", "RSRP: '-101 dBm'", "SNR: '9.0 dB'", "RSRP/SNR info: '5g-nsa'",
                             "RSRP: '-88 dBm'", "SNR: '15.5 dB'"})
        EXPECT_NE(signal.out.find(text), std::string::npos) << text << " in\n" << signal.out;
    auto reg =
        hxtest::runTool(mbimcli_, {"-d", nsa.slavePath(), "--device-open-ms-mbimex-v2", "--query-packet-service-state"});
    EXPECT_NE(reg.out.find("Frequency range: '1'"), std::string::npos) << reg.out << reg.err;
    EXPECT_EQ(nsa.countLog({"out mbim command-done", "cid=15 ", "status=0"}), 2u);
    // Without asking, the same modem answers in 1.0 form.
    auto plain = mbimcli(nsa, "--query-signal-state");
    EXPECT_EQ(plain.out.find("RSRP/SNR"), std::string::npos) << plain.out;

    WwanSim lte(mbim("lte"));
    ASSERT_TRUE(lte.start()) << lte.error();
    auto old = hxtest::runTool(mbimcli_, {"-d", lte.slavePath(), "--device-open-ms-mbimex-v2", "--query-signal-state"});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.out.find("RSRP/SNR"), std::string::npos) << old.out;
    EXPECT_EQ(lte.countLog({"cid=15 "}), 0u);
}

// A command before OPEN gets a function error (not opened), as on a device.
TEST_F(MbimSimOracle, ACommandBeforeOpenIsRefused) {
    WwanSim sim(mbim("lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    auto r = hxtest::runTool(mbimcli_, {"-d", sim.slavePath(), "--no-open=1", "--query-device-caps"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(sim.countLog({"out mbim function-error", "error=5"}), 1u);
}

// mbim-proxy, started in a private network namespace, opens the device once and
// answers its eight clients' OPEN, CLOSE and proxy configuration itself.
TEST_F(MbimSimOracle, MbimProxyInAPrivateNamespaceOpensTheDeviceOnceForEightClients) {
    const std::string proxy = hxtest::installedTool("mbim-proxy");
    if (proxy.empty()) GTEST_SKIP() << "mbim-proxy is not installed (package libmbim-proxy)";
    if (::geteuid() != 0) GTEST_SKIP() << "mbim-proxy serves root only";
    WwanSim sim(mbim("two-slots-esim"));
    ASSERT_TRUE(sim.start()) << sim.error();
    std::string error;
    const bool ran = hxtest::inPrivateNetwork(
        [&] {
            hxtest::Program server({proxy, "--no-exit"});
            ASSERT_TRUE(server.started());
            for (int i = 0; i < 200 && !hxtest::abstractSocketListed("@mbim-proxy"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(hxtest::abstractSocketListed("@mbim-proxy"));
            std::vector<std::unique_ptr<hxtest::Program>> clients;
            for (int i = 0; i < 8; ++i)
                clients.push_back(std::make_unique<hxtest::Program>(std::vector<std::string>{
                    "timeout", "30", mbimcli_, "-p", "-d", sim.slavePath(), "--query-device-caps"}));
            for (auto &client : clients) {
                const hxtest::Result r = client->wait();
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("Device ID: '354678100123459'"), std::string::npos) << r.out;
            }
            EXPECT_EQ(sim.countLog({"in mbim close"}), 0u);
            server.signal(SIGTERM);
            server.wait();
        },
        &error);
    if (!ran) GTEST_SKIP() << error;
    EXPECT_EQ(sim.countLog({"in mbim open"}), 1u);
    // The proxy forwards every client's commands (it may add queries of its own).
    EXPECT_GE(sim.countLog({"in mbim command", "cid=1 ", "query"}), 8u);
    EXPECT_EQ(sim.countLog({"service=proxy-control"}), 0u);
}

}  // namespace
