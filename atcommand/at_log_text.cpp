// Log text: escaped, with secrets masked per direction.
#include "atcommand/at_log_text.h"

#include <cstdio>

namespace hx::at {

namespace {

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

LogTextMasker::LogTextMasker() {
    constexpr size_t kKept = 64;
    written_.onRunEnded([this](size_t hidden, bool echoLike) {
        if (!echoLike) return false;
        writtenRuns_.push_back(hidden);
        if (writtenRuns_.size() > kKept) writtenRuns_.pop_front();
        ++writtenCount_;
        return false;
    });
    read_.onRunEnded([this](size_t hidden, bool echoLike) {
        if (!echoLike) return false;
        const size_t index = readCount_++;
        // Only the secret written in the same place of the order: a read that ran
        // ahead of the writes, or fell further behind than is kept, says nothing.
        if (index >= writtenCount_ || writtenCount_ - index > writtenRuns_.size()) return false;
        return hidden < writtenRuns_[writtenRuns_.size() - (writtenCount_ - index)];
    });
}

std::string LogTextMasker::render(std::string_view bytes, LogDirection direction) {
    SecretMasker &masker = direction == LogDirection::Written ? written_
                           : direction == LogDirection::Read  ? read_
                                                              : unknown_;
    return escapeLogBytes(masker.mask(bytes));
}

}  // namespace hx::at
