// Text and JSON forms of the records.
#include "modems/record_format.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "support/text_escape.h"

namespace hx::modems {

namespace {

// Turns modem records into a text listing or one JSON document. For text, renderOne sorts a
// record's values into five sections, and Section holds the lines back until render, so a section
// that got no value prints nothing, not even its rule. The JSON form skips the sections and walks
// the record's fields directly, putting values and their sources side by side. textOf and jsonOf
// both test the alternatives of FieldValue one after another and end in a std::get for the string
// list, so a new alternative needs a branch in each or that std::get throws.
std::string join(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string textOf(const FieldValue &v) {
    if (auto *s = std::get_if<std::string>(&v)) return *s;
    if (auto *i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto *d = std::get_if<double>(&v)) return number(*d);
    if (auto *b = std::get_if<bool>(&v)) return *b ? "yes" : "no";
    return join(std::get<std::vector<std::string>>(v));
}

// The label is a borrowed pointer; the labels passed in here are string literals, which outlive
// the section.
struct Line {
    const char *label;
    std::string value;
    std::string source;  // empty: none shown
};

class Section {
public:
    explicit Section(const char *title) : title_(title) {}
    void add(const char *label, std::string value, std::string source = {}) {
        if (!value.empty()) lines_.push_back({label, std::move(value), std::move(source)});
    }
    void field(const ModemRecord &r, const char *label, std::string_view k, const char *unit = "") {
        if (const Field *f = r.get(k)) add(label, textOf(f->value) + unit, sourceName(f->source));
    }
    // Fields shown as they are, in this order.
    struct Plain {
        const char *label;
        std::string_view key;
        const char *unit = "";
    };
    void fields(const ModemRecord &r, std::initializer_list<Plain> plain) {
        for (const Plain &p : plain) field(r, p.label, p.key, p.unit);
    }
    void render(std::string &out) const {
        if (lines_.empty()) return;
        out += "  " + std::string(kRule) + "\n";
        bool first = true;
        for (const auto &l : lines_) {
            char head[64];
            std::snprintf(head, sizeof head, "  %-9s| %18s: ", first ? title_ : "", l.label);
            out += head + hx::escapeText(l.value);
            if (!l.source.empty()) out += "  [" + l.source + "]";
            out += "\n";
            first = false;
        }
    }

private:
    static constexpr const char *kRule = "--------------------------------";
    const char *title_;
    std::vector<Line> lines_;
};

// A set's values as "name value unit" items, the kind-giving keys (`bare`) first as
// plain words; ids that locate a cell in hex, as the modem and mmcli show them.
std::string describe(const ValueSet &set, std::initializer_list<std::string_view> bare = {},
                     std::initializer_list<std::string_view> skip = {}) {
    static const struct {
        std::string_view suffix, unit;
    } kUnits[] = {{"_dbm", " dBm"}, {"_db", " dB"},     {"_mhz", " MHz"}, {"_c", " °C"},
                  {"_seconds", " s"}, {"_bytes", " B"}, {"_bps", " bit/s"}, {"_percent", " %"}};
    // Flags said only when they tell something.
    static const struct {
        std::string_view key, yes, no;
    } kFlags[] = {{"active", "active", "inactive"}, {"removable", "removable", "not removable"},
                  {"primary", "primary", ""},       {"empty", "empty", ""},
                  {"connected", "connected", "disconnected"}, {"serving", "", ""}};
    std::vector<std::string> items;
    for (auto b : bare)
        if (const FieldValue *v = set.get(b)) items.push_back(textOf(*v));
    for (const auto &[k, v] : set.values()) {
        bool listed = false;
        for (auto b : bare) listed = listed || b == k;
        for (auto b : skip) listed = listed || b == k;
        if (listed) continue;
        if (auto *flag = std::get_if<bool>(&v)) {
            std::string word = *flag ? k : "not " + k;
            for (const auto &f : kFlags)
                if (f.key == k) word = *flag ? f.yes : f.no;
            if (!word.empty()) items.push_back(word);
            continue;
        }
        std::string name = k, unit;
        for (const auto &u : kUnits)
            if (name.size() > u.suffix.size() && name.compare(name.size() - u.suffix.size(), u.suffix.size(), u.suffix) == 0) {
                name.resize(name.size() - u.suffix.size());
                unit = u.unit;
                break;
            }
        for (char &c : name)
            if (c == '_') c = ' ';
        std::string value = textOf(v);
        if (auto *i = std::get_if<int64_t>(&v); i && radio::locatesTheModem(k)) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(*i));
            value = hex;
        }
        items.push_back(name + " " + value + unit);
    }
    return join(items);
}

void renderOne(const ModemRecord &r, std::string &out) {
    Section general("General");
    general.add("id", r.id);
    general.add("interface", r.interface);
    if (const Field *path = r.get(key::kUsbPath)) {
        std::string v = textOf(path->value);
        if (const Field *loc = r.get(key::kLocationId)) {
            char buf[48];
            std::snprintf(buf, sizeof buf, " (location 0x%08llx)",
                          static_cast<unsigned long long>(std::get_if<int64_t>(&loc->value) ? std::get<int64_t>(loc->value) : 0));
            v += buf;
        }
        general.add("usb path", v, sourceName(path->source));
    }
    std::string vid = r.text(key::kVendorId), pid = r.text(key::kProductId);
    if (!vid.empty() || !pid.empty()) general.add("vid:pid", vid + ":" + pid, sourceName(Source::Registry));
    general.field(r, "serial", key::kSerial);
    general.add("device", r.syspath);
    general.add("drivers", join(r.drivers));
    std::vector<std::string> ports;
    for (const auto &p : r.ports) ports.push_back(p.role.empty() ? p.name : p.name + " (" + p.role + ")");
    general.add("ports", join(ports));
    general.field(r, "primary port", key::kPrimaryPort);
    general.field(r, "plugin", key::kPlugin);
    general.add("modemmanager", r.modemManagerPath);

    Section hardware("Hardware");
    hardware.fields(r, {{"manufacturer", key::kManufacturer},
                        {"model", key::kModel},
                        {"firmware revision", key::kFirmware},
                        {"h/w revision", key::kHardwareRevision},
                        {"usb revision", key::kUsbRevision},
                        {"imei", key::kImei},
                        {"equipment id", key::kEquipmentId}});

    Section status("Status");
    status.fields(r, {{"state", key::kState},
                      {"service state", key::kServiceState},
                      {"power state", key::kPowerState},
                      {"unlock required", key::kUnlockRequired},
                      {"access tech", key::kAccessTechnologies}});
    if (const Field *q = r.get(key::kSignalPercent)) {
        std::string v = textOf(q->value) + "%";
        if (const Field *recent = r.get(key::kSignalRecent))
            v += std::get_if<bool>(&recent->value) && std::get<bool>(recent->value) ? " (recent)" : " (cached)";
        status.add("signal quality", v, sourceName(q->source));
    }
    if (const Field *rssi = r.get(key::kRssiDbm)) {
        const Field *derived = r.get(key::kRssiDerived);
        bool isDerived = derived && std::get_if<bool>(&derived->value) && std::get<bool>(derived->value);
        status.add("rssi", textOf(rssi->value) + " dBm" + (isDerived ? " (from quality)" : ""),
                   sourceName(rssi->source));
    }
    status.fields(r, {{"rsrp", key::kRsrpDbm, " dBm"}, {"rsrq", key::kRsrqDb, " dB"}, {"snr", key::kSnrDb, " dB"}});
    status.fields(r, {{"signal refresh", key::kSignalRate, " s"},
                      {"packet service", key::kPacketServiceState},
                      {"failed reason", key::kFailedReason}});
    std::vector<std::string> signalLabels;
    for (const auto &[technology, set] : r.radio.signal) signalLabels.push_back(technology + " signal");
    for (size_t i = 0; i < r.radio.signal.size(); ++i)
        status.add(signalLabels[i].c_str(), describe(r.radio.signal[i].second), sourceName(r.radio.signal[i].second.source));

    // Serving cells first, then the neighbours, then the carriers.
    Section radioBlock("Radio");
    for (const auto &cell : r.radio.cells)
        radioBlock.add(cell.flag(radio::kServing) ? "serving cell" : "neighbour", describe(cell, {radio::kType}),
                       sourceName(cell.source));
    for (const auto &carrier : r.radio.carriers)
        radioBlock.add("carrier", describe(carrier, {"role", radio::kBand}), sourceName(carrier.source));
    radioBlock.fields(r, {{"bands", key::kBands}, {"temperature", key::kTemperature, " °C"}});

    Section bearers("Bearers");
    for (const auto &bearer : r.radio.bearers)
        bearers.add("bearer", describe(bearer, {"interface"}), sourceName(bearer.source));

    Section gpp("3GPP");
    gpp.fields(r, {{"registration", key::kRegistration},
                   {"operator id", key::kOperatorCode},
                   {"operator name", key::kOperatorName},
                   {"country", key::kCountryCode},
                   {"location operator id", key::kLocationOperatorCode},
                   {"location lac", key::kLocationLac},
                   {"location tac", key::kLocationTac},
                   {"location cell id", key::kLocationCellId}});

    Section sim("SIM");
    sim.fields(r, {{"state", key::kSimState},
                   {"imsi", key::kImsi},
                   {"iccid", key::kIccid},
                   {"operator id", key::kSimOperatorCode},
                   {"operator name", key::kSimOperatorName},
                   {"own numbers", key::kOwnNumbers}});
    sim.field(r, "primary slot", key::kPrimarySimSlot);
    std::vector<std::string> slotLabels;
    for (size_t i = 0; i < r.radio.simSlots.size(); ++i) {
        const FieldValue *n = r.radio.simSlots[i].get(radio::kSlot);
        slotLabels.push_back("slot " + (n ? textOf(*n) : std::to_string(i + 1)));
    }
    for (size_t i = 0; i < r.radio.simSlots.size(); ++i) {
        const ValueSet &slot = r.radio.simSlots[i];
        sim.add(slotLabels[i].c_str(), describe(slot, {"sim_type", "esim_status"}, {radio::kSlot}), sourceName(slot.source));
    }

    for (const Section *s : {&general, &hardware, &status, &radioBlock, &gpp, &sim, &bearers}) s->render(out);
}

// JSON has no NaN or infinity, so such a real becomes null, which formatRecordsJson takes as the
// signal to leave the key out.
nlohmann::ordered_json jsonOf(const FieldValue &v) {
    if (auto *s = std::get_if<std::string>(&v)) return *s;
    if (auto *i = std::get_if<int64_t>(&v)) return *i;
    if (auto *d = std::get_if<double>(&v)) return std::isfinite(*d) ? nlohmann::ordered_json(*d) : nlohmann::ordered_json();
    if (auto *b = std::get_if<bool>(&v)) return *b;
    return std::get<std::vector<std::string>>(v);
}

nlohmann::ordered_json jsonOf(const ValueSet &set) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto &[k, v] : set.values()) {
        nlohmann::ordered_json value = jsonOf(v);
        if (!value.is_null()) j[k] = std::move(value);
    }
    j["source"] = sourceName(set.source);
    return j;
}

