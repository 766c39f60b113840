// Finds identifiers that a sanitized output still shows: an identifier leaks when
// the output holds it whole or its last 8 characters (the part masking always
// hides), so a half-masked value counts as a leak too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hxtest {

// The identifiers of `identifiers` that leak in `output`, in the order given.
std::vector<std::string> leakedIdentifiers(std::string_view output, const std::vector<std::string> &identifiers);

}  // namespace hxtest
