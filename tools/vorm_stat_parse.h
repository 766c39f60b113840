// The one parse of driver-status tool output: the text strictly between the first
// "(" and the first ")" of the whole output. Both version queries use it and keep
// their own rules for empty results.
#pragma once

#include <optional>
#include <string_view>

namespace hxwwan {

// nullopt when either parenthesis is missing or the first ")" does not come after
// the first "("; an empty view for "()".
inline std::optional<std::string_view> textInFirstParentheses(std::string_view output) {
    auto open = output.find('(');
    auto close = output.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return output.substr(open + 1, close - open - 1);
}

}  // namespace hxwwan
