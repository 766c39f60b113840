// u-blox (LISA, SARA, TOBY): the USB ports that are no AT ports, AT+UCGED? mode 2,
// the PDP credentials and the ICCID line.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;
using W = SecretCommand::When;

constexpr int kUblox = 0x1546;

constexpr std::string_view kMakers[] = {"U-BLOX", "UBLOX"};

// The GNSS tunnel, SAP and trace ports; the AT ports are cdc_acm and found by class.
constexpr PortRow kPorts[] = {
    port(kUblox, 0x1010, 2, "ignored"), port(kUblox, 0x1010, 4, "ignored"), port(kUblox, 0x1010, 8, "ignored"),
    port(kUblox, 0x1102, 6, "ignored"), port(kUblox, 0x1102, 8, "ignored"), port(kUblox, 0x1102, 10, "ignored"),
    port(kUblox, 0x1102, 12, "ignored"),
    port(kUblox, 0x1104, 2, "ignored"), port(kUblox, 0x1104, 4, "ignored"), port(kUblox, 0x1104, 6, "ignored"),
    port(kUblox, 0x1107, 6, "ignored"), port(kUblox, 0x1107, 8, "ignored"), port(kUblox, 0x1107, 10, "ignored"),
    port(kUblox, 0x110a, 6, "ignored"), port(kUblox, 0x110a, 8, "ignored"), port(kUblox, 0x110a, 10, "ignored"),
};

constexpr RadioCommand kRadio[] = {
    {"AT+UCGED?", RadioReader::UbloxCellInfo},
};

// +UCGED: 2, then <rat>,<svc>,<MCC>,<MNC>, then the serving cell's line; for LTE (rat
// 4, Cat M1 6, NB-IoT 7): <EARFCN>,<Lband>,<ul_BW>,<dl_BW>,<tac>,<LcellId>,<P-CID>,<mTmsi>,...
constexpr AnswerForm kForms[] = {
    {"+UCGED", "LTE", {{{4, F::Tac}, {5, F::CellId}, {7, F::Tmsi}}}},
};

constexpr SecretCommand kSecrets[] = {
    {"+uauthreq", 3, 3},                  // +UAUTHREQ=<cid>,<auth_type>,<username>,<password>
    {"+upsd", 3, 3, W::Tag, "3"},         // +UPSD=<profile>,<tag>,<value>; tag 3: password
};

constexpr IdentityLine kLines[] = {
    {"+UCCID:", Identity::Iccid},
};

}  // namespace

constinit const Family kUbloxFamily{
    .name = "u-blox",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = kRadio,
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = {},
};

}  // namespace hx::at::vendor
