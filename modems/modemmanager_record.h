// From what ModemManager says of a modem to a ModemRecord, and which registry
// device a ModemManager modem is. Pure functions over plain data.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modems/country_table.h"
#include "modems/modem_record.h"
#include "platform/modemmanager.h"

namespace hx::modems {

// The physical device (usb_device or PCI syspath) behind a port name, or nullopt
// (on a live machine: hx::registry::live::physicalDeviceOfPort).
using PortLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Whether the modem is the device at `syspath`: its Physdev, else its Device when
// that is a /sys path, equals it byte for byte; else one of its ports belongs to
// it. Never by index, DeviceIdentifier or model.
bool modemIsDevice(const modemmanager::ModemInfo &modem, const std::string &syspath, const PortLookup &lookup);
// The first modem that is the device, or null.
const modemmanager::ModemInfo *modemForDevice(const std::vector<modemmanager::ModemInfo> &modems,
                                              const std::string &syspath, const PortLookup &lookup);

// The record's role of a ModemManager port type ("at", "qmi", "gps", "diag" for
// QCDM, ...; "at-primary" for the primary port when it is an AT port); empty when
// unknown.
std::string portRole(const modemmanager::PortInfo &port, const std::string &primaryPort);

// Stores every value the modem has into the record with Source::ModemManager,
// replacing earlier values of those keys; sets modemManagerPath, adds its drivers
// and ports (a port already there takes ModemManager's role). `countries` names
// the serving country; null skips it.
//   imei: Modem3gpp.Imei, else EquipmentIdentifier when it is 15 digits
//   signal_percent, signal_recent: SignalQuality, only while the modem is enabled
//   (State enabled or later) and the quality is recent and above 0;
//   rssi_dbm: measured (Signal: LTE, UMTS, GSM, EV-DO, CDMA, 5G in that order),
//   else -113 + 0.62 x that SignalQuality (ModemManager's mapping inverted) with
//   rssi_derived = true.
void fillFromModemManager(const modemmanager::ModemInfo &modem, ModemRecord &record, const CountryTable *countries);

// What a command says on stderr, once, when ModemManager owns its name but gave
// nothing usable (it timed out or failed): "ModemManager: timed out (MESSAGE); its
// values are missing". Empty otherwise. MESSAGE is the daemon's, neither escaped nor
// masked yet.
std::string modemManagerTrouble(modemmanager::Outcome outcome, const std::string &message);

}  // namespace hx::modems
