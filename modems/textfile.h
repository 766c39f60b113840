// Writes a file for node_exporter's textfile collector so that a scrape never sees
// half of it: a temporary file in the same folder (".NAME.XXXXXX", which the
// collector's "*.prom" never matches), written whole, fsync'ed, mode 0644, then
// renamed over NAME and the folder synced.
//
// Failure: the fault as one line ("DIR/NAME: <errno text>"), and no temporary file
// left behind. A missing folder is a fault (it is never created). A symbolic link at
// NAME is replaced, never followed. Thread safety: none needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx::modems {

// nullopt on success, else the fault.
std::optional<std::string> writeTextfile(const std::string &dir, const std::string &name, std::string_view content);

}  // namespace hx::modems
