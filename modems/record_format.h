// The records as users read them: a short mmcli-like section per modem, or typed
// JSON (docs/modems-json.md). Pure formatting; no I/O, no shared state.
//
// JSON: {"schema_version": 1, "modems": [RECORD...]}, RECORD =
//   {"id", "interface", "syspath"?, "modemmanager_path"?, "drivers"?: [...],
//    "ports"?: [{"name", "role"?, "source"}], <every field under its key, typed>,
//    "sources": {<field key>: "registry"|"modemmanager"|"probe"}}
// Texts stay texts, numbers numbers, flags true/false, lists arrays; a value that is
// missing is absent (never "--" or null).
#pragma once

#include <string>
#include <vector>

#include "modems/modem_record.h"

namespace hx::modems {

inline constexpr int kRecordsSchemaVersion = 1;

// Sections per modem; values (escaped by hx::escapeText) followed by their source
// in brackets. Empty text for no modems.
std::string formatRecordsText(const std::vector<ModemRecord> &records);
// Indented JSON, ending in a newline.
std::string formatRecordsJson(const std::vector<ModemRecord> &records);

}  // namespace hx::modems
