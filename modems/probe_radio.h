// The probe's radio questions: after the 3GPP ones, the vendor's own read-only
// serving-cell, neighbour, carrier-aggregation and temperature commands (once
// +CGMI named the vendor), read into the record's radio picture.
// Threads: on the caller's, through its `ask`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modems/modem_record.h"

namespace hx::modems::probe {

// Sends one command line and gives its whole answer, or nullopt when none came in
// time (or the probe must stop).
using Ask = std::function<std::optional<std::string>(const std::string &command)>;

// Asks the vendor's radio commands in turn and adds what they say to `record`
// (Source::Probe), merged with `located` (the serving cells registration gave).
// A command the modem answers with an error leaves out the others of the same
// command (AT+QENG="neighbourcell" after AT+QENG="servingcell"); a missing answer
// ends the questions. Then the record's bands, temperature and per-technology
// signal gain what the cells say, where nothing else said it.
void askVendorRadio(const Ask &ask, const std::string &manufacturer, const std::vector<ValueSet> &located,
                    ModemRecord &record);

}  // namespace hx::modems::probe
