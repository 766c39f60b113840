// Serial traffic as printable, secret-free text: CR, LF and other non-printable
// bytes escaped ("\r", "\n", "\xNN"), and secrets hidden by the one masker
// (atcommand/secret_masker.h).
//
// Threads: none inside; one masker per stream being printed.
#pragma once

#include <string>
#include <string_view>

#include "atcommand/secret_masker.h"
#include "serial/data_handler_log_entry_wwan.h"

namespace hx::at {

// Escapes without masking.
std::string escapeLogBytes(std::string_view bytes);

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
