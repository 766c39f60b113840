// Quectel (EC2x, EG/EM, BG9x, RM5xx; the M95 family): USB layout, AT+QENG and the
// other radio commands, their answer forms, secrets and identity lines, from the
// modules' AT manuals and Linux USB guides.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

using F = Field;
using W = SecretCommand::When;

constexpr int kQuectel = 0x2c7c, kQualcomm = 0x05c6;

constexpr std::string_view kMakers[] = {"QUECTEL"};

constexpr PortRow kPorts[] = {
    // The USB modules: DM, NMEA, AT, AT/PPP.
    port(kQuectel, kAny, 0, "diag"), port(kQuectel, kAny, 1, "gps"), port(kQuectel, kAny, 2, "at-primary"),
    port(kQuectel, kAny, 3, "at"),
    // The first EC20s still carried Qualcomm's ids.
    port(kQualcomm, 0x9215, 0, "diag"), port(kQualcomm, 0x9215, 1, "gps"), port(kQualcomm, 0x9215, 2, "at-primary"),
    port(kQualcomm, 0x9215, 3, "at"),
};

constexpr RadioCommand kRadio[] = {
    {"AT+QENG=\"servingcell\"", RadioReader::QuectelServingCell},
    {"AT+QENG=\"neighbourcell\"", RadioReader::QuectelNeighbourCells},
    {"AT+QCAINFO", RadioReader::QuectelCarriers},
    {"AT+QTEMP", RadioReader::QuectelTemperature},
};

// +QENG lines, counted from the technology's name: `"servingcell",<state>,"LTE",...`,
// the EN-DC pair's `"LTE",...` and `"NR5G-NSA",...`, `"neighbourcell intra","LTE",...`.
constexpr AnswerForm kForms[] = {
    // "LTE",<is_tdd>,<MCC>,<MNC>,<cellID>,<PCID>,<earfcn>,<band>,<UL_bw>,<DL_bw>,<TAC>,...
    {"+QENG", "LTE", {{{4, F::CellId}, {10, F::Tac}}}},
    // "NR5G-SA",<duplex>,<MCC>,<MNC>,<cellID>,<PCID>,<TAC>,<ARFCN>,<band>,...
    {"+QENG", "NR5G-SA", {{{4, F::CellId}, {6, F::Tac}}}},
    // "NR5G-NSA",<MCC>,<MNC>,<PCID>,...: no cell id.
    {"+QENG", "NR5G-NSA", {}},
    // "WCDMA",<MCC>,<MNC>,<LAC>,<cellID>,<uarfcn>,<PSC>,<RAC>,...
    {"+QENG", "WCDMA", {{{3, F::Lac}, {4, F::CellId}}}},
    // "GSM",<MCC>,<MNC>,<LAC>,<cellid>,<bsic>,<arfcn>,...
    {"+QENG", "GSM", {{{3, F::Lac}, {4, F::CellId}}}},
    // "TDSCDMA",<MCC>,<MNC>,<LAC>,<cellID>,<pfreq>,...: not read, masked.
    {"+QENG", "TDSCDMA", {{{3, F::AnyId}, {4, F::AnyId}}}},
    // Neighbours: LTE and WCDMA give channels and codes only; GSM its LAC and cell id.
    {"+QENG", "neighbourcell LTE", {}},
    {"+QENG", "neighbourcell WCDMA", {}},
    {"+QENG", "neighbourcell GSM", {{{3, F::AnyId}, {4, F::AnyId}}}},
};

constexpr SecretCommand kSecrets[] = {
    // +QICSGP=<id>[,<type>,<APN>[,<username>,<password>[,<auth>]]]; M95: +QICSGP=<mode>,<APN>,<user>,<password>
    {"+qicsgp", 5, 3, W::ContextType},
    {"+qiregapp", 2, 2},   // M95 +QIREGAPP=<APN>,<user>,<password>
    {"+qmtconn", 3},       // +QMTCONN=<client_idx>,<clientID>[,<username>,<password>]
    {"+qftpcfg", 2, 2, W::Tag, "account"},  // +QFTPCFG="account",<username>,<password>
};

constexpr IdentityLine kLines[] = {
    {"+QCCID:", Identity::Iccid},
    {"+QGSN:", Identity::Imei},
};

constexpr IdentityCommand kCommands[] = {
    {"+QGSN", Identity::Imei},
};

}  // namespace

constinit const Family kQuectelFamily{
    .name = "Quectel",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = kRadio,
    .forms = kForms,
    .secrets = kSecrets,
    .identityLines = kLines,
    .identityCommands = kCommands,
};

}  // namespace hx::at::vendor
