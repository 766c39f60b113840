// ModemManager's property dictionaries out of sd-bus messages.
#include "platform/modemmanager_message.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <cstring>
#include <utility>

namespace hx::modemmanager {

namespace {

// The variant at the current position; *contents is its signature.
int peekVariant(sd_bus_message *m, const char **contents) {
    // Gives 1 when a variant comes next and a negative errno otherwise. The end of the container
    // (peek result 0) also counts as -EBADMSG, because a key must be followed by its value.
    char type = 0;
    int r = sd_bus_message_peek_type(m, &type, contents);
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    return type == SD_BUS_TYPE_VARIANT ? 1 : -EBADMSG;
}

// Compares the whole signature, so "a(su)" matches only itself and not another array. Null
// contents match nothing.
bool is(const char *contents, const char *signature) { return contents && std::strcmp(contents, signature) == 0; }

// Reads a variant of a basic type into *out when its type is `signature`, else skips it.
template <class T> int basic(sd_bus_message *m, const char *signature, T *out, bool *taken = nullptr) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    // Skipping still moves past the whole variant, and so keeps the caller's place in the
    // dictionary. *taken stays false, which is how number() and signalValues() tell a skipped
    // value from one that was read.
    if (!is(contents, signature)) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0) return r;
    // Only the first character of the signature is passed on, so this works for single-character
    // types such as "i", "u" and "d". T must be the C type sd-bus writes for that character.
    if ((r = sd_bus_message_read_basic(m, signature[0], out)) < 0) return r;
    if (taken) *taken = true;
    return sd_bus_message_exit_container(m);
}

int text(sd_bus_message *m, std::string &out) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    // Object paths are accepted beside strings because the Sim property is an "o", while the names
    // and identifiers are "s". Both arrive as a character pointer that belongs to the message,
    // hence the copy into out.
    if (!is(contents, "s") && !is(contents, "o")) return sd_bus_message_skip(m, "v");
    const char *s = nullptr;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0) return r;
    if ((r = sd_bus_message_read_basic(m, contents[0], &s)) < 0) return r;
    out = s ? s : "";
    return sd_bus_message_exit_container(m);
}

template <class T> int number(sd_bus_message *m, const char *signature, std::optional<T> &out) {
    T v{};
    bool taken = false;
    int r = basic(m, signature, &v, &taken);
    // The optional is set only after a value was really read. A value of another type therefore
    // leaves nullopt, or the earlier reading, rather than a false 0.
    if (r >= 0 && taken) out = v;
    return r;
}

int strings(sd_bus_message *m, std::vector<std::string> &out) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "as")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as")) < 0) return r;
    char **list = nullptr;
    r = sd_bus_message_read_strv(m, &list);
    if (r < 0) return r;
    // Cleared only once the new list is in hand, so a failed read keeps the old one and an empty
    // array empties it.
    out.clear();
    for (char **p = list; p && *p; ++p) {
        out.emplace_back(*p);
        // sd_bus_message_read_strv hands over both the array and its strings. Each string is freed
        // after it is copied and the array after the loop; a null list passes through both steps.
        free(*p);
    }
    free(list);
    return sd_bus_message_exit_container(m);
}

int ports(sd_bus_message *m, std::vector<PortInfo> &out) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "a(su)")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a(su)")) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(su)")) < 0) return r;
    // The ports are replaced, not appended to, so a repeated property does not double them. A
    // fault halfway through the array leaves the ports read up to that point.
    out.clear();
    const char *name = nullptr;
    uint32_t type = 0;
    while ((r = sd_bus_message_read(m, "(su)", &name, &type)) > 0) out.push_back({name ? name : "", type});
    if (r < 0) return r;
    // Two containers were entered, so two are left: first the array, then the variant around it.
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

int signalQuality(sd_bus_message *m, ModemInfo &modem) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "(ub)")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "(ub)")) < 0) return r;
    uint32_t percent = 0;
    // sd-bus stores a D-Bus boolean as an int. A C++ bool here would be too small for what the
    // read writes.
    int recent = 0;
    if ((r = sd_bus_message_read(m, "(ub)", &percent, &recent)) < 0) return r;
    // A percentage past 100 is no reading (it would make an RSSI of millions of dBm).
    if (percent <= 100) {
        // Percentage and recent flag move together or not at all. With (101, true) both keep their
        // former values; with (100, false) they become 100 and false.
        modem.signalPercent = percent;
        modem.signalRecent = recent != 0;
    }
    return sd_bus_message_exit_container(m);
}

