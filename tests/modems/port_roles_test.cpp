// ModemManager's port types over the registry's roles, and the AT port a modem id
// stands for.
#include "modems/port_roles.h"

#include <gtest/gtest.h>

namespace mm = hx::modemmanager;
namespace md = hx::modems;

namespace {

using Roles = std::vector<std::pair<std::string, std::string>>;

md::ModemRecord registryRecord(const Roles &roles) {
    md::ModemRecord r;
    for (const auto &[name, role] : roles) r.ports.push_back({name, role, md::Source::Registry, "/dev/" + name});
    return r;
}

Roles rolesOf(const md::ModemRecord &r) {
    Roles out;
    for (const auto &p : r.ports) out.emplace_back(p.name, p.role);
    return out;
}

}  // namespace

TEST(PortRoles, ModemManagerTypesDecideWhileItDrivesTheModem) {
    struct Case {
        const char *name;
        Roles registry;
        std::vector<mm::PortInfo> ports;
        std::string primaryPort;
        Roles expected;
    };
    const Roles byOrder = {{"ttyUSB0", "at-primary"}, {"ttyUSB1", "at"}, {"ttyUSB2", "at"}};
    const Case cases[] = {
        // Interface order took the DM port; ModemManager knows better, and its
        // primary port is the QMI one.
        {"QmiPrimaryPort", byOrder, {{"ttyUSB0", 4}, {"ttyUSB1", 5}, {"ttyUSB2", 3}, {"cdc-wdm0", 6}}, "cdc-wdm0",
         {{"ttyUSB0", "diag"}, {"ttyUSB1", "gps"}, {"ttyUSB2", "at-primary"}, {"cdc-wdm0", "qmi"}}},
        {"AtPrimaryPort", byOrder, {{"ttyUSB2", 3}, {"ttyUSB3", 3}}, "ttyUSB3",
         {{"ttyUSB0", "at"}, {"ttyUSB1", "at"}, {"ttyUSB2", "at"}, {"ttyUSB3", "at-primary"}}},
        {"RegistryPrimaryWhenItAgrees", {{"ttyUSB2", "at-primary"}, {"ttyUSB3", "at"}},
         {{"ttyUSB3", 3}, {"ttyUSB2", 3}}, "cdc-wdm0", {{"ttyUSB2", "at-primary"}, {"ttyUSB3", "at"}}},
        {"NoAtPortLeavesTheRegistrysRoles", {{"ttyUSB2", "at-primary"}}, {{"cdc-wdm0", 6}, {"ttyUSB2", 1}},
         "cdc-wdm0", {{"ttyUSB2", "at-primary"}, {"cdc-wdm0", "qmi"}}},
        {"MbimOnly", {}, {{"wwan0mbim0", 7}, {"wwan0", 2}}, "wwan0mbim0", {{"wwan0mbim0", "mbim"}, {"wwan0", "net"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        md::ModemRecord r = registryRecord(c.registry);
        mm::ModemInfo m;
        m.ports = c.ports;
        m.primaryPort = c.primaryPort;
        md::applyModemManagerPorts(m, r);
        EXPECT_EQ(rolesOf(r), c.expected);
        if (const auto *p = r.port("ttyUSB2")) {
            EXPECT_EQ(p->path, "/dev/ttyUSB2") << "the device path stays";
        }
    }
}

TEST(PortRoles, AtPortOfAModem) {
    struct Case {
        const char *name;
        Roles ports;
        std::optional<std::string> at;
    };
    const Case cases[] = {
        {"Primary", {{"ttyUSB0", "diag"}, {"ttyUSB3", "at"}, {"ttyUSB2", "at-primary"}}, "ttyUSB2"},
        {"SecondaryBeforePlainAt", {{"ttyUSB3", "at"}, {"ttyUSB4", "at-secondary"}}, "ttyUSB4"},
        {"PppLast", {{"ttyUSB0", "ppp"}, {"ttyUSB1", ""}}, "ttyUSB0"},
        {"QmiAndNetAreNone", {{"cdc-wdm0", "qmi"}, {"wwan0", "net"}, {"ttyUSB0", "diag"}}, std::nullopt},
        {"NoPorts", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        md::ModemRecord r = registryRecord(c.ports);
        r.set(md::key::kPrimaryPort, std::string("cdc-wdm0"), md::Source::ModemManager);
        auto port = md::atPortOf(r);
        EXPECT_EQ(port ? std::optional<std::string>(port->name) : std::nullopt, c.at);
    }
    EXPECT_EQ(md::describePorts(registryRecord({{"cdc-wdm0", "qmi"}, {"ttyUSB9", ""}})),
              "cdc-wdm0 (qmi), ttyUSB9 (role unknown)");
}

TEST(PortRoles, RolesThatTakeNoAt) {
    for (const char *role : {"diag", "gps", "qmi", "mbim", "audio", "net"}) EXPECT_FALSE(md::roleTakesAt(role)) << role;
    for (const char *role : {"at-primary", "at-secondary", "at", "ppp", "ignored", ""})
        EXPECT_TRUE(md::roleTakesAt(role)) << role;
}
