// Readers of the answers of the read-only AT commands the probe sends (3GPP TS
// 27.007 and the vendors' ICCID commands). Pure functions over the text received
// for one command, echo and result code included; each returns nullopt (or an
// empty value) when the answer says nothing it can vouch for.
//
// Unsolicited lines (RING, +CREG: 1, ^RSSI: 3, ...) may stand among the answer's
// lines: plain-text answers skip lines that look like result codes of other
// commands, prefixed answers take only lines with their own prefix.
// Threads: none inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::modems::answers {

// The non-empty lines after the echo of `command` (its text without "\r"; ASCII case
// ignored) and before the final result code, trimmed of blanks.
std::vector<std::string> informationLines(std::string_view response, std::string_view command);

// The text of the line with `prefix` ("+CSQ"), after "PREFIX:" and blanks; nullopt
// when no line has it.
std::optional<std::string> prefixedValue(const std::vector<std::string> &lines, std::string_view prefix);

// +CGMI / +CGMM / +CGMR (and the ATI-style "Manufacturer:", "Model:", "Revision:"
// prefixes, +GMI/+GMM/+GMR): the first line that is not an unsolicited code, prefix
// and surrounding quotes removed.
std::optional<std::string> manufacturer(std::string_view response, std::string_view command = "AT+CGMI");
std::optional<std::string> model(std::string_view response, std::string_view command = "AT+CGMM");
std::optional<std::string> firmware(std::string_view response, std::string_view command = "AT+CGMR");

// 15 digits (bare or `+CGSN: "…"`) whose Luhn check holds.
std::optional<std::string> imei(std::string_view response);
bool luhnValid(std::string_view digits);

// 6 to 15 digits (bare or after "+CIMI:").
std::optional<std::string> imsi(std::string_view response);

// +CRSM=176,12258,0,0,10: `+CRSM: 144,0,"98…"`, each digit pair swapped, F dropped.
std::optional<std::string> iccidFromCrsm(std::string_view response);
// +CCID, +ICCID, +QCCID, ^ICCID?, !ICCID?: `PREFIX: digits`, in order or swapped.
std::optional<std::string> iccidFromVendor(std::string_view response);
// 19 or 20 digits beginning with 89 (an F-padded form accepted and cut).
std::optional<std::string> normaliseIccid(std::string_view digits);

struct Csq {
    int rssi = 99;                 // the raw <rssi>
    std::optional<double> dbm;     // -113 + 2n; nullopt for 99
    std::optional<int> percent;    // n * 100 / 31, as ModemManager shows it
};
std::optional<Csq> csq(std::string_view response);

struct Cesq {
    std::optional<double> rsrpDbm;  // -141 + n, 0..97
    std::optional<double> rsrqDb;   // -20 + n/2, 0..34
    std::optional<double> rscpDbm;  // -121 + n, 0..96
    std::optional<double> ecnoDb;   // -24.5 + n/2, 0..49
};
std::optional<Cesq> cesq(std::string_view response);

struct Cops {
    int mode = -1;
    std::optional<std::string> name;  // format 0 or 1
    std::optional<std::string> code;  // format 2: MCC+MNC
    std::optional<std::string> technology;  // "gsm", "umts", "lte", "5gnr", ...
};
std::optional<Cops> cops(std::string_view response);

// +CEREG? / +CGREG? / +CREG? (`prefix` "+CEREG", ...): the <stat> of the read
// answer (`PREFIX: n,stat[,…]`), not of an unsolicited `PREFIX: stat[,…]`.
std::optional<int> registrationStat(std::string_view response, std::string_view prefix);

// +CFUN?: the <fun> number.
std::optional<int> cfun(std::string_view response);
// "on" for 1, "off" for 0, "low" for 4 (also 7 and 8: radio off, RX only); nullopt
// otherwise.
std::optional<std::string> powerStateOfFun(int fun);

// +CPIN?: "ready", "sim-pin", "sim-puk", "sim-pin2", "sim-puk2", "ph-sim-pin", ...
// (ModemManager's lock names, "ready" for READY).
std::optional<std::string> simLock(std::string_view response);

// The <err> of "+CME ERROR: n" (the verbose texts for 10-14 read as their numbers).
std::optional<int> cmeError(std::string_view response);

}  // namespace hx::modems::answers
