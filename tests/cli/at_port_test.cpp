// Which port a modem id means, and the held open of a port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/at_port.h"
#include "serial/data_handler_wwan.h"
#include "tests/support/modem_sim.h"

namespace {

using hx::modems::ModemRecord;
using hx::modems::Source;

ModemRecord modem(std::string id, std::vector<std::pair<std::string, std::string>> ports, std::string primary = {}) {
    ModemRecord r;
    r.id = std::move(id);
    for (auto &[name, role] : ports) r.ports.push_back({name, role, Source::Registry, "/dev/" + name});
    if (!primary.empty()) r.set(hx::modems::key::kPrimaryPort, primary, Source::ModemManager);
    return r;
}

TEST(ModemAtPort, ThePrimaryAtPortFirst) {
    const std::vector<ModemRecord> records = {
        modem("2-3", {{"ttyUSB0", "diag"}, {"ttyUSB1", "gps"}, {"ttyUSB2", "at-primary"}, {"ttyUSB3", "at-secondary"}}),
        modem("2-4", {{"ttyUSB4", "ppp"}, {"ttyUSB5", "at"}}),
        modem("0000:01:00.0", {{"wwan0mbim0", "mbim"}, {"wwan0at0", "at"}}, "wwan0at0"),
        modem("2-5", {{"ttyUSB6", "ppp"}, {"ttyUSB7", "gps"}}),
        modem("2-6", {{"ttyUSB8", "gps"}, {"cdc-wdm0", "qmi"}}),
        modem("2-7", {{"ttyUSB9", "gps"}}, "ttyUSB9x"),
    };
    const struct {
        const char *id;
        std::optional<std::string> port;
    } rows[] = {
        {"2-3", "ttyUSB2"}, {"2-4", "ttyUSB5"}, {"0000:01:00.0", "wwan0at0"}, {"2-5", "ttyUSB6"},
        {"2-6", ""},  // no AT port at all: never a GPS or QMI port
        {"2-7", ""},  // ModemManager's PrimaryPort counts only as an AT port (it is often cdc-wdm0)
        {"2-9", std::nullopt}, {"", std::nullopt},
    };
    for (auto &row : rows) {
        const auto port = hxcli::modemAtPort(records, row.id);
        ASSERT_EQ(port.has_value(), row.port.has_value()) << row.id;
        if (!port) continue;
        EXPECT_EQ(port->name, *row.port) << row.id;
        // The device node comes with it where the record knows it.
        if (!row.port->empty()) {
            EXPECT_EQ(port->path, "/dev/" + *row.port) << row.id;
        }
    }
}

}  // namespace

namespace {

// A port whose reader cannot start (the shared handler got no wake-up descriptor:
// the process was out of them when it was made) is refused with the reason, not
// held with no reader, where every command would wait its whole timeout.
TEST(HeldPort, AReaderThatCannotStartRefusesThePort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "out of descriptors, the sanitizers' own checks fail (they need a pipe)";
#endif
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    std::vector<int> spare;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spare.push_back(fd);
    const bool woken = DataHandlerWWAN::sharedDataHandler()->canWakeReader();
    for (int fd : spare) ::close(fd);
    ASSERT_FALSE(woken);

    const auto error = hxcli::openHeldPort({sim.slavePath(), "modem"}, false);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot read from modem"), std::string::npos) << *error;
    EXPECT_EQ(hxcli::heldPortDescriptor(), -1);
    hxcli::closeHeldPort();
}

}  // namespace
