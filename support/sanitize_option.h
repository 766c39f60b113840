// --sanitize, and HXWWAN_SANITIZE for a whole host: the same on every command that
// prints identifiers.
#pragma once

#include <string>
#include <string_view>

#include "support/identifier_runs.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "platform/settings.h"

namespace hxcli {

inline bool sanitizing(const Options &opts) { return opts.has("sanitize") || hx::settings::sanitizeIdentifiers(); }

// A text we did not write that quotes the daemon (its error message), as printed:
// escaped for the terminal and, when sanitizing, its identifier-length digit runs
// masked. Every message that quotes the daemon goes through it.
inline std::string daemonText(std::string_view text, bool sanitize) {
    return escapeForTerminal(sanitize ? hx::maskIdentifierRuns(text) : std::string(text));
}

}  // namespace hxcli
