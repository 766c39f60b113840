// A record under the report's keys: the one mapping from a ModemRecord to the
// report's required items, which the module dictionary of the report shows. Pure;
// the record is only read.
//
//   Manufacturer, Model, Serial#      manufacturer, model, serial
//   HW_VERSION                        usb_revision (bcdDevice text)
//   Hardware Version                  hardware_revision
//   ModemSW, hxwwan_fwvers            firmware
//   IMEI, IMSI, ICCID                 imei, imsi, iccid
//   NETWORK_NAME   operator_name, else sim_operator_name
//   SERVICE_STATE  registration, else state (a modem without 3GPP, or one that does
//                  not know its registration), else service_state as published
//   POWER_STATE    power_state
//   DEVICE_NAME    device_name as published, else manufacturer and model
//   RSSI           rssi_dbm, a whole dBm (an integer)
//   hxwwan_countrycode   country_code
//   hxwwan_interfacetype the record's interface ("USB", "PCIe", "virtual")
//   Driver Name    driver_name, else the first of the record's drivers
//   Device, SKU, Driver Version   device, sku, driver_version as published
// Only values that are there: an absent field gives no key. A value keeps its type
// (a number published as a number stays one).
#pragma once

#include "modems/modem_record.h"
#include "platform/value.h"

namespace hx::modems {

DictionaryPtr reportProperties(const ModemRecord &record);

}  // namespace hx::modems
