// The radio picture of a modem beside its plain fields: signal per access
// technology, serving and neighbour cells, aggregated carriers, SIM slots and
// bearers. Each is a small set of typed values with the source it came from, under
// the keys the JSON form uses. Plain data; not thread-safe, like ModemRecord.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modems/field_value.h"

namespace hx::modems {

// Typed values in the order they are shown, and where they came from.
class ValueSet {
public:
    ValueSet() = default;
    explicit ValueSet(Source from) : source(from) {}
    Source source = Source::ModemManager;

    // Replaces a value of the same key; an empty text is absent, as in a record.
    void set(std::string_view key, FieldValue value);
    void erase(std::string_view key);
    const FieldValue *get(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;  // an integer or real
    std::string text(std::string_view key) const;              // a text, else empty
    bool flag(std::string_view key) const;                     // true only for a true flag
    const std::vector<std::pair<std::string, FieldValue>> &values() const { return values_; }
    bool empty() const { return values_.empty(); }
    bool operator==(const ValueSet &other) const = default;

private:
    std::vector<std::pair<std::string, FieldValue>> values_;
};

// Keys of the sets (the JSON names).
namespace radio {
// Signal of one technology: rssi_dbm, rscp_dbm, ecio_db, sinr_db, io_dbm, rsrp_dbm,
// rsrq_db, snr_db, error_rate_percent.
// A cell and a carrier: type ("lte", "5gnr", "umts", "gsm", ...), serving, role
// ("pcc", "scc"), operator_id, lac, tac, ci, pci (integers), earfcn, uarfcn,
// nrarfcn, arfcn, band ("lte-3"), bandwidth_mhz, rsrp_dbm, rsrq_db, sinr_db,
// rssi_dbm, rscp_dbm, ecio_db, timing_advance, ...
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kServing = "serving";
inline constexpr std::string_view kCi = "ci";
inline constexpr std::string_view kTac = "tac";
inline constexpr std::string_view kLac = "lac";
inline constexpr std::string_view kPci = "pci";
inline constexpr std::string_view kBand = "band";
// A SIM slot: slot (1-based), primary, empty, active, sim_type ("physical",
// "esim"), esim_status, removable, eid, iccid, imsi, operator_code, operator_name.
inline constexpr std::string_view kSlot = "slot";
inline constexpr std::string_view kEid = "eid";
// A bearer: interface, connected, rx_bytes, tx_bytes, duration_seconds, ...

// The cell-identity keys a position can be told from (masked by --sanitize, and
// only with --with-identifiers in metrics): ci, tac, lac and CDMA's sid, nid,
// base_station_id.
bool locatesTheModem(std::string_view key);
// The radio channel of a cell or carrier: its earfcn, nrarfcn, uarfcn or arfcn.
std::optional<double> channel(const ValueSet &cell);
}  // namespace radio

struct Radio {
    // Technology ("gsm", "umts", "lte", "5gnr", "cdma", "evdo") -> its values, in
    // that order.
    std::vector<std::pair<std::string, ValueSet>> signal;
    std::vector<ValueSet> cells;     // serving cells first, then neighbours
    std::vector<ValueSet> carriers;  // primary first, then the secondaries
    std::vector<ValueSet> simSlots;  // in slot order
    std::vector<ValueSet> bearers;   // the connected ones
    bool empty() const { return signal.empty() && cells.empty() && carriers.empty() && simSlots.empty() && bearers.empty(); }
    bool operator==(const Radio &other) const = default;

    // The technology's set, made when missing (kept in the fixed order).
    ValueSet &signalOf(const std::string &technology, Source source);
    const ValueSet *signalFor(std::string_view technology) const;
    // Puts serving cells before neighbours, each kind keeping its order.
    void orderCells();
};

}  // namespace hx::modems
