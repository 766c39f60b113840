// Log text masking. The keywords are matched without the leading "AT" because
// commands may be chained on one line ("ATE0+CPIN=..."), and with blanks allowed
// before "=", since modems accept them.
#include "atcommand/at_log_text.h"

#include <array>
#include <cstdio>

namespace hx::at {

namespace {

constexpr size_t kRecentKept = 24;
constexpr std::array<std::string_view, 4> kSecretCommands = {"+cpin", "+cpin2", "+cpwd", "+clck"};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void appendEscaped(std::string &out, char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
        out += "\\r";
    } else if (c == '\n') {
        out += "\\n";
    } else if (u < 0x20 || u >= 0x7f) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02X", u);
        out += buf;
    } else {
        out.push_back(c);
    }
}

}  // namespace

std::string escapeLogBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) appendEscaped(out, c);
    return out;
}

bool LogTextMasker::secretFollows() const {
    std::string_view before(recent_);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    for (auto keyword : kSecretCommands)
        if (before.size() >= keyword.size() && before.substr(before.size() - keyword.size()) == keyword) return true;
    return false;
}

std::string LogTextMasker::render(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool maskShown = false;  // one "***" per entry for the hidden bytes in it
    for (char c : bytes) {
        if (masking_) {
            if (c != '\r' && c != '\n') {
                if (!maskShown) out += "***";
                maskShown = true;
                continue;
            }
            masking_ = false;
            recent_.clear();
        }
        if (c == '=' && secretFollows()) {
            out.push_back(c);
            masking_ = true;
            maskShown = false;
            recent_.clear();
            continue;
        }
        appendEscaped(out, c);
        recent_.push_back(fold(c));
        if (recent_.size() > kRecentKept) recent_.erase(0, recent_.size() - kRecentKept);
    }
    return out;
}

}  // namespace hx::at
