// The one declaration of every value a modem record carries: its record key and
// type, the registry keys it is published under, the report keys it shows as, its
// ModemManager property, the QMI/MBIM message that answers it, how --sanitize masks
// it, and its metrics family and label. The gathering, the report mapping, masking
// and metrics read these rows instead of keeping lists of their own.
//
// Order matters where several rows name one report key or one metrics label: the
// first row (in table order) whose value a record has gives it (NETWORK_NAME is
// operator_name, else sim_operator_name). For registry keys the order inside a row
// is the same: the first key an entry publishes wins (ModemSW before hxwwan_fwvers).
// The labels of one metrics family come in table order.
//
// Pure data, constant; any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace hx::modems {

// The kinds of identifier --sanitize masks, by what they keep in the clear (see
// modems/sanitize.h for the rules).
enum class Identifier { Imei, Imsi, Iccid, Serial, OwnNumber };

namespace fields {

enum class Type { Text, Integer, Real, Flag, List };

// Where a value sits: a record's own fields, a record member that is not a field
// (interface, drivers), a cell of the radio picture, a SIM slot.
enum class Scope { Record, Member, Cell, SimSlot };

// How masking treats a value.
enum class Mask {
    None,
    Imei,       // the first 6 characters stay (they name the model)
    Imsi,       // MCC+MNC stay
    Iccid,      // "89", country and issuer stay
    Number,     // an own (telephone) number: nothing stays
    Nothing,    // nothing stays; an integer is masked in its decimal digits
    NothingHex  // nothing stays; an integer is masked in the hex digits it is shown in
};

// Up to three names; empty ones are unused.
using Names = std::array<std::string_view, 3>;

struct Row {
    std::string_view key;  // the record's (JSON) key
    Scope scope;
    Type type;
    Names registry;               // published under ("WWANHardwareProperties", "WWANDynamicProperties")
    Names report;                 // the report's required keys it shows as
    std::string_view modemManager;  // "Modem.Manufacturer": interface (after org.freedesktop.ModemManager1) and property
    std::string_view wwanMessage;   // "DMS Get Manufacturer / DEVICE_CAPS": the QMI and the MBIM message
    Mask mask;
    Names alsoMaskedAs;           // further keys other outputs show the same value under
    std::string_view metric;      // the metrics family that shows it
    std::string_view label;       // its label there; empty when it is the sample value
    bool identifierLabel;         // a label only with --with-identifiers
    bool reportWhole;             // the report shows a real as a whole number
};

// Every row, in table order.
std::span<const Row> table();
// The row of a record key (Record or Member scope), null when the table has none.
const Row *row(std::string_view recordKey);

// The mask for a key a record's value may be shown under in any output: its record
// key, a registry or report key, a ModemManager property name (its last component)
// or a further key. None when no masked row has that name.
Mask maskForKey(std::string_view key);
// The mask for a key of a radio set (cell, carrier, SIM slot, bearer): the cell and
// SIM-slot rows by key, else maskForKey.
Mask maskForRadioKey(std::string_view key);

// The identifier kind a mask keeps its prefix by (Nothing and NothingHex: Serial).
Identifier identifierOf(Mask mask);

}  // namespace fields
}  // namespace hx::modems
