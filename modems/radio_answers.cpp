// Readers of the radio answers: registration with location, and the vendors'
// serving-cell, neighbour, carrier and temperature commands.
#include "modems/radio_answers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "atcommand/at_response.h"
#include "atcommand/vendor_family.h"
#include "modems/at_answers.h"

namespace hx::modems::radio_answers {

namespace {

namespace ans = hx::modems::answers;
using hx::at::equalsIgnoringCase;

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// Comma-separated fields, trimmed and unquoted; commas inside quotes kept.
std::vector<std::string> split(std::string_view value) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    auto push = [&] {
        std::string t = trim(cur);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        out.push_back(t);
        cur.clear();
    };
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
            push();
        else
            cur += c;
    }
    push();
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A whole decimal integer ("-" and empty are unknown).
std::optional<int64_t> integer(std::string_view s) {
    std::string t = trim(s);
    if (t.empty() || t.size() > 18) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// An id or channel number: never negative.
std::optional<int64_t> count(std::string_view s) {
    auto v = integer(s);
    return v && *v >= 0 ? v : std::nullopt;
}

std::optional<double> real(std::string_view s) {
    std::string t = trim(s);
    if (t.empty() || t.size() > 24) return std::nullopt;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Hex text with or without "0x", up to 15 digits; an all-F id is "not known".
std::optional<int64_t> hex(std::string_view s) {
    std::string t = trim(s);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty() || t.size() > 15) return std::nullopt;
    int64_t v = 0;
    bool allF = true;
    for (char c : t) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        allF = allF && d == 15;
        v = v * 16 + d;
    }
    if (allF) return std::nullopt;
    return v;
}

std::string at(const std::vector<std::string> &f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// Where the forms carry what identifies the cell (id, TAC/LAC) or the subscriber:
// the answer forms of the vendor families (atcommand/vendor_*.cpp), read by the
// readers below and masked by identifyingSpans, so both agree.
namespace vendor = hx::at::vendor;
using vendor::Field;

const vendor::AnswerForm &formOf(std::string_view prefix, std::string_view variant) {
    static const vendor::AnswerForm kNone{};
    const auto *form = vendor::answerForm(prefix, variant);
    return form ? *form : kNone;
}

// The field that holds `what` in `form`, counted from `base`; empty when the
// form has none.
std::string fieldOf(const std::vector<std::string> &f, size_t base, const vendor::AnswerForm &form, Field what) {
    const auto i = form.at(what);
    return i ? at(f, base + *i) : std::string();
}
// A location area: the TAC, else the LAC.
std::string areaOf(const std::vector<std::string> &f, size_t base, const vendor::AnswerForm &form) {
    return form.at(Field::Tac) ? fieldOf(f, base, form, Field::Tac) : fieldOf(f, base, form, Field::Lac);
}
// The key of a "Key: value" item holding `what`.
std::string_view keyOf(const vendor::AnswerForm &form, Field what) {
    for (size_t i = 0; i < form.fields.size(); ++i)
        if (form.fields[i].what == what) return form.keys[i];
    return {};
}

// Telit's #RFSTS forms by their number of fields.
std::string_view telitVariant(size_t fields) {
    if (fields == 16 || fields == 17) return "LTE";
    if (fields >= 19) return "UMTS";
    if (fields == 14) return "GSM";
    return {};
}
// A registration line in its read form ("n,stat,area,ci,..." with n 2 or more),
// not the unsolicited "stat,area,ci,...": a decimal <stat> (0-11) second.
bool registrationRead(const std::vector<std::string> &f) {
    if (f.size() < 4) return false;
    const auto n = integer(f[0]);
    const std::string stat = trim(f[1]);
    if (!n || *n < 2 || stat.empty() || stat.size() > 2) return false;
    const int value = stat.size() == 1 ? stat[0] - '0' : (stat[0] - '0') * 10 + (stat[1] - '0');
    return std::isdigit(static_cast<unsigned char>(stat[0])) && std::isdigit(static_cast<unsigned char>(stat.back())) &&
           value <= 11;
}

// u-blox +UCGED: LTE (4), LTE Cat M1 (6), NB-IoT (7).
bool ubloxLte(std::optional<int64_t> rat) { return rat && (*rat == 4 || *rat == 6 || *rat == 7); }

void setInt(ValueSet &s, std::string_view key, std::optional<int64_t> v) {
    if (v) s.set(key, *v);
}
void setReal(ValueSet &s, std::string_view key, std::optional<double> v) {
    if (v) s.set(key, *v);
}
void setReal(ValueSet &s, std::string_view key, std::optional<int64_t> v) {
    if (v) s.set(key, static_cast<double>(*v));
}

ValueSet cell(const char *type, bool serving) {
    ValueSet c(Source::Probe);
    c.set(radio::kType, std::string(type));
    c.set(radio::kServing, serving);
    return c;
}

// MCC and MNC fields as one operator id; a MNC of two digits keeps them.
void setOperator(ValueSet &c, const std::string &mcc, const std::string &mnc) {
    auto digits = [](const std::string &s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }); };
    if (digits(mcc) && digits(mnc) && mcc.size() == 3 && (mnc.size() == 2 || mnc.size() == 3)) c.set("operator_id", mcc + mnc);
}

