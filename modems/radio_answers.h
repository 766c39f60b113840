// Readers of the radio answers the probe asks for: 3GPP TS 27.007 registration
// with location (+CEREG?, +CREG?, +CGREG?, +C5GREG? at report level 2 or more)
// and the vendors' read-only serving-cell, neighbour-cell, carrier-aggregation and
// temperature commands, in the forms their public AT manuals give. Pure functions
// over the text received for one command (echo and result code included); what an
// answer does not say is absent, never guessed. Every set they give has
// Source::Probe. Threads: none inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modems/radio.h"

namespace hx::modems::radio_answers {

// What one answer says of the radio.
struct Reading {
    std::vector<ValueSet> cells;     // serving cells first, then neighbours
    std::vector<ValueSet> carriers;  // primary first
    std::optional<double> temperatureC;
    bool empty() const { return cells.empty() && carriers.empty() && !temperatureC; }
};

// +CEREG? / +CREG? / +CGREG? / +C5GREG? (`prefix` "+CEREG", ...): the read answer
// `PREFIX: n,stat,"tac","ci"[,AcT…]` holds the serving cell's area and id only when
// the modem's report level n is already 2 or more (never changed by us). A serving
// cell with tac (E-UTRAN, NR) or lac (GSM, UTRAN) and ci, typed by AcT where given,
// else by the command; empty otherwise.
Reading registrationCell(std::string_view response, std::string_view prefix);

// Quectel AT+QENG="servingcell": LTE, NR5G-SA, the EN-DC pair (LTE and NR5G-NSA
// lines), WCDMA and GSM forms.
Reading quectelServingCell(std::string_view response);
// Quectel AT+QENG="neighbourcell": "neighbourcell intra"/"inter" LTE and WCDMA lines.
Reading quectelNeighbourCells(std::string_view response);
// Quectel AT+QCAINFO: one carrier per "pcc"/"scc" line.
Reading quectelCarriers(std::string_view response);
// Quectel AT+QTEMP: the hottest of its sensors (`+QTEMP: 31,30,33` or one
// `+QTEMP: "name","33"` line per sensor).
Reading quectelTemperature(std::string_view response);
// Sierra Wireless AT!GSTATUS?: the LTE serving cell, its carriers while carrier
// aggregation is active, and the temperature.
Reading sierraStatus(std::string_view response);
// Sierra Wireless AT!PCTEMP?: "Temperature: 39 degC".
Reading sierraTemperature(std::string_view response);
// Telit AT#RFSTS: the serving cell of the LTE, WCDMA or GSM form (told apart by
// their number of fields).
Reading telitStatus(std::string_view response);
// SIMCom AT+CPSI?: the serving cell of the LTE and NR5G_SA forms (others give
// their technology only).
Reading simcomSystemInfo(std::string_view response);
// SIMCom AT+CPMUTEMP: "+CPMUTEMP: 35".
Reading simcomTemperature(std::string_view response);
// u-blox AT+UCGED? in mode 2: the LTE serving cell.
Reading ubloxCellInfo(std::string_view response);

// The read-only commands a vendor answers with these, in the order the probe asks
// them; empty for a manufacturer (the +CGMI text) of none of the five.
struct VendorCommand {
    const char *command;  // "AT+QENG=\"servingcell\""
    Reading (*read)(std::string_view response);
};
std::vector<VendorCommand> vendorRadioCommands(std::string_view manufacturer);

// "lte-3" from "LTE BAND 3", "EUTRAN-BAND3", "B3", "NR5G BAND 78", "NR5G_BAND78";
// nullopt when the text names no band.
std::optional<std::string> bandFromText(std::string_view text);

// A part of one line of a vendor radio answer that identifies: a cell id or its
// area (TAC/LAC; they locate the modem), or the subscriber (an IMSI, kept to the
// `operatorCode` the line gives, or a TMSI).
struct IdentifyingSpan {
    size_t begin, end;  // bytes of the line
    bool imsi = false;
    std::string operatorCode;
};
// Those parts of `line` (one whole line, without its line end) in the answer to
// `command`, by the forms the readers above know: +QENG, #RFSTS, +CPSI lines
// whatever the command; the items of !GSTATUS?; the cell line of +UCGED? (from
// the two lines before it; a technology whose line is not read is masked whole).
std::vector<IdentifyingSpan> identifyingSpans(std::string_view command, std::string_view line, std::string_view previous,
                                              std::string_view beforePrevious);

// Merges `from` into `into`: a cell of the same type and serving flag gains the
// values it lacks, any other is added; then serving cells first.
void mergeCells(std::vector<ValueSet> &into, const std::vector<ValueSet> &from);

}  // namespace hx::modems::radio_answers
