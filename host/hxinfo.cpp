// hxinfo: loads every plug-in bundle and prints the report sections.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "support/options.h"
#include "support/sanitize_option.h"
#include "support/terminal_text.h"
#include "modems/sanitize.h"
#include "platform/registry.h"
#include "support/section_render.h"
#include "support/plugin_loader.h"

namespace fs = std::filesystem;

namespace {

const char *const kUsage =
    "usage: hxinfo [--json] [--plugins DIR] [--registry FILE] [--sanitize]\n"
    "\n"
    "Loads every plug-in bundle of the plug-in folder and prints their report sections.\n"
    "\n"
    "  --json            one JSON object: data type -> section\n"
    "  --plugins DIR     the plug-in folder (default: the installed or build tree's)\n"
    "  --registry FILE   a registry fixture file instead of this machine's registry\n"
    "                    (same as HXWWAN_REGISTRY, which it overrides)\n"
    "  --sanitize        mask IMEI, IMSI, ICCID, serial and own numbers in every section\n"
    "                    (JSON keys stay the same; HXWWAN_SANITIZE=1 masks on every run)\n"
    "  --help, --version\n"
    "\n"
    "Example: hxinfo --registry examples/two-modems.json\n";

std::string defaultPluginDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = exe.parent_path().parent_path() / HXWWAN_INSTALL_PLUGIN_DIR;
        if (fs::is_directory(installed, ec)) return installed.string();
    }
    return HXWWAN_BUILD_PLUGIN_DIR;
}

// A plug-in's section, or null (said on stderr) when its update threw: a plug-in
// is not trusted to keep its exceptions on its side of the boundary.
hx::DictionaryPtr sectionOf(const hx::LoadedPlugin &plugin) {
    std::string reason;
    try {
        return plugin.reporter->updateDictionary(hx::Dictionary::make());
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
        reason = "an unknown exception";
    }
    std::fprintf(stderr, "hxinfo: skipped %s: its update failed: %s\n",
                 hxcli::escapeForTerminal(fs::path(plugin.bundlePath).filename().string()).c_str(),
                 hxcli::escapeForTerminal(reason).c_str());
    return nullptr;
}

int run(int argc, char **argv) {
    hxcli::Options opts("hxinfo", kUsage);
    opts.flag("json").flag("sanitize").value("plugins").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;
    // Each plug-in carries its own registry client and reads the setting itself: it
    // gets a copy of what was checked here, since a pipe cannot be read twice.
    if (auto copy = hx::registry::selectedFixtureCopy()) {
        setenv("HXWWAN_REGISTRY", copy->c_str(), 1);
    } else if (auto file = opts.get("registry")) {
        setenv("HXWWAN_REGISTRY", file->c_str(), 1);
    }

    std::string pluginDir = opts.get("plugins").value_or(defaultPluginDir());
    std::error_code ec;
    if (!fs::is_directory(pluginDir, ec)) return opts.usageError("no plug-in folder '" + pluginDir + "'");

    std::vector<hx::PluginLoadFailure> failures;
    std::vector<hx::LoadedPlugin> plugins = hx::loadPlugins(pluginDir, &failures);
    for (const auto &f : failures)
        std::fprintf(stderr, "hxinfo: skipped %s: %s\n",
                     hxcli::escapeForTerminal(fs::path(f.bundlePath).filename().string()).c_str(),
                     hxcli::escapeForTerminal(f.reason).c_str());

    auto report = hx::Dictionary::make();
    std::string text;
    for (auto &plugin : plugins) {
        HXReporter &reporter = *plugin.reporter;
        hx::DictionaryPtr section = sectionOf(plugin);
        if (!section) continue;
        // Every plug-in's section: a host cannot know which of them name a device.
        if (hxcli::sanitizing(opts)) section = hx::modems::sanitizeDictionary(section);
        std::string type = section->getString("_dataType").value_or(reporter.dataType());
        if (opts.has("json")) {
            report->set(type, section);
        } else {
            if (!text.empty()) text += '\n';
            text += hx::renderSectionText(
                section, reporter.localizedString(type),
                [&reporter](const std::string &key) { return reporter.localizedString(key); },
                reporter.emptySectionText(),
                [&reporter](const std::string &key, const hx::Object &value) { return reporter.valueText(key, value); });
        }
    }
    // The text form escapes each key and value where it writes it (JSON escapes its
    // own).
    if (opts.has("json")) text = hx::toJsonText(report, 2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "hxinfo: %s\n", hxcli::escapeForTerminal(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "hxinfo: an unknown exception\n");
    }
    return 1;
}
