// ModemManager as a source: every modem it drives, with its SIMs, cells and
// bearers, read over the system D-Bus in one GetManagedObjects and then, all at
// once, one Properties.GetAll per SIM (the primary one and those of every slot) and
// per bearer and one Modem.GetCellInfo per modem.
//
// The daemon is never started: every message goes out with auto-start off, so a
// machine without it pays one failed call. The connection is private to each
// gathering (sd_bus_open_system; DBUS_SYSTEM_BUS_ADDRESS picks the bus), never the
// default one a host may share, and is closed before the call returns. Each call is
// bounded by Limits::perCall and the whole gathering by Limits::total, so a daemon
// that hangs (or is stopped) costs at most that. The setting HXWWAN_MODEMMANAGER=off
// skips the bus altogether.
//
// Threads: no thread, no main loop; gather() may run on any thread, several at once.
// Failure: never thrown; the outcome says what happened, the modems hold what was read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hx::modemmanager {

inline constexpr const char *kBusName = "org.freedesktop.ModemManager1";
inline constexpr const char *kManagerPath = "/org/freedesktop/ModemManager1";
inline constexpr const char *kModemInterface = "org.freedesktop.ModemManager1.Modem";
inline constexpr const char *kModem3gppInterface = "org.freedesktop.ModemManager1.Modem.Modem3gpp";
inline constexpr const char *kSignalInterface = "org.freedesktop.ModemManager1.Modem.Signal";
inline constexpr const char *kLocationInterface = "org.freedesktop.ModemManager1.Modem.Location";
inline constexpr const char *kSimInterface = "org.freedesktop.ModemManager1.Sim";
inline constexpr const char *kBearerInterface = "org.freedesktop.ModemManager1.Bearer";

// What one modem may hold, whatever the daemon sends: more cells, SIM slots or
// bearers than these are read over and dropped (no modem has near as many).
inline constexpr size_t kMaxCells = 256;
inline constexpr size_t kMaxSimSlots = 16;
inline constexpr size_t kMaxBearers = 64;

struct PortInfo {
    std::string name;   // "ttyUSB2", "cdc-wdm0", "wwan0"
    uint32_t type = 0;  // ModemManager's port type (portTypeName)
};

struct SimInfo {
    std::string path;
    std::string iccid;         // SimIdentifier
    std::string imsi;          // empty while the SIM is locked
    std::string operatorCode;  // OperatorIdentifier: the home MCC+MNC
    std::string operatorName;
    bool read = false;         // its GetAll answered
    std::string eid;           // an eSIM's EID
    std::optional<bool> active;
    std::optional<uint32_t> simType, esimStatus, removability;  // 0 is unknown, as on the bus
};

// A value of a cell as the daemon gives it; the hex ids (ci, lac, tac, physical-ci,
// and CDMA's sid, nid, base-station-id, ref-pn) decoded to integers.
using CellValue = std::variant<std::string, int64_t, double, bool>;

// One dictionary of Modem.GetCellInfo.
struct CellInfo {
    uint32_t type = 0;     // MMCellType: 1 cdma, 2 gsm, 3 umts, 4 tdscdma, 5 lte, 6 5gnr
    bool serving = false;
    std::map<std::string, CellValue> values;  // every other key, by the daemon's name
};

struct BearerInfo {
    std::string path;
    std::string interface;  // the network interface, "wwan0"
    std::optional<bool> connected;
    std::map<std::string, uint64_t> stats;  // Stats: rx-bytes, tx-bytes, duration, ...
    bool read = false;
};

