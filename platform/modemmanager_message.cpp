// ModemManager's property dictionaries out of sd-bus messages.
#include "platform/modemmanager_message.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cmath>
#include <cstring>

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

int modemProperty(sd_bus_message *m, const char *name, ModemInfo &d) {
    // Every branch consumes exactly one variant, as properties() requires, and the last line does
    // so for names not listed. The signatures are exact: State is signed ("i") while the other
    // numbers are "u", and a mismatch is skipped, not converted.
    std::string_view n = name;
    if (n == "Manufacturer") return text(m, d.manufacturer);
    if (n == "Model") return text(m, d.model);
    if (n == "Revision") return text(m, d.revision);
    if (n == "HardwareRevision") return text(m, d.hardwareRevision);
    if (n == "Device") return text(m, d.device);
    if (n == "Physdev") return text(m, d.physdev);
    if (n == "Plugin") return text(m, d.plugin);
    if (n == "PrimaryPort") return text(m, d.primaryPort);
    if (n == "EquipmentIdentifier") return text(m, d.equipmentIdentifier);
    if (n == "DeviceIdentifier") return text(m, d.deviceIdentifier);
    if (n == "Sim") return text(m, d.simPath);
    if (n == "Drivers") return strings(m, d.drivers);
    if (n == "OwnNumbers") return strings(m, d.ownNumbers);
    if (n == "Ports") return ports(m, d.ports);
    if (n == "State") return number(m, "i", d.state);
    if (n == "PowerState") return number(m, "u", d.powerState);
    if (n == "AccessTechnologies") return number(m, "u", d.accessTechnologies);
    if (n == "UnlockRequired") return number(m, "u", d.unlockRequired);
    if (n == "SignalQuality") return signalQuality(m, d);
    return sd_bus_message_skip(m, "v");
}

int modem3gppProperty(sd_bus_message *m, const char *name, ModemInfo &d) {
    // OperatorName also exists on the SIM interface with another destination, so each interface
    // has its own function and a name is never looked up without knowing its interface.
    std::string_view n = name;
    if (n == "Imei") return text(m, d.imei);
    if (n == "OperatorCode") return text(m, d.operatorCode);
    if (n == "OperatorName") return text(m, d.operatorName);
    if (n == "RegistrationState") return number(m, "u", d.registrationState);
    return sd_bus_message_skip(m, "v");
}

int signalProperty(sd_bus_message *m, const char *name, ModemInfo &d) {
    static const std::pair<const char *, const char *> kTechnologies[] = {
        {"Gsm", "gsm"}, {"Umts", "umts"}, {"Lte", "lte"}, {"Nr5g", "nr5g"}, {"Cdma", "cdma"}, {"Evdo", "evdo"}};
    for (auto [property, technology] : kTechnologies) {
        if (std::strcmp(name, property) != 0) continue;
        // Read into a local map first, so a broken message leaves the technology's earlier values
        // in place.
        std::map<std::string, double> values;
        int r = signalValues(m, values);
        if (r < 0) return r;
        // A technology without a finite value has no entry at all. If "Lte" arrives as {rssi:
        // NaN}, "lte" is erased, so a key in d.signal means at least one measured value.
        if (values.empty())
            d.signal.erase(technology);
        else
            d.signal[technology] = std::move(values);
        return r;
    }
    return sd_bus_message_skip(m, "v");
}

int simProperty(sd_bus_message *m, const char *name, SimInfo &s) {
    std::string_view n = name;
    if (n == "SimIdentifier") return text(m, s.iccid);
    if (n == "Imsi") return text(m, s.imsi);
    if (n == "OperatorIdentifier") return text(m, s.operatorCode);
    if (n == "OperatorName") return text(m, s.operatorName);
    return sd_bus_message_skip(m, "v");
}

// Walks an a{sv} and calls each(name) with the message placed at that name's variant. The callback
// must read or skip exactly that variant, since leaving the entry fails while something in it is
// unread. The name points into the message and must not be kept. A negative result from the
// callback ends the walk at once.
template <class F> int properties(sd_bus_message *m, F &&each) {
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

}  // namespace

int readModemProperties(sd_bus_message *m, std::string_view interface, ModemInfo &modem) {
    if (interface == kModemInterface)
        return properties(m, [&](const char *name) { return modemProperty(m, name, modem); });
    if (interface == kModem3gppInterface) {
        // Set before the dictionary is read, so the flag means that the interface is present, even
        // when it has no properties.
        modem.has3gpp = true;
        return properties(m, [&](const char *name) { return modem3gppProperty(m, name, modem); });
    }
    if (interface == kSignalInterface) {
        modem.hasSignal = true;
        return properties(m, [&](const char *name) { return signalProperty(m, name, modem); });
    }
    // An interface that is not wanted still has its dictionary skipped, because
    // readModemInterfaces() must reach the end of the entry before leaving it.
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

// Does not touch sim.read or sim.path; setting those is left to the caller, which knows where the
// dictionary came from.
int readSimProperties(sd_bus_message *m, SimInfo &sim) {
    return properties(m, [&](const char *name) { return simProperty(m, name, sim); });
}

}  // namespace hx::modemmanager
