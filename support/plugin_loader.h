// Finding and loading plug-in bundles for a host.
//
// A plug-in folder holds bundles NAME.bundle/, each with its module NAME.so. Modules
// are loaded with RTLD_NODELETE and never unloaded: their per-process instances and
// threads live as long as the process.
// Threads: loading is for the host's main thread; a LoadedPlugin's reporter follows
// the rules of HXReporter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/plugin_abi.h"
#include "support/reporter.h"

namespace hx {

struct ReporterDeleter {
    HXPluginDestroyReporterFn destroy = nullptr;
    void operator()(HXReporter *r) const {
        if (r && destroy) destroy(r);
    }
};
using ReporterPtr = std::unique_ptr<HXReporter, ReporterDeleter>;

struct LoadedPlugin {
    std::string bundlePath;  // the NAME.bundle folder
    ReporterPtr reporter;
};

struct PluginLoadFailure {
    std::string bundlePath;
    std::string reason;  // one line
};

// The bundles in `pluginDir`, sorted by name (a stable report order).
std::vector<std::string> findPluginBundles(const std::string &pluginDir);

// Loads one bundle and creates its reporter; null reporter and `*reason` set when the
// module is missing, does not load, lacks the entry points, was built for another
// ABI version or makes no reporter.
LoadedPlugin loadPlugin(const std::string &bundlePath, std::string *reason);

// Every bundle of `pluginDir` that loads, in name order; the others in `failures`.
std::vector<LoadedPlugin> loadPlugins(const std::string &pluginDir, std::vector<PluginLoadFailure> *failures);

}  // namespace hx
