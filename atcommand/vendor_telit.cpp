// Telit (LE910Cx, LN920, FN980 and their compositions): USB layouts, AT#RFSTS and its
// three forms, the secret-bearing and identity commands.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;

constexpr int kTelit = 0x1bc7;

constexpr std::string_view kMakers[] = {"TELIT"};

constexpr PortRow kPorts[] = {
    port(kTelit, 0x1031, 0, "diag"), port(kTelit, 0x1031, 1, "at-primary"), port(kTelit, 0x1031, 2, "at"),
    port(kTelit, 0x1033, 0, "diag"), port(kTelit, 0x1033, 1, "at-primary"), port(kTelit, 0x1033, 2, "at"),
    port(kTelit, 0x1040, 0, "diag"), port(kTelit, 0x1040, 3, "ignored"), port(kTelit, 0x1040, 4, "at-primary"),
    port(kTelit, 0x1040, 5, "at"), port(kTelit, 0x1040, 6, "ignored"),
    port(kTelit, 0x1041, 0, "diag"), port(kTelit, 0x1041, 4, "ignored"), port(kTelit, 0x1041, 5, "at-primary"),
    port(kTelit, 0x1041, 6, "at"), port(kTelit, 0x1041, 7, "ignored"),
    port(kTelit, 0x1050, 0, "diag"), port(kTelit, 0x1050, 3, "ignored"), port(kTelit, 0x1050, 4, "at-primary"),
    port(kTelit, 0x1050, 5, "at"), port(kTelit, 0x1050, 6, "ignored"),
    port(kTelit, 0x1051, 0, "diag"), port(kTelit, 0x1051, 4, "ignored"), port(kTelit, 0x1051, 5, "at-primary"),
    port(kTelit, 0x1051, 6, "at"), port(kTelit, 0x1051, 7, "ignored"),
    port(kTelit, 0x1060, 0, "diag"), port(kTelit, 0x1060, 3, "gps"), port(kTelit, 0x1060, 4, "at-primary"),
    port(kTelit, 0x1060, 5, "at"), port(kTelit, 0x1060, 6, "ignored"),
    port(kTelit, 0x1061, 0, "diag"), port(kTelit, 0x1061, 4, "gps"), port(kTelit, 0x1061, 5, "at-primary"),
    port(kTelit, 0x1061, 6, "at"), port(kTelit, 0x1061, 7, "ignored"),
    port(kTelit, 0x1101, 0, "diag"), port(kTelit, 0x1101, 1, "at-primary"), port(kTelit, 0x1101, 2, "at"),
    port(kTelit, 0x110a, 0, "diag"), port(kTelit, 0x110a, 1, "at-primary"), port(kTelit, 0x110a, 2, "at"),
    port(kTelit, 0x1201, 0, "diag"), port(kTelit, 0x1201, 3, "gps"), port(kTelit, 0x1201, 4, "at-primary"),
    port(kTelit, 0x1201, 5, "at"), port(kTelit, 0x1201, 6, "ignored"),
    port(kTelit, 0x1204, 0, "diag"), port(kTelit, 0x1204, 4, "gps"), port(kTelit, 0x1204, 5, "at-primary"),
    port(kTelit, 0x1204, 6, "at"), port(kTelit, 0x1204, 7, "ignored"),
};

constexpr RadioCommand kRadio[] = {
    {"AT#RFSTS", RadioReader::TelitStatus},
};

// #RFSTS forms, told apart by their number of fields (variant: "LTE" 16 or 17,
// "UMTS" 19 or more, "GSM" 14).
constexpr AnswerForm kForms[] = {
    // <PLMN>,<EARFCN>,<RSRP>,<RSSI>,<RSRQ>,<TAC>,<RAC>,[<TXPWR>],<DRX>,<MM>,<RRC>,<CID>,<IMSI>,...
    {"#RFSTS", "LTE", {{{5, F::Tac}, {11, F::CellId}, {12, F::Imsi}}}},
    // <PLMN>,<UARFCN>,<PSC>,<Ec/Io>,<RSCP>,<RSSI>,<LAC>,<RAC>,...,<CID>,<IMSI>,...
    {"#RFSTS", "UMTS", {{{6, F::Lac}, {14, F::CellId}, {15, F::Imsi}}}},
    // <PLMN>,<ARFCN>,<RSSI>,<LAC>,<RAC>,<TXPWR>,<MM>,<RR>,<NOM>,<CID>,<IMSI>,...
    {"#RFSTS", "GSM", {{{3, F::Lac}, {9, F::CellId}, {10, F::Imsi}}}},
};

constexpr SecretCommand kSecrets[] = {
    {"#pdpauth", 3, 3},  // #PDPAUTH=<cid>,<auth_type>[,<username>[,<password>]]
    {"#sgact", 3},       // #SGACT=<cid>,<stat>[,<userId>,<pwd>]
};

constexpr IdentityLine kLines[] = {
    {"#CCID:", Identity::Iccid},
    {"#CIMI:", Identity::Imsi},
    {"#CGSN:", Identity::Imei},
};

constexpr IdentityCommand kCommands[] = {
    {"#CIMI", Identity::Imsi},
    {"#CGSN", Identity::Imei},
};

}  // namespace

constinit const Family kTelitFamily{
    .name = "Telit",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = kRadio,
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = kCommands,
};

}  // namespace hx::at::vendor
