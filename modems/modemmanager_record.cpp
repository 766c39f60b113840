// ModemManager's view of a modem as record values.
#include "modems/modemmanager_record.h"

#include <algorithm>

#include "modems/port_roles.h"

namespace hx::modems {

namespace mm = hx::modemmanager;

namespace {

// MM_MODEM_STATE_ENABLED: enabled, and every state after it (searching, registered,
// connecting, connected, ...).
constexpr int kModemStateEnabled = 6;

bool fifteenDigits(const std::string &s) {
    return s.size() == 15 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> measured(const mm::ModemInfo &m, const char *value, std::initializer_list<const char *> order) {
    for (const char *tech : order) {
        auto t = m.signal.find(tech);
        if (t == m.signal.end()) continue;
        auto v = t->second.find(value);
        if (v != t->second.end()) return v->second;
    }
    return std::nullopt;
}

}  // namespace

bool modemIsDevice(const mm::ModemInfo &modem, const std::string &syspath, const PortLookup &lookup) {
    if (syspath.empty()) return false;
    if (!modem.physdev.empty()) return modem.physdev == syspath;
    // Device may be a udev UID (ID_MM_PHYSDEV_UID) or /virtual/NAME: then only the
    // ports can tell.
    if (modem.device.rfind("/sys/", 0) == 0 && modem.device == syspath) return true;
    if (!lookup) return false;
    for (const auto &port : modem.ports)
        if (auto owner = lookup(port.name); owner && *owner == syspath) return true;
    return false;
}

const mm::ModemInfo *modemForDevice(const std::vector<mm::ModemInfo> &modems, const std::string &syspath,
                                    const PortLookup &lookup) {
    for (const auto &m : modems)
        if (modemIsDevice(m, syspath, lookup)) return &m;
    return nullptr;
}

std::string portRole(const mm::PortInfo &port, const std::string &primaryPort) {
    auto name = mm::portTypeName(port.type);
    if (!name) return {};
    if (*name == "qcdm") return "diag";
    if (*name == "at" && port.name == primaryPort) return "at-primary";
    return *name;
}

void fillFromModemManager(const mm::ModemInfo &m, ModemRecord &r, const CountryTable *countries) {
    const Source s = Source::ModemManager;
    r.modemManagerPath = m.path;
    for (const auto &d : m.drivers)
        if (std::find(r.drivers.begin(), r.drivers.end(), d) == r.drivers.end()) r.drivers.push_back(d);
    applyModemManagerPorts(m, r);

    r.set(key::kManufacturer, m.manufacturer, s);
    r.set(key::kModel, m.model, s);
    r.set(key::kFirmware, m.revision, s);
    r.set(key::kHardwareRevision, m.hardwareRevision, s);
    r.set(key::kEquipmentId, m.equipmentIdentifier, s);
    if (!m.imei.empty())
        r.set(key::kImei, m.imei, s);
    else if (fifteenDigits(m.equipmentIdentifier))
        r.set(key::kImei, m.equipmentIdentifier, s);
    r.set(key::kPlugin, m.plugin, s);
    r.set(key::kPrimaryPort, m.primaryPort, s);
    r.set(key::kOwnNumbers, m.ownNumbers, s);
    if (m.state)
        if (auto n = mm::stateName(*m.state)) r.set(key::kState, *n, s);
    if (m.powerState)
        if (auto n = mm::powerStateName(*m.powerState)) r.set(key::kPowerState, *n, s);
    if (m.unlockRequired)
        if (auto n = mm::unlockRequiredName(*m.unlockRequired)) r.set(key::kUnlockRequired, *n, s);
    if (m.accessTechnologies) r.set(key::kAccessTechnologies, mm::accessTechnologyNames(*m.accessTechnologies), s);

    if (m.registrationState)
        if (auto n = mm::registrationStateName(*m.registrationState)) r.set(key::kRegistration, *n, s);
    r.set(key::kOperatorName, m.operatorName, s);
    r.set(key::kOperatorCode, m.operatorCode, s);
    if (countries)
        if (auto iso = countries->isoForOperatorCode(m.operatorCode)) r.set(key::kCountryCode, *iso, s);

    if (m.simPath.empty() || m.simPath == "/") {
        r.set(key::kSimState, std::string("absent"), s);
    } else {
        if (m.sim) {
            r.set(key::kImsi, m.sim->imsi, s);
            r.set(key::kIccid, m.sim->iccid, s);
            r.set(key::kSimOperatorName, m.sim->operatorName, s);
            r.set(key::kSimOperatorCode, m.sim->operatorCode, s);
        }
        if (m.unlockRequired) {
            auto lock = mm::unlockRequiredName(*m.unlockRequired);
            if (lock == "none")
                r.set(key::kSimState, std::string("ready"), s);
            else if (lock && lock->rfind("sim-", 0) == 0)
                r.set(key::kSimState, *lock, s);
        }
    }

    // A quality the modem is not measuring now (disabled, cached, or 0 = none) says
    // nothing of the signal: no percentage and no RSSI made from it.
    const bool enabled = m.state && *m.state >= kModemStateEnabled;
    if (m.signalPercent && *m.signalPercent > 0 && m.signalRecent && enabled) {
        r.set(key::kSignalPercent, int64_t{*m.signalPercent}, s);
        r.set(key::kSignalRecent, m.signalRecent, s);
    }
    if (auto rssi = measured(m, "rssi", {"lte", "umts", "gsm", "evdo", "cdma", "nr5g"})) {
        r.set(key::kRssiDbm, *rssi, s);
        r.set(key::kRssiDerived, false, s);
    } else if (r.get(key::kSignalPercent)) {
        r.set(key::kRssiDbm, -113.0 + 0.62 * double(*m.signalPercent), s);
        r.set(key::kRssiDerived, true, s);
    }
    if (auto v = measured(m, "rsrp", {"lte", "nr5g"})) r.set(key::kRsrpDbm, *v, s);
    if (auto v = measured(m, "rsrq", {"lte", "nr5g"})) r.set(key::kRsrqDb, *v, s);
    if (auto v = measured(m, "snr", {"lte", "nr5g"})) r.set(key::kSnrDb, *v, s);
}

}  // namespace hx::modems
