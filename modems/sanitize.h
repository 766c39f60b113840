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
// it never fails. Thread safety: none needed (no shared state); AtAnswerMasker is one
// object per answer stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modems/field_table.h"
#include "modems/modem_record.h"
#include "platform/value.h"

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

// Masks the identifiers in the answer of a modem to one AT command line, byte for
// byte (the output has the input's length, each byte masked or not from the bytes
// before it alone), so that it can run over an answer as it arrives in pieces:
// - lines that name an identifier, whatever the command: "+CGSN:", "+GSN:", "IMEI:",
//   "+CIMI:", "IMSI:", "+CCID:", "+ICCID:", "+QCCID:", "^ICCID:", "!ICCID:", "ICCID:",
//   "^SCID:", "+CNUM:" (the number field), "+CRSM:" (the data field: an ICCID read
//   of file 12258 keeps the first 6 characters, any other file nothing);
// - "+CREG:", "+CGREG:", "+CEREG:", "+C5GREG:": every quoted field (LAC/TAC and
//   cell id, which locate the modem), keeping nothing;
// - bare lines (starting with a digit) in answer to +CGSN, +GSN, +CIMI, +CCID and the
//   vendor ICCID commands (when the line holds several, the shortest kept prefix);
// - the vendors' radio answers, where the probe's readers find them
//   (radio_answers::identifyingSpans): cell ids and TAC/LAC in "+QENG:", "#RFSTS:",
//   "+CPSI:" lines and the items of !GSTATUS? and the cell line of +UCGED?, keeping
//   nothing; #RFSTS's IMSI keeping MCC+MNC; u-blox's TMSI keeping nothing. Their
//   field positions depend on the whole line, so such a line is held back until its
//   line end (or finish()), at most 4 KiB: beyond that the rest of it is masked whole.
// Result codes ("OK", "+CME ERROR: 10") and every other line pass unchanged.
class AtAnswerMasker {
public:
    explicit AtAnswerMasker(std::string_view commandLine);
    // The chunk, masked: as long as the chunk, less what a vendor radio line still
    // holds back, plus what it held from earlier chunks.
    std::string feed(std::string_view chunk);
    // What is still held (a last line without its line end), masked.
    std::string finish();

private:
    enum class LineState { Head, Target, Rest, Held, MaskAll };
    void startLine();
    void classifyHead();
    void maskByte(char c, std::string &out);
    void releaseHeld(std::string &out);
    bool targetByte(char c, bool counted);

    // What the command line asks for, for bare lines.
    std::optional<Identifier> bareKind_;
    size_t bareKeep_ = 0;
    size_t crsmKeep_ = 0;

    LineState state_ = LineState::Head;
    std::string head_;          // bytes of the line before its first digit
    size_t keep_ = 0;           // characters of the target field kept
    size_t seen_ = 0;           // identifier characters of the target field so far
    size_t targetField_ = 0;    // fields (after the colon) to skip before the target
    size_t field_ = 0;
    bool inQuotes_ = false;
    bool hexDigits_ = false;    // the target holds hex characters (+CRSM data)
    bool quotedOnly_ = false;   // every quoted field is the target (a registration's area and cell)

    // Vendor radio lines, masked whole once they end.
    std::string command_;
    bool holdAll_ = false;      // every line of the answer is one (!GSTATUS?, +UCGED?)
    std::string line_;          // the held line
    size_t emitted_ = 0;        // bytes of line_ already given out (its prefix)
    std::string previous_, beforePrevious_;
};

// The whole answer to one command line at once.
std::string sanitizeAtAnswer(std::string_view commandLine, std::string_view answer);
// The lines of one answer (without their line ends), masked as one answer: a
// line's masking may depend on the lines before it (u-blox's cell line).
std::vector<std::string> sanitizeAtLines(std::string_view commandLine, const std::vector<std::string> &lines);

}  // namespace hx::modems