// a{sv} of doubles (rssi, rsrp, ...); other value types are skipped.
int signalValues(sd_bus_message *m, std::map<std::string, double> &out) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "a{sv}")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}")) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) return r;
    // Starting from an empty map drops the names the new dictionary no longer has. For example,
    // {rssi: -67.0, rsrp: -inf} leaves only rssi, even if rsrp had a value before.
    out.clear();
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) < 0) return r;
        double v = 0;
        bool taken = false;
        if ((r = basic(m, "d", &v, &taken)) < 0) return r;
        // The daemon reports what it could not measure as -inf or NaN on some modems.
        if (taken && std::isfinite(v)) out[name] = v;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

int paths(sd_bus_message *m, std::vector<std::string> &out, size_t most) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "ao")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "ao")) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "o")) < 0) return r;
    out.clear();
    const char *path = nullptr;
    while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path)) > 0)
        if (out.size() < most) out.emplace_back(path ? path : "");
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

int unsigneds(sd_bus_message *m, std::vector<uint32_t> &out) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    if (!is(contents, "au")) return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "au")) < 0) return r;
    const void *data = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read_array(m, SD_BUS_TYPE_UINT32, &data, &size)) < 0) return r;
    out.assign(static_cast<const uint32_t *>(data), static_cast<const uint32_t *>(data) + size / sizeof(uint32_t));
    return sd_bus_message_exit_container(m);
}

int flag(sd_bus_message *m, std::optional<bool> &out) {
    int v = 0;
    bool taken = false;
    int r = basic(m, "b", &v, &taken);
    if (r >= 0 && taken) out = v != 0;
    return r;
}

template <class F> int dictionary(sd_bus_message *m, F &&each);

// Bearer Stats: counters as u or t; anything else is skipped.
int counters(sd_bus_message *m, std::map<std::string, uint64_t> &out) {
    out.clear();
    return dictionary(m, [&](const char *name) {
        uint32_t u = 0;
        uint64_t t = 0;
        bool taken = false;
        const char *contents = nullptr;
        int r = peekVariant(m, &contents);
        if (r < 0) return r;
        if (is(contents, "u")) {
            r = basic(m, "u", &u, &taken);
            t = u;
        } else {
            r = basic(m, "t", &t, &taken);
        }
        if (r >= 0 && taken) out[name] = t;
        return r;
    });
}

// One row per property: a new property is one line here.
template <class T> struct Row {
    const char *name;
    int (*read)(sd_bus_message *, T &);
};

template <class T, size_t N> int byTable(const Row<T> (&rows)[N], sd_bus_message *m, const char *name, T &d) {
    for (const auto &row : rows)
        if (std::strcmp(row.name, name) == 0) return row.read(m, d);
    return sd_bus_message_skip(m, "v");
}

using M = sd_bus_message;

const Row<ModemInfo> kModemRows[] = {
    {"Manufacturer", [](M *m, ModemInfo &d) { return text(m, d.manufacturer); }},
    {"Model", [](M *m, ModemInfo &d) { return text(m, d.model); }},
    {"Revision", [](M *m, ModemInfo &d) { return text(m, d.revision); }},
    {"HardwareRevision", [](M *m, ModemInfo &d) { return text(m, d.hardwareRevision); }},
    {"Device", [](M *m, ModemInfo &d) { return text(m, d.device); }},
    {"Physdev", [](M *m, ModemInfo &d) { return text(m, d.physdev); }},
    {"Plugin", [](M *m, ModemInfo &d) { return text(m, d.plugin); }},
    {"PrimaryPort", [](M *m, ModemInfo &d) { return text(m, d.primaryPort); }},
    {"EquipmentIdentifier", [](M *m, ModemInfo &d) { return text(m, d.equipmentIdentifier); }},
    {"DeviceIdentifier", [](M *m, ModemInfo &d) { return text(m, d.deviceIdentifier); }},
    {"Sim", [](M *m, ModemInfo &d) { return text(m, d.simPath); }},
    {"SimSlots", [](M *m, ModemInfo &d) { return paths(m, d.simSlots, kMaxSimSlots); }},
    {"PrimarySimSlot", [](M *m, ModemInfo &d) { return number(m, "u", d.primarySimSlot); }},
    {"Bearers", [](M *m, ModemInfo &d) { return paths(m, d.bearerPaths, kMaxBearers); }},
    {"CurrentBands", [](M *m, ModemInfo &d) { return unsigneds(m, d.currentBands); }},
    {"Drivers", [](M *m, ModemInfo &d) { return strings(m, d.drivers); }},
    {"OwnNumbers", [](M *m, ModemInfo &d) { return strings(m, d.ownNumbers); }},
    {"Ports", [](M *m, ModemInfo &d) { return ports(m, d.ports); }},
    {"State", [](M *m, ModemInfo &d) { return number(m, "i", d.state); }},
    {"PowerState", [](M *m, ModemInfo &d) { return number(m, "u", d.powerState); }},
    {"AccessTechnologies", [](M *m, ModemInfo &d) { return number(m, "u", d.accessTechnologies); }},
    {"UnlockRequired", [](M *m, ModemInfo &d) { return number(m, "u", d.unlockRequired); }},
    {"SignalQuality", [](M *m, ModemInfo &d) { return signalQuality(m, d); }},
    {"StateFailedReason", [](M *m, ModemInfo &d) { return number(m, "u", d.stateFailedReason); }},
};

