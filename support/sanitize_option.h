// --sanitize, and HXWWAN_SANITIZE for a whole host: the same on every command that
// prints identifiers.
#pragma once

#include "support/options.h"
#include "platform/settings.h"

namespace hxcli {

inline bool sanitizing(const Options &opts) { return opts.has("sanitize") || hx::settings::sanitizeIdentifiers(); }

}  // namespace hxcli
