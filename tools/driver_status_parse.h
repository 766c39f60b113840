// The one parse of driver-status tool output: the text strictly between the first
// "(" and the first ")" of the whole output. Both version queries use it and keep
// their own rules for empty results: the returning form gives "" for "()", the
// recording form records nothing for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace hxwwan {

// nullopt when either parenthesis is missing or the first ")" does not come after
// the first "("; an empty view for "()".
inline std::optional<std::string_view> textInFirstParentheses(std::string_view output) {
    auto open = output.find('(');
    auto close = output.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return output.substr(open + 1, close - open - 1);
}

// The version of `module` in the output of one run that asked for `modulesAsked`
// modules: for one, textInFirstParentheses of the whole output; for several, that
// of the first line that names the module as a word of its own ("2 cdc_mbim (6.1)").
inline std::optional<std::string_view> versionInOutput(std::string_view output, std::string_view module,
                                                       size_t modulesAsked) {
    if (modulesAsked <= 1) return textInFirstParentheses(output);
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        for (size_t at = line.find(module); at != std::string_view::npos; at = line.find(module, at + 1)) {
            const size_t after = at + module.size();
            const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
            const bool ends = after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '(';
            if (starts && ends) return textInFirstParentheses(line.substr(after));
        }
    }
    return std::nullopt;
}

// The tool's argument list for one bundle: "-l", then "-b" joined to the identifier.
inline hx::ArrayPtr driverStatusArguments(const std::string &bundleIdentifier) {
    return hx::Array::make({hx::String::make("-l"), hx::String::make("-b" + bundleIdentifier)});
}

// The version the recording form records: nullopt for no output, no pair, or "()".
inline std::optional<std::string> recordableDriverVersion(const std::optional<std::string> &output) {
    if (!output || output->empty()) return std::nullopt;
    auto inner = textInFirstParentheses(*output);
    if (!inner || inner->empty()) return std::nullopt;
    return std::string(*inner);
}

}  // namespace hxwwan
