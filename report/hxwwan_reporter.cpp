// The reporter: one fresh worker per update.
#include "report/hxwwan_reporter.h"

#include "modems/gather.h"
#include "report/hxwwan_plugin.h"
#include "report/plugin_bundle.h"

hx::DictionaryPtr HXWWANReporter::updateDictionary(const hx::DictionaryPtr &section) {
    // The host's call comes across the plug-in boundary, which no exception may
    // cross: what the work throws (no descriptor for a run loop, no memory) leaves
    // the section without an item.
    hx::DictionaryPtr result;
    try {
        result = HXReporter::updateDictionary(section);
        std::shared_ptr<HXWWANPlugin> worker = HXWWANPlugin::create();
        if (!worker) return result;
        hx::DictionaryPtr info = worker->getModemInfoDictionary();
        auto item = info ? hx::as<hx::Dictionary>(info->copy()) : nullptr;
        if (item && !item->empty()) {
            item->set("_name", hx::String::make("hxwwan_information"));
            if (auto items = result ? result->getAs<hx::Array>("_items") : nullptr) items->append(item);
        }
        // The worker goes here, and with it the registry notification.
    } catch (...) {
    }
    return result;
}

std::string HXWWANReporter::localizedString(const std::string &key) const {
    auto bundle = hxwwan::pluginBundle();
    return bundle ? bundle->localizedString(key) : key;
}

std::string HXWWANReporter::emptySectionText() const {
    auto bundle = hxwwan::pluginBundle();
    return bundle ? bundle->localizedString("hxwwan_noModems", "No WWAN modems found.") : "No WWAN modems found.";
}

std::string HXWWANReporter::valueText(const std::string &key, const hx::Object &value) const {
    if (key == "hxwwan_usblocation")
        if (const auto *n = dynamic_cast<const hx::Number *>(&value); n && n->isInteger())
            if (std::string path = hx::modems::usbPathFromLocation(n->intValue()); !path.empty())
                return path + " (" + value.description() + ")";
    return value.description();
}
