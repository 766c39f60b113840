// What one session on a modem's QMI or MBIM port reads: plain values under the
// records' own key names, for modems/ to put into a record. Nothing here knows a
// record or a source; a value the modem did not give is absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hx::wwan {

enum class Protocol { Qmi, Mbim };
// "qmi", "mbim"
const char *protocolName(Protocol protocol);

// A typed value of a set (signal, cell, slot, bearer), keyed as the records' radio
// sets are: rssi_dbm, rsrq_db, rsrp_dbm, snr_db, ecio_db, type, serving, operator_id,
// tac, lac, ci, pci, earfcn, nrarfcn, slot, active, sim_type, eid, iccid, ...
using Value = std::variant<bool, int64_t, double, std::string>;
using Values = std::vector<std::pair<std::string, Value>>;

struct SignalReading {
    std::string technology;  // "gsm", "umts", "lte", "5gnr"
    Values values;
};

struct Readings {
    std::optional<std::string> manufacturer, model, firmware, hardwareRevision;
    std::optional<std::string> imei;
    // "ready", "sim-pin", "sim-puk", "absent", "error", "not-initialized"
    std::optional<std::string> simState;
    std::optional<std::string> iccid, imsi;
    std::vector<std::string> ownNumbers;
    std::vector<Values> simSlots;  // in slot order; "slot" is 1-based
    // "home", "roaming", "searching", "denied", "idle", "unknown"
    std::optional<std::string> registration;
    std::optional<std::string> operatorCode;  // MCC+MNC, "26201"
    std::optional<std::string> operatorName;
    std::vector<std::string> accessTechnologies;  // "lte", "5gnr", "umts", "gsm"
    std::optional<std::string> powerState;        // "on", "low", "off"
    std::optional<std::string> packetServiceState;  // "attached", "detached"
    std::vector<SignalReading> signal;            // in the order read
    std::vector<Values> cells;                    // serving first, then neighbours
    std::vector<std::string> bands;               // "lte-3", "5gnr-78"
    std::optional<uint64_t> rxBytes, txBytes;
};

struct Options {
    std::chrono::milliseconds perRequest{2000};
    std::chrono::milliseconds perModem{6000};
    // When this descriptor becomes readable (a signal watcher's, say) the session
    // ends its wait, gives back every client id it holds and returns Cancelled.
    int cancelFd = -1;
};

// Where a session goes: the device node itself, or the proxy that already holds it.
struct Endpoint {
    Protocol protocol = Protocol::Qmi;
    std::string devicePath;  // "/dev/cdc-wdm0", "/dev/wwan0qmi0", or a pty
    bool viaProxy = false;   // through @qmi-proxy / @mbim-proxy, naming devicePath
};

enum class Outcome {
    Read,          // the session ran; Readings holds what the modem gave
    OpenFailed,    // the node or the proxy could not be opened (message says why)
    Silent,        // no answer from the modem to its first request within perRequest
                   // (a proxy's own answer to its open does not count)
    NotThisProtocol,  // bytes that are no frames of the protocol
    HungUp,
    Cancelled,
};
const char *outcomeName(Outcome outcome);

struct Result {
    Outcome outcome = Outcome::OpenFailed;
    std::string message;  // one line for the user when not Read
    Readings readings;
    // The messages the modem refused ("NAS Get Cell Location Info: 0x47"): each
    // costs only its own values.
    std::vector<std::string> refused;
    std::chrono::milliseconds elapsed{0};
};

// One session of the QMI queries of a record: at most one client id per service,
// each released before return (also when cancelled or out of time); never CTL Sync.
Result readQmi(const Endpoint &endpoint, const Options &options = {});
// One session of the MBIM queries of a record. Straight to the node (viaProxy false)
// it sends OPEN and CLOSE, which reset the device's session for every client: never
// name a node another process holds (ModemManager, mbim-proxy) that way. Through
// mbim-proxy it sends the proxy configuration first and neither OPEN nor CLOSE.
Result readMbim(const Endpoint &endpoint, const Options &options = {});

}  // namespace hx::wwan
