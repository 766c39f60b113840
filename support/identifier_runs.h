// Identifiers inside free text that we did not write (a daemon's error message):
// with no fields to tell them by, every run of digits of identifier length is
// masked, one '*' per character: decimal runs of 6 digits or more (IMSI, IMEI,
// ICCID, a phone number, a cell id in decimal) and hex runs of 4 to 16 that mix
// digits and letters (a cell id or area in hex, "1A2D001/5B8E"). Words, short
// numbers and names such as "EM7565" stay.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace hx {

std::string maskIdentifierRuns(std::string_view text);

}  // namespace hx
