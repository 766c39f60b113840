// SIMCom (SIM7600, SIM7070/SIM7080, SIM800 family): USB layouts, AT+CPSI? and
// AT+CPMUTEMP, the APN and FTP credentials.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;

constexpr int kSimcom = 0x1e0e;

constexpr std::string_view kMakers[] = {"SIMCOM"};

constexpr PortRow kPorts[] = {
    // SIM7600 (9001; audio on 4) and SIM7070/SIM7080 (9205, 9206).
    port(kSimcom, 0x9001, 0, "diag"), port(kSimcom, 0x9001, 1, "gps"), port(kSimcom, 0x9001, 2, "at-primary"),
    port(kSimcom, 0x9001, 3, "at"), port(kSimcom, 0x9001, 4, "audio"),
    port(kSimcom, 0x9205, 0, "diag"), port(kSimcom, 0x9205, 1, "gps"), port(kSimcom, 0x9205, 2, "at-primary"),
    port(kSimcom, 0x9205, 3, "ppp"),
    port(kSimcom, 0x9206, 0, "diag"), port(kSimcom, 0x9206, 1, "gps"), port(kSimcom, 0x9206, 2, "at-primary"),
    port(kSimcom, 0x9206, 3, "ignored"), port(kSimcom, 0x9206, 4, "ignored"), port(kSimcom, 0x9206, 5, "ppp"),
};

constexpr RadioCommand kRadio[] = {
    {"AT+CPSI?", RadioReader::SimcomSystemInfo},
    {"AT+CPMUTEMP", RadioReader::SimcomTemperature},
};

// +CPSI: <mode>,<Operation Mode>,<MCC>-<MNC>,<TAC|LAC>,<cell id>,...; a mode not
// read ("*": CDMA, TDSCDMA, ...) masked at the same places.
constexpr AnswerForm kForms[] = {
    {"+CPSI", "LTE", {{{3, F::Tac}, {4, F::CellId}}}},
    {"+CPSI", "NR5G_SA", {{{3, F::Tac}, {4, F::CellId}}}},
    {"+CPSI", "GSM", {{{3, F::Lac}, {4, F::CellId}}}},
    {"+CPSI", "WCDMA", {{{3, F::Lac}, {4, F::CellId}}}},
    {"+CPSI", "*", {{{3, F::AnyId}, {4, F::AnyId}}}},
};

constexpr SecretCommand kSecrets[] = {
    {"+csockauth", 3, 3},  // +CSOCKAUTH=<pdp>,<auth_type>[,<password>[,<user_name>]]
    {"+cstt", 2, 2},       // +CSTT=<apn>,<user name>,<password>
    // +CNCFG=<pdpidx>,<ip_type>,<APN>,<usename>,<password>[,<auth>]; SIM7000: +CNCFG=<ip_type>,<APN>,<user>,<password>
    {"+cncfg", 3, 3},
    {"+cftpserv", 3, 3},   // +CFTPSERV=<address>,<port>,<username>,<password>
};

}  // namespace

constinit const Family kSimcomFamily{
    .name = "SIMCom",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = kRadio,
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = {},
    .identityCommands = {},
};

}  // namespace hx::at::vendor
