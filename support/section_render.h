// The text rendering of report sections that hosts show (hxinfo, hxwwan report).
#pragma once

#include <functional>
#include <string>

#include "platform/value.h"

namespace hx {

// Turns a key into its display text (the reporter's string table).
using Localize = std::function<std::string(const std::string &)>;
// The display text of a plain value under a key (a list's elements: the list's key).
using ValueText = std::function<std::string(const std::string &key, const hx::Object &value)>;

// One section as text: its title (the localised data type) and a colon, then each
// item under its localised "_name", its entries in key order as "Key: value", nested
// dictionaries indented under "Key:", arrays listed one element a line. Keys that
// begin with "_" are the section's own and are not shown. A section without items
// shows `emptyText`. Values print exactly as they are, or as `valueText` (when
// given) shows them, but for hx::escapeText, which every key and value goes
// through (a newline in a value cannot forge a line).
std::string renderSectionText(const hx::DictionaryPtr &section, const std::string &title, const Localize &localize,
                              const std::string &emptyText, const ValueText &valueText = {});

}  // namespace hx