// LTE downlink bandwidth as the modems code it: an index (0-5) or resource blocks.
std::optional<double> lteBandwidthMhz(std::optional<int64_t> v) {
    if (!v) return std::nullopt;
    static const double kIndex[] = {1.4, 3, 5, 10, 15, 20};
    if (*v >= 0 && *v <= 5) return kIndex[*v];
    static const std::pair<int64_t, double> kBlocks[] = {{6, 1.4}, {15, 3}, {25, 5}, {50, 10}, {75, 15}, {100, 20}};
    for (auto [blocks, mhz] : kBlocks)
        if (*v == blocks) return mhz;
    return std::nullopt;
}

// The value after "PREFIX:" of each line with that prefix.
std::vector<std::string> values(std::string_view response, std::string_view command, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto &line : ans::informationLines(response, command))
        if (auto v = ans::prefixedValue({line}, prefix)) out.push_back(*v);
    return out;
}

// Quectel's servingcell: the fields of one technology from its name on.
void quectelLte(const std::vector<std::string> &f, size_t i, bool rawSinr, Reading &out) {
    // "LTE",<is_tdd>,<MCC>,<MNC>,<cellID>,<PCID>,<earfcn>,<freq_band_ind>,<UL_bw>,<DL_bw>,<TAC>,<RSRP>,<RSRQ>,<RSSI>,<SINR>,...
    ValueSet c = cell("lte", true);
    setOperator(c, at(f, i + 2), at(f, i + 3));
    setInt(c, radio::kTac, hex(fieldOf(f, i, formOf("+QENG", "LTE"), Field::Tac)));
    setInt(c, radio::kCi, hex(fieldOf(f, i, formOf("+QENG", "LTE"), Field::CellId)));
    setInt(c, radio::kPci, count(at(f, i + 5)));
    setInt(c, "earfcn", count(at(f, i + 6)));
    if (auto band = count(at(f, i + 7))) c.set(radio::kBand, "lte-" + std::to_string(*band));
    setReal(c, "bandwidth_mhz", lteBandwidthMhz(integer(at(f, i + 9))));
    setReal(c, "rsrp_dbm", integer(at(f, i + 11)));
    setReal(c, "rsrq_db", integer(at(f, i + 12)));
    setReal(c, "rssi_dbm", integer(at(f, i + 13)));
    if (auto sinr = integer(at(f, i + 14))) {
        // The LTE modules' manual gives SINR in fifths of a dB from -20 dB (0-250);
        // the 5G modules' in dB.
        if (rawSinr && *sinr >= 0 && *sinr <= 250)
            c.set("sinr_db", static_cast<double>(*sinr) / 5.0 - 20.0);
        else if (!rawSinr)
            c.set("sinr_db", static_cast<double>(*sinr));
    }
    out.cells.push_back(std::move(c));
}

}  // namespace

std::optional<std::string> bandFromText(std::string_view text) {
    std::string t = upper(trim(text));
    std::string prefix = "lte-";
    if (t.find("NR") != std::string::npos) prefix = "5gnr-";
    else if (t.find("WCDMA") != std::string::npos || t.find("UTRAN") == 0) prefix = "utran-";
    // The number at the end: "LTE BAND 3", "EUTRAN-BAND3", "B3", "NR5G_BAND78".
    size_t end = t.size();
    size_t start = end;
    while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
    if (start == end || end - start > 3) return std::nullopt;
    std::string_view head = std::string_view(t).substr(0, start);
    if (head.empty() || !(head.back() == 'B' || head.back() == ' ' || head.back() == 'D' || head.back() == '_' ||
                          head.back() == '-'))
        return std::nullopt;
    if (head.find("BAND") == std::string::npos && head != "B") return std::nullopt;
    return prefix + std::to_string(std::atoi(t.c_str() + start));
}

Reading registrationCell(std::string_view response, std::string_view prefix) {
    Reading out;
    const std::string command = "AT" + std::string(prefix) + "?";
    for (const auto &v : values(response, command, prefix)) {
        const auto f = split(v);
        // The read answer is "n,stat,..."; an unsolicited one "stat,...".
        if (!registrationRead(f)) continue;
        const auto &form = formOf(prefix, "read");
        const auto area = hex(areaOf(f, 0, form)), ci = hex(fieldOf(f, 0, form, Field::CellId));
        if (!area || !ci) continue;
        const char *type = prefix == "+C5GREG" ? "5gnr" : prefix == "+CEREG" ? "lte" : "gsm";
        if (auto act = integer(at(f, 4))) {
            if (*act == 0 || *act == 1 || *act == 3 || *act == 8) type = "gsm";
            else if (*act == 2 || (*act >= 4 && *act <= 6)) type = "umts";
            else if (*act == 7 || *act == 9) type = "lte";
            else if (*act >= 10 && *act <= 13) type = *act == 10 ? "lte" : "5gnr";
        }
        ValueSet c = cell(type, true);
        const bool tracking = std::string_view(type) == "lte" || std::string_view(type) == "5gnr";
        c.set(tracking ? radio::kTac : radio::kLac, *area);
        c.set(radio::kCi, *ci);
        out.cells.push_back(std::move(c));
        break;
    }
    return out;
}

