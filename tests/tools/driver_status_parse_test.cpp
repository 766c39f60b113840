// The shared driver-status parse and the recording form's rule for "()".
#include <gtest/gtest.h>

#include "tests/tools/driver_status_cases.h"
#include "tools/driver_status_parse.h"

namespace {

// Puts each shared case through both the plain parse and the recording form. The parse's result is
// copied into a string for comparison, and absent output must record nothing.
TEST(DriverStatusParse, OutputShapes) {
    for (const auto &c : driverStatusCases()) {
        auto inner = hxwwan::textInFirstParentheses(c.output);
        EXPECT_EQ(inner ? std::optional<std::string>(*inner) : std::nullopt, c.inParentheses) << c.what;
        EXPECT_EQ(hxwwan::recordableDriverVersion(c.output), c.recorded) << c.what;
    }
    EXPECT_EQ(hxwwan::recordableDriverVersion(std::nullopt), std::nullopt);
}

// One run for several modules: each module's version from the line that names it.
TEST(DriverStatusParse, SeveralModulesInOneRun) {
    const std::string out = "1 cdc_mbim (6.1)\n2 qmi_wwan_q (9)\n3 qmi_wwan (5.0)\n4 option\n";
    struct Case {
        const char *module;
        std::optional<std::string> version;
    } cases[] = {
        {"qmi_wwan", "5.0"},       // not the vendor build's line before it
        {"cdc_mbim", "6.1"},
        {"option", std::nullopt},  // loaded, no version
        {"mhi_wwan_ctrl", std::nullopt},
        {"wwan", std::nullopt},    // a part of a name is no name
    };
    for (const auto &c : cases) {
        auto v = hxwwan::versionInOutput(out, c.module, 2);
        EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, c.version) << c.module;
    }
    // Asked alone, the whole output's first parentheses, as for one module always.
    EXPECT_EQ(hxwwan::versionInOutput(out, "qmi_wwan", 1), "6.1");
}

}  // namespace
