// How `hxwwan at` shows the lines it prints, in both its modes: a clock-time stamp
// on each (--timestamps), each answer line also as hex bytes (--hex), and the log
// file (--log-file) that gets every line shown and every command sent, as they
// go. Lines come here masked already: the hex and the log show nothing the screen
// does not.
//
// Threads: the caller's (the console's loop, or the sending thread); one at a time.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace hxcli {

class AtOutput {
public:
    static AtOutput &get();

    void setTimestamps(bool on) { timestamps_ = on; }
    void setHex(bool on) { hex_ = on; }
    bool hex() const { return hex_; }
    // Opens FILE to append to, created 0600; a symlink is never followed (nor a
    // FIFO or device opened). nullopt on success, else the message.
    std::optional<std::string> openLogFile(const std::string &path);

    // "12:34:56.789 " when stamps are on, else "".
    std::string stamp() const;
    // A shown line: stamped, and in the log file (`escaped`: as the screen has it).
    std::string shown(const std::string &escaped);
    // "  48 58 20 4d": `masked` as hex bytes, an answer line's second form.
    static std::string hexOf(const std::string &masked);
    // A command as it was sent (masked), to the log file only.
    void sent(const std::string &masked);

private:
    void toLog(const char *mark, const std::string &text);

    bool timestamps_ = false;
    bool hex_ = false;
    hx::UniqueFD log_;
};

}  // namespace hxcli