const Row<ModemInfo> kModem3gppRows[] = {
    {"Imei", [](M *m, ModemInfo &d) { return text(m, d.imei); }},
    {"OperatorCode", [](M *m, ModemInfo &d) { return text(m, d.operatorCode); }},
    {"OperatorName", [](M *m, ModemInfo &d) { return text(m, d.operatorName); }},
    {"RegistrationState", [](M *m, ModemInfo &d) { return number(m, "u", d.registrationState); }},
    {"PacketServiceState", [](M *m, ModemInfo &d) { return number(m, "u", d.packetServiceState); }},
};

const Row<SimInfo> kSimRows[] = {
    {"SimIdentifier", [](M *m, SimInfo &s) { return text(m, s.iccid); }},
    {"Imsi", [](M *m, SimInfo &s) { return text(m, s.imsi); }},
    {"OperatorIdentifier", [](M *m, SimInfo &s) { return text(m, s.operatorCode); }},
    {"OperatorName", [](M *m, SimInfo &s) { return text(m, s.operatorName); }},
    {"Eid", [](M *m, SimInfo &s) { return text(m, s.eid); }},
    {"Active", [](M *m, SimInfo &s) { return flag(m, s.active); }},
    {"SimType", [](M *m, SimInfo &s) { return number(m, "u", s.simType); }},
    {"EsimStatus", [](M *m, SimInfo &s) { return number(m, "u", s.esimStatus); }},
    {"Removability", [](M *m, SimInfo &s) { return number(m, "u", s.removability); }},
};

const Row<BearerInfo> kBearerRows[] = {
    {"Interface", [](M *m, BearerInfo &b) { return text(m, b.interface); }},
    {"Connected", [](M *m, BearerInfo &b) { return flag(m, b.connected); }},
    {"Stats", [](M *m, BearerInfo &b) {
         const char *contents = nullptr;
         int r = peekVariant(m, &contents);
         if (r < 0) return r;
         if (!is(contents, "a{sv}")) return sd_bus_message_skip(m, "v");
         if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}")) < 0) return r;
         if ((r = counters(m, b.stats)) < 0) return r;
         return sd_bus_message_exit_container(m);
     }},
};

int signalProperty(sd_bus_message *m, const char *name, ModemInfo &d) {
    if (std::strcmp(name, "Rate") == 0) return number(m, "u", d.signalRate);
    static const std::pair<const char *, const char *> kTechnologies[] = {
        {"Gsm", "gsm"}, {"Umts", "umts"}, {"Lte", "lte"}, {"Nr5g", "nr5g"}, {"Cdma", "cdma"}, {"Evdo", "evdo"}};
    for (auto [property, technology] : kTechnologies) {
        if (std::strcmp(name, property) != 0) continue;
        std::map<std::string, double> values;
        int r = signalValues(m, values);
        if (r < 0) return r;
        if (values.empty())
            d.signal.erase(technology);
        else
            d.signal[technology] = std::move(values);
        return r;
    }
    return sd_bus_message_skip(m, "v");
}

// The cell keys the daemon gives as hex text without leading zeros.
bool isHexId(std::string_view key) {
    static const char *const kKeys[] = {"ci", "lac", "tac", "physical-ci", "sid", "nid", "base-station-id", "ref-pn"};
    for (const char *k : kKeys)
        if (key == k) return true;
    return false;
}

