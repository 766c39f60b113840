// Leak check of sanitized output.
#include "tests/support/identifier_leaks.h"

namespace hxtest {

// Searches the output, case-sensitively, for each identifier and its tail; one of 8 characters or
// fewer is its own tail, and an empty one counts as leaked.
std::vector<std::string> leakedIdentifiers(std::string_view output, const std::vector<std::string> &identifiers) {
    std::vector<std::string> leaked;
    for (const auto &id : identifiers) {
        std::string_view tail = id.size() > 8 ? std::string_view(id).substr(id.size() - 8) : std::string_view(id);
        if (output.find(id) != std::string_view::npos || output.find(tail) != std::string_view::npos)
            leaked.push_back(id);
    }
    return leaked;
}

}  // namespace hxtest
