// Serial traffic as printable, secret-free text for the event log: CR, LF and other
// non-printable bytes escaped ("\r", "\n", "\xNN"), and the arguments of the PIN
// and password commands (+CPIN, +CPIN2, +CPWD, +CLCK, ASCII case ignored) replaced
// by "***" up to the end of their line.
//
// Threads: none inside; one masker per log being printed.
#pragma once

#include <string>
#include <string_view>

namespace hx::at {

// Escapes without masking.
std::string escapeLogBytes(std::string_view bytes);

// Renders log entries in order. It carries its state from one entry to the next,
// because a command and its echo may arrive split across reads: a PIN whose
// first digits ended one entry is still masked at the start of the next.
class LogTextMasker {
public:
    std::string render(std::string_view bytes);

private:
    bool secretFollows() const;

    std::string recent_;  // the last few bytes outside a secret, ASCII-folded
    bool masking_ = false;
};

}  // namespace hx::at
