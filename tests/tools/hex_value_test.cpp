// hexValue: prefix, white space, sign, overflow and the 32-bit reinterpretation.
#include <gtest/gtest.h>

#include "tools/hex_value.h"

namespace {

TEST(HexValue, Cases) {
    const struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"1A", 26},
        {"0x1A", 26},
        {"0X1a", 26},
        {"1Azz", 26},
        {"zz", 0},
        {"", 0},
        {"   ", 0},
        {"0x", 0},
        {"0xg", 0},
        {" \t\n1A", 26},
        {"\u00A0\u30001A", 26},  // Unicode white space is passed over too
        {"-1A", 0},              // no sign is accepted
        {"+1A", 0},
        {"7FFFFFFF", INT32_MAX},
        {"80000000", INT32_MIN},
        {"FFFFFFFF", -1},
        {"fffffffe", -2},
        {"0x000000001A", 26},  // leading zeros do not overflow
        {"100000000", -1},     // nine digits overflow to all bits set
        {"123456789ABCDEF0123", -1},
        {"1 2", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(hexValue(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
