// Log text masking. The keywords are matched without the leading "AT" because
// commands may be chained on one line ("ATE0+CPIN=..."), and with blanks and tabs
// dropped, since modems skip them anywhere in a command ("AT+ CPIN\t=...").
#include "atcommand/at_log_text.h"

#include <array>
#include <cstdio>

#include "atcommand/at_response.h"

namespace hx::at {

namespace {

constexpr size_t kRecentKept = 24;
constexpr std::array<std::string_view, 6> kSecretCommands = {"+cpin", "+cpin2", "+cpwd", "+clck", "^cpin", "^cpin2"};
constexpr std::string_view kHidden = "***";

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

bool SecretMasker::secretFollows() const {
    const std::string_view before(recent_);
    for (auto keyword : kSecretCommands)
        if (before.size() >= keyword.size() && before.substr(before.size() - keyword.size()) == keyword) return true;
    return false;
}

std::string SecretMasker::mask(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool hiddenShown = false;  // one "***" per piece for the hidden bytes in it
    for (char c : bytes) {
        if (masking_) {
            if (c != '\r' && c != '\n') {
                if (!hiddenShown) out += kHidden;
                hiddenShown = true;
                continue;
            }
            masking_ = false;
            recent_.clear();
        }
        out.push_back(c);
        if (c == '=' && secretFollows()) {
            masking_ = true;
            hiddenShown = false;
            recent_.clear();
            continue;
        }
        if (c == ' ' || c == '\t') continue;
        recent_.push_back(foldAscii(c));
        if (recent_.size() > kRecentKept) recent_.erase(0, recent_.size() - kRecentKept);
    }
    return out;
}

std::string maskSecrets(std::string_view text) { return SecretMasker().mask(text); }

std::string LogTextMasker::render(std::string_view bytes, LogDirection direction) {
    SecretMasker &masker = direction == LogDirection::Written ? written_
                           : direction == LogDirection::Read  ? read_
                                                              : unknown_;
    return escapeLogBytes(masker.mask(bytes));
}

}  // namespace hx::at
