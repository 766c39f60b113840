// The worker's life, accessors and the cleaning of recorded modem information.
#include "report/hxwwan_plugin.h"

#include <new>

#include "platform/bundle.h"
#include "platform/file_exists.h"
#include "platform/settings.h"
#include "report/plugin_bundle.h"

namespace {

// What a recorded entry reads as text; callers record strings, and anything else
// is rendered rather than dropped.
std::string textOf(const hx::ObjectPtr &o) { return o ? o->description() : std::string(); }

}  // namespace

// Builds the worker, guards its fields and turns the raw entries callers recorded about a modem
// into the "hxwwan_" entries of a report. Callers fill the dictionary through setObject() or
// replace it with the setter, then call getModemInfoDictionary(), which resets the module count
// and cleans the dictionary in place. Cleaning ends with the USB module query, and the caller gets
// the same shared dictionary back. The remaining methods are thin lookups of display text, bundle
// paths and files.
std::shared_ptr<HXWWANPlugin> HXWWANPlugin::create() {
    try {
        // The constructor is private, so std::make_shared cannot reach it.
        return std::shared_ptr<HXWWANPlugin>(new HXWWANPlugin());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HXWWANPlugin::HXWWANPlugin() {
    modemInfoDictionary_ = hx::Dictionary::make();
    taskOutput_ = hx::String::make();
    countryCodeArray_ = hxwwan::bundleCountries();
    appNamesAlreadyUsingModems_ = hx::String::make();
    wwanModemInfoDictionary_ = hx::Dictionary::make();
    wwanModemLocationArray_ = hx::Array::make();
}

// The values are released before CleanUp() runs, so CleanUp() must not count on them being there.
HXWWANPlugin::~HXWWANPlugin() {
    modemInfoDictionary_.reset();
    wwanModemInfoDictionary_.reset();
    wwanModemLocationArray_.reset();
    countryCodeArray_.reset();
    taskOutput_.reset();
    appNamesAlreadyUsingModems_.reset();
    CleanUp();
}

void HXWWANPlugin::setModemInfoDictionary(hx::DictionaryPtr d) {
    if (d != modemInfoDictionary_) modemInfoDictionary_ = std::move(d);
}

void HXWWANPlugin::setCountryCodeArray(hx::ArrayPtr a) {
    if (a != countryCodeArray_) countryCodeArray_ = std::move(a);
}

void HXWWANPlugin::setTaskOutput(const hx::StringPtr &s) {
    // The pointer comparison comes first, so passing the stored string back makes no copy. Null
    // clears the field.
    if (s != taskOutput_) taskOutput_ = s ? hx::String::make(s->str()) : nullptr;
}

void HXWWANPlugin::setAppNamesAlreadyUsingModems(const hx::StringPtr &s) {
    if (s != appNamesAlreadyUsingModems_) appNamesAlreadyUsingModems_ = s ? hx::String::make(s->str()) : nullptr;
}

void HXWWANPlugin::setSM56KUSBModemInfoDictionary(hx::DictionaryPtr d) {
    if (d != wwanModemInfoDictionary_) wwanModemInfoDictionary_ = std::move(d);
}

void HXWWANPlugin::setSM56KUSBModemLocationArray(hx::ArrayPtr a) {
    if (a != wwanModemLocationArray_) wwanModemLocationArray_ = std::move(a);
}

hx::DictionaryPtr HXWWANPlugin::getModemInfoDictionary() {
    wwanCount_ = 0;
    return cleanedModemInfoDictionary();
}

hx::DictionaryPtr HXWWANPlugin::cleanedModemInfoDictionary() {
    hx::DictionaryPtr d = modemInfoDictionary_;
    if (d) {
        hx::ObjectPtr driverName = d->get("hxwwan_drivername");
        // Only a String entry can name the internal driver; another kind is rendered as text but
        // is treated as external.
        bool internal = driverName && driverName->type() == hx::Type::String &&
                        textOf(driverName) == hx::settings::internalModemDriverIdentifier();
        // Cleaning removes "hxwwan_drivername" further down, so a second pass over the same
        // dictionary empties it unless a driver name has been recorded again.
        if (!driverName || textOf(driverName) == "Unknown") {
            d->clear();
        } else {
            std::string t = textOf(driverName);
            d->remove("hxwwan_drivername");
            // With driver name "option" and version "1.2" the text becomes "option (v1.2)";
            // without a version it stays "option".
            if (hx::ObjectPtr version = d->get("Driver Version")) {
                t += " (v" + textOf(version) + ")";
                d->remove("Driver Version");
            }
            d->set("hxwwan_driverinfo", hx::String::make(t));
            if (internal) {
                d->set("hxwwan_interfacetype", hx::String::make(t));
            } else {
                d->set("hxwwan_modulation", hx::String::make(t));
                // The model is set even when no "Device" was recorded, then as empty text. For the
                // internal driver this branch is skipped and "Device" stays under its own key.
                std::string model;
                if (hx::ObjectPtr device = d->get("Device")) {
                    model = textOf(device);
                    d->remove("Device");
                }
                d->set("hxwwan_model", hx::String::make(model));
            }
            // Unlike the model, the SKU and hardware version get a new entry only when the old one
            // exists.
            if (hx::ObjectPtr sku = d->get("SKU")) {
                d->set("hxwwan_skuname", hx::String::make(textOf(sku)));
                d->remove("SKU");
            }
            if (hx::ObjectPtr hw = d->get("Hardware Version")) {
                d->set("hxwwan_hwversion", hx::String::make(textOf(hw)));
                d->remove("Hardware Version");
            }
        }
    }
    // Must follow the cleaning: the query may add "swwan_devices", which clear() above would wipe
    // out. It runs even when there is no dictionary.
    queryUSBWWANDevices();
    return d;
}

hx::ArrayPtr HXWWANPlugin::requiredItems() const {
    static const char *const kItems[] = {
        "Device",        "SKU",           "Hardware Version", "hxwwan_fwvers", "hxwwan_interfacetype",
        "Driver Name",   "Driver Version", "hxwwan_countrycode", "NETWORK_NAME", "RSSI",
        "SERVICE_STATE", "DEVICE_NAME",   "HW_VERSION",       "ICCID",         "IMEI",
        "IMSI",          "Manufacturer",  "Model",            "ModemSW",       "POWER_STATE",
        "Serial#",
    };
    // The strings are new on each call, so a caller that changes one does not affect later
    // results.
    auto items = hx::Array::make();
    for (const char *k : kItems) items->append(hx::String::make(k));
    return items;
}

void HXWWANPlugin::setObject(const hx::ObjectPtr &object, const std::string &key) {
    if (!object || !modemInfoDictionary_) return;
    // The object is shared, not copied, so a later change to it shows in the dictionary. An
    // existing entry under the key is replaced.
    modemInfoDictionary_->set(key, object);
}

std::string HXWWANPlugin::locString(const std::optional<std::string> &key) const {
    if (!key) return {};
    auto bundle = hxwwan::pluginBundle();
    // When the plugin bundle cannot be had, the key itself serves as the display text.
    return bundle ? bundle->localizedString(*key) : *key;
}

std::optional<std::string> HXWWANPlugin::bundlePath(const std::optional<std::string> &bundleIdentifier) const {
    if (!bundleIdentifier) return std::nullopt;
    return hx::driverBundlePath(*bundleIdentifier);
}

bool HXWWANPlugin::fileExists(const std::string &path) const { return hx::fileExists(path); }
