// Huawei: ports by the kind of their vendor-specific interfaces, the PIN, PDP and
// card-lock commands, the ICCID line.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

constexpr int kHuawei = 0x12d1;

constexpr std::string_view kMakers[] = {"HUAWEI"};

// Huawei numbers its ports differently per product, but each kind keeps its
// protocol: 1 modem (PPP), 2 PCUI (AT), 3 diagnostics, 5 and 0x14 GPS.
constexpr PortRow kPorts[] = {
    portKind(kHuawei, 0x01, 0x01, "ppp"), portKind(kHuawei, 0x01, 0x02, "at-primary"),
    portKind(kHuawei, 0x01, 0x03, "diag"),
    portKind(kHuawei, 0x02, 0x01, "ppp"), portKind(kHuawei, 0x02, 0x02, "at-primary"),
    portKind(kHuawei, 0x02, 0x03, "diag"),
    portKind(kHuawei, 0x01, 0x05, "gps"), portKind(kHuawei, 0x01, 0x14, "gps"), portKind(kHuawei, 0x06, 0x14, "gps"),
};

constexpr SecretCommand kSecrets[] = {
    {"^cpin", 1},             // ^CPIN=<pin>[,<newpin>]
    {"^cpin2", 1},            // ^CPIN2=<pin2>[,<newpin2>]
    {"^authdata", 4, 3},      // ^AUTHDATA=<cid>[,<auth_type>[,<PLMN>[,<passwd>[,<username>]]]]
    {"^ndisdup", 5},          // ^NDISDUP=<cid>,<connect>[,<APN>[,<username>[,<passwd>[,...]]]]
    {"^cardlock", 1},         // ^CARDLOCK=<unlock_code>
};

constexpr IdentityLine kLines[] = {
    {"^ICCID:", Identity::Iccid},
};

}  // namespace

constinit const Family kHuaweiFamily{
    .name = "Huawei",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = {},
    .forms = {},
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = {},
};

}  // namespace hx::at::vendor
