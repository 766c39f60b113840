// Readers of AT answers: lines, prefixes, identity, SIM, signal, network, power.
#include "modems/at_answers.h"

#include <cstdlib>

#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace hx::modems::answers {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only, so a line end inside the text stays. Text of nothing but blanks
// brings b up to e and gives an empty string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

using hx::at::equalsIgnoringCase;

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Empty text counts as no digits, so a missing field never passes for a number or an identifier.
bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string unquote(std::string s) {
    s = trim(s);
    // Takes off one pair of quotes and keeps blanks inside them. The size test leaves a lone quote
    // character as it is.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// Fields of a "PREFIX: a,b,"c"" value, quotes kept, commas inside quotes kept.
std::vector<std::string> fields(std::string_view value) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        // Only a comma outside quotes ends a field: 0,0,"A,B",7 gives four fields, the third still
        // "A,B" with its quotes.
        if (c == ',' && !quoted) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // No comma follows the last field, so it is added here. Even an empty value therefore gives
    // one entry, which is why callers may read f[0] without a size check.
    out.push_back(trim(cur));
    return out;
}

std::optional<int> number(std::string_view s) {
    const std::string t = trim(s);
    // Nine digits at most keeps the value within a 32-bit int, so atoi cannot overflow. A sign is
    // not a digit, so a result is never negative.
    if (!allDigits(t) || t.size() > 9) return std::nullopt;
    return std::atoi(t.c_str());
}

// What an unsolicited result code (or another command's answer) looks like, so a
// plain-text answer never takes one for itself.
bool looksUnsolicited(std::string_view line) {
    if (line.empty()) return true;
    const char c = line.front();
    if (c == '+' || c == '^' || c == '$' || c == '!' || c == '#' || c == '*') return true;
    return line == "RING" || line == "NO CARRIER";
}

// A command may be passed with its line end; without it the text can equal an echoed line, which
// informationLines has already split and trimmed.
std::string commandLine(std::string_view command) {
    std::string c(command);
    while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.pop_back();
    return trim(c);
}

// Makes two passes, so a labelled value wins even when a plain line comes before it. Without one,
// the first plain line that does not look unsolicited is the answer: from "+CREG: 1" then "ACME"
// the second is taken.
std::optional<std::string> identity(std::string_view response, std::string_view command,
                                    std::initializer_list<std::string_view> prefixes) {
    const auto lines = informationLines(response, command);
    for (const auto &line : lines) {
        for (auto p : prefixes) {
            if (startsWithIgnoringCase(line, p)) {
                std::string v = unquote(line.substr(p.size()));
                if (!v.empty()) return v;
            }
        }
    }
    for (const auto &line : lines) {
        if (looksUnsolicited(line)) continue;
        std::string v = unquote(line);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// Exchanges the characters of each pair, so "9810" becomes "8901". An odd last character has no
// partner and is kept at the end.
std::string swapNibbles(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += hex[i + 1];
        out += hex[i];
    }
    if (hex.size() % 2) out += hex.back();
    return out;
}

}  // namespace

// Gives the trimmed, non-empty lines before the final result code, without the command's echo. The
// readers below build on this list; a response with only a final result gives an empty one.
std::vector<std::string> informationLines(std::string_view response, std::string_view command) {
    const std::string echo = commandLine(command);
    std::vector<std::string> out;
    // An empty command means there is no echo to look for, so no line is dropped. Otherwise only
    // the first line equal to the command is dropped, and a later equal line counts as
    // information.
    bool echoSeen = echo.empty();
    size_t start = 0;
    // The index runs one past the end, so the end of the text closes the last line as a line break
    // would.
    for (size_t i = 0; i <= response.size(); ++i) {
        if (i < response.size() && response[i] != '\r' && response[i] != '\n') continue;
        std::string line = trim(response.substr(start, i - start));
        start = i + 1;
        if (line.empty()) continue;
        if (!echoSeen && equalsIgnoringCase(line, echo)) {
            echoSeen = true;
            continue;
        }
        // What follows the final result does not belong to this answer, such as an unsolicited
        // line that arrived late.
        if (at::finalResultOfLine(line) != at::FinalResult::None) break;
        out.push_back(std::move(line));
    }
    return out;
}

// The prefix is given without its colon. The first line that matches decides, and an empty value
// after the colon gives an empty string, not nullopt.
std::optional<std::string> prefixedValue(const std::vector<std::string> &lines, std::string_view prefix) {
    for (const auto &line : lines) {
        if (!startsWithIgnoringCase(line, prefix)) continue;
        std::string_view rest = std::string_view(line).substr(prefix.size());
        // The colon must follow at once, so a longer name that merely begins with the prefix does
        // not match.
        if (rest.empty() || rest.front() != ':') continue;
        return trim(rest.substr(1));
    }
    return std::nullopt;
}

std::optional<std::string> manufacturer(std::string_view response, std::string_view command) {
    return identity(response, command, {"+CGMI:", "+GMI:", "Manufacturer:"});
}

std::optional<std::string> model(std::string_view response, std::string_view command) {
    return identity(response, command, {"+CGMM:", "+GMM:", "Model:"});
}

