// Port roles on umockdev trees without udev tags (a Sierra EM7565 on qcserial, a
// Quectel RM520N on option), through `hxwwan ports --long` and `hxwwan at`, with and
// without the mock ModemManager; and the AT port of a modem only ModemManager knows.
// Runs under umockdev's preload.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>

#include <map>
#include <string>

#include "tests/support/modemmanager_bus.h"
#include "tests/support/program_runner.h"

#ifdef __SANITIZE_THREAD__
// umockdev's testbed runs a GLib worker thread that is not built with the sanitizer.
extern "C" const char *__tsan_default_suppressions() { return "race:libglib-2.0.so\nrace:libumockdev.so\n"; }
#endif

namespace {

const std::string kModem = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";

// em7565: qcserial, 1199:9091; DM on if00 (ttyUSB0), NMEA on if02 (ttyUSB1), AT on
// if03 (ttyUSB2), QMI on if08. rm520n: option, 2c7c:0801; DM on if00, NMEA on if01,
// AT on if02 and if03, QMI on if04. Neither carries a udev tag.

struct Tree {
    const char *file;
    std::map<std::string, std::string> roles;  // ports --long: port -> role
};

const Tree kEm7565 = {"em7565.umockdev", {{"ttyUSB0", "diag"}, {"ttyUSB1", "gps"}, {"ttyUSB2", "at-primary"}}};
const Tree kRm520n = {"rm520n.umockdev",
                      {{"ttyUSB0", "diag"}, {"ttyUSB1", "gps"}, {"ttyUSB2", "at-primary"}, {"ttyUSB3", "at"}}};

// ModemManager's view of the modem: the same roles as the layout, its primary
// port the QMI one (as the real daemon has it on a QMI modem).
std::string drivenModem(const std::string &ports) {
    return R"({"modems": [{"Modem": {"Manufacturer": "M", "Model": "X", "Device": ")" + kModem +
           R"(", "PrimaryPort": "cdc-wdm0", "Ports": )" + ports + R"(, "State": 8}}]})";
}

class PortRolesLive : public ::testing::Test {
protected:
    void load(const Tree &tree) {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run with LD_PRELOAD=libumockdev-preload.so.0";
        GError *error = nullptr;
        const std::string path = std::string(HXTEST_MODEM_DEVICES) + "/" + tree.file;
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, path.c_str(), &error))
            << tree.file << ": " << (error ? error->message : "?");
    }
    void TearDown() override {
        if (testbed_) g_object_unref(testbed_);
    }

    hxtest::Result hxwwan(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), HXWWAN_PATH);
        if (bus_.ok()) env.push_back(bus_.environment());
        return hxtest::runProgram(args, {env, true});
    }

    // ports --long as port -> "modem\trole"; only the ports of our modem.
    std::map<std::string, std::string> portsLong(std::vector<std::string> env = {}) {
        const auto r = hxwwan({"ports", "--long"}, std::move(env));
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> out;
        size_t start = 0;
        while (start < r.out.size()) {
            size_t end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            const std::string line = r.out.substr(start, end - start);
            start = end + 1;
            const size_t tab = line.find('\t');
            const size_t third = line.find('\t', tab + 1);
            if (tab == std::string::npos || third == std::string::npos) continue;
            out[line.substr(0, tab)] = line.substr(third + 1);
        }
        return out;
    }

    static std::map<std::string, std::string> expected(const Tree &tree) {
        std::map<std::string, std::string> out;
        for (const auto &[port, role] : tree.roles) out[port] = "2-1\t" + role;
        return out;
    }

    UMockdevTestbed *testbed_ = nullptr;
    hxtest::ModemManagerBus bus_;
};

}  // namespace

TEST_F(PortRolesLive, LayoutsWithoutTagsOrModemManager) {
    for (const Tree *tree : {&kEm7565, &kRm520n}) {
        SCOPED_TRACE(tree->file);
        load(*tree);
        EXPECT_EQ(portsLong({"HXWWAN_MODEMMANAGER=off"}), expected(*tree));
        EXPECT_EQ(portsLong(), expected(*tree)) << "a bus without the daemon";
        g_object_unref(testbed_);
        testbed_ = nullptr;
    }
}

TEST_F(PortRolesLive, ModemManagersPortTypesWhileItDrivesTheModem) {
    load(kEm7565);
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(bus_.startMock(drivenModem(R"([["ttyUSB0", 4], ["ttyUSB1", 5], ["ttyUSB2", 3], ["cdc-wdm0", 6],
                                              ["wwan0", 2]])")))
        << bus_.error();
    EXPECT_EQ(portsLong(), expected(kEm7565));
    bus_.stopMock();

    // Where it says otherwise than the layout, its word is the role.
    ASSERT_TRUE(bus_.startMock(drivenModem(R"([["ttyUSB0", 4], ["ttyUSB1", 3], ["ttyUSB2", 9], ["cdc-wdm0", 6]])")))
        << bus_.error();
    EXPECT_EQ(portsLong(), (std::map<std::string, std::string>{
                               {"ttyUSB0", "2-1\tdiag"}, {"ttyUSB1", "2-1\tat-primary"}, {"ttyUSB2", "2-1\tignored"}}));
}

// `at` never writes to the DM port, by name or by path, and the modem id is its AT
// port (which, in a tree, is no real serial line).
TEST_F(PortRolesLive, AtRefusesTheDmPortAndTakesTheAtPort) {
    load(kEm7565);
    for (const char *port : {"ttyUSB0", "/dev/ttyUSB0"}) {
        const auto r = hxwwan({"at", "--port", port, "ATI"}, {"HXWWAN_MODEMMANAGER=off"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hxwwan at: refusing /dev/ttyUSB0: ttyUSB0 is the modem's diag port, which takes no AT "
                         "commands (its AT port is ttyUSB2)\n")
            << port;
    }
    const auto byId = hxwwan({"at", "--timeout", "1", "--port", "2-1", "ATI"}, {"HXWWAN_MODEMMANAGER=off"});
    EXPECT_EQ(byId.status, 1);
    EXPECT_NE(byId.err.find("ttyUSB2"), std::string::npos) << byId.err;
    EXPECT_EQ(byId.err.find("ttyUSB0"), std::string::npos) << byId.err;
}

// A modem only ModemManager knows: its id is no file, its AT port comes from its
// Ports, and a QMI port is never taken for one.
TEST_F(PortRolesLive, VirtualModemsAtPortFromModemManager) {
    load(kEm7565);
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(bus_.startMock(R"({"modems": [
        {"Modem": {"Model": "V1", "Device": "/virtual/v1", "PrimaryPort": "cdc-wdm9", "Ports": [["cdc-wdm9", 6]]}},
        {"Modem": {"Model": "V2", "Device": "/virtual/v2", "PrimaryPort": "cdc-wdm8",
                   "Ports": [["cdc-wdm8", 6], ["ttyV2", 3]]}}]})"))
        << bus_.error();
    auto r = hxwwan({"at", "--port", "/virtual/v1", "ATI"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hxwwan at: the modem /virtual/v1 has no AT port; its ports: cdc-wdm9 (qmi)\n");
    r = hxwwan({"at", "--port", "/virtual/v2", "ATI"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hxwwan at: cannot open ttyV2 (/dev/ttyV2): No such file or directory\n");
}
