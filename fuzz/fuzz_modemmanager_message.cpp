// Fuzz target: the readers of ModemManager's property dictionaries take any message
// a peer on the bus can send (the daemon, or whoever claims its name) without a
// fault, a hang or a leak. sd-bus reads only messages it made or received, so the
// input chooses a message to build through sd-bus's own API: the shapes the
// readers expect with the daemon's interface and property names and every kind of
// value under them, and bodies of any other signature.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "platform/modemmanager.h"
#include "platform/modemmanager_message.h"

namespace {

namespace mm = hx::modemmanager;

// The daemon's names (and a few it may add), then value names of the Signal interface.
constexpr const char *kWords[] = {
    "org.freedesktop.ModemManager1.Modem", "org.freedesktop.ModemManager1.Modem.Modem3gpp",
    "org.freedesktop.ModemManager1.Modem.Signal", "org.freedesktop.ModemManager1.Sim",
    "org.freedesktop.ModemManager1.Modem.Location", "org.freedesktop.DBus.Properties", "Manufacturer", "Model",
    "Revision", "HardwareRevision", "Device", "Physdev", "Plugin", "PrimaryPort", "EquipmentIdentifier",
    "DeviceIdentifier", "Sim", "Drivers", "OwnNumbers", "Ports", "State", "PowerState", "AccessTechnologies",
    "UnlockRequired", "SignalQuality", "Imei", "OperatorCode", "OperatorName", "RegistrationState", "Gsm", "Umts",
    "Lte", "Nr5g", "Cdma", "Evdo", "SimIdentifier", "Imsi", "OperatorIdentifier", "Bands", "SupportedModes",
    "rssi", "rsrp", "rsrq", "snr", "ecio", "sinr", "io", "rscp", "error-rate", "SimSlots", "PrimarySimSlot",
    "CurrentBands", "Bearers", "Eid", "Active", "SimType", "EsimStatus", "Removability", "Interface", "Connected",
    "Stats", "rx-bytes", "duration", "cell-type", "serving", "ci", "tac", "physical-ci", "earfcn", "Location",
    "StateFailedReason", "PacketServiceState", "Rate", "lac", "bandwidth", "rsrp", "operator-id", "", "/"};

constexpr size_t kInterfaces = 6;  // the first words

// The type the daemon gives a name's value.
constexpr std::pair<const char *, const char *> kExpected[] = {
    {"Manufacturer", "s"}, {"Model", "s"}, {"Revision", "s"}, {"HardwareRevision", "s"}, {"Device", "s"},
    {"Physdev", "s"}, {"Plugin", "s"}, {"PrimaryPort", "s"}, {"EquipmentIdentifier", "s"},
    {"DeviceIdentifier", "s"}, {"Sim", "o"}, {"Drivers", "as"}, {"OwnNumbers", "as"}, {"Ports", "a(su)"},
    {"State", "i"}, {"PowerState", "u"}, {"AccessTechnologies", "u"}, {"UnlockRequired", "u"},
    {"SignalQuality", "(ub)"}, {"Imei", "s"}, {"OperatorCode", "s"}, {"OperatorName", "s"},
    {"RegistrationState", "u"}, {"Gsm", "a{sv}"}, {"Umts", "a{sv}"}, {"Lte", "a{sv}"}, {"Nr5g", "a{sv}"},
    {"Cdma", "a{sv}"}, {"Evdo", "a{sv}"}, {"SimIdentifier", "s"}, {"Imsi", "s"}, {"OperatorIdentifier", "s"},
    {"Bands", "au"}, {"SupportedModes", "a(uu)"}, {"rssi", "d"}, {"rsrp", "d"}, {"rsrq", "d"}, {"snr", "d"},
    {"ecio", "d"}, {"sinr", "d"}, {"io", "d"}, {"rscp", "d"}, {"error-rate", "d"}, {"SimSlots", "ao"},
    {"PrimarySimSlot", "u"}, {"CurrentBands", "au"}, {"Bearers", "ao"}, {"Eid", "s"}, {"Active", "b"},
    {"SimType", "u"}, {"EsimStatus", "u"}, {"Removability", "u"}, {"Interface", "s"}, {"Connected", "b"},
    {"Stats", "a{sv}"}, {"rx-bytes", "t"}, {"duration", "u"}, {"cell-type", "u"}, {"serving", "b"}, {"ci", "s"},
    {"tac", "s"}, {"physical-ci", "s"}, {"earfcn", "u"}};

// Bodies as the daemon sends them: GetAll, InterfacesAdded's tail, PropertiesChanged,
// GetManagedObjects, GetCellInfo.
constexpr const char *kShapes[] = {"a{sv}", "a{sa{sv}}", "sa{sv}as", "oa{sa{sv}}", "a{oa{sa{sv}}}", "aa{sv}"};

constexpr const char *kPaths[] = {"/", "/org/freedesktop/ModemManager1", "/org/freedesktop/ModemManager1/Modem/0",
                                  "/org/freedesktop/ModemManager1/SIM/0", "/org/freedesktop/ModemManager1/SIM/99"};

constexpr char kBasic[] = "ybnqiuxtdsog";  // no 'h': a message of this bus cannot carry descriptors

// The length of the complete type at the start of `s`.
size_t typeLength(const char *s) {
    if (*s == 'a') return 1 + typeLength(s + 1);
    if (*s != '(' && *s != '{') return 1;
    const char close = *s == '(' ? ')' : '}';
    size_t n = 1;
    while (s[n] && s[n] != close) n += typeLength(s + n);
    return n + 1;
}

void utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

class Builder {
public:
    Builder(FuzzedDataProvider &in, sd_bus_message *m) : in_(in), m_(m) {}

