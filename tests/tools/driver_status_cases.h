// Driver-status tool output shapes with what each form of the version query makes of
// them; shared by the parse's test and the query run through a fake tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DriverStatusCase {
    const char *what;
    std::string output;
    std::optional<std::string> inParentheses;  // the shared parse (the returning form)
    std::optional<std::string> recorded;       // what the recording form records
};

inline const std::vector<DriverStatusCase> &driverStatusCases() {
    static const std::vector<DriverStatusCase> cases = {
        {"one line", "com.example.wwan (2.0b1) <1 2>\n", "2.0b1", "2.0b1"},
        {"first of two lines", "a (1.0)\nb (2.0)\n", "1.0", "1.0"},
        {"empty parentheses", "a ()\nb (2.0)\n", "", std::nullopt},
        {"first ) before first (", "x) a (1.0)\n", std::nullopt, std::nullopt},
        {"spaces kept, untrimmed", "a ( 1 .0 )\n", " 1 .0 ", " 1 .0 "},
        {"spans lines", "a (one\ntwo)\n", "one\ntwo", "one\ntwo"},
        {"first ( and first ) anywhere", "a (1.0\nb 2.0)\n", "1.0\nb 2.0", "1.0\nb 2.0"},
        {"no parentheses", "nothing loaded\n", std::nullopt, std::nullopt},
        {"no )", "a (1.0\n", std::nullopt, std::nullopt},
        {"no (", "a 1.0)\n", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    return cases;
}
