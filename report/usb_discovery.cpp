// Modem discovery for the report: the gathered records, the registry notification,
// the match callback and the WWAN support driver's version from the driver-status
// tool.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/registry.h"
#include "platform/registry_udev.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "modems/gather.h"
#include "modems/report_keys.h"
#include "report/hxwwan_plugin.h"
#include "report/report_records.h"
#include "tools/driver_version_query.h"
#include "tools/driver_status_parse.h"

namespace reg = hx::registry;

namespace {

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
    std::string named = r.text(hx::modems::key::kDriverName);
    if (isControl(named)) return named;
    for (const auto &d : r.drivers)
        if (isControl(d)) return d;
    return {};
}

}  // namespace

bool HXWWANPlugin::queryUSBWWANDevices() {
    // A second query on one worker gives back the first one's notification before
    // it sets up its own: left registered, it would call this worker after its end.
    CleanUp();
    // The outcome is not examined: without a master port the notification port
    // cannot be made, and that is the check that counts.
    reg::getMasterPort(&mMasterPort);
    notificationPort = reg::notificationPortCreate(mMasterPort);
    if (!notificationPort) {
        CleanUp();
        return false;
    }
    createMatchDictionaryForWWANDevices();
    return wwanCount_ > 1;
}

bool HXWWANPlugin::createMatchDictionaryForWWANDevices() {
    // Every output reads the same records; the registry entries below only say
    // which of them the registry delivers, and in what order.
    hx::modems::Gathered gathered = hxwwan::gatherReportModems(countryCodeArray_);
    records_ = std::move(gathered.records);
    registryRecords_ = std::min(gathered.registryRecords, records_.size());
    claimed_.assign(records_.size(), false);
    driverVersions_.clear();

    hx::DictionaryPtr matching = reg::serviceMatching(hx::registry::kUSBDeviceClass);
    if (auto source = reg::notificationPortGetRunLoopSource(notificationPort))
        notificationAttachment_ = hx::RunLoopAttachment(hx::RunLoop::current(), source);
    if (mAppearedIter) reg::objectRelease(mAppearedIter);  // an earlier registration's
    mAppearedIter = 0;
    if (reg::addMatchingNotification(notificationPort, hx::registry::kPublishNotification, matching, &DeviceAppeared,
                                     this, &mAppearedIter) != reg::kSuccess)
        mAppearedIter = 0;
    DeviceAppeared(this, mAppearedIter);

    // Modems that are no USB registry entry count too: PCIe modems of the kernel
    // WWAN subsystem and those only ModemManager drives.
    for (size_t i = 0; i < records_.size(); ++i) {
        if (claimed_[i]) continue;
        claimed_[i] = true;
        hx::ObjectPtr location;
        if (const auto *f = records_[i].get(hx::modems::key::kLocationId))
            if (const auto *v = std::get_if<int64_t>(&f->value)) location = hx::Number::make(*v);
        recordModem(records_[i], location);
    }
    // A later arrival is taken from its entry alone.
    records_.clear();
    claimed_.clear();
    registryRecords_ = 0;
    return true;
}

