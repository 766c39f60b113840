// HXWWAN_PROBE=1 in a host: hxinfo on a umockdev EC25 whose AT port is a pty that a
// simulated modem answers, and whose GPS port is watched for any byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "platform/registry_backend.h"
#include "platform/run_loop.h"
#include "report/hxwwan_plugin.h"
#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

using nlohmann::json;

// Joins three parts for each test: the mock device tree, a simulated modem behind its AT port, and
// a listener behind its GPS port. A program under test opens the usual device names and reaches
// the simulators.
class ProbeHost : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        GError *error = nullptr;
        const std::string path = std::string(HXTEST_MODEM_DEVICES) + "/ec25_and_arduino.umockdev";
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error)) << (error ? error->message : "?");
        // The testbed backs the device node with a pty and hands out its master side, so whatever
        // is written to /dev/ttyUSB2 arrives at the simulator.
        const int at = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB2");
        ASSERT_GE(at, 0);
        ASSERT_TRUE(sim_.startOnMaster(at, "/dev/ttyUSB2")) << sim_.error();
        sim_.loadStandardReplies();
        sim_.loadProbeReplies();
        // No replies are loaded here: this simulator only has to record bytes, and the tests
        // expect none.
        gps_.startOnMaster(umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB1"), "/dev/ttyUSB1");
        char tmpl[] = "/tmp/hxprobehostXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // A private directory keeps the lock files apart from those of real programs on the
        // machine.
        lockDir_ = tmpl;
    }
    void TearDown() override {
        // The simulators work on descriptors obtained from the testbed, so they are stopped before
        // it is released.
        sim_.stop();
        gps_.stop();
        if (testbed_) g_object_unref(testbed_);
        std::filesystem::remove_all(lockDir_);
    }
    // Runs hxinfo with the given environment and returns its list of modems as JSON. A report
    // without a "wwan" part gives a JSON null, which the callers catch with is_object().
    json devices(std::vector<std::string> env) {
        // Switched off so that a ModemManager running on the machine cannot supply the values or
        // keep the probe from starting.
        env.push_back("HXWWAN_MODEMMANAGER=off");
        env.push_back("HXWWAN_LOCK_DIR=" + lockDir_);
        const auto r = hxtest::runProgram({HXINFO_PATH, "--json"}, {env, true});
        EXPECT_EQ(r.status, 0) << r.err;
        // Parsing without exceptions turns broken output into a discarded value, which the next
        // line handles.
        const auto all = json::parse(r.out, nullptr, false);
        if (all.is_discarded() || !all.contains("wwan")) return json();
        return all["wwan"]["_items"][0]["swwan_devices"];
    }

    UMockdevTestbed *testbed_ = nullptr;
    hxtest::ModemSim sim_, gps_;
    std::string lockDir_;
};

TEST_F(ProbeHost, OnlyWithTheOptInTheReportAsksTheModem) {
    // The run without the opt-in has to come first, because the simulator keeps what it received
    // and a probe would leave bytes behind.
    const auto plain = devices({});
    ASSERT_TRUE(plain.is_object()) << plain;
    EXPECT_FALSE(plain.contains("IMEI"));
    EXPECT_TRUE(sim_.received().empty()) << "probed without the opt-in";

    const auto probed = devices({"HXWWAN_PROBE=1"});
    ASSERT_TRUE(probed.is_object()) << probed;
    EXPECT_EQ(probed.value("IMEI", ""), "356938035643809");
    EXPECT_EQ(probed.value("IMSI", ""), "001010123456789");
    EXPECT_EQ(probed.value("ICCID", ""), "8988211234567890123");
    EXPECT_EQ(probed.value("NETWORK_NAME", ""), "HX Net");
    // -73 dBm is what a signal quality of 20 stands for: -113 + 2 * 20.
    EXPECT_EQ(probed.value("RSSI", 0), -73);
    EXPECT_FALSE(sim_.received().empty());
    EXPECT_TRUE(gps_.received().empty()) << "the GPS port was written to";
}

TEST_F(ProbeHost, HotplugArrivalsAreNeverProbed) {
    ::setenv("HXWWAN_PROBE", "1", 1);
    ::setenv("HXWWAN_MODEMMANAGER", "off", 1);
    ::setenv("HXWWAN_LOCK_DIR", lockDir_.c_str(), 1);
    ::unsetenv("HXWWAN_REGISTRY");
    hx::registry::selectFixture(std::nullopt);
    // The query is a report: the modem is asked.
    auto worker = HXWWANPlugin::create();
    auto modules = worker->getModemInfoDictionary()->getAs<hx::Dictionary>("swwan_devices");
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->getString("IMEI"), "356938035643809");
    const size_t asked = sim_.received().size();
    ASSERT_GT(asked, 0u);

    // The same modem plugged in again reaches the worker's notification: not asked.
    const std::string ec25 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    umockdev_testbed_uevent(testbed_, ec25.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, ec25.c_str(), "add");
    const auto deadline = hx::RunLoop::Clock::now() + std::chrono::seconds(10);
    while (modules->getAs<hx::Number>("hxwwan_numModems")->intValue() < 2 && hx::RunLoop::Clock::now() < deadline)
        hx::RunLoop::current().runUntil(hx::RunLoop::Clock::now() + std::chrono::milliseconds(20));
    ASSERT_EQ(modules->getAs<hx::Number>("hxwwan_numModems")->intValue(), 2);
    EXPECT_FALSE(modules->contains("IMEI"));
    EXPECT_EQ(sim_.received().size(), asked) << "a hotplug arrival was probed";
    worker.reset();
    hx::registry::clearSelection();
}

}  // namespace
