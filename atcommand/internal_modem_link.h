// The internal modem link beyond the worker's two operations: the send with a
// timeout of the caller's choice, for the command line.
//
// Threads: the caller's; blocks for at most `timeout` seconds after the write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace at {

inline constexpr const char *kModemPortName = "modem";
inline constexpr int32_t kUnknownResponseTimeout = 5;

// What HXWWANPlugin::sendAnUnknownResponseATCommand returns, with `timeout`
// seconds in place of 5: the cleaned answer without its first "OK", or nullopt
// when no complete answer came.
std::optional<std::string> sendUnknownResponseCommand(const std::string &command, int32_t timeout);

}  // namespace at