Reading quectelServingCell(std::string_view response) {
    Reading out;
    const auto lines = values(response, "AT+QENG=\"servingcell\"", "+QENG");
    for (const auto &v : lines) {
        const auto f = split(v);
        if (f.empty()) continue;
        const bool single = equalsIgnoringCase(f[0], "servingcell");
        // A line of the EN-DC pair names its technology first; the single-line
        // forms after "servingcell",<state>.
        const size_t i = single ? 2 : 0;
        const std::string tech = upper(at(f, i));
        if (tech == "LTE") {
            quectelLte(f, i, single, out);
        } else if (tech == "NR5G-SA") {
            // "NR5G-SA",<duplex>,<MCC>,<MNC>,<cellID>,<PCID>,<TAC>,<ARFCN>,<band>,<NR_DL_bw>,<RSRP>,<RSRQ>,<SINR>,...
            ValueSet c = cell("5gnr", true);
            setOperator(c, at(f, i + 2), at(f, i + 3));
            setInt(c, radio::kTac, hex(fieldOf(f, i, formOf("+QENG", "NR5G-SA"), Field::Tac)));
            setInt(c, radio::kCi, hex(fieldOf(f, i, formOf("+QENG", "NR5G-SA"), Field::CellId)));
            setInt(c, radio::kPci, count(at(f, i + 5)));
            setInt(c, "nrarfcn", count(at(f, i + 7)));
            if (auto band = count(at(f, i + 8))) c.set(radio::kBand, "5gnr-" + std::to_string(*band));
            setReal(c, "rsrp_dbm", integer(at(f, i + 10)));
            setReal(c, "rsrq_db", integer(at(f, i + 11)));
            setReal(c, "sinr_db", integer(at(f, i + 12)));
            out.cells.push_back(std::move(c));
        } else if (tech == "NR5G-NSA") {
            // "NR5G-NSA",<MCC>,<MNC>,<PCID>,<RSRP>,<SINR>,<RSRQ>,<ARFCN>,<band>,...
            ValueSet c = cell("5gnr", true);
            setOperator(c, at(f, i + 1), at(f, i + 2));
            setInt(c, radio::kPci, count(at(f, i + 3)));
            setReal(c, "rsrp_dbm", integer(at(f, i + 4)));
            setReal(c, "sinr_db", integer(at(f, i + 5)));
            setReal(c, "rsrq_db", integer(at(f, i + 6)));
            setInt(c, "nrarfcn", count(at(f, i + 7)));
            if (auto band = count(at(f, i + 8))) c.set(radio::kBand, "5gnr-" + std::to_string(*band));
            out.cells.push_back(std::move(c));
        } else if (tech == "WCDMA") {
            // "WCDMA",<MCC>,<MNC>,<LAC>,<cellID>,<uarfcn>,<PSC>,<RAC>,<RSCP>,<ecio>,...
            ValueSet c = cell("umts", true);
            setOperator(c, at(f, i + 1), at(f, i + 2));
            setInt(c, radio::kLac, hex(fieldOf(f, i, formOf("+QENG", "WCDMA"), Field::Lac)));
            setInt(c, radio::kCi, hex(fieldOf(f, i, formOf("+QENG", "WCDMA"), Field::CellId)));
            setInt(c, "uarfcn", count(at(f, i + 5)));
            setInt(c, "psc", count(at(f, i + 6)));
            setReal(c, "rscp_dbm", integer(at(f, i + 8)));
            setReal(c, "ecio_db", real(at(f, i + 9)));
            out.cells.push_back(std::move(c));
        } else if (tech == "GSM") {
            // "GSM",<MCC>,<MNC>,<LAC>,<cellid>,<bsic>,<arfcn>,<band>,<rxlev>,...
            ValueSet c = cell("gsm", true);
            setOperator(c, at(f, i + 1), at(f, i + 2));
            setInt(c, radio::kLac, hex(fieldOf(f, i, formOf("+QENG", "GSM"), Field::Lac)));
            setInt(c, radio::kCi, hex(fieldOf(f, i, formOf("+QENG", "GSM"), Field::CellId)));
            setInt(c, "arfcn", count(at(f, i + 6)));
            setReal(c, "rssi_dbm", integer(at(f, i + 8)));
            out.cells.push_back(std::move(c));
        }
    }
    return out;
}

