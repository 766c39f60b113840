// Serial traffic as printable, secret-free text: CR, LF and other non-printable
// bytes escaped ("\r", "\n", "\xNN"), and the arguments of the PIN and password
// commands (+CPIN, +CPIN2, +CPWD, +CLCK, ^CPIN, ^CPIN2; ASCII case, blanks and tabs
// ignored as modems ignore them) replaced by "***" up to the end of their line.
//
// Threads: none inside; one masker per stream being printed.
#pragma once

#include <string>
#include <string_view>

#include "serial/data_handler_log_entry_wwan.h"

namespace hx::at {

// Escapes without masking.
std::string escapeLogBytes(std::string_view bytes);

// Hides secrets in one stream of bytes (one direction of the line), fed in pieces.
// Its state carries from one piece to the next: a PIN whose first digits ended one
// piece is still hidden at the start of the next. Only that stream's own line end
// ends a secret.
class SecretMasker {
public:
    // The piece with every hidden run replaced by "***" (once per run per piece);
    // nothing is escaped.
    std::string mask(std::string_view bytes);

private:
    bool secretFollows() const;
    // Takes bytes outside a secret into recent_.
    void remember(std::string_view run);

    std::string recent_;  // the last bytes outside a secret, ASCII-folded, blanks dropped
    bool masking_ = false;
};

// One whole text (an output line, a message naming a command), masked on its own.
std::string maskSecrets(std::string_view text);

// Renders event-log entries in log order. Written and read bytes are masked apart,
// so the "\r" that ends a command just written cannot end the secret of an echo
// still arriving, however the entries interleave.
class LogTextMasker {
public:
    std::string render(std::string_view bytes, LogDirection direction = LogDirection::Unknown);

private:
    SecretMasker written_;
    SecretMasker read_;
    SecretMasker unknown_;
};

}  // namespace hx::at
