// The internal modem link: the shared terminal port opened on the port named
// "modem", and commands sent on it that expect no particular answer.
//
// Threads: the caller's; a send blocks for at most `timeout` seconds after the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hx::at {

inline constexpr const char *kModemPortName = "modem";
inline constexpr int32_t kUnknownResponseTimeout = 5;
// What the event log of the link keeps at most (see DataHandlerWWAN::setEventLogCap).
inline constexpr size_t kModemLinkLogCap = 16u << 20;

// Opens the shared terminal port (TTYPortWWAN::sharedTTYPort) on the serial device
// of the port named "modem": 8-N-1 at 115200, event log on (kModemLinkLogCap at
// most), input that waited on the line dropped, then the reader started. True when the port is open (also
// when it already was); false when there is no such port, `refusal` gives a reason
// not to send AT text to its device node (nothing is touched then), or it cannot
// be opened. The guard comes from above (hx::modems::atRefusal): the role of a
// port is known from the modems' records, which this layer cannot see.
using PortRefusal = std::function<std::optional<std::string>(const std::string &path)>;
bool openInternalModemPort(const PortRefusal &refusal = {});

// Sends `command` on the open port and waits up to `timeout` seconds: the cleaned
// answer without its first "OK", or nullopt when no complete answer came.
std::optional<std::string> sendUnknownResponseCommand(const std::string &command, int32_t timeout);

}  // namespace hx::at