Reading quectelNeighbourCells(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT+QENG=\"neighbourcell\"", "+QENG")) {
        const auto f = split(v);
        if (f.size() < 2 || upper(f[0]).rfind("NEIGHBOURCELL", 0) != 0) continue;
        const std::string tech = upper(f[1]);
        if (tech == "LTE") {
            // "neighbourcell intra|inter","LTE",<earfcn>,<PCID>,<RSRQ>,<RSRP>,<RSSI>,<SINR>,...
            ValueSet c = cell("lte", false);
            setInt(c, radio::kPci, count(at(f, 3)));
            setInt(c, "earfcn", count(at(f, 2)));
            setReal(c, "rsrp_dbm", integer(at(f, 5)));
            setReal(c, "rsrq_db", integer(at(f, 4)));
            setReal(c, "rssi_dbm", integer(at(f, 6)));
            out.cells.push_back(std::move(c));
        } else if (tech == "WCDMA") {
            // "neighbourcell","WCDMA",<uarfcn>,<cell_resel_priority>,<thresh_Xhigh>,<thresh_Xlow>,<PSC>,<RSCP>,<ecno>,...
            ValueSet c = cell("umts", false);
            setInt(c, "uarfcn", count(at(f, 2)));
            setInt(c, "psc", count(at(f, 6)));
            setReal(c, "rscp_dbm", integer(at(f, 7)));
            setReal(c, "ecio_db", real(at(f, 8)));
            out.cells.push_back(std::move(c));
        }
    }
    return out;
}

Reading quectelCarriers(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT+QCAINFO", "+QCAINFO")) {
        // "pcc"|"scc",<freq>,<bandwidth>,<band>,<state>,<PCID>,<RSRP>,<RSRQ>,<RSSI>,<RSSNR>
        const auto f = split(v);
        const std::string role = upper(at(f, 0));
        if (role != "PCC" && role != "SCC") continue;
        ValueSet c(Source::Probe);
        c.set("role", role == "PCC" ? std::string("pcc") : std::string("scc"));
        const auto band = bandFromText(at(f, 3));
        if (band) c.set(radio::kBand, *band);
        const bool nr = band && band->rfind("5gnr-", 0) == 0;
        setInt(c, nr ? "nrarfcn" : "earfcn", count(at(f, 1)));
        if (!nr) setReal(c, "bandwidth_mhz", lteBandwidthMhz(integer(at(f, 2))));
        setInt(c, radio::kPci, count(at(f, 5)));
        setReal(c, "rsrp_dbm", integer(at(f, 6)));
        setReal(c, "rsrq_db", integer(at(f, 7)));
        setReal(c, "rssi_dbm", integer(at(f, 8)));
        setReal(c, "sinr_db", integer(at(f, 9)));
        if (role == "PCC")
            out.carriers.insert(out.carriers.begin(), std::move(c));
        else
            out.carriers.push_back(std::move(c));
    }
    return out;
}

namespace {

// The hottest plausible reading; sensors that are absent say -273 or 255.
void hottest(Reading &out, std::optional<double> v) {
    if (!v || *v < -40 || *v > 150) return;
    if (!out.temperatureC || *v > *out.temperatureC) out.temperatureC = *v;
}

}  // namespace

Reading quectelTemperature(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT+QTEMP", "+QTEMP")) {
        const auto f = split(v);
        if (f.size() == 2 && !real(f[0]))
            hottest(out, real(f[1]));  // "name","33"
        else
            for (const auto &x : f) hottest(out, real(x));
    }
    return out;
}

namespace {

// "Key: value" items of a status report, split on tabs (items share lines); a
// key given twice keeps its first value.
std::vector<std::pair<std::string, std::string>> statusItems(std::string_view response, std::string_view command) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &line : ans::informationLines(response, command)) {
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] != '\t') continue;
            std::string item = trim(std::string_view(line).substr(start, i - start));
            start = i + 1;
            size_t colon = item.find(':');
            if (colon == std::string::npos) continue;
            std::string k = trim(std::string_view(item).substr(0, colon)), v = trim(std::string_view(item).substr(colon + 1));
            if (k.empty() || k[0] == '!') continue;
            bool seen = false;
            for (const auto &[k2, v2] : out) seen = seen || k2 == k;
            if (!seen) out.emplace_back(k, v);
        }
    }
    return out;
}

std::string item(const std::vector<std::pair<std::string, std::string>> &items, std::string_view key) {
    for (const auto &[k, v] : items)
        if (equalsIgnoringCase(k, key)) return v;
    return {};
}

// "20 MHz" -> 20; "5B8E (23438)" -> its first word.
std::string firstWord(const std::string &s) { return s.substr(0, s.find(' ')); }

}  // namespace

