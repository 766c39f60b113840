// hexValue: hexadecimal text to a 32-bit signed integer.
#pragma once

#include <cstdint>
#include <string_view>

// Leading white space (Unicode's too) and line ends are skipped, then an optional "0x"/"0X", then
// hexadecimal digits up to the first other character; too many digits saturate to
// all bits set, and the 32 bits read as two's complement. No digits give 0.
int32_t hexValue(std::string_view text);
