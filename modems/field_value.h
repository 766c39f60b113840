// A record's typed value and the source it came from: what records and the radio
// picture's sets share.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace hx::modems {

// Probe: the modem's AT port; Qmi, Mbim: a session on its QMI or MBIM port.
enum class Source { Registry, ModemManager, Probe, Qmi, Mbim };
// "registry", "modemmanager", "probe", "qmi", "mbim": the names used in text and JSON.
const char *sourceName(Source source);

// A typed value: text, integer, real, flag or a list of texts.
using FieldValue = std::variant<std::string, int64_t, double, bool, std::vector<std::string>>;

}  // namespace hx::modems
