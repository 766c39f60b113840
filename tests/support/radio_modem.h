// A modem with the whole radio picture, as the ModemManager mock describes it: LTE
// and 5G signal, a serving LTE cell with an LTE neighbour and a 5G NR cell, two SIM
// slots (a physical SIM in slot 1, an eSIM with its EID in slot 2), bands and a
// connected bearer. Shared by the tests and the benchmarks that need one.
#pragma once

#include <string>

namespace hxtest {

// `device` is the modem's Device property (a sysfs path or "/virtual/NAME").
inline std::string radioModem(const std::string &device) {
    return R"({"Modem": {"Manufacturer": "Quectel", "Model": "RM500Q-GL", "Device": ")" + device + R"(",
    "State": 11, "PowerState": 3, "AccessTechnologies": 49152, "SignalQuality": [80, true],
    "UnlockRequired": 1, "EquipmentIdentifier": "861234567890123", "PrimarySimSlot": 1,
    "CurrentBands": [33, 50, 378]},
  "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorCode": "26201",
                "OperatorName": "Telekom.de"},
  "Signal": {"Lte": {"rssi": -61.0, "rsrp": -88.0, "rsrq": -10.0, "snr": 13.0},
             "Nr5g": {"rsrp": -79.0, "rsrq": -11.0, "snr": 21.5}},
  "SimSlots": [{"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890",
                "OperatorIdentifier": "26201", "OperatorName": "Telekom.de", "Active": true,
                "SimType": 1, "Removability": 1},
               {"SimIdentifier": "8949011234567890123", "Imsi": "", "Active": false, "SimType": 2,
                "EsimStatus": 2, "Removability": 2, "Eid": "89049032123451234512345678901235"}],
  "CellInfo": [{"cell-type": 5, "serving": true, "operator-id": "26201", "tac": "5B8E",
                "ci": "1A2D001", "physical-ci": "117", "earfcn": 1300, "rsrp": -88.0, "rsrq": -10.0,
                "timing-advance": 3},
               {"cell-type": 5, "serving": false, "physical-ci": "1F4", "earfcn": 6300,
                "rsrp": -101.0, "rsrq": -14.5},
               {"cell-type": 6, "serving": true, "physical-ci": "1A0", "nrarfcn": 627264,
                "rsrp": -79.0, "rsrq": -11.0, "sinr": 21.5}],
  "Bearers": [{"Interface": "wwan0", "Connected": true,
               "Stats": {"rx-bytes": 123456789, "tx-bytes": 2345678, "duration": 3600, "attempts": 1}}]})";
}

}  // namespace hxtest
