// Masking of the identifiers in AT answers (--sanitize): the equipment, the
// subscriber, the SIM, phone numbers, and what locates the modem (cell ids,
// TAC/LAC). The lines that name an identifier and the answer forms come from the
// vendor families (atcommand/vendor_family.h), the same forms the radio readers
// read, so that whatever a reader takes as an identifier is hidden.
//
// The mark is '*', one per masked character; every other character (blanks, '+',
// '-', ':', quotes) stays, so a masked line keeps its length and shape. Kept in
// the clear: an IMEI's first 6 characters (the model), an IMSI's MCC+MNC, an
// ICCID's first 6 digits; nothing of an EID, a serial number, a phone number, a
// cell id or an area. A value shorter than twice its kept prefix keeps only half.
//
// Thread safety: none needed; one AtAnswerMasker per answer stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atcommand/vendor_family.h"

namespace hx::modems {

// Masks the identifiers in the answer of a modem to one AT command line, byte for
// byte (the output has the input's length, each byte masked or not from the bytes
// before it alone), so that it can run over an answer as it arrives in pieces:
// - the identity lines of every vendor family, whatever the command: "+CGSN:",
//   "IMEI:", "MEID:", "ESN:", "FSN:", "+CIMI:", "+CCID:", "+QCCID:", "#CCID:",
//   "+UCCID:", "+CEID:", "+CNUM:", "+CLCC:", "+CLIP:", "+CCWA:", "+CMGL:", ... (at
//   the field the row names; after a "+CMGL:"/"+CMGR:" header the next line, the
//   message or its PDU, whole); "+CRSM:" (the data field: an ICCID read of file
//   12258 keeps the first 6 characters, any other file nothing);
// - bare lines (starting with a digit) in answer to the identity commands (+CGSN,
//   +CIMI, +CCID, #CIMI, +QGSN, +CEID, ...; when several are asked, the shortest
//   kept prefix);
// - registration lines ("+CREG:", "+CGREG:", "+CEREG:", "+C5GREG:", read and
//   unsolicited, quoted or not) and the vendors' radio answers ("+QENG:", "#RFSTS:",
//   "+CPSI:", "+UCGED:" lines, the items of !GSTATUS? and the cell line of +UCGED?):
//   at the fields of their forms (radio_answers::identifyingSpans), forms not read
//   conservatively. Their field positions depend on the whole line, so such a line
//   is held back until its line end (or finish()), at most 4 KiB: beyond that the
//   rest of it is masked whole.
// Result codes ("OK", "+CME ERROR: 10") and every other line pass unchanged.
class AtAnswerMasker {
public:
    explicit AtAnswerMasker(std::string_view commandLine);
    // The chunk, masked: as long as the chunk, less what a held line still holds
    // back, plus what it held from earlier chunks.
    std::string feed(std::string_view chunk);
    // What is still held (a last line without its line end), masked.
    std::string finish();

private:
    enum class LineState { Head, Target, Rest, Held, MaskAll };
    void startLine();
    void classifyBare();
    bool classifyColon();
    void maskByte(char c, std::string &out);
    void releaseHeld(std::string &out);
    bool targetByte(char c, bool counted);

    // What the command line asks for, for bare lines.
    std::optional<at::vendor::Identity> bareKind_;
    size_t bareKeep_ = 0;
    size_t crsmKeep_ = 0;

    LineState state_ = LineState::Head;
    std::string head_;          // bytes of the line before its first digit or colon
    size_t keep_ = 0;           // characters of the target field kept
    size_t seen_ = 0;           // identifier characters of the target field so far
    size_t targetField_ = 0;    // fields (after the colon) to skip before the target
    size_t field_ = 0;
    bool inQuotes_ = false;
    bool hexDigits_ = false;    // the target holds hex characters (+CRSM data)
    bool pduNext_ = false;      // the next line is a message or its PDU
    bool pduLine_ = false;      // this line is one: masked whole

    // Held lines, masked whole once they end.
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

// One line of any kind (an answer line, an unsolicited line, a line of the log)
// as it may be shown: secrets hidden always, identifiers too when `sanitize`.
// `commandLine` is the command it answers, empty for none.
std::string maskShownLine(std::string_view line, bool sanitize, std::string_view commandLine = {});

}  // namespace hx::modems
