// Makers whose modems we only mask: Qualcomm's $QCPDPP, Cinterion's ^SGAUTH, ^SISS,
// ^SICS and ^SCID.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using W = SecretCommand::When;

constexpr SecretCommand kSecrets[] = {
    {"$qcpdpp", 3, 3},                      // Qualcomm $QCPDPP=<cid>,<auth_type>[,<password>[,<username>]]
    {"^sgauth", 3, 3},                      // Cinterion ^SGAUTH=<cid>[,<auth_type>[,<passwd>,<user>]]
    {"^siss", 3, 3, W::Tag, "passwd"},      // Cinterion ^SISS=<profile>,"passwd",<value>
    {"^sics", 3, 3, W::Tag, "passwd"},      // Cinterion ^SICS=<profile>,"passwd",<value>
};

constexpr IdentityLine kLines[] = {
    {"^SCID:", Identity::Iccid},
};

constexpr IdentityCommand kCommands[] = {
    {"^SCID", Identity::Iccid},
};

}  // namespace

constinit const Family kOtherFamilies{
    .name = "Qualcomm, Cinterion",
    .makers = {},
    .ports = {},
    .radioCommands = {},
    .forms = {},
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = kCommands,
};

}  // namespace hx::at::vendor
