// Finding and loading plug-in bundles, and what the hxwwan module exports.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

#include "support/plugin_loader.h"
#include "tests/support/scripts.h"

namespace {

namespace fs = std::filesystem;

// Loads plug-in bundles into the test process and checks what the loader accepts and refuses. The
// real bundle is loaded through hx::loadPlugin and then opened directly to look at its symbols.
// The refusal test builds a folder of unusable bundles, and compares the search result with the
// reasons the loader gives.
const std::string kWWANBundle = std::string(HXTEST_PLUGIN_DIR) + "/hxwwan.bundle";

TEST(PluginLoader, LoadsTheWWANPlugin) {
    std::string reason;
    hx::LoadedPlugin p = hx::loadPlugin(kWWANBundle, &reason);
    // The next lines use the reporter, so the test must stop here if there is none.
    ASSERT_TRUE(p.reporter) << reason;
    EXPECT_EQ(p.reporter->dataType(), "wwan");
    EXPECT_EQ(p.reporter->localizedString("hxwwan_numModems"), "Number of Modems");
}

TEST(PluginLoader, ExportsOnlyItsEntryPointsAndFunctions) {
    // RTLD_NOW resolves the functions the module needs at once, so a missing one fails here and
    // not at a later call.
    void *h = dlopen((kWWANBundle + "/hxwwan.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(h) << dlerror();
    for (const char *name : {"DeviceAppeared", "HXPluginABIVersion", "HXPluginCreateReporter", "HXPluginDestroyReporter"})
        EXPECT_TRUE(dlsym(h, name)) << name;
    // These are mangled C++ names. If a function is renamed or its parameters change, update its
    // string too: an outdated name is not found either, and the check would pass without testing
    // anything.
    EXPECT_FALSE(dlsym(h, "_ZN12HXWWANPlugin6createEv"));  // HXWWANPlugin::create()
    EXPECT_FALSE(dlsym(h, "_ZN2hx8registry13selectFixtureESt8optionalINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEE"));
}

TEST(PluginLoader, RefusesWhatIsNotAUsablePlugin) {
    hxtest::ScriptDir dir;
    fs::create_directory(dir.path() + "/empty.bundle");
    fs::create_directory(dir.path() + "/broken.bundle");
    std::ofstream(dir.path() + "/broken.bundle/broken.so") << "not an ELF file";
    fs::create_directory(dir.path() + "/not-a-bundle");
    dir.writeFile("stray.so", "");

    // The search goes by the .bundle ending and does not look inside, so both unusable bundles are
    // listed, sorted, and the stray module and the plain folder are left out.
    EXPECT_EQ(hx::findPluginBundles(dir.path()),
              (std::vector<std::string>{dir.path() + "/broken.bundle", dir.path() + "/empty.bundle"}));
    std::vector<hx::PluginLoadFailure> failures;
    EXPECT_TRUE(hx::loadPlugins(dir.path(), &failures).empty());
    ASSERT_EQ(failures.size(), 2u);
    // Failures come in the order of the search: broken first, then empty.
    EXPECT_NE(failures[1].reason.find("no module"), std::string::npos) << failures[1].reason;
    EXPECT_FALSE(failures[0].reason.empty());

    std::string reason;
    EXPECT_FALSE(hx::loadPlugin(std::string(HXTEST_MISMATCH_PLUGIN_DIR) + "/mismatch.bundle", &reason).reporter);
    // The number is the one the mismatch module returns from HXPluginABIVersion.
    EXPECT_NE(reason.find("interface 99"), std::string::npos) << reason;
}

}  // namespace