void addRadio(const Radio &radio, nlohmann::ordered_json &m) {
    if (!radio.signal.empty()) {
        nlohmann::ordered_json signal = nlohmann::ordered_json::object();
        for (const auto &[technology, set] : radio.signal) signal[technology] = jsonOf(set);
        m["signal"] = std::move(signal);
    }
    auto list = [&](const char *name, const std::vector<ValueSet> &sets) {
        if (sets.empty()) return;
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const auto &set : sets) a.push_back(jsonOf(set));
        m[name] = std::move(a);
    };
    list("cells", radio.cells);
    list("carriers", radio.carriers);
    list("sim_slots", radio.simSlots);
    list("bearers", radio.bearers);
}

}  // namespace

std::string formatRecordsText(const std::vector<ModemRecord> &records) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        // The blank line goes between records only, so a single record has none before or after
        // it.
        if (i > 0) out += "\n";
        renderOne(records[i], out);
    }
    return out;
}

std::string formatRecordsJson(const std::vector<ModemRecord> &records) {
    nlohmann::ordered_json modems = nlohmann::ordered_json::array();
    for (const auto &r : records) {
        nlohmann::ordered_json m = nlohmann::ordered_json::object();
        m["id"] = r.id;
        if (!r.interface.empty()) m["interface"] = r.interface;
        if (!r.syspath.empty()) m["syspath"] = r.syspath;
        if (!r.modemManagerPath.empty()) m["modemmanager_path"] = r.modemManagerPath;
        if (!r.drivers.empty()) m["drivers"] = r.drivers;
        if (!r.ports.empty()) {
            nlohmann::ordered_json ports = nlohmann::ordered_json::array();
            for (const auto &p : r.ports) {
                nlohmann::ordered_json port = nlohmann::ordered_json::object();
                port["name"] = p.name;
                if (!p.role.empty()) port["role"] = p.role;
                port["source"] = sourceName(p.source);
                ports.push_back(std::move(port));
            }
            m["ports"] = std::move(ports);
        }
        nlohmann::ordered_json sources = nlohmann::ordered_json::object();
        for (const auto &[k, f] : r.fields()) {
            nlohmann::ordered_json v = jsonOf(f.value);
            if (v.is_null()) continue;
            m[k] = std::move(v);
            sources[k] = sourceName(f.source);
        }
        addRadio(r.radio, m);
        m["sources"] = std::move(sources);
        modems.push_back(std::move(m));
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["schema_version"] = kRecordsSchemaVersion;
    doc["modems"] = std::move(modems);
    // Invalid UTF-8 from a device must not abort the printing.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace hx::modems
