// Sierra Wireless (MC73xx, EM74xx, EM75xx on qcserial): USB layout, AT!GSTATUS? and
// AT!PCTEMP?, the engineering password and the identity lines.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;

constexpr int kSierra = 0x1199;

constexpr std::string_view kMakers[] = {"SIERRA"};

// DM on 0, NMEA on 2, AT on 3.
#define SIERRA(p) port(kSierra, p, 0, "diag"), port(kSierra, p, 2, "gps"), port(kSierra, p, 3, "at-primary")
constexpr PortRow kPorts[] = {
    SIERRA(0x68c0), SIERRA(0x9041), SIERRA(0x9071), SIERRA(0x9079), SIERRA(0x907a), SIERRA(0x907b),
    SIERRA(0x9090), SIERRA(0x9091), SIERRA(0x90b1),
};
#undef SIERRA

constexpr RadioCommand kRadio[] = {
    {"AT!GSTATUS?", RadioReader::SierraStatus},
    {"AT!PCTEMP?", RadioReader::SierraTemperature},
};

// !GSTATUS? answers in "Key: value" items; the form's keys name them.
constexpr AnswerForm kForms[] = {
    {"!GSTATUS", "items", {{{0, F::Tac}, {1, F::Lac}, {2, F::CellId}}}, {"TAC", "LAC", "Cell ID"}},
};

constexpr SecretCommand kSecrets[] = {
    {"!entercnd", 1},  // !ENTERCND="<password>": unlocks the engineering commands
};

constexpr IdentityLine kLines[] = {
    {"!ICCID:", Identity::Iccid},
};

}  // namespace

constinit const Family kSierraFamily{
    .name = "Sierra Wireless",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = kRadio,
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = {},
};

}  // namespace hx::at::vendor