std::optional<int64_t> hexNumber(std::string_view s) {
    if (s.empty() || s.size() > 15) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

// The type the daemon gives each cell key: a hex id as text, a number as an integer
// or a real, the operator as text. A known key of another type is no value of it
// ("tac": true, "ci": 27447297.0) and is left out; keys of a newer daemon keep the
// type they came with.
enum class CellKind { Hex, Integer, Real, Text };
std::optional<CellKind> cellKind(std::string_view key) {
    if (isHexId(key)) return CellKind::Hex;
    static const char *const kIntegers[] = {"pilot-strength", "timing-advance", "arfcn", "rx-level",
                                            "frequency-fdd-ul", "frequency-fdd-dl", "frequency-tdd", "uarfcn",
                                            "psc", "path-loss", "cell-parameter-id", "earfcn", "nrarfcn",
                                            "bandwidth"};
    static const char *const kReals[] = {"rscp", "ecio", "rsrp", "rsrq", "sinr"};
    for (const char *k : kIntegers)
        if (key == k) return CellKind::Integer;
    for (const char *k : kReals)
        if (key == k) return CellKind::Real;
    if (key == "operator-id") return CellKind::Text;
    return std::nullopt;
}

// One value of a cell dictionary, typed as it came.
int cellValue(sd_bus_message *m, const char *name, CellInfo &cell) {
    const char *contents = nullptr;
    int r = peekVariant(m, &contents);
    if (r < 0) return r;
    std::string_view key = name;
    if (key == "cell-type") {
        std::optional<uint32_t> type;
        if ((r = number(m, "u", type)) >= 0 && type) cell.type = *type;
        return r;
    }
    if (key == "serving") {
        std::optional<bool> serving;
        if ((r = flag(m, serving)) >= 0 && serving) cell.serving = *serving;
        return r;
    }
    const auto kind = cellKind(key);
    const bool text = is(contents, "s"), integer = is(contents, "u") || is(contents, "i"), real = is(contents, "d");
    if (kind && !((*kind == CellKind::Hex || *kind == CellKind::Text) ? text
                  : *kind == CellKind::Integer                       ? integer
                                                                     : real || integer))
        return sd_bus_message_skip(m, "v");
    if (text) {
        std::string v;
        if ((r = ::hx::modemmanager::text(m, v)) < 0) return r;
        if (v.empty()) return r;
        if (kind == CellKind::Hex) {
            // An id that is no hex number is no id of ours to show; all F is the
            // daemon's "none".
            auto n = hexNumber(v);
            if (n && v.find_first_not_of("fF") != std::string::npos) cell.values[name] = *n;
        } else {
            cell.values[name] = std::move(v);
        }
        return r;
    }
    if (is(contents, "u")) {
        std::optional<uint32_t> v;
        if ((r = number(m, "u", v)) >= 0 && v) {
            if (kind == CellKind::Real)
                cell.values[name] = double(*v);
            else
                cell.values[name] = int64_t{*v};
        }
        return r;
    }
    if (is(contents, "i")) {
        std::optional<int32_t> v;
        if ((r = number(m, "i", v)) >= 0 && v) {
            if (kind == CellKind::Real)
                cell.values[name] = double(*v);
            else
                cell.values[name] = int64_t{*v};
        }
        return r;
    }
    if (real) {
        std::optional<double> v;
        if ((r = number(m, "d", v)) >= 0 && v && std::isfinite(*v)) cell.values[name] = *v;
        return r;
    }
    if (is(contents, "b")) {
        std::optional<bool> v;
        if ((r = flag(m, v)) >= 0 && v) cell.values[name] = *v;
        return r;
    }
    return sd_bus_message_skip(m, "v");
}

template <class F> int dictionary(sd_bus_message *m, F &&each) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) < 0) return r;
        if ((r = each(name)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

template <class F> int properties(sd_bus_message *m, F &&each) { return dictionary(m, std::forward<F>(each)); }

}  // namespace

int readModemProperties(sd_bus_message *m, std::string_view interface, ModemInfo &modem) {
    if (interface == kModemInterface)
        return properties(m, [&](const char *name) { return byTable(kModemRows, m, name, modem); });
    if (interface == kModem3gppInterface) {
        modem.has3gpp = true;
        return properties(m, [&](const char *name) { return byTable(kModem3gppRows, m, name, modem); });
    }
    if (interface == kSignalInterface) {
        modem.hasSignal = true;
        return properties(m, [&](const char *name) { return signalProperty(m, name, modem); });
    }
    if (interface == kLocationInterface) {
        modem.hasLocation = true;
        return properties(m, [&](const char *name) {
            if (std::strcmp(name, "Location") != 0) return sd_bus_message_skip(m, "v");
            const char *contents = nullptr;
            int r = peekVariant(m, &contents);
            if (r < 0) return r;
            if (!is(contents, "a{uv}")) return sd_bus_message_skip(m, "v");
            if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{uv}")) < 0) return r;
            if ((r = readLocation(m, modem)) < 0) return r;
            return sd_bus_message_exit_container(m);
        });
    }
    return sd_bus_message_skip(m, "a{sv}");
}

// Merges into the modem it is given: fields not mentioned keep their values. It therefore serves
// both for a new ModemInfo and for interfaces that appear later on a known one.
int readModemInterfaces(sd_bus_message *m, ModemInfo &modem) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
        const char *interface = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface)) < 0) return r;
        if ((r = readModemProperties(m, interface, modem)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

namespace {

// A hex id of the 3GPP location; 0 and all F mean none.
std::optional<int64_t> locationId(std::string_view s) {
    auto v = hexNumber(s);
    if (!v || *v == 0 || s.find_first_not_of("fF") == std::string_view::npos) return std::nullopt;
    return v;
}

void takeLocation3gpp(std::string_view text, ModemInfo &modem) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    modem.locationOperatorCode.clear();
    modem.locationLac.reset();
    modem.locationCellId.reset();
    modem.locationTac.reset();
    if (parts.size() < 4) return;
    auto digits = [](std::string_view d) {
        return !d.empty() && d.size() <= 3 && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (digits(parts[0]) && parts[0].size() == 3 && digits(parts[1]) && parts[1].size() >= 2)
        modem.locationOperatorCode = std::string(parts[0]) + std::string(parts[1]);
    modem.locationLac = locationId(parts[2]);
    modem.locationCellId = locationId(parts[3]);
    if (parts.size() > 4) modem.locationTac = locationId(parts[4]);
}

}  // namespace

int readLocation(sd_bus_message *m, ModemInfo &modem) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{uv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "uv")) > 0) {
        uint32_t source = 0;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &source)) < 0) return r;
        std::string value;
        if (source == 1) {
            if ((r = text(m, value)) < 0) return r;
            takeLocation3gpp(value, modem);
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int readSimProperties(sd_bus_message *m, SimInfo &sim) {
    return properties(m, [&](const char *name) { return byTable(kSimRows, m, name, sim); });
}

int readBearerProperties(sd_bus_message *m, BearerInfo &bearer) {
    return properties(m, [&](const char *name) { return byTable(kBearerRows, m, name, bearer); });
}

int readCellInfo(sd_bus_message *m, std::vector<CellInfo> &cells) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "a{sv}");
    if (r < 0) return r;
    cells.clear();
    for (;;) {
        char type = 0;
        const char *contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        if (r == 0) break;
        if (cells.size() >= kMaxCells) {
            if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
            continue;
        }
        CellInfo cell;
        if ((r = properties(m, [&](const char *name) { return cellValue(m, name, cell); })) < 0) return r;
        cells.push_back(std::move(cell));
    }
    return sd_bus_message_exit_container(m);
}

