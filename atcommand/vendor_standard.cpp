// 3GPP TS 27.007 and 27.005: what every modem answers. Registration with location
// (+CREG, +CGREG, +CEREG, +C5GREG at report level 2 or more), the secret-bearing
// commands, and the lines that name the equipment, the subscriber, the SIM or a
// caller's number.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;
using W = SecretCommand::When;

constexpr AnswerForm kForms[] = {
    // The read answer "n,stat,area,ci[,AcT...]"; the unsolicited one "stat,area,ci[,AcT...]".
    {"+CEREG", "read", {{{2, F::Tac}, {3, F::CellId}}}},
    {"+CEREG", "unsolicited", {{{1, F::Tac}, {2, F::CellId}}}},
    {"+C5GREG", "read", {{{2, F::Tac}, {3, F::CellId}}}},
    {"+C5GREG", "unsolicited", {{{1, F::Tac}, {2, F::CellId}}}},
    {"+CGREG", "read", {{{2, F::Lac}, {3, F::CellId}, {5, F::Rac}}}},
    {"+CGREG", "unsolicited", {{{1, F::Lac}, {2, F::CellId}, {4, F::Rac}}}},
    {"+CREG", "read", {{{2, F::Lac}, {3, F::CellId}}}},
    {"+CREG", "unsolicited", {{{1, F::Lac}, {2, F::CellId}}}},
};

constexpr SecretCommand kSecrets[] = {
    {"+cpin", 1},                          // +CPIN=<pin>[,<newpin>]
    {"+cpin2", 1},                         // +CPIN2=<pin2>[,<newpin2>] (older and vendor firmware)
    {"+cpwd", 2},                          // +CPWD=<fac>,<oldpwd>,<newpwd>
    {"+clck", 3},                          // +CLCK=<fac>,<mode>[,<passwd>[,<class>]]
    {"+cgauth", 4, 3},                     // +CGAUTH=<cid>[,<auth_prot>[,<userid>[,<password>]]]
    {"+cmar", 1},                          // +CMAR=<phone lock code>
    {"+cacm", 1},                          // +CACM=[<passwd>]
    {"+camm", 2},                          // +CAMM=[<acmmax>[,<passwd>]]
    {"+cpuc", 3},                          // +CPUC=<currency>,<ppu>[,<passwd>]
    {"+csim", 2, 0, W::PinApdu},           // +CSIM=<length>,<command>
    {"+cgla", 3, 0, W::PinApdu},           // +CGLA=<sessionid>,<length>,<command>
};

constexpr IdentityLine kLines[] = {
    {"+CGSN:", Identity::Imei},
    {"+GSN:", Identity::Imei},
    {"IMEI:", Identity::Imei},
    // ATI: Sierra prints the IMEI without its check digit as MEID.
    {"MEID:", Identity::Imei},
    {"ESN:", Identity::Serial, kEveryField},  // decimal and hex: "ESN: 12345678, 8012ABCD"
    {"FSN:", Identity::Serial},
    {"+CIMI:", Identity::Imsi},
    {"IMSI:", Identity::Imsi},
    {"+CCID:", Identity::Iccid},
    {"+ICCID:", Identity::Iccid},
    {"ICCID:", Identity::Iccid},
    {"+CEID:", Identity::Eid},
    {"+EID:", Identity::Eid},
    {"EID:", Identity::Eid},
    {"+CNUM:", Identity::Number, 1},   // +CNUM: [<alpha>],<number>,<type>
    {"+CLCC:", Identity::Number, 5},   // +CLCC: <id>,<dir>,<stat>,<mode>,<mpty>,<number>,...
    {"+CLIP:", Identity::Number, 0},   // +CLIP: <number>,<type>,...
    {"+COLP:", Identity::Number, 0},
    {"+CCWA:", Identity::Number, 0},
    // Text mode: +CMGL: <index>,<stat>,<oa/da>,...; PDU mode: +CMGL: <index>,<stat>,[<alpha>],<length>
    // and the PDU (which holds the address) on the next line.
    {"+CMGL:", Identity::Number, 2, true},
    // Text mode: +CMGR: <stat>,<oa>,...; PDU mode: +CMGR: <stat>,[<alpha>],<length>, then the PDU.
    {"+CMGR:", Identity::Number, 1, true},
};

constexpr IdentityCommand kCommands[] = {
    {"+CGSN", Identity::Imei},
    {"+GSN", Identity::Imei},
    {"+CIMI", Identity::Imsi},
    {"CCID", Identity::Iccid},  // +CCID, +ICCID and the vendors' (+QCCID, ^ICCID, !ICCID, #CCID, +UCCID)
    {"+CEID", Identity::Eid},
    {"+EID", Identity::Eid},
};

}  // namespace

constinit const Family kStandardFamily{
    .name = "3GPP",
    .makers = {},
    .ports = {},
    .radioCommands = {},
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = kCommands,
};

}  // namespace hx::at::vendor
