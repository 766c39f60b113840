// One record per modem: what the registry, ModemManager and the modem's own AT port
// say of it, each value with the source it came from. Plain data, no I/O; not
// thread-safe (one thread builds a record, others may read a finished copy).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modems/field_value.h"
#include "modems/radio.h"
#include "platform/value.h"

namespace hx::modems {

struct Field {
    FieldValue value;
    Source source;
};

struct Port {
    std::string name;  // "ttyUSB2", "wwan0at0", "cdc-wdm0", "wwan0"
    // at-primary, at-secondary, at, ppp, gps, diag, qmi, mbim, net, audio, ignored;
    // empty when unknown.
    std::string role;
    Source source = Source::Registry;
    std::string path;  // the device node ("/dev/ttyUSB2"); empty for net ports or when unknown
};

// Field keys (snake_case, as in the JSON form). Anything else may be set too, but
// these are the ones printers, masking and metrics know.
namespace key {
inline constexpr std::string_view kUsbPath = "usb_path";           // "2-1.4", as lsusb -t
inline constexpr std::string_view kLocationId = "location_id";     // integer, packed
inline constexpr std::string_view kVendorId = "vendor_id";         // "2c7c"
inline constexpr std::string_view kProductId = "product_id";       // "0125"
inline constexpr std::string_view kSerial = "serial";              // USB serial number
inline constexpr std::string_view kUsbRevision = "usb_revision";   // bcdDevice text, "0318"
inline constexpr std::string_view kManufacturer = "manufacturer";
inline constexpr std::string_view kModel = "model";
inline constexpr std::string_view kFirmware = "firmware";
inline constexpr std::string_view kHardwareRevision = "hardware_revision";
inline constexpr std::string_view kImei = "imei";
inline constexpr std::string_view kEquipmentId = "equipment_identifier";
inline constexpr std::string_view kImsi = "imsi";
inline constexpr std::string_view kIccid = "iccid";
inline constexpr std::string_view kSimOperatorName = "sim_operator_name";
inline constexpr std::string_view kSimOperatorCode = "sim_operator_code";
inline constexpr std::string_view kOwnNumbers = "own_numbers";     // list
inline constexpr std::string_view kSimState = "sim_state";         // "ready", "sim-pin", "absent"
inline constexpr std::string_view kState = "state";                // "registered", ...
inline constexpr std::string_view kPowerState = "power_state";     // "on", "low", "off"
inline constexpr std::string_view kRegistration = "registration";  // "home", "roaming", ...
inline constexpr std::string_view kUnlockRequired = "unlock_required";
inline constexpr std::string_view kServiceState = "service_state"; // as a registry entry publishes it
inline constexpr std::string_view kOperatorName = "operator_name";
inline constexpr std::string_view kOperatorCode = "operator_code"; // MCC+MNC
inline constexpr std::string_view kCountryCode = "country_code";   // ISO 3166 alpha-2
inline constexpr std::string_view kAccessTechnologies = "access_technologies";  // list
inline constexpr std::string_view kSignalPercent = "signal_percent";  // integer 0..100
inline constexpr std::string_view kSignalRecent = "signal_recent";    // flag
// Connection health: "attached"/"detached", why the modem failed ("sim-missing", ...),
// the seconds between signal refreshes, and the 3GPP location (MCC+MNC, and the LAC,
// TAC and cell id as integers).
inline constexpr std::string_view kPacketServiceState = "packet_service_state";
inline constexpr std::string_view kFailedReason = "failed_reason";
inline constexpr std::string_view kSignalRate = "signal_rate_seconds";
inline constexpr std::string_view kLocationOperatorCode = "location_operator_code";
inline constexpr std::string_view kLocationLac = "location_lac";
inline constexpr std::string_view kLocationTac = "location_tac";
inline constexpr std::string_view kLocationCellId = "location_cell_id";
inline constexpr std::string_view kRssiDbm = "rssi_dbm";              // real
inline constexpr std::string_view kRssiDerived = "rssi_derived";      // flag: from percent
inline constexpr std::string_view kRsrpDbm = "rsrp_dbm";
inline constexpr std::string_view kRsrqDb = "rsrq_db";
inline constexpr std::string_view kSnrDb = "snr_db";
inline constexpr std::string_view kPlugin = "plugin";                 // ModemManager plug-in
inline constexpr std::string_view kPrimaryPort = "primary_port";
inline constexpr std::string_view kBands = "bands";                   // list: "lte-3", "5gnr-78"
inline constexpr std::string_view kPrimarySimSlot = "primary_sim_slot";  // integer, 1-based
inline constexpr std::string_view kTemperature = "temperature_c";     // real, degrees Celsius
// What a registry entry may publish beside the above, kept for the report.
inline constexpr std::string_view kDeviceName = "device_name";        // DEVICE_NAME
inline constexpr std::string_view kDevice = "device";                 // "Device"
inline constexpr std::string_view kSku = "sku";                       // "SKU"
inline constexpr std::string_view kDriverName = "driver_name";        // the driver that names the modem
inline constexpr std::string_view kDriverVersion = "driver_version";  // "Driver Version"
}  // namespace key

class ModemRecord {
public:
    // Stable across re-probes and restarts: the usb_device name ("2-3"), the PCI
    // address ("0000:01:00.0"), or ModemManager's Device for a modem that matches no
    // registry entry. Never ModemManager's object index.
    std::string id;
    std::string interface;        // "USB", "PCIe", "virtual"
    std::string syspath;          // udev syspath of the physical device; empty if virtual
    std::string modemManagerPath; // object path while ModemManager drives it, else empty
    std::vector<std::string> drivers;
    std::vector<Port> ports;
    Radio radio;  // signal per technology, cells, carriers, SIM slots, bearers
    // A registry entry's values under the report's required keys, exactly as it
    // published them (hardware over dynamic, any type: a fraction, an array, a
    // dictionary); null for a modem that no registry entry stands for. The report
    // shows these and takes from the fields only the keys the entry left out.
    DictionaryPtr published;

    // Stores a value under key with its source, replacing an earlier one. An empty
    // text or an empty list is an absent value: it is not stored (and removes
    // nothing).
    void set(std::string_view key, FieldValue value, Source source);
    void erase(std::string_view key);
    // Null when absent.
    const Field *get(std::string_view key) const;
    // Text of a text field, empty when absent or not text.
    std::string text(std::string_view key) const;
    const std::map<std::string, Field, std::less<>> &fields() const { return fields_; }

    // The port of that name, or null.
    const Port *port(std::string_view name) const;

private:
    std::map<std::string, Field, std::less<>> fields_;
};

}  // namespace hx::modems