    // Appends one value of each complete type in `signature`; false when sd-bus refused one.
    bool values(const std::string &signature) {
        for (const char *s = signature.c_str(); *s;) {
            const size_t n = typeLength(s);
            if (!value(std::string(s, n))) return false;
            s += n;
        }
        return true;
    }

    // A complete type of at most `depth` levels.
    std::string type(unsigned depth) {
        const auto pick = in_.ConsumeIntegralInRange<unsigned>(0, depth > 0 ? 15 : 11);
        if (pick < 12) return std::string(1, kBasic[pick]);
        if (pick == 12) return "v";
        if (pick == 13) return "a" + type(depth - 1);
        if (pick == 14) return std::string("a{") + kBasic[in_.ConsumeIntegralInRange<size_t>(0, 11)] + type(depth - 1) + "}";
        std::string s = "(";
        const auto members = in_.ConsumeIntegralInRange<unsigned>(1, 4);
        for (unsigned i = 0; i < members; ++i) s += type(depth - 1);
        return s + ")";
    }

    std::string text() {
        const auto pick = in_.ConsumeIntegral<uint8_t>();
        // A dictionary's key: mostly an interface's name over properties, else a property's.
        const size_t first = key_ == Key::Property ? kInterfaces : 0;
        const size_t words = key_ == Key::Interface ? kInterfaces : std::size(kWords) - first;
        key_ = Key::None;
        if (pick < 192) return kWords[first + pick % words];
        // Odd bytes: control characters, any code point sd-bus lets through, long runs.
        std::string s;
        const auto length = in_.ConsumeIntegralInRange<size_t>(0, pick == 255 ? 70000 : 40);
        const auto fill = in_.ConsumeIntegral<uint8_t>();
        for (size_t i = 0; i < length; ++i) {
            if (in_.remaining_bytes() == 0) {
                s += char(fill % 0x7F + 1);
                continue;
            }
            const auto b = in_.ConsumeIntegral<uint8_t>();
            if (b == 0) continue;
            if (b < 0x80) {
                s += char(b);
                continue;
            }
            uint32_t c = in_.ConsumeIntegralInRange<uint32_t>(0x80, 0x10FFFF);
            if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) c = 0xFFFD;
            utf8(s, c);
        }
        return s;
    }

private:
    std::string path() {
        const auto pick = in_.ConsumeIntegral<uint8_t>();
        if (pick < 200) return kPaths[pick % std::size(kPaths)];
        std::string p;
        const auto segments = in_.ConsumeIntegralInRange<unsigned>(1, 6);
        static const char kChars[] = "abcXYZ019_";
        for (unsigned i = 0; i < segments; ++i) {
            p += '/';
            const auto length = in_.ConsumeIntegralInRange<unsigned>(1, 12);
            for (unsigned j = 0; j < length; ++j) p += kChars[in_.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
        }
        return p;
    }

    double number() {
        static const double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::signaling_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::lowest(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -0.0,
                                      -65.0,
                                      1e300};
        const auto pick = in_.ConsumeIntegral<uint8_t>();
        if (pick < std::size(kOdd)) return kOdd[pick];
        const auto bits = in_.ConsumeIntegral<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // The variant's type: mostly what the daemon sends for the name just before it.
    std::string variantType() {
        if (budget_ == 0 || depth_ > 60) return "u";
        if (in_.ConsumeIntegralInRange<unsigned>(0, 3) > 0)
            for (auto [name, expected] : kExpected)
                if (lastText_ == name) return expected;
        return type(4);
    }

    template <class T> bool basic(char t, T v) { return sd_bus_message_append_basic(m_, t, &v) >= 0; }

    bool container(char kind, const std::string &contents, const std::string &members, unsigned count) {
        if (sd_bus_message_open_container(m_, kind, contents.c_str()) < 0) return false;
        ++depth_;
        for (unsigned i = 0; i < count; ++i)
            if (!values(members)) return false;
        --depth_;
        return sd_bus_message_close_container(m_) >= 0;
    }

    bool value(const std::string &t) {
        if (budget_ > 0) --budget_;
        switch (t[0]) {
        case 'y': return basic('y', in_.ConsumeIntegral<uint8_t>());
        case 'b': return basic('b', int(in_.ConsumeBool()));
        case 'n': return basic('n', in_.ConsumeIntegral<int16_t>());
        case 'q': return basic('q', in_.ConsumeIntegral<uint16_t>());
        case 'i': return basic('i', in_.ConsumeIntegral<int32_t>());
        case 'u': return basic('u', in_.ConsumeIntegral<uint32_t>());
        case 'x': return basic('x', in_.ConsumeIntegral<int64_t>());
        case 't': return basic('t', in_.ConsumeIntegral<uint64_t>());
        case 'd': return basic('d', number());
        case 's': {
            lastText_ = text();
            return sd_bus_message_append_basic(m_, 's', lastText_.c_str()) >= 0;
        }
        case 'o': {
            lastText_ = path();
            return sd_bus_message_append_basic(m_, 'o', lastText_.c_str()) >= 0;
        }
        case 'g': {
            const std::string g = type(3);
            return sd_bus_message_append_basic(m_, 'g', g.c_str()) >= 0;
        }
        case 'v': {
            const std::string inner = variantType();
            return container('v', inner, inner, 1);
        }
        case 'a': {
            const std::string element = t.substr(1);
            const unsigned count = budget_ == 0 ? 0 : in_.ConsumeIntegralInRange<unsigned>(0, 6);
            return container('a', element, element, count);
        }
        case '{': {
            const std::string members = t.substr(1, t.size() - 2);
            key_ = members == "sa{sv}" ? Key::Interface : members == "sv" ? Key::Property : Key::None;
            return container('e', members, members, 1);
        }
        case '(': return container('r', t.substr(1, t.size() - 2), t.substr(1, t.size() - 2), 1);
        }
        return false;
    }

    FuzzedDataProvider &in_;
    sd_bus_message *m_;
    unsigned budget_ = 2000;  // values; past it arrays are empty, so a body stays small
    unsigned depth_ = 0;
    std::string lastText_;
    enum class Key { None, Interface, Property } key_ = Key::None;
};

// sd-bus makes messages only on a started connection: one end of a socket pair
// nobody reads, kept for the whole run.
sd_bus *messageBus() {
    static sd_bus *bus = [] {
        int fds[2];
        sd_bus *b = nullptr;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&b) < 0 ||
            sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0)
            __builtin_trap();
        return b;
    }();
    return bus;
}

