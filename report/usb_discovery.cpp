// USB WWAN module discovery: the registry notification, the match callback and the
// WWAN support driver's version from the driver-status tool.
#include <filesystem>

#include "platform/registry.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "report/hxwwan_plugin.h"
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
    hx::DictionaryPtr matching = reg::serviceMatching(hx::registry::kUSBDeviceClass);
    if (auto source = reg::notificationPortGetRunLoopSource(notificationPort))
        notificationAttachment_ = hx::RunLoopAttachment(hx::RunLoop::current(), source);
    if (mAppearedIter) reg::objectRelease(mAppearedIter);  // an earlier registration's
    mAppearedIter = 0;
    if (reg::addMatchingNotification(notificationPort, hx::registry::kPublishNotification, matching, &DeviceAppeared,
                                     this, &mAppearedIter) != reg::kSuccess)
        mAppearedIter = 0;
    DeviceAppeared(this, mAppearedIter);
    return true;
}

extern "C" void DeviceAppeared(void *context, uint32_t iterator) {
    auto *worker = static_cast<HXWWANPlugin *>(context);
    if (!worker || iterator == 0) return;
    std::string driverText;
    while (reg::Handle entry = reg::iteratorNext(iterator)) {
        hx::DictionaryPtr props;
        if (reg::entryCreateProperties(entry, &props) == reg::kSuccess && props && props->contains("WWAN")) {
            hx::DictionaryPtr modules = worker->wwanModemInfoDictionary_;
            if (!modules) {
                // Someone took the module dictionary away; a fresh one keeps the
                // report consistent instead of writing through a null.
                modules = hx::Dictionary::make();
                worker->wwanModemInfoDictionary_ = modules;
            }
            if (!worker->wwanModemLocationArray_) worker->wwanModemLocationArray_ = hx::Array::make();
            if (++worker->wwanCount_ == 1) {
                if (worker->modemInfoDictionary_) worker->modemInfoDictionary_->set("swwan_devices", modules);
                modules->set("hxwwan_usblocation", worker->wwanModemLocationArray_);
            }
            hx::ArrayPtr required = worker->requiredItems();
            auto admitted = [&](const std::string &key) {
                for (const auto &item : *required)
                    if (auto s = hx::as<hx::String>(item); s && s->str() == key) return true;
                return false;
            };
            for (const char *group : {"WWANDynamicProperties", "WWANHardwareProperties"}) {
                if (auto published = props->getAs<hx::Dictionary>(group))
                    for (const auto &[key, value] : published->entries())
                        if (admitted(key)) modules->set(key, value);
            }
            if (hx::ObjectPtr location = props->get("locationID")) worker->wwanModemLocationArray_->append(location);
            modules->set("hxwwan_numModems", hx::Number::make(int64_t{worker->wwanCount_}));
            modules->set("hxwwan_interfacetype", hx::String::make("USB"));

            auto version = worker->getLoadedVormVersionForVormWithBundleID2(hx::settings::wwanDriverIdentifier());
            if (version) modules->set("hxwwan_moduleVersion", hx::String::make(*version));
            driverText = driverNameFromBundlePath(hx::settings::wwanDriverBundlePath());
            if (version) driverText += " (v" + *version + ")";
            modules->set("hxwwan_drivername", hx::String::make(driverText));
        }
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
