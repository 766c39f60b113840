// The QMI simulator against qmicli: for every profile, each query one qmicli run that
// must end well and print the profile's values; the client ids it took are all back
// afterwards; the options (delays, single bytes, indications) leave qmicli's reading
// intact; client ids are checked, exhausted and synced as on a modem; and qmi-proxy
// reaches the simulator from a private network namespace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/private_network.h"
#include "tests/support/wwan_sim.h"
#include "tests/wwansim/cli_oracle.h"

namespace {

using hxtest::WwanSim;

struct Query {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // each somewhere in qmicli's output
    bool fails = false;                 // qmicli reports the modem's error
};

struct ProfileCase {
    std::string profile;
    std::vector<Query> queries;
};

const std::vector<ProfileCase> &cases() {
    static const std::vector<ProfileCase> table = {
        {"lte",
         {{{"--dms-get-manufacturer"}, {"Manufacturer: 'Sierra Wireless, Incorporated'"}},
          {{"--dms-get-model"}, {"Model: 'EM7565'"}},
          {{"--dms-get-revision"}, {"Revision: 'SWI9X50C_01.14.03.00'"}},
          {{"--dms-get-hardware-revision"}, {"Revision: '10001'"}},
          {{"--dms-get-ids"}, {"IMEI: '359072060123458'", "IMEI SV: '04'"}},
          {{"--dms-get-operating-mode"}, {"Mode: 'online'"}},
          {{"--dms-uim-get-iccid"}, {"ICCID: '89490200001234567892'"}},
          {{"--dms-uim-get-imsi"}, {"IMSI: '262011234567890'"}},
          {{"--nas-get-serving-system"},
           {"Registration state: 'registered'", "[0]: 'lte'", "MCC: '262'", "MNC: '1'", "Description: 'Telekom.de'",
            "3GPP cell ID: '27447297'", "LTE tracking area code: '23438'", "Roaming status: 'off'"}},
          {{"--nas-get-signal-info"}, {"RSSI: '-65 dBm'", "RSRQ: '-9 dB'", "RSRP: '-95 dBm'", "SNR: '13.4 dB'"}},
          {{"--nas-get-cell-location-info"},
           {"PLMN: '26201'", "Global Cell ID: '27447297'", "EUTRA Absolute RF Channel Number: '1300'",
            "Serving Cell ID: '279'", "Physical Cell ID: '280'", "RSRP: '-105.0' dBm", "Physical Cell ID: '281'",
            "EUTRA Absolute RF Channel Number: '6300'", "Physical Cell ID: '101'", "RSRQ: '-10.0' dB"}},
          {{"--nas-get-rf-band-info"}, {"Active Band Class: 'eutran-3'", "Active Channel:    '1300'"}},
          {{"--uim-get-card-status"},
           {"Card state: 'present'", "Application type:  'usim (2)'", "Application state: 'ready'",
            "PIN1 state: 'disabled'"}},
          {{"--uim-get-slot-status"}, {"1 physical slots found", "ICCID: 89490200001234567892", "Is eUICC: no"}},
          {{"--wds-get-packet-statistics"},
           {"TX packets OK: 1200", "RX packets OK: 3400", "TX bytes OK: 123456789", "RX bytes OK: 987654321"}}}},
        {"5g-nsa",
         {{{"--dms-get-manufacturer"}, {"Manufacturer: 'Quectel'"}},
          {{"--dms-get-model"}, {"Model: 'RM520N-GL'"}},
          {{"--dms-get-ids"}, {"IMEI: '867345050123455'"}},
          {{"--nas-get-serving-system"},
           {"[0]: 'lte'", "[1]: '5gnr'", "MCC: '310'", "MNC: '260'", "Description: 'T-Mobile'",
            "MNC with PCS digit: 'yes'", "3GPP cell ID: '188501249'", "LTE tracking area code: '14895'"}},
          {{"--nas-get-signal-info"},
           {"RSRP: '-101 dBm'", "SNR: '9.2 dB'", "5G:", "RSRP: '-88 dBm'", "SNR: '15.5 dB'", "RSRQ: '-12 dB'"}},
          {{"--nas-get-cell-location-info"},
           {"Serving Cell ID: '302'", "Physical Cell ID: '303'", "5GNR ARFCN: '520110'", "Global Cell ID: '7024657621'",
            "Physical Cell ID: '501'", "RSRP: '-88.0 dBm'", "SNR: '15.5 dB'", "Tracking Area Code: '14895'"}},
          {{"--nas-get-rf-band-info"}, {"Active Band Class: 'eutran-13'"}},
          {{"--wds-get-packet-statistics"}, {"TX bytes OK: 2147483665", "RX bytes OK: 68719476741"}}}},
        {"no-sim",
         {{{"--dms-get-ids"}, {"IMEI: '359072060123458'"}},
          {{"--dms-uim-get-iccid"}, {"NotProvisioned"}, true},
          {{"--dms-uim-get-imsi"}, {"NotProvisioned"}, true},
          {{"--uim-get-card-status"}, {"Card state: 'absent'", "Primary GW:   session doesn't exist"}},
          {{"--uim-get-slot-status"}, {"Card status: absent"}},
          {{"--nas-get-serving-system"}, {"Registration state: 'not-registered'", "Radio interfaces: '0'"}},
          {{"--nas-get-signal-info"}, {"Successfully got signal info"}}}},
        {"pin-locked",
         {{{"--dms-uim-get-iccid"}, {"ICCID: '89490200001234567892'"}},
          {{"--dms-uim-get-imsi"}, {"NotProvisioned"}, true},
          {{"--uim-get-card-status"},
           {"Card state: 'present'", "Application state: 'pin1-or-upin-pin-required'",
            "PIN1 state: 'enabled-not-verified'", "PIN1 retries: '3'"}},
          {{"--nas-get-serving-system"}, {"Registration state: 'not-registered'"}}}},
        {"two-slots-esim",
         {{{"--dms-get-manufacturer"}, {"Manufacturer: 'Foxconn'"}},
          {{"--dms-uim-get-iccid"}, {"ICCID: '89882280000012345670'"}},
          {{"--uim-get-slot-status"},
           {"2 physical slots found", "ICCID: 89882280000012345670", "Is eUICC: yes",
            "EID: 89049032000001000000012345678901", "Slot status: inactive", "ICCID: 89441000300000012348"}},
          {{"--nas-get-serving-system"},
           {"MCC: '234'", "MNC: '15'", "Description: 'Vodafone UK'", "3GPP location area code: '257'",
            "3GPP cell ID: '12648430'", "LTE tracking area code: '7982'"}},
          {{"--nas-get-signal-info"}, {"RSRP: '-104 dBm'", "SNR: '11.0 dB'"}},
          {{"--nas-get-cell-location-info"}, {"InvalidQmiCommand"}, true},
          {{"--wds-get-packet-statistics"}, {"TX bytes OK: 4096", "RX bytes OK: 8192"}}}},
    };
    return table;
}

WwanSim::Options qmi(const std::string &profile) {
    WwanSim::Options options;
    options.protocol = WwanSim::Protocol::Qmi;
    options.profile = profile;
    return options;
}

class QmiSimOracle : public ::testing::Test {
protected:
    void SetUp() override {
        qmicli_ = hxtest::installedTool("qmicli");
        if (qmicli_.empty()) GTEST_SKIP() << "qmicli is not installed (package libqmi-utils)";
    }

