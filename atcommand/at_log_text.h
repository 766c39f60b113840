// Serial traffic as printable, secret-free text: CR, LF and other non-printable
// bytes escaped ("\r", "\n", "\xNN"), and secrets hidden by the one masker
// (atcommand/secret_masker.h).
//
// Threads: none inside; one masker per stream being printed.
#pragma once

#include <deque>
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
// An echo whose secret a line end cut short of the written one's (a modem that
// echoes "AT+CPIN=12\r\n34") has its next line hidden too: the n-th secret read
// in a line that begins with "AT" is measured against the n-th one written.
class LogTextMasker {
public:
    LogTextMasker();
    LogTextMasker(const LogTextMasker &) = delete;
    LogTextMasker &operator=(const LogTextMasker &) = delete;

    std::string render(std::string_view bytes, LogDirection direction = LogDirection::Unknown);

private:
    SecretMasker written_;
    SecretMasker read_;
    SecretMasker unknown_;
    std::deque<size_t> writtenRuns_;  // the lengths of the last secrets written
    size_t writtenCount_ = 0;         // secrets written in all
    size_t readCount_ = 0;            // secrets read in all
};

}  // namespace hx::at
