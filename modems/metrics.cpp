// Prometheus text exposition of modem records.
#include "modems/metrics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "modems/field_table.h"
#include "modems/sanitize.h"

namespace hx::modems {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The names ModemManager gives its states; a record value outside them still gets
// its own series.
constexpr std::array<std::string_view, 13> kStates{
    "failed", "unknown", "initializing", "locked", "disabled", "disabling", "enabling",
    "enabled", "searching", "registered", "disconnecting", "connecting", "connected"};
// A value outside this list still gets its own series, through stateSeries.
constexpr std::array<std::string_view, 4> kPowerStates{"unknown", "off", "low", "on"};
constexpr std::array<std::string_view, 12> kRegistrationStates{
    "idle", "home", "searching", "denied", "unknown", "roaming", "home-sms-only", "roaming-sms-only",
    "emergency-only", "home-csfb-not-preferred", "roaming-csfb-not-preferred", "attached-rlos"};
// Matched against the record's list in formatMetrics by exact, case-sensitive comparison, unlike
// the states, which are lower-cased first.
constexpr std::array<std::string_view, 17> kAccessTechnologies{
    "gsm", "gsm-compact", "gprs", "edge", "umts", "hsdpa", "hsupa", "hspa", "hspa-plus",
    "1xrtt", "evdo0", "evdoa", "evdob", "lte", "5gnr", "lte-cat-m", "lte-nb-iot"};

class Family {
public:
    Family(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}
    // A series given twice (two neighbour cells alike in every label) is told once.
    void sample(const Labels &labels, double value) {
        std::string series = name_;
        if (!labels.empty()) {
            series += '{';
            bool first = true;
            for (const auto &[k, v] : labels) {
                if (!first) series += ',';
                first = false;
                series += k;
                series += "=\"";
                series += escapeLabelValue(v);
                series += '"';
            }
            series += '}';
        }
        if (!seen_.insert(series).second) return;
        samples_ += series;
        samples_ += ' ';
        samples_ += formatSampleValue(value);
        samples_ += '\n';
    }
    // A family without samples is left out, but for the modem count.
    void appendTo(std::string &out, bool evenEmpty = false) const {
        if (samples_.empty() && !evenEmpty) return;
        out += "# HELP " + name_ + " " + help_ + "\n";
        out += "# TYPE " + name_ + " gauge\n";
        out += samples_;
    }

private:
    std::string name_, help_, samples_;
    std::set<std::string> seen_;
};

// Reads a field as a number whether it was stored as integer or real. Absent, text, flag and list
// fields give nullopt, which lets the caller leave the series out instead of exporting a made-up
// 0.
std::optional<double> number(const ModemRecord &r, std::string_view k) {
    const Field *f = r.get(k);
    if (!f) return std::nullopt;
    if (auto *d = std::get_if<double>(&f->value)) return *d;
    if (auto *i = std::get_if<int64_t>(&f->value)) return static_cast<double>(*i);
    return std::nullopt;
}

// An absent field, or one of another type, counts as false, so a record that never set
// rssi_derived has its rssi_dbm exported.
bool flag(const ModemRecord &r, std::string_view k) {
    const Field *f = r.get(k);
    const bool *b = f ? std::get_if<bool>(&f->value) : nullptr;
    return b && *b;
}

// Accepts a single text as a list of one, so a source that stores one technology as plain text is
// treated like one that stores a list. Other types give an empty list.
std::vector<std::string> list(const ModemRecord &r, std::string_view k) {
    const Field *f = r.get(k);
    if (!f) return {};
    if (auto *l = std::get_if<std::vector<std::string>>(&f->value)) return *l;
    if (auto *s = std::get_if<std::string>(&f->value)) return {*s};
    return {};
}

// Folds the drivers into one label value, so a modem with several keeps a single info series:
// option and qmi_wwan become "option,qmi_wwan".
std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &s : items) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// One series per known value and one for a current value outside them.
template <size_t N>
void stateSeries(Family &family, const std::string &modem, const char *label, const std::array<std::string_view, N> &known,
                 const std::string &current) {
    // An absent state gives no series at all, rather than a row of zeros that would read as "in
    // none of these states".
    if (current.empty()) return;
    // A registry may publish "On" for ModemManager's "on".
    std::string lower = current;
    // Only ASCII letters are folded, without regard to the locale.
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // For "On" in the power states, unknown, off and low get 0 and on gets 1, so seen is true and
    // no extra series follows.
    bool seen = false;
    for (auto name : known) {
        bool on = name == lower;
        seen = seen || on;
        family.sample({{"modem", modem}, {label, std::string(name)}}, on ? 1 : 0);
    }
    // The unlisted value keeps its original spelling in the label, and the listed ones have all
    // been written as 0 by then.
    if (!seen) family.sample({{"modem", modem}, {label, current}}, 1);
}

