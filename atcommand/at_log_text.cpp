// Log text masking. The keywords are matched without the leading "AT" because
// commands may be chained on one line ("ATE0+CPIN=..."), and with blanks and tabs
// dropped, since modems skip them anywhere in a command ("AT+ CPIN\t=...").
#include "atcommand/at_log_text.h"

#include <algorithm>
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
    // Printable runs go whole: a log is megabytes of them.
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        const char *run = p;
        while (p < end && static_cast<unsigned char>(*p) - 0x20u < 0x5fu) ++p;  // printable
        out.append(run, static_cast<size_t>(p - run));
        if (p < end) appendEscaped(out, *p++);
    }
    return out;
}

bool SecretMasker::secretFollows() const {
    const std::string_view before(recent_);
    for (auto keyword : kSecretCommands)
        if (before.size() >= keyword.size() && before.substr(before.size() - keyword.size()) == keyword) return true;
    return false;
}

void SecretMasker::remember(std::string_view run) {
    // Only the last kRecentKept of them can matter: gathered from the end.
    char tail[kRecentKept];
    size_t count = 0;
    for (size_t j = run.size(); j > 0 && count < kRecentKept; --j) {
        const char c = run[j - 1];
        if (c == ' ' || c == '\t') continue;
        tail[kRecentKept - ++count] = foldAscii(c);
    }
    recent_.append(tail + (kRecentKept - count), count);
    if (recent_.size() > kRecentKept) recent_.erase(0, recent_.size() - kRecentKept);
}

std::string SecretMasker::mask(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool hiddenShown = false;  // one "***" per piece for the hidden bytes in it
    size_t i = 0;
    while (i < bytes.size()) {
        if (masking_) {
            size_t end = i;
            while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
            if (end > i && !hiddenShown) out += kHidden;
            hiddenShown = hiddenShown || end > i;
            i = end;
            if (i == bytes.size()) break;
            masking_ = false;  // the line end itself is shown
            recent_.clear();
        }
        // Up to the next "=" nothing is hidden.
        const size_t eq = std::min(bytes.find('=', i), bytes.size());
        out.append(bytes.substr(i, eq - i));
        remember(bytes.substr(i, eq - i));
        i = eq;
        if (i == bytes.size()) break;
        out.push_back('=');
        ++i;
        if (secretFollows()) {
            masking_ = true;
            hiddenShown = false;
            recent_.clear();
        } else {
            remember("=");
        }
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
