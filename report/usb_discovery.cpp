// Modem discovery for the report: the registry notification, the match callback
// and what each modem records (its values from the report builder), and the
// driver-status tool's version query.
#include <optional>

#include "platform/registry.h"
#include "platform/run_loop.h"
#include "report/hxwwan_plugin.h"
#include "tools/driver_status_parse.h"
#include "tools/driver_version_query.h"

namespace reg = hx::registry;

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
    builder_.startQuery(countryCodeArray_);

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
    for (const auto &record : builder_.unclaimed()) {
        hx::ObjectPtr location;
        if (const auto *f = record.get(hx::modems::key::kLocationId))
            if (const auto *v = std::get_if<int64_t>(&f->value)) location = hx::Number::make(*v);
        recordModem(record, location);
    }
    builder_.endQuery();
    return true;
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
    hxwwan::ModuleValues values = builder_.moduleValues(record, shared_from_this());
    const hx::ArrayPtr required = requiredItems();
    for (const auto &item : *required)
        if (auto k = hx::as<hx::String>(item))
            if (hx::ObjectPtr value = values.properties->get(k->str())) modules->set(k->str(), value);
    if (location) wwanModemLocationArray_->append(location);
    modules->set("hxwwan_numModems", hx::Number::make(int64_t{wwanCount_}));
    modules->set("hxwwan_interfacetype", hx::String::make(values.interfaceType));
    if (values.version) modules->set("hxwwan_moduleVersion", hx::String::make(*values.version));
    modules->set("hxwwan_drivername", hx::String::make(values.driverText));
}

extern "C" void DeviceAppeared(void *context, uint32_t iterator) {
    auto *worker = static_cast<HXWWANPlugin *>(context);
    if (!worker || iterator == 0) return;
    while (reg::Handle entry = reg::iteratorNext(iterator)) {
        hx::DictionaryPtr props;
        if (reg::entryCreateProperties(entry, &props) == reg::kSuccess && props && props->contains("WWAN"))
            worker->recordModem(worker->builder_.recordForEntry(*props), props->get("locationID"));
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
