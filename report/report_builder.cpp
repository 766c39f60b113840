// The report builder: records for registry entries, the driver text and version.
#include "report/report_builder.h"

#include <algorithm>

#include "modems/gather.h"
#include "modems/report_keys.h"
#include "platform/registry_udev.h"
#include "platform/settings.h"
#include "report/report_records.h"
#include "tools/driver_status_parse.h"
#include "tools/driver_version_query.h"

namespace hxwwan {

namespace {

namespace key = hx::modems::key;

// The driver's name: the last component of its bundle path, a trailing "/" not
// counting as one.
std::string driverNameFromBundlePath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver bound to the modem's control function (qmi_wwan, cdc_mbim, ...): the
// record's driver_name, else the first of its drivers, that is a WWAN network
// driver; empty when none is (a serial-only modem, a PCIe function driver).
std::string controlDriverOf(const hx::modems::ModemRecord &r) {
    auto isControl = [](std::string_view d) {
        return hx::registry::live::wwanDriverKind(d) == hx::registry::live::WWANDriverKind::Network;
    };
    std::string named = r.text(key::kDriverName);
    if (isControl(named)) return named;
    for (const auto &d : r.drivers)
        if (isControl(d)) return d;
    return {};
}

// The module the driver-status tool is asked about for a modem.
std::string queriedDriverOf(const hx::modems::ModemRecord &r) {
    std::string own = controlDriverOf(r);
    return own.empty() ? hx::settings::wwanDriverIdentifier() : own;
}

}  // namespace

void ReportBuilder::startQuery(const hx::ArrayPtr &countries) {
    hx::modems::Gathered gathered = gatherReportModems(countries);
    records_ = std::move(gathered.records);
    registryRecords_ = std::min(gathered.registryRecords, records_.size());
    claimed_.assign(records_.size(), false);
    driverVersions_.clear();
}

hx::modems::ModemRecord ReportBuilder::recordForEntry(const hx::Dictionary &entry) {
    std::optional<int64_t> location;
    if (auto n = entry.getAs<hx::Number>("locationID"); n && n->isInteger()) location = n->intValue();
    for (size_t i = 0; i < registryRecords_; ++i) {
        const auto &r = records_[i];
        if (claimed_[i] || r.interface != "USB") continue;
        const auto *f = r.get(key::kLocationId);
        const auto *at = f ? std::get_if<int64_t>(&f->value) : nullptr;
        if (location ? (at && *at == *location) : !at) {
            claimed_[i] = true;
            return r;
        }
    }
    hx::modems::ModemRecord r;
    r.interface = "USB";
    hx::modems::fillFromRegistryEntry(entry, r);
    return r;
}

std::vector<hx::modems::ModemRecord> ReportBuilder::unclaimed() {
    std::vector<hx::modems::ModemRecord> out;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (claimed_[i]) continue;
        claimed_[i] = true;
        out.push_back(records_[i]);
    }
    return out;
}

void ReportBuilder::endQuery() {
    records_.clear();
    claimed_.clear();
    registryRecords_ = 0;
}

ModuleValues ReportBuilder::moduleValues(const hx::modems::ModemRecord &record,
                                         const std::shared_ptr<TaskClientWWAN> &client) {
    ModuleValues v;
    v.properties = hx::modems::reportProperties(record);
    v.interfaceType = record.interface.empty() ? "USB" : record.interface;
    const std::string own = controlDriverOf(record);
    v.driverText = own.empty() ? driverNameFromBundlePath(hx::settings::wwanDriverBundlePath()) : own;
    v.version = loadedVersionOf(queriedDriverOf(record), client);
    if (v.version) v.driverText += " (v" + *v.version + ")";
    return v;
}

std::optional<std::string> ReportBuilder::loadedVersionOf(const std::string &driver,
                                                          const std::shared_ptr<TaskClientWWAN> &client) {
    if (auto known = driverVersions_.find(driver); known != driverVersions_.end()) return known->second;
    // One run of the tool for every driver this query's modems name, the first time
    // one is needed: a modem more costs no second run (nor a second wait for a slow
    // tool). A later arrival with a driver of its own asks for that one alone.
    std::vector<std::string> drivers{driver};
    for (const auto &r : records_) {
        std::string d = queriedDriverOf(r);
        if (std::find(drivers.begin(), drivers.end(), d) == drivers.end() && !driverVersions_.contains(d))
            drivers.push_back(d);
    }
    std::optional<std::string> output = driverStatusOutput(drivers, client);
    for (const auto &d : drivers) {
        std::optional<std::string> version;
        if (output && !output->empty())
            if (auto inner = versionInOutput(*output, d, drivers.size())) version = std::string(*inner);
        driverVersions_[d] = version;
    }
    return driverVersions_[driver];
}

}  // namespace hxwwan