namespace {

bool isObject(const std::string &path) { return !path.empty() && path != "/"; }

constexpr const char *kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

int readManagedObjects(sd_bus_message *m, std::vector<ModemInfo> &modems) {
    static constexpr const char *kModemPrefix = "/org/freedesktop/ModemManager1/Modem/";
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char *path = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path)) < 0) return r;
        ModemInfo modem;
        modem.path = path;
        if ((r = readModemInterfaces(m, modem)) < 0) return r;
        // The manager exports only modems here; anything else is not one of them.
        if (std::string_view(path).substr(0, std::strlen(kModemPrefix)) == kModemPrefix)
            modems.push_back(std::move(modem));
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

std::vector<Ask> followUps(const ModemInfo &modem) {
    std::vector<Ask> out;
    std::set<std::string_view> sims;
    auto sim = [&](const std::string &path) {
        if (isObject(path) && sims.insert(path).second) out.push_back({AskKind::Sim, path});
    };
    sim(modem.simPath);
    for (const auto &slot : modem.simSlots) sim(slot);
    // A modem that cannot tell its cells refuses at once; its other values stand.
    out.push_back({AskKind::Cells, modem.path});
    std::set<std::string_view> bearers;
    for (const auto &bearer : modem.bearerPaths)
        if (isObject(bearer) && bearers.insert(bearer).second) out.push_back({AskKind::Bearer, bearer});
    // The property is empty unless somebody asked the daemon to signal it.
    if (modem.hasLocation) out.push_back({AskKind::Location, modem.path});
    return out;
}

