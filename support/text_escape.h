// The one text escaper of every text output and message: what would act on a
// terminal or forge a line instead of showing is escaped, whether the output is a
// terminal or a pipe (`hxinfo | cat` must not paint the terminal either).
//
// Escaped: C0 controls and DEL ("\r", "\n", else "\xNN"), C1 controls (U+0080 to
// U+009F, CSI among them), the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators
// (U+2028, U+2029), each of those by its UTF-8 bytes ("\xE2\x80\xAE"), and every
// byte that is not part of valid UTF-8 ("\xFF"). Printable ASCII and every other
// valid UTF-8 character stay as they are; so does the backslash, so escaping
// escaped text changes nothing.
//
// JSON outputs use JSON's own escaping instead; the serial log has its own
// all-ASCII form (atcommand/at_log_text.h).
//
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace hx {

std::string escapeText(std::string_view text);

// Whether escapeText leaves the text as it is.
bool isPlainText(std::string_view text);

}  // namespace hx