// One modem as ModemManager exports it. Empty text means unknown, as on the bus;
// a property the daemon did not send stays nullopt (or empty).
struct ModemInfo {
    std::string path;  // object path; its index is not stable, never key on it
    // org.freedesktop.ModemManager1.Modem
    std::string manufacturer, model, revision, hardwareRevision;
    std::string device, physdev;  // sysfs path (Device may be /virtual/NAME or a udev UID)
    std::string plugin, primaryPort, equipmentIdentifier, deviceIdentifier;
    std::vector<std::string> drivers;
    std::vector<PortInfo> ports;
    std::vector<std::string> ownNumbers;
    std::optional<int32_t> state;
    // The reason of the last StateChanged signal (MMModemStateChangeReason), as a
    // watch hears it; a gathering never has one.
    std::optional<uint32_t> stateReason;
    std::optional<uint32_t> stateFailedReason;  // MMModemStateFailedReason; 0 is none
    std::optional<uint32_t> powerState, accessTechnologies, unlockRequired;
    std::optional<uint32_t> signalPercent;
    bool signalRecent = false;
    std::string simPath;  // "/" or empty: none
    std::vector<std::string> simSlots;      // one path per slot, "/" for an empty one
    std::optional<uint32_t> primarySimSlot; // 1-based; 0 when the modem has no slots
    std::vector<uint32_t> currentBands;     // MMModemBand values (bandName)
    std::vector<std::string> bearerPaths;
    // ...Modem.Modem3gpp
    bool has3gpp = false;
    std::string imei, operatorCode, operatorName;
    std::optional<uint32_t> registrationState;
    std::optional<uint32_t> packetServiceState;  // MMModem3gppPacketServiceState; 0 is unknown
    // ...Modem.Signal: technology ("lte", "umts", "gsm", "nr5g", "cdma", "evdo") ->
    // value name ("rssi", "rsrp", "rsrq", "snr", ...) -> measured value. Only what
    // the daemon measured; empty until somebody set it up.
    bool hasSignal = false;
    std::map<std::string, std::map<std::string, double>> signal;
    std::optional<uint32_t> signalRate;  // Signal.Rate: seconds between refreshes; 0 is off
    // ...Modem.Location: the 3GPP location (source 1, "MCC,MNC,LAC,CI,TAC" with the
    // ids in hex), from the Location property or GetLocation; ids the daemon gives
    // as 0 or all F (none) are left out.
    bool hasLocation = false;
    std::string locationOperatorCode;  // MCC+MNC
    std::optional<int64_t> locationLac, locationTac, locationCellId;
    std::optional<SimInfo> sim;  // when the modem has one and it was read
    // Each slot's SIM where the slot holds one and its GetAll answered, in slot
    // order (an empty slot or an unread SIM has no entry: see simSlots).
    std::vector<SimInfo> slotSims;
    // GetCellInfo's cells, in the daemon's order; cellsRead is false when it was
    // not asked or refused (older daemons, modems that do not support it).
    std::vector<CellInfo> cells;
    bool cellsRead = false;
    std::vector<BearerInfo> bearers;  // the bearers whose GetAll answered
};

enum class Outcome {
    Ok,          // the daemon answered (possibly with no modems)
    Disabled,    // HXWWAN_MODEMMANAGER=off
    NotRunning,  // no bus, or nobody owns the name
    TimedOut,    // a limit ran out; what was read by then is kept
    Failed,      // an error answer or a reply of the wrong shape
};
const char *outcomeName(Outcome outcome);  // "ok", "disabled", "not running", ...

struct Snapshot {
    Outcome outcome = Outcome::NotRunning;
    std::string message;  // the bus error or the reason, for diagnostics
    std::vector<ModemInfo> modems;  // in object-path order
};

struct Limits {
    std::chrono::milliseconds perCall{1000};
    std::chrono::milliseconds total{2000};
};

// Reads every modem now. HXWWAN_MODEMMANAGER=off gives Disabled without touching
// the bus.
Snapshot gather(const Limits &limits = {});

// Whether the setting allows ModemManager (false for "off", "0", "no", "false").
bool enabled();

// ModemManager's names, as mmcli prints them; nullopt for values it calls unknown
// (state 0, power state 0, registration 4, unlock 0, port type 1) and for numbers
// it does not define.
std::optional<std::string> stateName(int32_t state);
std::optional<std::string> powerStateName(uint32_t state);
// "user-requested", "suspend", "failure"; nullopt for unknown (0) and others.
std::optional<std::string> stateChangeReasonName(uint32_t reason);
// "unknown", "sim-missing", "sim-error", "unknown-capabilities", "esim-without-profiles";
// nullopt for none (0) and others.
std::optional<std::string> failedReasonName(uint32_t reason);
// "detached", "attached"; nullopt for unknown (0) and others.
std::optional<std::string> packetServiceStateName(uint32_t state);
std::optional<std::string> registrationStateName(uint32_t state);
std::optional<std::string> unlockRequiredName(uint32_t lock);
std::optional<std::string> portTypeName(uint32_t type);
// The technologies of the bit mask, lowest bit first ("gsm", "lte", "5gnr", ...).
std::vector<std::string> accessTechnologyNames(uint32_t mask);
// A band as mmcli names it but shorter: "lte-3", "5gnr-78", "utran-1", "egsm",
// "dcs", "pcs", "g850", "cdma-bc0", "any"; nullopt for unknown (0) and numbers the
// daemon does not define.
std::optional<std::string> bandName(uint32_t band);
// "cdma", "gsm", "umts", "tdscdma", "lte", "5gnr"; nullopt otherwise.
std::optional<std::string> cellTypeName(uint32_t type);
// "physical", "esim"; "no-profiles", "with-profiles"; nullopt for unknown.
std::optional<std::string> simTypeName(uint32_t type);
std::optional<std::string> esimStatusName(uint32_t status);

}  // namespace hx::modemmanager