Reading sierraStatus(std::string_view response) {
    Reading out;
    const auto items = statusItems(response, "AT!GSTATUS?");
    hottest(out, real(item(items, "Temperature")));
    if (upper(firstWord(item(items, "System mode"))) != "LTE") return out;
    ValueSet c = cell("lte", true);
    setInt(c, radio::kTac, hex(firstWord(item(items, keyOf(formOf("!GSTATUS", "items"), Field::Tac)))));
    setInt(c, radio::kCi, hex(firstWord(item(items, keyOf(formOf("!GSTATUS", "items"), Field::CellId)))));
    setInt(c, "earfcn", count(item(items, "LTE Rx chan")));
    const auto band = bandFromText(item(items, "LTE band"));
    if (band) c.set(radio::kBand, *band);
    setReal(c, "bandwidth_mhz", real(firstWord(item(items, "LTE bw"))));
    setReal(c, "rsrp_dbm", real(item(items, "RSRP (dBm)")));
    setReal(c, "rsrq_db", real(item(items, "RSRQ (dB)")));
    setReal(c, "sinr_db", real(item(items, "SINR (dB)")));
    setReal(c, "rssi_dbm", real(item(items, "PCC RxM RSSI")));
    if (upper(firstWord(item(items, "LTE CA state"))) == "ACTIVE") {
        ValueSet pcc(Source::Probe), scc(Source::Probe);
        pcc.set("role", std::string("pcc"));
        if (band) pcc.set(radio::kBand, *band);
        setInt(pcc, "earfcn", count(item(items, "LTE Rx chan")));
        setReal(pcc, "bandwidth_mhz", real(firstWord(item(items, "LTE bw"))));
        scc.set("role", std::string("scc"));
        if (auto b = bandFromText(item(items, "LTE Scell band"))) scc.set(radio::kBand, *b);
        setInt(scc, "earfcn", count(item(items, "LTE Scell chan")));
        setReal(scc, "bandwidth_mhz", real(firstWord(item(items, "LTE Scell bw"))));
        out.carriers = {pcc, scc};
    }
    out.cells.push_back(std::move(c));
    return out;
}

Reading sierraTemperature(std::string_view response) {
    Reading out;
    hottest(out, real(firstWord(item(statusItems(response, "AT!PCTEMP?"), "Temperature"))));
    return out;
}

Reading telitStatus(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT#RFSTS", "#RFSTS")) {
        const auto f = split(v);
        // "<MCC> <MNC>": the PLMN with a blank between.
        std::string plmn = at(f, 0);
        plmn.erase(std::remove(plmn.begin(), plmn.end(), ' '), plmn.end());
        auto withOperator = [&](ValueSet &c) {
            if (plmn.size() == 5 || plmn.size() == 6) setOperator(c, plmn.substr(0, 3), plmn.substr(3));
        };
        const std::string_view variant = telitVariant(f.size());
        const auto &form = formOf("#RFSTS", variant);
        if (variant == "LTE") {
            // <PLMN>,<EARFCN>,<RSRP>,<RSSI>,<RSRQ>,<TAC>,<RAC>,[<TXPWR>],<DRX>,<MM>,<RRC>,<CID>,<IMSI>,[<NetNameAsc>],<SD>,<ABND>[,<SINR>]
            ValueSet c = cell("lte", true);
            withOperator(c);
            setInt(c, radio::kTac, hex(fieldOf(f, 0, form, Field::Tac)));
            setInt(c, radio::kCi, hex(fieldOf(f, 0, form, Field::CellId)));
            setInt(c, "earfcn", count(f[1]));
            if (auto band = count(f[15])) c.set(radio::kBand, "lte-" + std::to_string(*band));
            setReal(c, "rsrp_dbm", integer(f[2]));
            setReal(c, "rsrq_db", integer(f[4]));
            setReal(c, "rssi_dbm", integer(f[3]));
            // 0-250 in fifths of a dB from -20 dB.
            if (auto sinr = integer(at(f, 16)); sinr && *sinr >= 0 && *sinr <= 250)
                c.set("sinr_db", static_cast<double>(*sinr) / 5.0 - 20.0);
            out.cells.push_back(std::move(c));
        } else if (variant == "UMTS") {
            // <PLMN>,<UARFCN>,<PSC>,<Ec/Io>,<RSCP>,<RSSI>,<LAC>,<RAC>,<TXPWR>,<DRX>,<MM>,<RRC>,<NOM>,<BLER>,<CID>,<IMSI>,...
            ValueSet c = cell("umts", true);
            withOperator(c);
            setInt(c, radio::kLac, hex(fieldOf(f, 0, form, Field::Lac)));
            setInt(c, radio::kCi, hex(fieldOf(f, 0, form, Field::CellId)));
            setInt(c, "uarfcn", count(f[1]));
            setInt(c, "psc", count(f[2]));
            setReal(c, "ecio_db", real(f[3]));
            setReal(c, "rscp_dbm", integer(f[4]));
            setReal(c, "rssi_dbm", integer(f[5]));
            out.cells.push_back(std::move(c));
        } else if (variant == "GSM") {
            // <PLMN>,<ARFCN>,<RSSI>,<LAC>,<RAC>,<TXPWR>,<MM>,<RR>,<NOM>,<CID>,<IMSI>,<NetNameAsc>,<SD>,<ABND>
            ValueSet c = cell("gsm", true);
            withOperator(c);
            setInt(c, radio::kLac, hex(fieldOf(f, 0, form, Field::Lac)));
            setInt(c, radio::kCi, hex(fieldOf(f, 0, form, Field::CellId)));
            setInt(c, "arfcn", count(f[1]));
            setReal(c, "rssi_dbm", integer(f[2]));
            out.cells.push_back(std::move(c));
        }
    }
    return out;
}

