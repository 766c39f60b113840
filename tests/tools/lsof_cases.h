// lsof -Fc output shapes and the command names the parse takes from each; shared by
// the parse's own test and the in-use check run through a fake lsof.
#pragma once

#include <string>
#include <vector>

struct LsofCase {
    const char *what;
    std::string output;
    std::vector<std::string> names;
};

inline const std::vector<LsofCase> &lsofCases() {
    static const std::vector<LsofCase> cases = {
        {"one process", "p123\ncfoo\n", {"foo"}},
        {"no final line feed", "p123\ncfoo", {"foo"}},
        {"two processes in order", "p1\ncfoo\np2\ncbar\n", {"foo", "bar"}},
        {"one program twice", "p1\ncfoo\np2\ncfoo\n", {"foo", "foo"}},
        {"spaces inside a name kept", "p7\ncmy modem tool \n", {"my modem tool "}},
        {"trailing p line adds nothing", "p1\ncfoo\np2\n", {"foo"}},
        {"trailing p line, no line feed", "p1\ncfoo\np2", {"foo"}},
        {"f line shifts the pairing", "p1\ncfoo\nf3\np2\ncbar\n", {"foo", "2"}},
        {"empty c line takes the next line", "p1\nc\np2\ncbar\n", {"p2"}},
        {"empty", "", {}},
        {"only white space", " \n\t\r\n", {}},
        {"a lone field", "p1", {}},
        {"field then one character", "p1\n", {}},
        {"field then the letter only", "p1\nc", {}},
        // Only the line feed ends a name; a CR before it belongs to the name.
        {"CR LF line ends", "p1\r\ncfoo\r\n", {"cfoo\r"}},
        // NBSP (2 bytes), ideographic space (3 bytes) and LS end a field and are
        // skipped before a read; the two-character jump counts characters, not bytes.
        {"Unicode white space before the field", "\u00A0\u3000p1\ncfoo\n", {"foo"}},
        {"Unicode space ends the field", "p1\u3000cfoo\n", {"foo"}},
        {"line separator ends the field", "p1\u2028cfoo\n", {"foo"}},
        {"multi-byte letter jumped as one character", "p1\n\u00E9foo\n", {"foo"}},
        {"multi-byte name", "p1\nc\u00FCbung \u65E5\u672C\n", {"\u00FCbung \u65E5\u672C"}},
        {"a stray byte counts as one character", "p1\n\xFF" "foo\n", {"foo"}},
        {"an overlong space is no space", "p1\xC0\xA0" "cfoo\n", {}},
        {"truncated sequence at the end", "p1\ncfoo\n\xE3", {"foo"}},
        {"leading white space of a name skipped", "p1\nc  \u00A0foo\n", {"foo"}},
    };
    return cases;
}
