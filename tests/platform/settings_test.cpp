/*
 * Checks how settings are read from environment variables and what applies when a variable is
 * unset. The tests change a variable and call the same getter again, so the getters must look at
 * the environment on each call and not keep an earlier answer. The environment belongs to the
 * whole process, so the variables are unset again once checked. Paths and on/off switches are
 * covered, along with the helper that picks the first existing path from a list.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

using namespace hx;

TEST(Settings, DefaultsAndOverrides) {
    unsetenv("HXWWAN_MODEM_PREFS");
    EXPECT_EQ(settings::modemPrefsPath(), "/var/db/modem.prefs");
    setenv("HXWWAN_MODEM_PREFS", "", 1);  // empty counts as unset
    EXPECT_EQ(settings::modemPrefsPath(), "/var/db/modem.prefs");
    setenv("HXWWAN_MODEM_PREFS", "/nonexistent/p", 1);
    EXPECT_EQ(settings::modemPrefsPath(), "/nonexistent/p");
    unsetenv("HXWWAN_MODEM_PREFS");

    unsetenv("HXWWAN_LOCK_DIR");
    EXPECT_EQ(settings::lockDirectory(), "/var/lock");
    setenv("HXWWAN_LOCK_DIR", "/run/lock", 1);
    EXPECT_EQ(settings::lockDirectory(), "/run/lock");
    unsetenv("HXWWAN_LOCK_DIR");

    setenv("HXWWAN_LSOF", "/no/such/lsof", 1);  // used as given, even when missing
    EXPECT_EQ(settings::lsofPath(), "/no/such/lsof");
    unsetenv("HXWWAN_LSOF");
    // Unset: the first candidate that exists here; lsof is installed with the
    // project's packages (Debian puts it in /usr/bin), so it is one that runs.
    const auto &candidates = settings::lsofCandidates();
    ASSERT_EQ(candidates.front(), "/usr/sbin/lsof");
    const std::string chosen = settings::lsofPath();
    auto at = std::find(candidates.begin(), candidates.end(), chosen);
    ASSERT_NE(at, candidates.end()) << chosen;
    // F_OK asks only whether a file exists. An earlier candidate that exists but cannot be run
    // would therefore still fail this check, as the choice goes by existence.
    for (auto earlier = candidates.begin(); earlier != at; ++earlier)
        EXPECT_NE(::access(earlier->c_str(), F_OK), 0) << *earlier << " exists and comes first";
    EXPECT_EQ(::access(chosen.c_str(), X_OK), 0) << chosen;
}

TEST(Settings, FirstExistingTakesTheFirstThatExistsElseTheFirst) {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/hx-settings-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl, a = dir + "/a", b = dir + "/b", c = dir + "/c";
    auto make = [](const std::string &p) { std::ofstream(p) << ""; };
    EXPECT_EQ(settings::firstExisting({a, b, c}), a);  // none exists
    // The files are created from the back of the list: with only c present the answer is c, and
    // once b exists too it wins by its earlier place.
    make(c);
    EXPECT_EQ(settings::firstExisting({a, b, c}), c);
    make(b);
    EXPECT_EQ(settings::firstExisting({a, b, c}), b);
    EXPECT_EQ(settings::firstExisting({}), "");
    std::filesystem::remove_all(dir);
}

// The switches, each with the values that decide it: masking is on unless
// plainly off, probing off unless plainly on, ModemManager asked unless off.
TEST(Settings, SwitchesReadTheirValues) {
    struct Case {
        const char *variable;
        bool (*read)();
        // A null value stands for an unset variable, which is a different case from one set to the
        // empty string.
        std::vector<std::pair<const char *, bool>> values;
    };
    // The mixed-case entries show that case is ignored. Unknown words differ by switch: "yse"
    // leaves HXWWAN_PROBE off, while "anything" leaves HXWWAN_MODEMMANAGER on.
    const Case cases[] = {
        {"HXWWAN_SANITIZE", settings::sanitizeIdentifiers,
         {{nullptr, false}, {"", false}, {"0", false}, {"no", false}, {"OFF", false}, {"False", false},
          {"1", true}, {"yes", true}, {"on", true}, {"anything", true}}},
        {"HXWWAN_PROBE", settings::probeInHosts,
         {{nullptr, false}, {"", false}, {"0", false}, {"off", false}, {"yse", false}, {"2", false},
          {"1", true}, {"yes", true}, {"TRUE", true}, {"On", true}}},
        {"HXWWAN_MODEMMANAGER", settings::modemManagerEnabled,
         {{nullptr, true}, {"", true}, {"1", true}, {"anything", true},
          {"off", false}, {"0", false}, {"No", false}, {"FALSE", false}}},
    };
    for (const auto &c : cases) {
        for (auto [value, on] : c.values) {
            if (value)
                setenv(c.variable, value, 1);
            else
                unsetenv(c.variable);
            // The null value is replaced by a word because streaming a null char pointer is
            // undefined.
            EXPECT_EQ(c.read(), on) << c.variable << "=" << (value ? value : "(unset)");
        }
        unsetenv(c.variable);
    }
}
