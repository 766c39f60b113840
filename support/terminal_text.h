// Text for a terminal: bytes that would act on it rather than show (control
// characters, DEL, C1 controls, broken UTF-8) escaped as the event log does
// ("\r", "\n", "\xNN"), so a modem or a registry entry cannot set the title or
// clear the screen. Printable ASCII and valid UTF-8 stay as they are.
//
// Threads: none inside.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace hxcli {

std::string escapeForTerminal(std::string_view text);
// The same for text of many lines: its line feeds stay line feeds.
std::string escapeLinesForTerminal(std::string_view text);

// Whether `stream` is a terminal (then text printed to it is escaped).
bool isTerminal(std::FILE *stream);

// Writes `text` and a line end to `stream`, escaped when `escape`, whole (NUL bytes
// included) otherwise.
void printLine(std::FILE *stream, std::string_view text, bool escape);

}  // namespace hxcli
