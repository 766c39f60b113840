// Masking of the identifiers a report or an AT answer carries (IMEI, IMSI, ICCID,
// USB serial numbers, own numbers), so that a pasted output names the model and the
// network but no device, subscriber or SIM.
//
// The mark is '*', one per masked character; every other character (blanks, '+',
// '-', ':', quotes) stays, so a masked value keeps its length and shape:
//
// | identifier                 | kept in the clear                              | example                                   |
// |----------------------------|------------------------------------------------|-------------------------------------------|
// | IMEI, ESN/MEID             | the first 6 characters (they name the model)   | 359072061234567 -> 359072*********        |
// | IMSI                       | MCC+MNC: 5 digits, 6 when the operator code says so | 262011234567890 -> 26201**********   |
// | ICCID                      | the first 6 digits: "89", country and issuer   | 8949226543210987654 -> 894922*************|
// | USB serial number          | nothing                                        | LF71-2345 -> ****-****                    |
// | own number (MSISDN)        | nothing                                        | +49 151 2345 -> +** *** ****              |
//
// A value shorter than twice its kept prefix keeps only half of its characters, so a
// truncated or odd value never shows whole. Masking is a pure function of its input;
// it never fails. Thread safety: none needed (no shared state).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modems/field_table.h"
#include "modems/modem_record.h"
#include "platform/value.h"
#include "modems/at_answer_masker.h"

namespace hx::modems {

inline constexpr char kMaskMark = '*';

// One value. For an IMSI, `operatorCode` (the SIM's MCC+MNC, 5 or 6 digits) sets the
// kept prefix when the IMSI begins with it.
std::string sanitize(std::string_view value, Identifier kind, std::string_view operatorCode = {});

// The identifier a key names, by exact key, as the field table (modems/field_table.h)
// declares it: "IMEI", "MEID", "ESN", "IMSI", "ICCID", "Serial#", "USB Serial Number",
// "MSISDN", "Own Numbers", ModemManager's property names and the record's JSON keys
// (imei, equipment_identifier, imsi, iccid, serial, own_numbers).
std::optional<Identifier> identifierForKey(std::string_view key);

// A deep copy of a report section (or any dictionary) with every value under an
// identifier key masked, at any depth (nested dictionaries and arrays). A number
// under such a key becomes its masked decimal text; keys and every other value stay
// as they are. The input is not changed. Null in, null out.
DictionaryPtr sanitizeDictionary(const DictionaryPtr &dictionary);
// The same over any value (what hxinfo --json and the JSON printers hold).
ObjectPtr sanitizeValue(const ObjectPtr &value);

// A copy of the record with imei, equipment_identifier, imsi (kept prefix from
// sim_operator_code, else operator_code), iccid, serial and own_numbers masked,
// and in its radio picture each SIM slot's iccid and imsi the same way, and cell
// ids, TAC/LAC (a cell id and its area locate the modem) and EIDs keeping nothing:
// a masked integer becomes the text of its digits masked, in the digits the table
// says it is shown in (a TAC 0x5B8E as "****", a CDMA sid 4139 as "****"). The
// entry's published values are masked as a section is. Sources, ports and every
// other field unchanged.
ModemRecord sanitizeRecord(const ModemRecord &record);

// The AT answers' masker: modems/at_answer_masker.h.

}  // namespace hx::modems
