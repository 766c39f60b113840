// The QMI probe on a umockdev RM520N (its device nodes served) whose cdc-wdm0 is a pty that records every
// byte: while ModemManager drives the modem nothing goes to the port; without the
// daemon the same run does talk to it. Runs under umockdev's preload.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/modem_sim.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/program_runner.h"

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

using nlohmann::json;

const std::string kModem = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";

class ProbeWwanLive : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        GError *error = nullptr;
        const std::string path = std::string(HXTEST_MODEM_DEVICES) + "/rm520n_qmi.umockdev";
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error)) << (error ? error->message : "?");
        const int control = umockdev_testbed_get_dev_fd(testbed_, "/dev/cdc-wdm0");
        ASSERT_GE(control, 0) << "no pty behind /dev/cdc-wdm0";
        ASSERT_TRUE(control_.startOnMaster(control, "/dev/cdc-wdm0")) << control_.error();
        const int at = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB2");
        ASSERT_GE(at, 0);
        ASSERT_TRUE(at_.startOnMaster(at, "/dev/ttyUSB2")) << at_.error();
        at_.loadStandardReplies();
        char tmpl[] = "/tmp/hxprobewwanXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        lockDir_ = tmpl;
    }
    void TearDown() override {
        control_.stop();
        at_.stop();
        if (testbed_) g_object_unref(testbed_);
        std::filesystem::remove_all(lockDir_);
    }
    hxtest::Result modems(std::vector<std::string> env) {
        env.push_back("HXWWAN_LOCK_DIR=" + lockDir_);
        if (bus_.ok()) env.push_back(bus_.environment());
        return hxtest::runProgram({HXWWAN_PATH, "modems", "--probe", "--json"}, {env, true});
    }

    UMockdevTestbed *testbed_ = nullptr;
    hxtest::ModemSim control_{hxtest::ModemSim::Options{.echo = false}};
    hxtest::ModemSim at_;
    hxtest::ModemManagerBus bus_;
    std::string lockDir_;
};

TEST_F(ProbeWwanLive, WhileModemManagerDrivesTheModemItsQmiPortIsNeverTouched) {
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(bus_.startMock(R"({"modems": [{"Modem": {"Manufacturer": "Quectel", "Model": "RM520N-GL", "Device": ")" +
                               kModem + R"(", "PrimaryPort": "cdc-wdm0", "Ports": [["ttyUSB2", 3], ["cdc-wdm0", 6]],
                               "State": 8}}]})"))
        << bus_.error();
    auto r = modems({});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto m = json::parse(r.out).at("modems").at(0);
    EXPECT_EQ(m.value("model", ""), "RM520N-GL");
    EXPECT_EQ(m.at("sources").value("model", ""), "modemmanager");
    EXPECT_TRUE(control_.received().empty()) << "wrote to the QMI port of a modem ModemManager drives";
    EXPECT_TRUE(at_.received().empty()) << "wrote to the AT port of a modem ModemManager drives";

    // The same run without the daemon does go to the QMI port: the test sees it.
    bus_.stopMock();
    r = modems({"HXWWAN_MODEMMANAGER=off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(control_.received().empty()) << r.err;
}

}  // namespace
