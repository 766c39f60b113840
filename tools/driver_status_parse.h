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