hx::modems::ModemRecord HXWWANPlugin::recordForEntry(const hx::Dictionary &entry) {
    namespace key = hx::modems::key;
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

void HXWWANPlugin::recordModem(const hx::modems::ModemRecord &record, const hx::ObjectPtr &location) {
    hx::DictionaryPtr modules = wwanModemInfoDictionary_;
    if (!modules) {
        // Someone took the module dictionary away; a fresh one keeps the report
        // consistent instead of writing through a null.
        modules = hx::Dictionary::make();
        wwanModemInfoDictionary_ = modules;
    }
    if (!wwanModemLocationArray_) wwanModemLocationArray_ = hx::Array::make();
    if (++wwanCount_ == 1) {
        if (modemInfoDictionary_) modemInfoDictionary_->set("swwan_devices", modules);
        modules->set("hxwwan_usblocation", wwanModemLocationArray_);
    }
    // One modem's values only: what an earlier modem published goes, so that no
    // IMSI stands beside another modem's IMEI. The count and the locations stay.
    for (const auto &k : modules->keys())
        if (k != "hxwwan_usblocation") modules->remove(k);
    hx::DictionaryPtr values = hx::modems::reportProperties(record);
    const hx::ArrayPtr required = requiredItems();
    for (const auto &item : *required)
        if (auto k = hx::as<hx::String>(item))
            if (hx::ObjectPtr value = values->get(k->str())) modules->set(k->str(), value);
    if (location) wwanModemLocationArray_->append(location);
    modules->set("hxwwan_numModems", hx::Number::make(int64_t{wwanCount_}));
    modules->set("hxwwan_interfacetype", hx::String::make(record.interface.empty() ? "USB" : record.interface));

    // The modem's own driver where one is bound to its control function, else the
    // WWAN support driver of the settings.
    std::string driver = controlDriverOf(record);
    std::string driverText = driver.empty() ? driverNameFromBundlePath(hx::settings::wwanDriverBundlePath()) : driver;
    auto version = loadedVersionOf(driver.empty() ? hx::settings::wwanDriverIdentifier() : driver);
    if (version) modules->set("hxwwan_moduleVersion", hx::String::make(*version));
    if (version) driverText += " (v" + *version + ")";
    modules->set("hxwwan_drivername", hx::String::make(driverText));
}

std::optional<std::string> HXWWANPlugin::loadedVersionOf(const std::string &driver) {
    if (auto known = driverVersions_.find(driver); known != driverVersions_.end()) return known->second;
    // One run of the tool for every driver this query's modems name, the first time
    // one is needed: a modem more costs no second run (nor a second wait for a slow
    // tool). A later arrival with a driver of its own asks for that one alone.
    std::vector<std::string> drivers{driver};
    for (size_t i = 0; i < records_.size(); ++i) {
        if (claimed_[i]) continue;
        std::string d = controlDriverOf(records_[i]);
        if (d.empty()) d = hx::settings::wwanDriverIdentifier();
        if (std::find(drivers.begin(), drivers.end(), d) == drivers.end() && !driverVersions_.contains(d))
            drivers.push_back(d);
    }
    std::optional<std::string> output = hxwwan::driverStatusOutput(drivers, shared_from_this());
    for (const auto &d : drivers) {
        std::optional<std::string> version;
        if (output && !output->empty())
            if (auto inner = hxwwan::versionInOutput(*output, d, drivers.size())) version = std::string(*inner);
        driverVersions_[d] = version;
    }
    return driverVersions_[driver];
}

extern "C" void DeviceAppeared(void *context, uint32_t iterator) {
    auto *worker = static_cast<HXWWANPlugin *>(context);
    if (!worker || iterator == 0) return;
    while (reg::Handle entry = reg::iteratorNext(iterator)) {
        hx::DictionaryPtr props;
        if (reg::entryCreateProperties(entry, &props) == reg::kSuccess && props && props->contains("WWAN"))
            worker->recordModem(worker->recordForEntry(*props), props->get("locationID"));
        reg::objectRelease(entry);
    }
}

void HXWWANPlugin::CleanUp() {
    if (mAppearedIter) {
        reg::objectRelease(mAppearedIter);
        mAppearedIter = 0;
    }
    notificationAttachment_.detach();
    if (notificationPort) {
        reg::notificationPortDestroy(notificationPort);
        notificationPort = nullptr;
    }
    if (mMasterPort) {
        reg::releaseMasterPort(mMasterPort);
        mMasterPort = 0;
    }
}

std::optional<std::string> HXWWANPlugin::getLoadedVormVersionForVormWithBundleID2(const std::string &bundleIdentifier) {
    return retrieveLoadedDriverVersionFromVormStatOutput2(hxwwan::driverStatusOutput(bundleIdentifier, shared_from_this()));
}

std::optional<std::string> HXWWANPlugin::retrieveLoadedDriverVersionFromVormStatOutput2(
    const std::optional<std::string> &output) const {
    if (!output || output->empty()) return std::nullopt;
    auto inner = hxwwan::textInFirstParentheses(*output);
    if (!inner) return std::nullopt;
    return std::string(*inner);
}