// Reads `read` from the start as often as it succeeds, as a watcher reads one value after another.
template <class F> void readAll(sd_bus_message *m, F &&read) {
    if (sd_bus_message_rewind(m, 1) < 0) return;
    for (int i = 0; i < 4 && sd_bus_message_at_end(m, 1) == 0; ++i)
        if (read() < 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    sd_bus_message *m = nullptr;
    if (sd_bus_message_new_signal(messageBus(), &m, "/org/freedesktop/ModemManager1/Modem/0",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged") < 0)
        return 0;
    Builder build(in, m);
    const std::string interface = build.text();  // for the interface readers given any name
    bool built = true;
    const auto count = in.ConsumeIntegralInRange<unsigned>(1, 3);
    for (unsigned i = 0; i < count && built; ++i)
        built = build.values(in.ConsumeBool() ? kShapes[in.ConsumeIntegralInRange<size_t>(0, std::size(kShapes) - 1)]
                                              : build.type(4));
    if (!built || sd_bus_message_seal(m, 1, 0) < 0) {
        sd_bus_message_unref(m);
        return 0;
    }

    // One modem takes every reading, as the watcher's copy takes change after change.
    mm::ModemInfo modem;
    mm::SimInfo sim;
    readAll(m, [&] { return mm::readModemInterfaces(m, modem); });
    for (const char *i : {mm::kModemInterface, mm::kModem3gppInterface, mm::kSignalInterface, mm::kLocationInterface,
                          interface.c_str()})
        readAll(m, [&] { return mm::readModemProperties(m, i, modem); });
    readAll(m, [&] { return mm::readSimProperties(m, sim); });
    mm::BearerInfo bearer;
    readAll(m, [&] { return mm::readBearerProperties(m, bearer); });
    std::vector<mm::CellInfo> cells;
    readAll(m, [&] { return mm::readCellInfo(m, cells); });
    readAll(m, [&] { return mm::readLocation(m, modem); });
    std::vector<mm::ModemInfo> listed;
    readAll(m, [&] { return mm::readManagedObjects(m, listed); });
    // GetManagedObjects: each object's path, then its interfaces.
    if (sd_bus_message_rewind(m, 1) >= 0 && sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") > 0)
        while (sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
            const char *path = nullptr;
            mm::ModemInfo each;
            if (sd_bus_message_read_basic(m, 'o', &path) < 0 || mm::readModemInterfaces(m, each) < 0 ||
                sd_bus_message_exit_container(m) < 0)
                break;
        }
    // The way the watcher reads a signal: the interface or path first, then the dictionary.
    if (sd_bus_message_rewind(m, 1) >= 0) {
        char type = 0;
        const char *first = nullptr;
        if (sd_bus_message_peek_type(m, &type, nullptr) > 0 && (type == 's' || type == 'o') &&
            sd_bus_message_read_basic(m, type, &first) >= 0) {
            if (type == 'o')
                mm::readModemInterfaces(m, modem);
            else if (mm::readModemProperties(m, first, modem) < 0 && sd_bus_message_rewind(m, 1) >= 0 &&
                     sd_bus_message_skip(m, "s") >= 0)
                mm::readSimProperties(m, sim);
        }
    }
    sd_bus_message_unref(m);
    return 0;
}
