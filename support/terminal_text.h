// Text for a terminal or a pipe: hx::escapeText (support/text_escape.h), so a
// modem or a registry entry can neither set the title, clear the screen nor forge
// a line, wherever the output goes.
//
// Threads: none inside.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace hxcli {

std::string escapeForTerminal(std::string_view text);

// Whether `stream` is a terminal.
bool isTerminal(std::FILE *stream);

// Writes `text` and a line end to `stream`, escaped when `escape` (every text
// output asks for it), whole (NUL bytes included) otherwise.
void printLine(std::FILE *stream, std::string_view text, bool escape);

}  // namespace hxcli
