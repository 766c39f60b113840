// A record under the report's keys: the one mapping from a ModemRecord to the
// report's required items, which the module dictionary of the report shows. Pure;
// the record is only read.
//
// A modem a registry entry stands for shows what the entry published under the
// required keys (record.published), each value as published; the record's fields
// add only the required keys the entry left out, and only values that came from
// another source (ModemManager, the probe): a registry value under one key never
// reappears under another. A modem without an entry (PCIe, ModemManager's own)
// shows its fields. Which field gives which key is the field table's report column
// (modems/field_table.h), the first row with a value winning:
//
//   Manufacturer, Model, Serial#      manufacturer, model, serial
//   HW_VERSION                        usb_revision (bcdDevice text)
//   Hardware Version                  hardware_revision
//   ModemSW                           firmware (hxwwan_fwvers only as published)
//   IMEI, IMSI, ICCID                 imei, imsi, iccid
//   NETWORK_NAME   operator_name, else sim_operator_name
//   SERVICE_STATE  registration, else state (a modem without 3GPP, or one that does
//                  not know its registration), else service_state as published
//   POWER_STATE    power_state
//   DEVICE_NAME    device_name, only as published
//   RSSI           rssi_dbm as a whole dBm (an integer); a published RSSI as published
//   hxwwan_countrycode   country_code
//   hxwwan_interfacetype the record's interface ("USB", "PCIe", "virtual")
//   Driver Name    driver_name, else the first of the record's drivers
//   Device, SKU, Driver Version   device, sku, driver_version as published
// Only values that are there: an absent field gives no key. A value keeps its type
// (a number published as a number stays one).
#pragma once

#include <span>
#include <string_view>

#include "modems/modem_record.h"
#include "platform/value.h"

namespace hx::modems {

// The report's 21 required keys, in their fixed order: the only published keys that
// reach the report.
std::span<const std::string_view> requiredReportKeys();
bool isRequiredReportKey(std::string_view key);

DictionaryPtr reportProperties(const ModemRecord &record);

}  // namespace hx::modems
