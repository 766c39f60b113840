// Loading plug-in modules through their C entry points.
#include "support/plugin_loader.h"

#include <dlfcn.h>
#include <algorithm>
#include <filesystem>

namespace hx {

namespace fs = std::filesystem;

// Turns a folder of bundles into live reporters. loadPlugins takes the sorted list of bundle
// folders and hands each to loadPlugin, keeping those that come back with a reporter and recording
// the reason for the others. loadPlugin goes through fixed stages (module file, dlopen, symbols,
// version, creation), and the first that fails ends it with a null reporter.
std::vector<std::string> findPluginBundles(const std::string &pluginDir) {
    std::vector<std::string> bundles;
    std::error_code ec;
    for (fs::directory_iterator it(pluginDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".bundle" && it->is_directory(ec)) bundles.push_back(it->path().string());
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

LoadedPlugin loadPlugin(const std::string &bundlePath, std::string *reason) {
    LoadedPlugin loaded{bundlePath, ReporterPtr(nullptr)};
    auto fail = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return std::move(loaded);
    };
    fs::path dir(bundlePath);
    // stem() drops the last extension: plugins/wwan.bundle gives plugins/wwan.bundle/wwan.so. The
    // path must not end in a slash, or the stem is empty.
    fs::path module = dir / (dir.stem().string() + ".so");
    std::error_code ec;
    if (!fs::is_regular_file(module, ec)) return fail("no module " + module.filename().string());
    // Never unloaded: the handle is dropped on purpose.
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char *e = dlerror();
        return fail(e ? e : "cannot load the module");
    }
    auto version = reinterpret_cast<HXPluginABIVersionFn>(dlsym(handle, kHXPluginABIVersionSymbol));
    auto create = reinterpret_cast<HXPluginCreateReporterFn>(dlsym(handle, kHXPluginCreateReporterSymbol));
    auto destroy = reinterpret_cast<HXPluginDestroyReporterFn>(dlsym(handle, kHXPluginDestroyReporterSymbol));
    if (!version || !create || !destroy) return fail("not a plug-in (entry points missing)");
    // Has to come before create(): the reporter is a C++ object called through its vtable, so both
    // sides must agree on its layout.
    if (uint32_t v = version(); v != kHXPluginABIVersion)
        return fail("built for plug-in interface " + std::to_string(v) + ", this host has " +
                    std::to_string(kHXPluginABIVersion));
    // The deleter carries this module's own destroy function, so each reporter is freed by the
    // module that allocated it.
    loaded.reporter = ReporterPtr(create(kHXPluginABIVersion), ReporterDeleter{destroy});
    if (!loaded.reporter) return fail("the plug-in made no reporter");
    return loaded;
}

std::vector<LoadedPlugin> loadPlugins(const std::string &pluginDir, std::vector<PluginLoadFailure> *failures) {
    std::vector<LoadedPlugin> plugins;
    for (const auto &bundle : findPluginBundles(pluginDir)) {
        std::string reason;
        LoadedPlugin p = loadPlugin(bundle, &reason);
        // A null reporter is the sole sign of failure; reason has then been filled in.
        if (p.reporter)
            plugins.push_back(std::move(p));
        else if (failures)
            failures->push_back({bundle, reason});
    }
    return plugins;
}

}  // namespace hx
