// The field table's rows.
#include "modems/field_table.h"

#include <algorithm>

namespace hx::modems::fields {

namespace {

using enum Type;
using enum Mask;
using S = Scope;

constexpr std::string_view kInfo = "hxwwan_modem_info";
constexpr std::string_view kCellInfo = "hxwwan_modem_cell_info";
constexpr std::string_view kSlotInfo = "hxwwan_modem_sim_slot_info";
constexpr std::string_view kOperatorInfo = "hxwwan_modem_operator_info";

// clang-format off
constexpr Row kRows[] = {
  // key                 scope      type     registry keys                      report keys              ModemManager                     QMI / MBIM                                     mask     also masked as                              metric                                label        id-label whole
  {"manufacturer",       S::Record, Text,    {"Manufacturer"},                  {"Manufacturer"},        "Modem.Manufacturer",            "DMS Get Manufacturer / DEVICE_CAPS",          None,    {},                                         kInfo,                                "manufacturer", false, false},
  {"model",              S::Record, Text,    {"Model"},                         {"Model"},               "Modem.Model",                   "DMS Get Model / DEVICE_CAPS",                 None,    {},                                         kInfo,                                "model",     false, false},
  {"firmware",           S::Record, Text,    {"ModemSW", "hxwwan_fwvers"},      {"ModemSW"},             "Modem.Revision",                "DMS Get Revision / DEVICE_CAPS",              None,    {},                                         kInfo,                                "firmware",  false, false},
  {"hardware_revision",  S::Record, Text,    {"Hardware Version"},              {"Hardware Version"},    "Modem.HardwareRevision",        "DMS Get Hardware Revision / DEVICE_CAPS",     None,    {},                                         kInfo,                                "hardware_revision", false, false},
  {"driver_name",        S::Record, Text,    {"Driver Name"},                   {"Driver Name"},         "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  // A record member: the first of its drivers stands in for a driver_name.
  {"drivers",            S::Member, List,    {},                                {"Driver Name"},         "Modem.Drivers",                 "",                                            None,    {},                                         kInfo,                                "driver",    false, false},
  {"vendor_id",          S::Record, Text,    {},                                {},                      "",                              "",                                            None,    {},                                         kInfo,                                "vendor_id", false, false},
  {"product_id",         S::Record, Text,    {},                                {},                      "",                              "",                                            None,    {},                                         kInfo,                                "product_id", false, false},
  {"interface",          S::Member, Text,    {},                                {"hxwwan_interfacetype"}, "",                             "",                                            None,    {},                                         kInfo,                                "interface", false, false},
  {"plugin",             S::Record, Text,    {},                                {},                      "Modem.Plugin",                  "",                                            None,    {},                                         kInfo,                                "plugin",    false, false},
  {"imei",               S::Record, Text,    {"IMEI"},                          {"IMEI"},                "Modem.Modem3gpp.Imei",          "DMS Get IDs / DEVICE_CAPS",                   Imei,    {},                                         kInfo,                                "imei",      true,  false},
  {"equipment_identifier", S::Record, Text,  {},                                {},                      "Modem.EquipmentIdentifier",     "DMS Get IDs / DEVICE_CAPS",                   Imei,    {"MEID", "ESN"},                            kInfo,                                "imei",      true,  false},
  {"imsi",               S::Record, Text,    {"IMSI"},                          {"IMSI"},                "Sim.Imsi",                      "DMS UIM Get IMSI / SUBSCRIBER_READY_STATUS",  Imsi,    {},                                         kInfo,                                "imsi",      true,  false},
  {"iccid",              S::Record, Text,    {"ICCID"},                         {"ICCID"},               "Sim.SimIdentifier",             "DMS UIM Get ICCID / SUBSCRIBER_READY_STATUS", Iccid,   {},                                         kInfo,                                "iccid",     true,  false},
  {"serial",             S::Record, Text,    {"Serial#"},                       {"Serial#"},             "",                              "",                                            Nothing, {"USB Serial Number"},                      kInfo,                                "serial",    true,  false},
  {"usb_revision",       S::Record, Text,    {"HW_VERSION"},                    {"HW_VERSION"},          "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  {"own_numbers",        S::Record, List,    {},                                {},                      "Modem.OwnNumbers",              "DMS Get MSISDN / SUBSCRIBER_READY_STATUS",    Number,  {"MSISDN", "Own Numbers"},                  "",                                   "",          false, false},
  {"operator_name",      S::Record, Text,    {"NETWORK_NAME"},                  {"NETWORK_NAME"},        "Modem.Modem3gpp.OperatorName",  "NAS Get Operator Name / REGISTER_STATE",      None,    {},                                         kOperatorInfo,                        "operator_name", false, false},
  {"sim_operator_name",  S::Record, Text,    {},                                {"NETWORK_NAME"},        "Sim.OperatorName",              "UIM Read Transparent / HOME_PROVIDER",        None,    {},                                         "",                                   "",          false, false},
  {"operator_code",      S::Record, Text,    {},                                {},                      "Modem.Modem3gpp.OperatorCode",  "NAS Get Serving System / REGISTER_STATE",     None,    {},                                         kOperatorInfo,                        "operator_code", false, false},
  {"sim_operator_code",  S::Record, Text,    {},                                {},                      "Sim.OperatorIdentifier",        "UIM Read Transparent / HOME_PROVIDER",        None,    {},                                         "",                                   "",          false, false},
  {"country_code",       S::Record, Text,    {"hxwwan_countrycode"},            {"hxwwan_countrycode"},  "",                              "",                                            None,    {},                                         kOperatorInfo,                        "country",   false, false},
  {"registration",       S::Record, Text,    {},                                {"SERVICE_STATE"},       "Modem.Modem3gpp.RegistrationState", "NAS Get Serving System / REGISTER_STATE", None,    {},                                         "hxwwan_modem_registration_state",    "state",     false, false},
  {"state",              S::Record, Text,    {},                                {"SERVICE_STATE"},       "Modem.State",                   "",                                            None,    {},                                         "hxwwan_modem_state",                 "state",     false, false},
  {"service_state",      S::Record, Text,    {"SERVICE_STATE"},                 {"SERVICE_STATE"},       "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  {"power_state",        S::Record, Text,    {"POWER_STATE"},                   {"POWER_STATE"},         "Modem.PowerState",              "DMS Get Operating Mode / RADIO_STATE",        None,    {},                                         "hxwwan_modem_power_state",           "state",     false, false},
  {"sim_state",          S::Record, Text,    {},                                {},                      "Modem.UnlockRequired",          "UIM Get Card Status / SUBSCRIBER_READY_STATUS", None,  {},                                         "",                                   "",          false, false},
  {"access_technologies", S::Record, List,   {},                                {},                      "Modem.AccessTechnologies",      "NAS Get System Info / PACKET_SERVICE",        None,    {},                                         "hxwwan_modem_access_technology",     "technology", false, false},
  {"signal_percent",     S::Record, Integer, {},                                {},                      "Modem.SignalQuality",           "NAS Get Signal Strength / SIGNAL_STATE",      None,    {},                                         "hxwwan_modem_signal_quality_ratio",  "",          false, false},
  {"rssi_dbm",           S::Record, Real,    {"RSSI"},                          {"RSSI"},                "Modem.Signal.*.Rssi",           "NAS Get Signal Info / SIGNAL_STATE",          None,    {},                                         "hxwwan_modem_rssi_dbm",              "",          false, true},
  {"rsrp_dbm",           S::Record, Real,    {},                                {},                      "Modem.Signal.Lte.Rsrp",         "NAS Get Signal Info / MS ATDS SIGNAL",        None,    {},                                         "hxwwan_modem_rsrp_dbm",              "",          false, false},
  {"rsrq_db",            S::Record, Real,    {},                                {},                      "Modem.Signal.Lte.Rsrq",         "NAS Get Signal Info / MS ATDS SIGNAL",        None,    {},                                         "hxwwan_modem_rsrq_db",               "",          false, false},
  {"snr_db",             S::Record, Real,    {},                                {},                      "Modem.Signal.Lte.Snr",          "NAS Get Signal Info / MS ATDS SIGNAL",        None,    {},                                         "hxwwan_modem_snr_db",                "",          false, false},
  // Connection health; the 3GPP location is masked as the cells' ids are.
  {"packet_service_state", S::Record, Text,  {},                                {},                      "Modem.Modem3gpp.PacketServiceState", "",                                      None,    {},                                         "hxwwan_modem_packet_service_info",   "state",     false, false},
  {"failed_reason",      S::Record, Text,    {},                                {},                      "Modem.StateFailedReason",       "",                                            None,    {},                                         "hxwwan_modem_failed_reason_info",    "reason",    false, false},
  {"signal_rate_seconds", S::Record, Integer, {},                               {},                      "Modem.Signal.Rate",             "",                                            None,    {},                                         "",                                   "",          false, false},
  {"location_operator_code", S::Record, Text, {},                               {},                      "Modem.Location.Location",       "",                                            None,    {},                                         "",                                   "",          false, false},
  {"location_lac",       S::Record, Integer, {},                                {},                      "Modem.Location.Location",       "",                                            NothingHex, {},                                      "",                                   "",          false, false},
  {"location_tac",       S::Record, Integer, {},                                {},                      "Modem.Location.Location",       "",                                            NothingHex, {},                                      "",                                   "",          false, false},
  {"location_cell_id",   S::Record, Integer, {},                                {},                      "Modem.Location.Location",       "",                                            NothingHex, {},                                      "",                                   "",          false, false},
  {"bands",              S::Record, List,    {},                                {},                      "Modem.CurrentBands",            "NAS Get RF Band Information / ",              None,    {},                                         "hxwwan_modem_band_info",             "band",      false, false},
  {"temperature_c",      S::Record, Real,    {},                                {},                      "",                              "",                                            None,    {},                                         "hxwwan_modem_temperature_celsius",   "",          false, false},
  {"device",             S::Record, Text,    {"Device"},                        {"Device"},              "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  {"sku",                S::Record, Text,    {"SKU"},                           {"SKU"},                 "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  {"driver_version",     S::Record, Text,    {"Driver Version"},                {"Driver Version"},      "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  {"device_name",        S::Record, Text,    {"DEVICE_NAME"},                   {"DEVICE_NAME"},         "",                              "",                                            None,    {},                                         "",                                   "",          false, false},
  // The radio picture: what locates the modem is shown in hex (ci, tac, lac) or in
  // decimal (CDMA's sid, nid, base station), and masked in the same digits.
  {"ci",                 S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.ci",             "NAS Get Cell Location Info / MS BASE_STATIONS_INFO", NothingHex, {},                               kCellInfo,                            "ci",        true,  false},
  {"tac",                S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.tac",            "NAS Get Cell Location Info / MS BASE_STATIONS_INFO", NothingHex, {},                               kCellInfo,                            "tac",       true,  false},
  {"lac",                S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.lac",            "NAS Get Cell Location Info / MS BASE_STATIONS_INFO", NothingHex, {},                               kCellInfo,                            "lac",       true,  false},
  {"sid",                S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.sid",            "NAS Get Cell Location Info / ",               Nothing, {},                                         "",                                   "",          false, false},
  {"nid",                S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.nid",            "NAS Get Cell Location Info / ",               Nothing, {},                                         "",                                   "",          false, false},
  {"base_station_id",    S::Cell,   Integer, {},                                {},                      "Modem.CellInfo.base-station-id", "NAS Get Cell Location Info / ",              Nothing, {},                                         "",                                   "",          false, false},
  {"iccid",              S::SimSlot, Text,   {},                                {},                      "Sim.SimIdentifier",             "UIM Get Card Status / SUBSCRIBER_READY_STATUS", Iccid, {},                                         kSlotInfo,                            "iccid",     true,  false},
  {"imsi",               S::SimSlot, Text,   {},                                {},                      "Sim.Imsi",                      "DMS UIM Get IMSI / SUBSCRIBER_READY_STATUS",  Imsi,    {},                                         "",                                   "",          false, false},
  {"eid",                S::SimSlot, Text,   {},                                {},                      "Sim.Eid",                       "UIM Get Slot Status / MS SLOT_INFO_STATUS",   Nothing, {},                                         kSlotInfo,                            "eid",       true,  false},
};
// clang-format on

bool named(const Names &names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end() && !key.empty();
}

// "Modem.Modem3gpp.Imei" -> "Imei"
std::string_view lastComponent(std::string_view property) {
    auto dot = property.rfind('.');
    return dot == std::string_view::npos ? property : property.substr(dot + 1);
}

}  // namespace

std::span<const Row> table() { return kRows; }

const Row *row(std::string_view recordKey) {
    for (const Row &r : kRows)
        if ((r.scope == Scope::Record || r.scope == Scope::Member) && r.key == recordKey) return &r;
    return nullptr;
}

Mask maskForKey(std::string_view key) {
    if (key.empty()) return Mask::None;
    for (const Row &r : kRows) {
        if (r.mask == Mask::None || r.scope != Scope::Record) continue;
        if (r.key == key || named(r.registry, key) || named(r.report, key) || named(r.alsoMaskedAs, key) ||
            (!r.modemManager.empty() && lastComponent(r.modemManager) == key))
            return r.mask;
    }
    return Mask::None;
}

Mask maskForRadioKey(std::string_view key) {
    for (const Row &r : kRows)
        if ((r.scope == Scope::Cell || r.scope == Scope::SimSlot) && r.key == key && r.mask != Mask::None) return r.mask;
    return maskForKey(key);
}

Identifier identifierOf(Mask mask) {
    switch (mask) {
    case Mask::Imei: return Identifier::Imei;
    case Mask::Imsi: return Identifier::Imsi;
    case Mask::Iccid: return Identifier::Iccid;
    case Mask::Number: return Identifier::OwnNumber;
    case Mask::None:
    case Mask::Nothing:
    case Mask::NothingHex: break;
    }
    return Identifier::Serial;
}

}  // namespace hx::modems::fields
