// Character-wise stepping through UTF-8 text and the Unicode white-space and
// line-end test shared by the text scanners of the tool queries.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hxwwan {

// One character of UTF-8 text: its code point and its length in bytes. A byte that
// does not start a well-formed sequence counts as one character of its own
// (U+FFFD), so that scanners make progress on any bytes.
struct Utf8Char {
    char32_t codePoint;
    size_t length;
};

// The well-formed character starting at pos, or nullopt where the bytes there do
// not start one (overlong forms, surrogates and values past U+10FFFF are none);
// pos must be below text.size().
std::optional<Utf8Char> wellFormedUtf8CharAt(std::string_view text, size_t pos);
// The same, with a byte that starts no well-formed character as U+FFFD of length 1.
Utf8Char utf8CharAt(std::string_view text, size_t pos);
// Whether all of `text` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view text);

// Spaces, tabs and the line ends (LF, VT, FF, CR, NEL, LS, PS) and every other
// Unicode space separator.
bool isWhiteSpaceOrLineEnd(char32_t c);

// The byte position after the white space and line ends that start at pos.
size_t skipWhiteSpaceAndLineEnds(std::string_view text, size_t pos);

}  // namespace hxwwan
