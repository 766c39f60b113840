// Positional parse of lsof field output (see the header for the rules).
#include "tools/lsof_parse.h"

#include "tools/utf8_cursor.h"

namespace hxwwan {

namespace {

// The byte position after n characters from pos, or npos when fewer remain.
size_t advanceCharacters(std::string_view text, size_t pos, int n) {
    for (int i = 0; i < n; ++i) {
        if (pos >= text.size()) return std::string_view::npos;
        pos += utf8CharAt(text, pos).length;
    }
    return pos;
}

}  // namespace

std::vector<std::string> commandNamesFromLsofOutput(std::string_view text) {
    std::vector<std::string> names;
    size_t pos = 0;
    for (;;) {
        // Field read: the process line, or whatever stands in its place.
        pos = skipWhiteSpaceAndLineEnds(text, pos);
        if (pos >= text.size()) break;
        while (pos < text.size()) {
            Utf8Char ch = utf8CharAt(text, pos);
            if (isWhiteSpaceOrLineEnd(ch.codePoint)) break;
            pos += ch.length;
        }
        // Over the line feed and the field letter of the next line.
        size_t jumped = advanceCharacters(text, pos, 2);
        if (jumped == std::string_view::npos) continue;
        pos = jumped;
        // Name read: up to the line feed only, so blanks inside the name stay.
        size_t start = skipWhiteSpaceAndLineEnds(text, pos);
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        pos = end;
        if (end > start) names.emplace_back(text.substr(start, end - start));
    }
    return names;
}

}  // namespace hxwwan
