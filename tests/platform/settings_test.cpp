#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace hx;

TEST(Settings, DefaultsAndOverrides) {
    unsetenv("HXWWAN_MODEM_PREFS");
    EXPECT_EQ(settings::modemPrefsPath(), "/var/db/modem.prefs");
    setenv("HXWWAN_MODEM_PREFS", "", 1);  // empty counts as unset
    EXPECT_EQ(settings::modemPrefsPath(), "/var/db/modem.prefs");
    setenv("HXWWAN_MODEM_PREFS", "/nonexistent/p", 1);
    EXPECT_EQ(settings::modemPrefsPath(), "/nonexistent/p");
    unsetenv("HXWWAN_MODEM_PREFS");

    setenv("HXWWAN_LSOF", "/no/such/lsof", 1);  // used as given, even when missing
    EXPECT_EQ(settings::lsofPath(), "/no/such/lsof");
    unsetenv("HXWWAN_LSOF");
    EXPECT_FALSE(settings::lsofPath().empty());
}

TEST(Settings, SanitizeIsOffUnlessAskedFor) {
    const std::pair<const char *, bool> cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"no", false}, {"OFF", false}, {"False", false},
        {"1", true},      {"yes", true}, {"on", true}, {"anything", true},
    };
    for (auto [value, on] : cases) {
        if (value)
            setenv("HXWWAN_SANITIZE", value, 1);
        else
            unsetenv("HXWWAN_SANITIZE");
        EXPECT_EQ(settings::sanitizeIdentifiers(), on) << (value ? value : "(unset)");
    }
    unsetenv("HXWWAN_SANITIZE");
}