int sendAsk(sd_bus *bus, const Ask &ask, uint64_t timeoutUsec, sd_bus_message_handler_t callback,
            void *userdata, sd_bus_slot **slot) {
    const bool cells = ask.kind == AskKind::Cells, location = ask.kind == AskKind::Location;
    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kBusName, ask.path.c_str(),
                                           cells ? kModemInterface : location ? kLocationInterface : kPropertiesInterface,
                                           cells ? "GetCellInfo" : location ? "GetLocation" : "GetAll");
    if (r < 0) return r;
    // Without this the bus would start the daemon (and with it a probe of every tty).
    if ((r = sd_bus_message_set_auto_start(raw, 0)) >= 0 && !cells && !location)
        r = sd_bus_message_append_basic(raw, SD_BUS_TYPE_STRING,
                                        ask.kind == AskKind::Sim ? kSimInterface : kBearerInterface);
    if (r >= 0) r = sd_bus_call_async(bus, slot, raw, callback, userdata, timeoutUsec);
    sd_bus_message_unref(raw);
    return r;
}

bool takeAnswer(ModemInfo &modem, const Ask &ask, sd_bus_message *reply) {
    if (!reply || sd_bus_message_is_method_error(reply, nullptr)) return false;
    switch (ask.kind) {
    case AskKind::Location: {
        ModemInfo read;
        if (readLocation(reply, read) < 0) return false;
        modem.locationOperatorCode = std::move(read.locationOperatorCode);
        modem.locationLac = read.locationLac;
        modem.locationCellId = read.locationCellId;
        modem.locationTac = read.locationTac;
        return true;
    }
    case AskKind::Cells: {
        std::vector<CellInfo> cells;
        if (readCellInfo(reply, cells) < 0) return false;
        modem.cells = std::move(cells);
        modem.cellsRead = true;
        return true;
    }
    case AskKind::Bearer: {
        BearerInfo bearer;
        bearer.path = ask.path;
        if (readBearerProperties(reply, bearer) < 0) return false;
        bearer.read = true;
        auto it = std::find_if(modem.bearers.begin(), modem.bearers.end(),
                               [&](const BearerInfo &b) { return b.path == ask.path; });
        if (it != modem.bearers.end())
            *it = std::move(bearer);
        else
            modem.bearers.push_back(std::move(bearer));
        return true;
    }
    case AskKind::Sim: {
        SimInfo sim;
        sim.path = ask.path;
        if (readSimProperties(reply, sim) < 0) return false;
        sim.read = true;
        if (sim.path == modem.simPath) modem.sim = sim;
        if (std::find(modem.simSlots.begin(), modem.simSlots.end(), sim.path) != modem.simSlots.end()) {
            auto it = std::find_if(modem.slotSims.begin(), modem.slotSims.end(),
                                   [&](const SimInfo &s) { return s.path == ask.path; });
            if (it != modem.slotSims.end())
                *it = std::move(sim);
            else
                modem.slotSims.push_back(std::move(sim));
        }
        return true;
    }
    }
    return false;
}

void orderAnswers(ModemInfo &modem) {
    if (modem.sim && modem.sim->path != modem.simPath) modem.sim.reset();
    // Each list is at most a cap long: an index built once keeps this linear in it.
    auto order = [](auto &items, const std::vector<std::string> &paths) {
        std::map<std::string_view, size_t> at;
        for (size_t i = 0; i < paths.size(); ++i) at.emplace(paths[i], i);
        using Item = typename std::decay_t<decltype(items)>::value_type;
        std::erase_if(items, [&](const Item &item) { return !at.count(item.path); });
        std::stable_sort(items.begin(), items.end(),
                         [&](const Item &a, const Item &b) { return at.at(a.path) < at.at(b.path); });
    };
    order(modem.slotSims, modem.simSlots);
    order(modem.bearers, modem.bearerPaths);
}

}  // namespace hx::modemmanager
