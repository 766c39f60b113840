// Port roles and the primary AT port: the rules over plain descriptions of the
// ports, as the platform reads them for a live device.
#include "modems/port_choice.h"

#include "modems/port_layouts.h"

#include <algorithm>
#include <climits>

namespace hx::modems {

namespace {

// A udev property counts as set unless it is missing, empty or "0", so a rule can switch a tag off
// by writing "0".
bool isSet(const std::map<std::string, std::string> &props, const char *key) {
    auto it = props.find(key);
    return it != props.end() && !it->second.empty() && it->second != "0";
}

bool isModemSerialDriver(const std::string &driver) {
    return driver == "option" || driver == "qcserial" || driver == "sierra";
}

// cdc_acm is left out here: other devices use it too, so it does not by itself mark a device as a
// modem in choosePorts.
bool isModemDriver(const std::string &driver) {
    return isModemSerialDriver(driver) || driver == "qmi_wwan" || driver == "cdc_mbim";
}

// Matches any port type tag by its prefix, including types that judge has no role for; such a tag
// still marks the device as a modem.
bool hasPortTypeTag(const PortDescription &p) {
    for (const auto &[k, v] : p.properties)
        if (k.rfind("ID_MM_PORT_TYPE_", 0) == 0 && !v.empty() && v != "0") return true;
    return false;
}

// Rank of an AT candidate (lower is better); INT_MAX for a port that is none.
// Tags come before the kernel's WWAN type, which comes before the makers' layouts,
// which come before interface order.
namespace rank {
constexpr int kTaggedPrimary = 0, kWwanAt = 1, kLayoutPrimary = 2, kTaggedSecondary = 3, kLayoutAt = 4,
              kAcmClass = 5, kInterfaceOrder = 6, kTaggedPpp = 7, kLayoutPpp = 8, kNone = INT_MAX;
}

struct Judged {
    std::string role;
    int rank = rank::kNone;
    bool fromLayout = false;
};

Judged fromLayout(const std::string &role) {
    if (role == "at-primary") return {role, rank::kLayoutPrimary, true};
    if (role == "at") return {role, rank::kLayoutAt, true};
    if (role == "ppp") return {role, rank::kLayoutPpp, true};
    return {role, rank::kNone, true};  // diag, gps, audio, ignored; "" for an interface it leaves out
}

Judged judge(const PortDescription &p, const DeviceDescription &device, bool deviceIgnored) {
    const auto &t = p.properties;
    if (deviceIgnored || isSet(t, "ID_MM_PORT_IGNORE")) return {"ignored"};
    if (isSet(t, "ID_MM_PORT_TYPE_GPS")) return {"gps"};
    if (isSet(t, "ID_MM_PORT_TYPE_QCDM")) return {"diag"};
    if (isSet(t, "ID_MM_PORT_TYPE_AUDIO")) return {"audio"};
    if (isSet(t, "ID_MM_PORT_TYPE_AT_PRIMARY")) return {"at-primary", rank::kTaggedPrimary};
    if (isSet(t, "ID_MM_PORT_TYPE_AT_SECONDARY")) return {"at-secondary", rank::kTaggedSecondary};
    if (isSet(t, "ID_MM_PORT_TYPE_AT_PPP")) return {"ppp", rank::kTaggedPpp};
    if (p.subsystem == "net") return {"net"};
    if (p.subsystem == "wwan") {
        if (p.wwanType == "AT") return {"at", rank::kWwanAt};
        if (p.wwanType == "MBIM") return {"mbim"};
        if (p.wwanType == "QMI") return {"qmi"};
        if (p.wwanType == "QCDM") return {"diag"};
        if (p.wwanType == "NMEA") return {"gps"};
        return {};  // firmware loaders, debug and vendor control ports
    }
    if (p.subsystem == "usbmisc") {
        if (p.driver == "qmi_wwan") return {"qmi"};
        if (p.driver == "cdc_mbim") return {"mbim"};
        return {};
    }
    if (p.subsystem == "tty") {
        // A layout that covers the device also says which interfaces are no AT port.
        if (auto role = layoutRole(device.vendorId, device.productId, p)) return fromLayout(*role);
        if (p.driver == "cdc_acm" && p.interfaceClass == 2 && p.interfaceSubClass == 2 && p.interfaceProtocol >= 1 &&
            p.interfaceProtocol <= 6)
            return {"at", rank::kAcmClass};
        if (isModemSerialDriver(p.driver)) return {"at", rank::kInterfaceOrder};
    }
    return {};
}

}  // namespace

PortChoice choosePorts(const DeviceDescription &device) {
    PortChoice choice;
    bool deviceIgnored = isSet(device.properties, "ID_MM_DEVICE_IGNORE");
    bool marked = device.knownModem;
    for (const auto &p : device.ports) {
        deviceIgnored = deviceIgnored || isSet(p.properties, "ID_MM_DEVICE_IGNORE");
        marked = marked || hasPortTypeTag(p) || p.subsystem == "wwan" || isModemDriver(p.driver);
    }
    choice.isModem = marked && !deviceIgnored;

    std::vector<Judged> judged;
    for (const auto &p : device.ports) judged.push_back(judge(p, device, deviceIgnored));
    for (size_t i = 0; i < judged.size(); ++i) {
        auto &j = judged[i];
        if (!choice.isModem && j.rank != rank::kNone) j = {};  // not a modem: no AT role at all
        if (j.rank != rank::kNone) choice.atCandidates.push_back(static_cast<int>(i));
    }
    auto interfaceOrder = [&](int i) {
        const int n = device.ports[static_cast<size_t>(i)].interfaceNumber;
        return n < 0 ? rank::kNone : n;
    };
    std::stable_sort(choice.atCandidates.begin(), choice.atCandidates.end(), [&](int a, int b) {
        const int ra = judged[static_cast<size_t>(a)].rank, rb = judged[static_cast<size_t>(b)].rank;
        if (ra != rb) return ra < rb;
        return interfaceOrder(a) < interfaceOrder(b);
    });
    if (!choice.atCandidates.empty()) {
        choice.primary = choice.atCandidates.front();
        // An untagged port chosen as primary says so; tagged roles stay as tagged,
        // and a layout's primary that lost to a better one is just an AT port.
        auto &role = judged[static_cast<size_t>(choice.primary)].role;
        if (role == "at") role = "at-primary";
        for (size_t i = 0; i < judged.size(); ++i)
            if (judged[i].fromLayout && judged[i].role == "at-primary" && static_cast<int>(i) != choice.primary)
                judged[i].role = "at";
    }
    for (auto &j : judged) choice.roles.push_back(std::move(j.role));
    return choice;
}

DeviceDescription readUsbDevicePorts(const std::string &usbDeviceSyspath) {
    auto facts = hx::registry::live::readDevicePorts(usbDeviceSyspath);
    DeviceDescription out;
    out.properties = std::move(facts.properties);
    out.vendorId = facts.vendorId;
    out.productId = facts.productId;
    out.ports = std::move(facts.ports);
    return out;
}

}  // namespace hx::modems