Reading simcomSystemInfo(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT+CPSI?", "+CPSI")) {
        const auto f = split(v);
        const std::string mode = upper(at(f, 0));
        if (mode == "NO SERVICE" || f.size() < 2) continue;
        const auto dash = at(f, 2).find('-');
        auto withOperator = [&](ValueSet &c) {
            if (dash != std::string::npos) setOperator(c, at(f, 2).substr(0, dash), at(f, 2).substr(dash + 1));
        };
        // Power and quality in tenths of a dB(m).
        auto tenths = [&](ValueSet &c, std::string_view key, size_t i) {
            if (auto x = integer(at(f, i))) c.set(key, static_cast<double>(*x) / 10.0);
        };
        if (mode == "LTE") {
            // LTE,<Operation Mode>,<MCC>-<MNC>,<TAC>,<SCellID>,<PCellID>,<Frequency Band>,<earfcn>,<dlbw>,<ulbw>,<RSRQ>,<RSRP>,<RSSI>,<RSSNR>
            ValueSet c = cell("lte", true);
            withOperator(c);
            setInt(c, radio::kTac, hex(areaOf(f, 0, formOf("+CPSI", mode))));
            setInt(c, radio::kCi, count(fieldOf(f, 0, formOf("+CPSI", mode), Field::CellId)));
            setInt(c, radio::kPci, count(at(f, 5)));
            if (auto band = bandFromText(at(f, 6))) c.set(radio::kBand, *band);
            setInt(c, "earfcn", count(at(f, 7)));
            setReal(c, "bandwidth_mhz", lteBandwidthMhz(integer(at(f, 8))));
            tenths(c, "rsrq_db", 10);
            tenths(c, "rsrp_dbm", 11);
            tenths(c, "rssi_dbm", 12);
            setReal(c, "sinr_db", integer(at(f, 13)));
            out.cells.push_back(std::move(c));
        } else if (mode == "NR5G_SA") {
            // NR5G_SA,<Operation Mode>,<MCC>-<MNC>,<TAC>,<SCellID>,<PCellID>,<Frequency Band>,<earfcn>,<RSRP>,<RSRQ>,<SNR>
            ValueSet c = cell("5gnr", true);
            withOperator(c);
            setInt(c, radio::kTac, hex(areaOf(f, 0, formOf("+CPSI", mode))));
            setInt(c, radio::kCi, count(fieldOf(f, 0, formOf("+CPSI", mode), Field::CellId)));
            setInt(c, radio::kPci, count(at(f, 5)));
            if (auto band = bandFromText(at(f, 6))) c.set(radio::kBand, *band);
            setInt(c, "nrarfcn", count(at(f, 7)));
            tenths(c, "rsrp_dbm", 8);
            tenths(c, "rsrq_db", 9);
            tenths(c, "sinr_db", 10);
            out.cells.push_back(std::move(c));
        } else if (mode == "GSM" || mode == "WCDMA") {
            ValueSet c = cell(mode == "GSM" ? "gsm" : "umts", true);
            withOperator(c);
            setInt(c, radio::kLac, hex(areaOf(f, 0, formOf("+CPSI", mode))));
            setInt(c, radio::kCi, count(fieldOf(f, 0, formOf("+CPSI", mode), Field::CellId)));
            out.cells.push_back(std::move(c));
        }
    }
    return out;
}

Reading simcomTemperature(std::string_view response) {
    Reading out;
    for (const auto &v : values(response, "AT+CPMUTEMP", "+CPMUTEMP")) hottest(out, real(at(split(v), 0)));
    return out;
}

Reading ubloxCellInfo(std::string_view response) {
    Reading out;
    const auto lines = ans::informationLines(response, "AT+UCGED?");
    // +UCGED: 2, then <rat>,<svc>,<MCC>,<MNC>, then the serving cell's line.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (auto v = ans::prefixedValue({lines[i]}, "+UCGED"); v && integer(*v) == 2) head = i;
    if (head + 2 >= lines.size()) return out;
    const auto rat = split(lines[head + 1]);
    const auto r = integer(at(rat, 0));
    const auto f = split(lines[head + 2]);
    // LTE (4), LTE Cat M1 (6), NB-IoT (7): <EARFCN>,<Lband>,<ul_BW>,<dl_BW>,<tac>,<LcellId>,<P-CID>,<mTmsi>,<mmeGrId>,<mmeCode>,<rsrp>,<rsrq>,<Lsinr>,...
    if (!ubloxLte(r) || f.size() < 13) return out;
    const auto &form = formOf("+UCGED", "LTE");
    ValueSet c = cell("lte", true);
    setOperator(c, at(rat, 2), at(rat, 3));
    setInt(c, radio::kTac, hex(fieldOf(f, 0, form, Field::Tac)));
    setInt(c, radio::kCi, hex(fieldOf(f, 0, form, Field::CellId)));
    setInt(c, radio::kPci, count(f[6]));
    setInt(c, "earfcn", count(f[0]));
    if (auto band = count(f[1])) c.set(radio::kBand, "lte-" + std::to_string(*band));
    setReal(c, "bandwidth_mhz", lteBandwidthMhz(integer(f[3])));
    // Indexes as +CESQ's: RSRP -141 + n dBm (0-97), RSRQ -20 + n/2 dB (0-34).
    if (auto n = integer(f[10]); n && *n >= 0 && *n <= 97) c.set("rsrp_dbm", -141.0 + static_cast<double>(*n));
    if (auto n = integer(f[11]); n && *n >= 0 && *n <= 34) c.set("rsrq_db", -20.0 + static_cast<double>(*n) / 2.0);
    setReal(c, "sinr_db", real(f[12]));
    out.cells.push_back(std::move(c));
    return out;
}