std::string labelText(const FieldValue *v) {
    if (!v) return {};
    if (auto *s = std::get_if<std::string>(v)) return *s;
    if (auto *i = std::get_if<int64_t>(v)) return std::to_string(*i);
    if (auto *b = std::get_if<bool>(v)) return *b ? "true" : "false";
    if (auto *d = std::get_if<double>(v)) return formatSampleValue(*d);
    return {};
}

// A label with its identifier masked in the form the label shows it (see
// modems/field_table.h for the rule of each).
std::string maskedLabel(std::string_view key, fields::Scope scope, std::string text) {
    fields::Mask mask = scope == fields::Scope::Record ? fields::maskForKey(key) : fields::maskForRadioKey(key);
    return mask == fields::Mask::None ? text : sanitize(text, fields::identifierOf(mask));
}

// The identifier labels the table gives a family of that scope, in table order,
// each from its set (a cell or a slot).
void identifierLabels(Labels &labels, std::string_view family, fields::Scope scope, const ValueSet &set,
                      const MetricsOptions &options) {
    if (!options.withIdentifiers) return;
    for (const fields::Row &row : fields::table()) {
        if (row.scope != scope || row.metric != family || !row.identifierLabel) continue;
        std::string text = labelText(set.get(row.key));
        if (options.sanitize) text = maskedLabel(row.key, scope, std::move(text));
        labels.emplace_back(std::string(row.label), std::move(text));
    }
}

// The cells and SIM slots as info series. What locates the modem (cell id, TAC/LAC)
// or names the SIM (EID, ICCID) is a label only when identifiers are asked for.
void radioSeries(const ModemRecord &r, const MetricsOptions &options, Family &cellInfo, Family &slotInfo) {
    for (const auto &cell : r.radio.cells) {
        auto channel = radio::channel(cell);
        Labels labels{{"modem", r.id},
                      {"type", cell.text(radio::kType)},
                      {"serving", cell.flag(radio::kServing) ? "true" : "false"},
                      {"operator_id", cell.text("operator_id")},
                      {"pci", labelText(cell.get(radio::kPci))},
                      {"channel", channel ? formatSampleValue(*channel) : std::string()},
                      {"band", cell.text(radio::kBand)}};
        identifierLabels(labels, "hxwwan_modem_cell_info", fields::Scope::Cell, cell, options);
        cellInfo.sample(labels, 1);
    }
    for (const auto &slot : r.radio.simSlots) {
        Labels labels{{"modem", r.id},
                      {"slot", labelText(slot.get(radio::kSlot))},
                      {"primary", labelText(slot.get("primary"))},
                      {"empty", labelText(slot.get("empty"))},
                      {"active", labelText(slot.get("active"))},
                      {"sim_type", slot.text("sim_type")},
                      {"esim_status", slot.text("esim_status")},
                      {"removable", labelText(slot.get("removable"))}};
        identifierLabels(labels, "hxwwan_modem_sim_slot_info", fields::Scope::SimSlot, slot, options);
        slotInfo.sample(labels, 1);
    }
}