std::optional<std::string> firmware(std::string_view response, std::string_view command) {
    return identity(response, command, {"+CGMR:", "+GMR:", "Revision:"});
}

// Doubles every second digit from the right, the last digit itself being left single. For "59": 9,
// then 5 doubled is 10, less 9 is 1; the sum 10 is divisible by ten, so it holds.
bool luhnValid(std::string_view digits) {
    if (!allDigits(digits)) return false;
    int sum = 0;
    bool twice = false;
    for (size_t i = digits.size(); i-- > 0;) {
        int d = digits[i] - '0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Tries each line until one is 15 digits with a matching check digit, so other numbers in the
// answer are passed over.
std::optional<std::string> imei(std::string_view response) {
    for (const auto &line : informationLines(response, "AT+CGSN")) {
        std::string v = startsWithIgnoringCase(line, "+CGSN:") ? unquote(line.substr(6)) : unquote(line);
        if (v.size() == 15 && allDigits(v) && luhnValid(v)) return v;
    }
    return std::nullopt;
}

// An IMSI has no check digit, so the length and the digits are the only tests.
std::optional<std::string> imsi(std::string_view response) {
    for (const auto &line : informationLines(response, "AT+CIMI")) {
        std::string v = startsWithIgnoringCase(line, "+CIMI:") ? unquote(line.substr(6)) : unquote(line);
        if (v.size() >= 6 && v.size() <= 15 && allDigits(v)) return v;
    }
    return std::nullopt;
}

// Trailing F characters are filler for an odd digit count and go first. Text of filler alone ends
// up empty and is refused by the length test before the "89" comparison.
std::optional<std::string> normaliseIccid(std::string_view digits) {
    std::string d(digits);
    while (!d.empty() && (d.back() == 'F' || d.back() == 'f')) d.pop_back();
    if (d.size() < 19 || d.size() > 20 || !allDigits(d) || d.compare(0, 2, "89") != 0) return std::nullopt;
    return d;
}

std::optional<std::string> iccidFromCrsm(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+CRSM=176,12258,0,0,10"), "+CRSM");
    if (!value) return std::nullopt;
    const auto f = fields(*value);
    if (f.size() < 3) return std::nullopt;
    // The second status value must be a number, but which number it is does not matter.
    const auto sw1 = number(f[0]), sw2 = number(f[1]);
    // 144 (0x90): normal ending; 145 (0x91) is normal with extra information.
    if (!sw1 || !sw2 || (*sw1 != 144 && *sw1 != 145)) return std::nullopt;
    return normaliseIccid(swapNibbles(unquote(f[2])));
}

// With no command given, an echo stays among the lines; one without a colon is skipped below.
std::optional<std::string> iccidFromVendor(std::string_view response) {
    for (const auto &line : informationLines(response, "")) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string head = line.substr(0, colon);
        if (!equalsIgnoringCase(head, "+CCID") && !equalsIgnoringCase(head, "+ICCID") &&
            !equalsIgnoringCase(head, "+QCCID") && !equalsIgnoringCase(head, "^ICCID") &&
            !equalsIgnoringCase(head, "ICCID") && !equalsIgnoringCase(head, "!ICCID"))
            continue;
        const std::string v = unquote(line.substr(colon + 1));
        // The order of the two tries cannot change the result: a text that begins "89" begins "98"
        // once swapped, so at most one is accepted.
        if (auto plain = normaliseIccid(v)) return plain;
        // Some firmware gives the SIM's own nibble order ("98…").
        if (auto swapped = normaliseIccid(swapNibbles(v))) return swapped;
    }
    return std::nullopt;
}

// 99 stands for an unknown level and returns with dbm and percent unset. A value of 20 gives -113
// + 40 = -73 dBm and 2000 / 31 = 64 percent, rounded down.
std::optional<Csq> csq(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+CSQ"), "+CSQ");
    if (!value) return std::nullopt;
    const auto f = fields(*value);
    const auto n = number(f[0]);
    if (!n || (*n > 31 && *n != 99)) return std::nullopt;
    Csq out;
    out.rssi = *n;
    if (*n != 99) {
        out.dbm = -113.0 + 2.0 * *n;
        out.percent = *n * 100 / 31;
    }
    return out;
}

std::optional<Cesq> cesq(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+CESQ"), "+CESQ");
    if (!value) return std::nullopt;
    const auto f = fields(*value);
    if (f.size() < 6) return std::nullopt;
    const auto rsrq = number(f[4]), rsrp = number(f[5]);
    if (!rsrq || !rsrp) return std::nullopt;
    Cesq out;
    if (*rsrp <= 97) out.rsrpDbm = -141.0 + *rsrp;
    if (*rsrq <= 34) out.rsrqDb = -20.0 + *rsrq / 2.0;
    const auto rscp = number(f[2]), ecno = number(f[3]);
    if (rscp && *rscp <= 96) out.rscpDbm = -121.0 + *rscp;
    if (ecno && *ecno <= 49) out.ecnoDb = -24.5 + *ecno / 2.0;
    return out;
}

// Only the mode is required. The answer 0 gives a mode alone, while 0,2,"00101",7 gives mode 0,
// code 00101 and technology lte.
std::optional<Cops> cops(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+COPS?"), "+COPS");
    if (!value) return std::nullopt;
    const auto f = fields(*value);
    const auto mode = number(f[0]);
    if (!mode) return std::nullopt;
    Cops out;
    out.mode = *mode;
    if (f.size() >= 3) {
        const auto format = number(f[1]);
        std::string oper = unquote(f[2]);
        if (format && !oper.empty()) {
            // Format 2 is the numeric form, a network code of five or six digits; 0 and 1 are the
            // long and short names. An operator that does not fit is left out without failing the
            // rest.
            if (*format == 2) {
                if (allDigits(oper) && (oper.size() == 5 || oper.size() == 6)) out.code = oper;
            } else if (*format == 0 || *format == 1) {
                out.name = oper;
            }
        }
    }
    if (f.size() >= 4) {
        static const char *const kTech[] = {"gsm",  "gsm",  "umts", "edge", "hsdpa", "hsupa", "hspa",
                                            "lte",  "gsm",  "lte-nb-iot", "lte", "5gnr", "5gnr", "5gnr"};
        // The access technology number is the index into the table, so entries must keep their
        // order. A number past the end leaves the technology unset.
        if (const auto act = number(f[3]); act && *act >= 0 && *act < static_cast<int>(std::size(kTech)))
            out.technology = kTech[*act];
    }
    return out;
}

std::optional<int> registrationStat(std::string_view response, std::string_view prefix) {
    const std::string command = "AT" + std::string(prefix) + "?";
    for (const auto &line : informationLines(response, command)) {
        // Lines go in one at a time, because prefixedValue stops at its first match and an
        // unsolicited line may come before the read answer.
        const auto value = prefixedValue({line}, prefix);
        if (!value) continue;
        const auto f = fields(*value);
        // The read answer begins "n,stat"; an unsolicited one "stat" or "stat,"lac"".
        if (f.size() < 2 || !number(f[0])) continue;
        // From 0,1 this gives 1. From 1,"00A1" the second field still has its quotes and is no
        // number, so the search goes on to the next line.
        if (const auto stat = number(f[1])) return stat;
    }
    return std::nullopt;
}

std::optional<int> cfun(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+CFUN?"), "+CFUN");
    if (!value) return std::nullopt;
    return number(fields(*value)[0]);
}

std::optional<std::string> powerStateOfFun(int fun) {
    switch (fun) {
    case 0: return "off";
    case 1: return "on";
    case 4:
    case 7:
    case 8: return "low";
    default: return std::nullopt;
    }
}

std::optional<std::string> simLock(std::string_view response) {
    const auto value = prefixedValue(informationLines(response, "AT+CPIN?"), "+CPIN");
    if (!value) return std::nullopt;
    const std::string v = unquote(*value);
    static const struct {
        const char *code, *name;
    } kLocks[] = {
        {"READY", "ready"},           {"SIM PIN", "sim-pin"},         {"SIM PUK", "sim-puk"},
        {"SIM PIN2", "sim-pin2"},     {"SIM PUK2", "sim-puk2"},       {"PH-SIM PIN", "ph-sim-pin"},
        {"PH-FSIM PIN", "ph-fsim-pin"}, {"PH-FSIM PUK", "ph-fsim-puk"}, {"PH-NET PIN", "ph-net-pin"},
        {"PH-NET PUK", "ph-net-puk"}, {"PH-NETSUB PIN", "ph-netsub-pin"}, {"PH-NETSUB PUK", "ph-netsub-puk"},
        {"PH-SP PIN", "ph-sp-pin"},   {"PH-SP PUK", "ph-sp-puk"},     {"PH-CORP PIN", "ph-corp-pin"},
        {"PH-CORP PUK", "ph-corp-puk"},
    };
    // Compares the whole text, so "SIM PIN" does not match "SIM PIN2". A lock not in the table
    // gives nullopt.
    for (const auto &l : kLocks)
        if (equalsIgnoringCase(v, l.code)) return std::string(l.name);
    return std::nullopt;
}

// Splits the response itself, since informationLines leaves out the final result line, where the
// error stands. Numeric and text forms give the same code: "10" and "SIM not inserted" both give
// 10.
std::optional<int> cmeError(std::string_view response) {
    size_t start = 0;
    for (size_t i = 0; i <= response.size(); ++i) {
        if (i < response.size() && response[i] != '\r' && response[i] != '\n') continue;
        const std::string line = trim(response.substr(start, i - start));
        start = i + 1;
        if (!startsWithIgnoringCase(line, "+CME ERROR:")) continue;
        const std::string v = trim(std::string_view(line).substr(11));
        if (auto n = number(v)) return n;
        static const struct {
            const char *text;
            int code;
        } kTexts[] = {{"SIM not inserted", 10}, {"SIM PIN required", 11}, {"SIM PUK required", 12},
                      {"SIM failure", 13},      {"SIM busy", 14}};
        for (const auto &t : kTexts)
            if (equalsIgnoringCase(v, t.text)) return t.code;
        // The first error line settles the answer, even when its text is unknown.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace hx::modems::answers
