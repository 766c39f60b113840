// ModemManager's view of a modem as record values.
#include "modems/modemmanager_record.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "modems/port_roles.h"

namespace hx::modems {

namespace mm = hx::modemmanager;

namespace {

// MM_MODEM_STATE_ENABLED: enabled, and every state after it (searching, registered,
// connecting, connected, ...).
constexpr int kModemStateEnabled = 6;

// Tells an equipment identifier that has the form of an IMEI from other kinds; only the length and
// the digits are checked, not the check digit.
bool fifteenDigits(const std::string &s) {
    return s.size() == 15 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the value from the first technology in the order that reports it. One that is present but
// lacks this value is passed over: with LTE giving only rsrp, an rssi is still found under UMTS.
std::optional<double> measured(const mm::ModemInfo &m, const char *value, std::initializer_list<const char *> order) {
    for (const char *tech : order) {
        auto t = m.signal.find(tech);
        if (t == m.signal.end()) continue;
        auto v = t->second.find(value);
        if (v != t->second.end()) return v->second;
    }
    return std::nullopt;
}

// The daemon's value names and ours, with the unit in the name.
struct Rename {
    const char *theirs;
    const char *ours;
};

constexpr Rename kSignalNames[] = {{"rssi", "rssi_dbm"}, {"rscp", "rscp_dbm"}, {"ecio", "ecio_db"},
                                   {"sinr", "sinr_db"},  {"io", "io_dbm"},     {"rsrp", "rsrp_dbm"},
                                   {"rsrq", "rsrq_db"},  {"snr", "snr_db"},    {"error-rate", "error_rate_percent"}};

// In the order a cell is shown; a key of a newer daemon comes after them under its
// own name, '-' made '_'.
constexpr Rename kCellNames[] = {
    {"operator-id", "operator_id"}, {"lac", "lac"},         {"tac", "tac"},
    {"ci", "ci"},                   {"physical-ci", "pci"}, {"earfcn", "earfcn"},
    {"nrarfcn", "nrarfcn"},         {"uarfcn", "uarfcn"},   {"arfcn", "arfcn"},
    {"psc", "psc"},                 {"rsrp", "rsrp_dbm"},   {"rsrq", "rsrq_db"},
    {"sinr", "sinr_db"},            {"rscp", "rscp_dbm"},   {"ecio", "ecio_db"},
    {"rx-level", "rx_level"},       {"timing-advance", "timing_advance"},
    {"path-loss", "path_loss_db"},  {"base-station-id", "base_station_id"},
    {"sid", "sid"},                 {"nid", "nid"},         {"ref-pn", "ref_pn"},
    {"pilot-strength", "pilot_strength"}, {"cell-parameter-id", "cell_parameter_id"},
    {"frequency-fdd-ul", "frequency_fdd_ul"}, {"frequency-fdd-dl", "frequency_fdd_dl"},
    {"frequency-tdd", "frequency_tdd"}, {"bandwidth", "bandwidth"}};

constexpr Rename kStatsNames[] = {
    {"rx-bytes", "rx_bytes"},         {"tx-bytes", "tx_bytes"},
    {"duration", "duration_seconds"}, {"attempts", "attempts"},
    {"failed-attempts", "failed_attempts"}, {"total-rx-bytes", "total_rx_bytes"},
    {"total-tx-bytes", "total_tx_bytes"},   {"total-duration", "total_duration_seconds"},
    {"uplink-speed", "uplink_speed_bps"},   {"downlink-speed", "downlink_speed_bps"}};

FieldValue fieldOf(const mm::CellValue &v) {
    return std::visit([](const auto &x) { return FieldValue(x); }, v);
}

std::string underscored(std::string s) {
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

ValueSet cellOf(const mm::CellInfo &c) {
    ValueSet cell(Source::ModemManager);
    if (auto type = mm::cellTypeName(c.type)) cell.set(radio::kType, *type);
    cell.set(radio::kServing, c.serving);
    for (const auto &[theirs, ours] : kCellNames)
        if (auto it = c.values.find(theirs); it != c.values.end()) cell.set(ours, fieldOf(it->second));
    // A key of a newer daemon is kept under its own name, unless that name is one of
    // ours in another spelling ("type", "CI", "cell_id") or it holds text or an
    // integer we do not know to mask: an unknown id must not pass --sanitize.
    for (const auto &[name, value] : c.values) {
        bool known = false;
        for (const auto &r : kCellNames) known = known || name == r.theirs;
        if (known) continue;
        std::string ours = underscored(name);
        const bool lower = std::none_of(ours.begin(), ours.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
        bool taken = ours == radio::kType || ours == radio::kServing || ours.find("id") != std::string::npos;
        for (const auto &r : kCellNames) taken = taken || ours == r.ours;
        const bool measure = std::holds_alternative<double>(value) || std::holds_alternative<bool>(value);
        if (lower && !taken && measure) cell.set(ours, fieldOf(value));
    }
    return cell;
}

ValueSet slotOf(size_t index, const std::string &path, const mm::ModemInfo &m) {
    ValueSet slot(Source::ModemManager);
    slot.set(radio::kSlot, static_cast<int64_t>(index + 1));
    if (m.primarySimSlot) slot.set("primary", *m.primarySimSlot == index + 1);
    if (path.empty() || path == "/") {
        slot.set("empty", true);
        return slot;
    }
    slot.set("empty", false);
    auto sim = std::find_if(m.slotSims.begin(), m.slotSims.end(), [&](const mm::SimInfo &s) { return s.path == path; });
    if (sim == m.slotSims.end()) return slot;  // its SIM did not answer
    if (sim->active) slot.set("active", *sim->active);
    if (sim->simType)
        if (auto n = mm::simTypeName(*sim->simType)) slot.set("sim_type", *n);
    if (sim->esimStatus)
        if (auto n = mm::esimStatusName(*sim->esimStatus)) slot.set("esim_status", *n);
    if (sim->removability && (*sim->removability == 1 || *sim->removability == 2))
        slot.set("removable", *sim->removability == 1);
    slot.set(radio::kEid, sim->eid);
    slot.set("iccid", sim->iccid);
    slot.set("imsi", sim->imsi);
    slot.set("operator_code", sim->operatorCode);
    slot.set("operator_name", sim->operatorName);
    return slot;
}

void fillRadio(const mm::ModemInfo &m, ModemRecord &r) {
    const Source s = Source::ModemManager;
    Radio &radio = r.radio;
    for (const auto &[technology, values] : m.signal) {
        // The daemon calls 5G "nr5g"; the access technologies and bands say "5gnr".
        ValueSet &set = radio.signalOf(technology == "nr5g" ? "5gnr" : technology, s);
        set.source = s;
        for (const auto &[theirs, ours] : kSignalNames)
            if (auto v = values.find(theirs); v != values.end()) set.set(ours, v->second);
    }
    if (m.cellsRead) {
        radio.cells.clear();
        for (const auto &c : m.cells) radio.cells.push_back(cellOf(c));
        radio.orderCells();
    }
    if (!m.simSlots.empty()) {
        radio.simSlots.clear();
        for (size_t i = 0; i < m.simSlots.size(); ++i) radio.simSlots.push_back(slotOf(i, m.simSlots[i], m));
        // A slot number past the slots the modem lists names none of them.
        if (m.primarySimSlot && *m.primarySimSlot > 0 && *m.primarySimSlot <= m.simSlots.size())
            r.set(key::kPrimarySimSlot, int64_t{*m.primarySimSlot}, s);
    }
    radio.bearers.clear();
    for (const auto &b : m.bearers) {
        if (b.connected != true) continue;  // only what carries data now
        ValueSet bearer(s);
        bearer.set("interface", b.interface);
        bearer.set("connected", true);
        for (const auto &[theirs, ours] : kStatsNames)
            if (auto v = b.stats.find(theirs); v != b.stats.end())
                bearer.set(ours, static_cast<int64_t>(std::min<uint64_t>(v->second, INT64_MAX)));
        radio.bearers.push_back(std::move(bearer));
    }
    std::vector<std::string> bands;
    for (uint32_t b : m.currentBands)
        if (auto n = mm::bandName(b); n && *n != "any") bands.push_back(*n);
    r.set(key::kBands, bands, s);
}

}  // namespace

bool modemIsDevice(const mm::ModemInfo &modem, const std::string &syspath, const PortLookup &lookup) {
    if (syspath.empty()) return false;
    // A known physdev settles the question alone: on a mismatch neither the device path nor the
    // ports are asked.
    if (!modem.physdev.empty()) return modem.physdev == syspath;
    // Device may be a udev UID (ID_MM_PHYSDEV_UID) or /virtual/NAME: then only the
    // ports can tell.
    if (modem.device.rfind("/sys/", 0) == 0 && modem.device == syspath) return true;
    if (!lookup) return false;
    // A port whose owner the lookup cannot tell is passed over, and one matching port is enough.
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
    // Only an AT port becomes at-primary; a primary port of type QMI keeps "qmi".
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
    if (m.packetServiceState)
        if (auto n = mm::packetServiceStateName(*m.packetServiceState)) r.set(key::kPacketServiceState, *n, s);
    if (m.stateFailedReason)
        if (auto n = mm::failedReasonName(*m.stateFailedReason)) r.set(key::kFailedReason, *n, s);
    if (m.signalRate && *m.signalRate > 0) r.set(key::kSignalRate, int64_t{*m.signalRate}, s);
    r.set(key::kLocationOperatorCode, m.locationOperatorCode, s);
    if (m.locationLac) r.set(key::kLocationLac, *m.locationLac, s);
    if (m.locationTac) r.set(key::kLocationTac, *m.locationTac, s);
    if (m.locationCellId) r.set(key::kLocationCellId, *m.locationCellId, s);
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

    // A quality the modem is not measuring now (disabled, or cached) says nothing of
    // the signal: no percentage and no RSSI made from it. 0 % measured now is the
    // weakest signal, shown as such; only an RSSI cannot be made from it.
    const bool enabled = m.state && *m.state >= kModemStateEnabled;
    if (m.signalPercent && m.signalRecent && enabled) {
        r.set(key::kSignalPercent, int64_t{*m.signalPercent}, s);
        r.set(key::kSignalRecent, m.signalRecent, s);
    }
    if (auto rssi = measured(m, "rssi", {"lte", "umts", "gsm", "evdo", "cdma", "nr5g"})) {
        r.set(key::kRssiDbm, *rssi, s);
        r.set(key::kRssiDerived, false, s);
    } else if (r.get(key::kSignalPercent) && *m.signalPercent > 0) {
        r.set(key::kRssiDbm, -113.0 + 0.62 * double(*m.signalPercent), s);
        r.set(key::kRssiDerived, true, s);
    }
    if (auto v = measured(m, "rsrp", {"lte", "nr5g"})) r.set(key::kRsrpDbm, *v, s);
    if (auto v = measured(m, "rsrq", {"lte", "nr5g"})) r.set(key::kRsrqDb, *v, s);
    if (auto v = measured(m, "snr", {"lte", "nr5g"})) r.set(key::kSnrDb, *v, s);
    fillRadio(m, r);
}

std::string modemManagerTrouble(mm::Outcome outcome, const std::string &message) {
    if (outcome != mm::Outcome::TimedOut && outcome != mm::Outcome::Failed) return {};
    std::string line = std::string("ModemManager: ") + mm::outcomeName(outcome);
    if (!message.empty()) line += " (" + message + ")";
    return line + "; its values are missing";
}

}  // namespace hx::modems