std::vector<VendorCommand> vendorRadioCommands(std::string_view manufacturer) {
    using R = vendor::RadioReader;
    auto reader = [](R r) -> Reading (*)(std::string_view) {
        switch (r) {
        case R::QuectelServingCell: return quectelServingCell;
        case R::QuectelNeighbourCells: return quectelNeighbourCells;
        case R::QuectelCarriers: return quectelCarriers;
        case R::QuectelTemperature: return quectelTemperature;
        case R::SierraStatus: return sierraStatus;
        case R::SierraTemperature: return sierraTemperature;
        case R::TelitStatus: return telitStatus;
        case R::SimcomSystemInfo: return simcomSystemInfo;
        case R::SimcomTemperature: return simcomTemperature;
        case R::UbloxCellInfo: return ubloxCellInfo;
        }
        return nullptr;
    };
    std::vector<VendorCommand> out;
    if (const auto *family = vendor::familyOfMaker(manufacturer))
        for (const auto &command : family->radioCommands) out.push_back({command.command, reader(command.reader)});
    return out;
}

namespace {

// The comma-separated fields of `line` from `from` on, as byte ranges without
// blanks around them (quotes kept: the masking keeps them anyway).
std::vector<std::pair<size_t, size_t>> fieldSpans(std::string_view line, size_t from) {
    std::vector<std::pair<size_t, size_t>> out;
    bool quoted = false;
    size_t start = from;
    auto push = [&](size_t end) {
        size_t b = start, e = end;
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        out.emplace_back(b, e);
    };
    for (size_t i = from; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ',' && !quoted) {
            push(i);
            start = i + 1;
        }
    }
    push(line.size());
    return out;
}

std::string unquoted(std::string_view line, std::pair<size_t, size_t> span) {
    std::string t(line.substr(span.first, span.second - span.first));
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// After "PREFIX:" when the line (blanks before it and before its colon allowed)
// starts with it.
std::optional<size_t> afterPrefix(std::string_view line, std::string_view prefix) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos || line.size() - b < prefix.size() + 1) return std::nullopt;
    if (!equalsIgnoringCase(line.substr(b, prefix.size()), prefix)) return std::nullopt;
    size_t colon = b + prefix.size();
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (colon == line.size() || line[colon] != ':') return std::nullopt;
    return colon + 1;
}

// The command as the modem reads it: upper case, blanks left out.
std::string commandName(std::string_view command) {
    std::string out;
    for (char c : command)
        if (c != ' ' && c != '\t') out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

}  // namespace