    // One qmicli run straight on the pty; the QMUX mode is forced, as a pty has no
    // driver to tell it from MBIM.
    hxtest::Result qmicli(const WwanSim &sim, std::vector<std::string> args, bool proxy = false) {
        std::vector<std::string> argv = {"-d", sim.slavePath(), "--device-open-qmi"};
        if (proxy) argv.push_back("-p");
        argv.insert(argv.end(), args.begin(), args.end());
        return hxtest::runTool(qmicli_, argv);
    }

    static void expectQuery(const hxtest::Result &r, const Query &q, const std::string &profile) {
        const std::string where = profile + " " + q.args.front();
        if (q.fails) {
            EXPECT_NE(r.status, 0) << where;
        } else {
            EXPECT_EQ(r.status, 0) << where << "\n" << r.err;
        }
        for (const auto &text : q.expected)
            EXPECT_NE((r.out + r.err).find(text), std::string::npos) << where << ": no \"" << text << "\" in\n" << r.out << r.err;
    }

    // Every client id handed out was taken back, and no client sent a Sync.
    static void expectAllReleased(const WwanSim &sim) {
        EXPECT_TRUE(sim.heldClients().empty());
        EXPECT_EQ(sim.countLog({"out qmi", "allocated="}), sim.countLog({"out qmi", "released="}));
        EXPECT_EQ(sim.countLog({"in qmi service=ctl", "message=0x0027"}), 0u);
    }

    std::string qmicli_;
};

TEST_F(QmiSimOracle, QmicliPrintsEveryProfilesValues) {
    for (const auto &c : cases()) {
        WwanSim sim(qmi(c.profile));
        ASSERT_TRUE(sim.start()) << sim.error();
        for (const auto &q : c.queries) expectQuery(qmicli(sim, q.args), q, c.profile);
        expectAllReleased(sim);
        EXPECT_GT(sim.countLog({"allocated="}), 0u) << c.profile;
    }
}

// Slow answers, answers in single bytes and an indication before every answer are
// read by qmicli as on a plain modem; the log shows the indications went out.
TEST_F(QmiSimOracle, DelaysSingleBytesAndIndicationsLeaveTheAnswersIntact) {
    WwanSim::Options options = qmi("5g-nsa");
    options.delayMs = 30;
    options.splitBytes = true;
    options.indications = true;
    const std::string logPath = ::testing::TempDir() + "wwansim-qmi-" + std::to_string(::getpid()) + ".log";
    options.logPath = logPath;
    WwanSim sim(options);
    ASSERT_TRUE(sim.start()) << sim.error();
    const auto &nsa = cases()[1];
    for (size_t i : {2u, 4u, 5u}) expectQuery(qmicli(sim, nsa.queries[i].args), nsa.queries[i], "5g-nsa");
    expectAllReleased(sim);
    EXPECT_EQ(sim.countLog({"out qmi service=nas", "indication"}), 2u);

    // The log file holds the same lines.
    sim.stop();
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, sim.log());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "in qmi service=nas client=1 transaction=1 message=0x004f request"),
              lines.end());
    ::unlink(logPath.c_str());
}

