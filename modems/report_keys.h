// A record's live values under the report's keys: what a registry entry publishes
// as "WWANDynamicProperties". Pure; the record is only read.
//
//   IMEI          imei                 IMSI          imsi
//   ICCID         iccid                ModemSW       firmware
//   hxwwan_fwvers firmware             "Hardware Version"  hardware_revision
//   NETWORK_NAME  operator_name, else sim_operator_name
//   SERVICE_STATE registration, else state (a modem without 3GPP, or one that does
//                 not know its registration)
//   POWER_STATE   power_state          DEVICE_NAME   manufacturer and model
//   RSSI          rssi_dbm, rounded to a whole dBm (an integer)
//   hxwwan_countrycode  country_code
// Only values that are there: an absent field gives no key.
#pragma once

#include "modems/modem_record.h"
#include "platform/value.h"

namespace hx::modems {

DictionaryPtr dynamicReportProperties(const ModemRecord &record);

}  // namespace hx::modems