// A record's value as a label: a text, a list joined by commas, a number.
std::string recordLabel(const ModemRecord &r, const fields::Row &row) {
    if (row.scope == fields::Scope::Member) {
        if (row.key == "interface") return r.interface;
        if (row.key == "drivers") return joined(r.drivers);
        return {};
    }
    const Field *f = r.get(row.key);
    if (!f) return {};
    if (auto *l = std::get_if<std::vector<std::string>>(&f->value)) return joined(*l);
    return labelText(&f->value);
}

// hxwwan_modem_info's labels as the table gives them, in table order: a label that
// several rows give (imei: imei, else equipment_identifier) is the first with a
// value; identifier labels only when asked for, masked when asked.
Labels infoLabels(const ModemRecord &r, const MetricsOptions &options) {
    Labels labels{{"modem", r.id}};
    Labels identifiers;
    std::optional<ModemRecord> masked;
    if (options.withIdentifiers && options.sanitize) masked = sanitizeRecord(r);
    for (const fields::Row &row : fields::table()) {
        if (row.metric != "hxwwan_modem_info") continue;
        if (row.identifierLabel && !options.withIdentifiers) continue;
        Labels &into = row.identifierLabel ? identifiers : labels;
        std::string text = recordLabel(row.identifierLabel && masked ? *masked : r, row);
        auto same = std::find_if(into.begin(), into.end(), [&](const auto &l) { return l.first == row.label; });
        if (same == into.end())
            into.emplace_back(std::string(row.label), std::move(text));
        else if (same->second.empty())
            same->second = std::move(text);
    }
    labels.insert(labels.end(), identifiers.begin(), identifiers.end());
    return labels;
}

// The record key the table shows in a family.
std::string_view keyOf(std::string_view family) {
    for (const fields::Row &row : fields::table())
        if (row.metric == family) return row.key;
    return {};
}

}  // namespace

// Walks the bytes once. Each branch either falls through to the shared increment at the bottom or,
// for bytes from 0x80 up, advances by itself and continues.
std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A well-formed UTF-8 sequence passes whole; anything else is U+FFFD.
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            // The length is checked before the continuation bytes are read, so a sequence cut off
            // at the end of the value is never read past its end.
            bool ok = len > 0 && i + len <= value.size();
            for (size_t k = 1; ok && k < len; ++k)
                ok = (static_cast<unsigned char>(value[i + k]) & 0xC0) == 0x80;
            if (ok && len == 3) {
                auto c1 = static_cast<unsigned char>(value[i + 1]);
                // E0 9F BF would spell U+07FF, which fits in two bytes; ED A0 80 would spell the
                // surrogate U+D800.
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
            } else if (ok && len == 4) {
                auto c1 = static_cast<unsigned char>(value[i + 1]);
                // F0 8F BF BF would spell U+FFFF, which fits in three bytes; F4 90 80 80 would be
                // U+110000, above the last code point U+10FFFF.
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(value.substr(i, len));
                i += len;
            } else {
                // Only the lead byte is dropped and the next one is judged afresh. For C3 followed
                // by a quote, this writes U+FFFD and the quote is then still escaped; skipping
                // both bytes would lose it.
                out += "\xEF\xBF\xBD";
                ++i;
            }
            continue;
        }
        ++i;
    }
    return out;
}

