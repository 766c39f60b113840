// Finding the plug-in's bundle from its code.
#include "report/plugin_bundle.h"

#include <filesystem>
#include <unistd.h>

namespace hxwwan {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<hx::Bundle> findBundle() {
    // The address of pluginBundle lies in whichever binary this code was linked into, which is how
    // the plug-in module is recognised.
    if (auto own = hx::Bundle::containingAddress(reinterpret_cast<const void *>(&pluginBundle))) return own;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up drop the program's name and folder: /opt/x/bin/tool gives /opt/x.
        fs::path installed = exe.parent_path().parent_path() / HXWWAN_INSTALL_PLUGIN_DIR / "hxwwan.bundle";
        if (fs::is_directory(installed, ec)) return hx::Bundle::atPath(installed.string());
    }
    fs::path built = fs::path(HXWWAN_BUILD_PLUGIN_DIR) / "hxwwan.bundle";
    if (fs::is_directory(built, ec)) return hx::Bundle::atPath(built.string());
    return nullptr;
}

}  // namespace

std::shared_ptr<hx::Bundle> pluginBundle() {
    // A null result is kept too: a bundle added later is not found by this process.
    static const std::shared_ptr<hx::Bundle> bundle = findBundle();
    return bundle;
}

hx::ArrayPtr bundleCountries() {
    if (auto bundle = pluginBundle())
        if (auto table = bundle->dictionaryForResource("ModemCountryCode", "dict"))
            return table->getAs<hx::Array>("Countries");
    return nullptr;
}

}  // namespace hxwwan
