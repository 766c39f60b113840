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

}  // namespace