// Bytes before a frame's marker (a partial frame, line noise) are skipped and logged;
// the next client's frames are answered as before.
TEST_F(QmiSimOracle, BytesBeforeAFrameAreSkipped) {
    WwanSim sim(qmi("lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    {
        const int fd = ::open(sim.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\x00\xffnoise", 7), 7);
        ::close(fd);
    }
    ASSERT_TRUE(sim.waitForLog("in qmi garbage bytes=7"));
    const auto r = qmicli(sim, {"--dms-get-ids"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("IMEI: '359072060123458'"), std::string::npos) << r.out;
}

// A client id the modem did not hand out is refused; with every id of a service in
// use the next allocation is refused; a Sync drops every client's ids.
TEST_F(QmiSimOracle, ClientIdsAreCheckedExhaustedAndDroppedBySync) {
    WwanSim::Options options = qmi("lte");
    options.maxClients = 1;
    WwanSim sim(options);
    ASSERT_TRUE(sim.start()) << sim.error();

    auto unknown = qmicli(sim, {"--dms-get-ids", "--client-cid=9", "--client-no-release-cid"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE((unknown.out + unknown.err).find("InvalidClientId"), std::string::npos) << unknown.out << unknown.err;

    auto kept = qmicli(sim, {"--dms-noop", "--client-no-release-cid"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(sim.heldClients(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x02, 1}}));
    auto refused = qmicli(sim, {"--dms-get-ids"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE((refused.out + refused.err).find("ClientIdsExhausted"), std::string::npos) << refused.out << refused.err;
    // Another service still has its own ids.
    EXPECT_EQ(qmicli(sim, {"--nas-get-signal-info"}).status, 0);

    auto unsupported = qmicli(sim, {"--dms-get-msisdn", "--client-cid=1", "--client-no-release-cid"});
    EXPECT_NE((unsupported.out + unsupported.err).find("InvalidQmiCommand"), std::string::npos) << unsupported.err;

    auto synced = qmicli(sim, {"--device-open-sync", "--dms-get-ids"});
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(sim.countLog({"in qmi service=ctl", "message=0x0027"}), 1u);
    EXPECT_EQ(sim.countLog({"sync dropped=1"}), 1u);
    EXPECT_TRUE(sim.heldClients().empty());
}

// qmi-proxy, started in a private network namespace, serves eight qmicli runs at
// once on the simulator; the proxy forwards no Sync and leaves no client id behind.
TEST_F(QmiSimOracle, QmiProxyInAPrivateNamespaceServesEightClientsAtOnce) {
    const std::string proxy = hxtest::installedTool("qmi-proxy");
    if (proxy.empty()) GTEST_SKIP() << "qmi-proxy is not installed (package libqmi-proxy)";
    if (::geteuid() != 0) GTEST_SKIP() << "qmi-proxy serves root only";
    WwanSim sim(qmi("lte"));
    ASSERT_TRUE(sim.start()) << sim.error();
    std::string error;
    const bool ran = hxtest::inPrivateNetwork(
        [&] {
            hxtest::Program server({proxy, "--no-exit"});
            ASSERT_TRUE(server.started());
            for (int i = 0; i < 200 && !hxtest::abstractSocketListed("@qmi-proxy"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(hxtest::abstractSocketListed("@qmi-proxy"));
            std::vector<std::unique_ptr<hxtest::Program>> clients;
            for (int i = 0; i < 8; ++i)
                clients.push_back(std::make_unique<hxtest::Program>(std::vector<std::string>{
                    "timeout", "30", qmicli_, "-p", "-d", sim.slavePath(), "--device-open-qmi", "--dms-get-ids"}));
            for (auto &client : clients) {
                const hxtest::Result r = client->wait();
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("IMEI: '359072060123458'"), std::string::npos) << r.out;
            }
            server.signal(SIGTERM);
            server.wait();
        },
        &error);
    if (!ran) GTEST_SKIP() << error;
    EXPECT_EQ(sim.countLog({"allocated=dms:"}), 8u);
    expectAllReleased(sim);
}

}  // namespace
