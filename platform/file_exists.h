// The file-exists test.
#pragma once

#include <string>

namespace hx {

// True when a file, directory or anything else exists at the path (stat succeeds,
// following links); false for "".
bool fileExists(const std::string &path);

}  // namespace hx