std::string formatSampleValue(double value) {
    // NaN and the infinities are handled first because to_chars would write them in lower case.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // to_chars ignores the locale, so the decimal separator is always a point. Its shortest form
    // of a double is at most 24 characters, well within the buffer.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

std::string formatMetrics(const std::vector<ModemRecord> &records, const std::vector<SourceStatus> &sources,
                          const MetricsOptions &options) {
    Family count("hxwwan_modems", "Number of modems found.");
    Family info("hxwwan_modem_info", "Identity of a modem; always 1.");
    Family state("hxwwan_modem_state", "Modem state: 1 for the current state, 0 for the others.");
    Family power("hxwwan_modem_power_state", "Power state: 1 for the current state, 0 for the others.");
    Family registration("hxwwan_modem_registration_state",
                        "Network registration: 1 for the current state, 0 for the others.");
    Family access("hxwwan_modem_access_technology", "Access technology: 1 when in use, 0 when not.");
    Family operatorInfo("hxwwan_modem_operator_info", "Network operator the modem is registered with; always 1.");
    Family quality("hxwwan_modem_signal_quality_ratio", "Signal quality from 0 to 1.");
    Family rssi("hxwwan_modem_rssi_dbm", "Received signal strength in dBm.");
    Family rsrp("hxwwan_modem_rsrp_dbm", "LTE/5G reference signal received power in dBm.");
    Family rsrq("hxwwan_modem_rsrq_db", "LTE/5G reference signal received quality in dB.");
    Family snr("hxwwan_modem_snr_db", "Signal-to-noise ratio in dB.");
    Family sinr("hxwwan_modem_sinr_db", "Signal to interference and noise ratio in dB.");
    Family rscp("hxwwan_modem_rscp_dbm", "UMTS received signal code power in dBm.");
    Family ecio("hxwwan_modem_ecio_db", "UMTS/CDMA Ec/Io in dB.");
    Family io("hxwwan_modem_io_dbm", "EV-DO received power Io in dBm.");
    Family errorRate("hxwwan_modem_error_rate_ratio", "Bit or block error rate from 0 to 1.");
    Family cellInfo("hxwwan_modem_cell_info", "A serving or neighbour cell the modem sees; always 1.");
    Family carriers("hxwwan_modem_carriers", "Number of aggregated carriers (primary and secondaries).");
    Family bandInfo("hxwwan_modem_band_info", "A band the modem uses now; always 1.");
    Family temperature("hxwwan_modem_temperature_celsius", "Modem temperature in degrees Celsius.");
    Family slotInfo("hxwwan_modem_sim_slot_info", "A SIM slot and its SIM; always 1.");
    Family rxBytes("hxwwan_modem_bearer_received_bytes", "Bytes received on a connected bearer.");
    Family txBytes("hxwwan_modem_bearer_sent_bytes", "Bytes sent on a connected bearer.");
    Family connected("hxwwan_modem_bearer_connected_seconds", "Time a bearer has been connected, in seconds.");
    // Every signal measure, one series per technology.
    const std::pair<std::string_view, Family *> measures[] = {
        {"rssi_dbm", &rssi}, {"rsrp_dbm", &rsrp}, {"rsrq_db", &rsrq}, {"snr_db", &snr}, {"sinr_db", &sinr},
        {"rscp_dbm", &rscp}, {"ecio_db", &ecio},  {"io_dbm", &io},     {"error_rate_percent", &errorRate}};
    Family packetService("hxwwan_modem_packet_service_info", "Packet service state of a modem; always 1.");
    Family failedReason("hxwwan_modem_failed_reason_info", "Why a modem is in the failed state; always 1.");
    Family success("hxwwan_collector_success", "Whether the source answered: 1 yes, 0 no.");
    Family running("hxwwan_collector_running", "Whether the source is there at all: 1 yes, 0 no (ModemManager does not run).");
    Family duration("hxwwan_collector_duration_seconds", "Time the source took to answer, in seconds.");

    count.sample({}, static_cast<double>(records.size()));
    for (const ModemRecord &r : records) {
        const std::string &m = r.id;
        Labels labels = infoLabels(r, options);
        info.sample(labels, 1);

        stateSeries(state, m, "state", kStates, r.text(keyOf("hxwwan_modem_state")));
        stateSeries(power, m, "state", kPowerStates, r.text(keyOf("hxwwan_modem_power_state")));
        stateSeries(registration, m, "state", kRegistrationStates, r.text(keyOf("hxwwan_modem_registration_state")));
        for (auto [family, name, label] : {std::tuple{&packetService, "hxwwan_modem_packet_service_info", "state"},
                                           std::tuple{&failedReason, "hxwwan_modem_failed_reason_info", "reason"}})
            if (std::string v = r.text(keyOf(name)); !v.empty()) family->sample({{"modem", m}, {label, v}}, 1);

        std::vector<std::string> techs = list(r, keyOf("hxwwan_modem_access_technology"));
        if (!techs.empty()) {
            for (auto name : kAccessTechnologies) {
                bool on = false;
                for (const auto &t : techs) on = on || t == name;
                access.sample({{"modem", m}, {"technology", std::string(name)}}, on ? 1 : 0);
            }
            for (const auto &t : techs) {
                bool known = false;
                for (auto name : kAccessTechnologies) known = known || t == name;
                if (!known && t != "unknown") access.sample({{"modem", m}, {"technology", t}}, 1);
            }
        }

        // The operator's labels as the table gives them; a series only with a name or code.
        Labels operatorLabels{{"modem", m}};
        bool named = false;
        for (const fields::Row &row : fields::table()) {
            if (row.metric != "hxwwan_modem_operator_info") continue;
            std::string text = recordLabel(r, row);
            named = named || (row.key != key::kCountryCode && !text.empty());
            operatorLabels.emplace_back(std::string(row.label), std::move(text));
        }
        if (named) operatorInfo.sample(operatorLabels, 1);

        if (auto percent = number(r, keyOf("hxwwan_modem_signal_quality_ratio"))) quality.sample({{"modem", m}}, *percent / 100.0);
        if (!r.radio.signal.empty()) {
            for (const auto &[technology, set] : r.radio.signal)
                for (const auto &[k, family] : measures)
                    if (auto v = set.number(k))
                        family->sample({{"modem", m}, {"technology", technology}},
                                       k == "error_rate_percent" ? *v / 100.0 : *v);
        } else {
            // Values of no known technology (a registry's RSSI). One worked out from
            // the percentage is no measurement.
            if (auto v = number(r, keyOf("hxwwan_modem_rssi_dbm")); v && !flag(r, key::kRssiDerived))
                rssi.sample({{"modem", m}}, *v);
            if (auto v = number(r, keyOf("hxwwan_modem_rsrp_dbm"))) rsrp.sample({{"modem", m}}, *v);
            if (auto v = number(r, keyOf("hxwwan_modem_rsrq_db"))) rsrq.sample({{"modem", m}}, *v);
            if (auto v = number(r, keyOf("hxwwan_modem_snr_db"))) snr.sample({{"modem", m}}, *v);
        }
        radioSeries(r, options, cellInfo, slotInfo);
        if (!r.radio.carriers.empty()) carriers.sample({{"modem", m}}, static_cast<double>(r.radio.carriers.size()));
        for (const auto &band : list(r, keyOf("hxwwan_modem_band_info"))) bandInfo.sample({{"modem", m}, {"band", band}}, 1);
        if (auto v = number(r, keyOf("hxwwan_modem_temperature_celsius"))) temperature.sample({{"modem", m}}, *v);
        for (const auto &bearer : r.radio.bearers) {
            Labels of{{"modem", m}, {"interface", bearer.text("interface")}};
            if (auto v = bearer.number("rx_bytes")) rxBytes.sample(of, *v);
            if (auto v = bearer.number("tx_bytes")) txBytes.sample(of, *v);
            if (auto v = bearer.number("duration_seconds")) connected.sample(of, *v);
        }
    }
    for (const auto &s : sources) {
        success.sample({{"source", s.name}}, s.ok ? 1 : 0);
        running.sample({{"source", s.name}}, s.running ? 1 : 0);
        duration.sample({{"source", s.name}}, s.seconds);
    }

    std::string out;
    count.appendTo(out, true);
    for (const Family *f : {&info, &state, &power, &registration, &access, &operatorInfo, &quality, &rssi, &rsrp,
                            &rsrq, &snr, &sinr, &rscp, &ecio, &io, &errorRate, &cellInfo, &carriers, &bandInfo,
                            &temperature, &slotInfo, &rxBytes, &txBytes, &connected, &packetService, &failedReason, &success, &running, &duration})
        f->appendTo(out);
    return out;
}

}  // namespace hx::modems
