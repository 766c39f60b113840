// The parse of `lsof -Fc` output into command names, as a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hxwwan {

// The command names of the processes listed, in output order, duplicates kept.
//
// The pairing is positional, not by field letter: a field read (after white space
// and line ends, up to the next one) takes the process line; the cursor then jumps
// two characters (the line feed and the letter c); a name read (after white space
// and line ends, up to the next line feed) takes the name, inner blanks included.
// Characters are UTF-8 characters; any bytes are accepted.
std::vector<std::string> commandNamesFromLsofOutput(std::string_view output);

}  // namespace hxwwan