std::vector<IdentifyingSpan> identifyingSpans(std::string_view command, std::string_view line, std::string_view previous,
                                              std::string_view beforePrevious) {
    std::vector<IdentifyingSpan> out;
    auto place = [&](const std::vector<std::pair<size_t, size_t>> &f, size_t i) {
        if (i < f.size()) out.push_back({f[i].first, f[i].second, false, {}});
    };
    // Every field of the form, from `base`; an IMSI keeps the operator code `plmn`.
    auto placeForm = [&](const std::vector<std::pair<size_t, size_t>> &f, size_t base, const vendor::AnswerForm &form,
                         const std::string &plmn = {}) {
        for (const auto &field : form.fields) {
            if (field.what == Field::None || base + field.index >= f.size()) continue;
            const auto &span = f[base + field.index];
            out.push_back({span.first, span.second, field.what == Field::Imsi, field.what == Field::Imsi ? plmn : std::string()});
        }
    };
    auto placeFrom = [&](const std::vector<std::pair<size_t, size_t>> &f, size_t from) {
        for (size_t i = from; i < f.size(); ++i) place(f, i);
    };
    // What the command answers in lines of its own, whatever they begin with.
    const std::string cmd = commandName(command);
    if (cmd.find("!GSTATUS") != std::string::npos) {
        const auto &form = formOf("!GSTATUS", "items");
        auto isKey = [&](std::string_view k) {
            for (const auto &field : form.fields)
                if (field.what != Field::None && equalsIgnoringCase(k, keyOf(form, field.what))) return true;
            return false;
        };
        // "Key: value" items split by tabs, as the reader takes them.
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] != '\t') continue;
            std::string_view itemText = line.substr(start, i - start);
            const size_t colon = itemText.find(':');
            if (colon != std::string_view::npos && isKey(trim(itemText.substr(0, colon))))
                out.push_back({start + colon + 1, i, false, {}});
            start = i + 1;
        }
        // Items split by blanks: a key anywhere, its value up to two blanks or a tab.
        const std::string folded = upper(line);
        for (const auto &field : form.fields) {
            const std::string key = upper(keyOf(form, field.what));
            if (field.what == Field::None || key.empty()) continue;
            for (size_t at = folded.find(key); at != std::string::npos; at = folded.find(key, at + 1)) {
                if (at > 0 && folded[at - 1] != ' ' && folded[at - 1] != '\t') continue;
                size_t i = at + key.size();
                while (i < line.size() && line[i] == ' ') ++i;
                if (i == line.size() || line[i] != ':') continue;
                const size_t begin = ++i;
                while (i < line.size() && line[i] == ' ') ++i;
                while (i < line.size() && line[i] != '\t' && !(line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ')) ++i;
                out.push_back({begin, i, false, {}});
            }
        }
    }
    if (cmd.find("+UCGED") != std::string::npos) {
        // The cell's line follows "+UCGED: 2" and the <rat>,<svc>,<MCC>,<MNC> line.
        auto mode = afterPrefix(beforePrevious, "+UCGED");
        if (mode && integer(beforePrevious.substr(*mode)) == 2) {
            const auto f = fieldSpans(line, 0);
            if (ubloxLte(integer(at(split(previous), 0))))
                placeForm(f, 0, formOf("+UCGED", "LTE"));
            else
                placeFrom(f, 0);
        }
    }
    if (auto from = afterPrefix(line, "+QENG")) {
        const auto f = fieldSpans(line, *from);
        if (f.empty()) return out;
        const std::string first = upper(unquoted(line, f[0]));
        // "servingcell",<state>,<tech>,...; "neighbourcell ...",<tech>,...; the EN-DC pair <tech>,...
        const bool serving = first == "SERVINGCELL", neighbour = first.rfind("NEIGHBOURCELL", 0) == 0;
        const size_t base = serving ? 2 : neighbour ? 1 : 0;
        if (serving && f.size() <= base) return out;  // "servingcell","SEARCH"
        const std::string tech = base < f.size() ? upper(unquoted(line, f[base])) : std::string();
        const auto *form = vendor::answerForm("+QENG", neighbour ? "neighbourcell " + tech : tech);
        if (form)
            placeForm(f, base, *form);
        else
            placeFrom(f, base + 1);  // a form not read: whatever follows may locate the modem
        return out;
    }
    if (auto from = afterPrefix(line, "#RFSTS")) {
        const auto f = fieldSpans(line, *from);
        std::string plmn = f.empty() ? std::string() : unquoted(line, f[0]);
        plmn.erase(std::remove(plmn.begin(), plmn.end(), ' '), plmn.end());
        if (const auto *form = vendor::answerForm("#RFSTS", telitVariant(f.size())))
            placeForm(f, 0, *form, plmn);
        else
            placeFrom(f, 1);  // every field after the PLMN may be the id or the IMSI
        return out;
    }
    if (auto from = afterPrefix(line, "+CPSI")) {
        const auto f = fieldSpans(line, *from);
        const std::string mode = f.empty() ? std::string() : upper(unquoted(line, f[0]));
        const auto *form = vendor::answerForm("+CPSI", mode);
        placeForm(f, 0, form ? *form : formOf("+CPSI", "*"));
        return out;
    }
    for (std::string_view prefix : {"+CREG", "+CGREG", "+CEREG", "+C5GREG"}) {
        auto from = afterPrefix(line, prefix);
        if (!from) continue;
        // The read answer "n,stat,area,ci,..." or the unsolicited "stat,area,ci,...":
        // told apart as the reader does; where both may be, both are masked.
        const auto f = fieldSpans(line, *from);
        if (registrationRead(split(line.substr(*from))))
            placeForm(f, 0, formOf(prefix, "read"));
        else if (f.size() >= 3)
            placeForm(f, 0, formOf(prefix, "unsolicited"));
        // Quoted fields are areas, cells and timers: none says less when hidden.
        for (const auto &span : f)
            if (span.second > span.first && line[span.first] == '"') out.push_back({span.first, span.second, false, {}});
        return out;
    }
    if (auto from = afterPrefix(line, "+UCGED")) {
        // The one-line form: everything after the mode.
        const auto f = fieldSpans(line, *from);
        placeFrom(f, 1);
        return out;
    }
    return out;
}

void mergeCells(std::vector<ValueSet> &into, const std::vector<ValueSet> &from) {
    for (const auto &cell : from) {
        auto same = std::find_if(into.begin(), into.end(), [&](const ValueSet &c) {
            return c.flag(radio::kServing) && cell.flag(radio::kServing) && c.text(radio::kType) == cell.text(radio::kType);
        });
        if (same == into.end()) {
            into.push_back(cell);
            continue;
        }
        for (const auto &[k, v] : cell.values())
            if (!same->get(k)) same->set(k, v);
    }
    std::stable_partition(into.begin(), into.end(), [](const ValueSet &c) { return c.flag(radio::kServing); });
}

}  // namespace hx::modems::radio_answers
