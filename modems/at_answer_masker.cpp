// Masking of the identifiers in AT answers, by the vendor families' identity lines
// and answer forms.
#include "modems/at_answer_masker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "atcommand/secret_masker.h"
#include "modems/radio_answers.h"

namespace hx::modems {

namespace {

namespace vendor = hx::at::vendor;
using vendor::Identity;

constexpr char kMark = '*';

size_t keptPrefix(Identity kind) {
    switch (kind) {
    case Identity::Imei: return 6;
    case Identity::Imsi: return 5;
    case Identity::Iccid: return 6;
    case Identity::Eid:
    case Identity::Serial:
    case Identity::Number: return 0;
    }
    return 0;
}

// The characters that make up an identifier; everything else shapes it.
bool isIdentifierByte(unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c >= 0x80; }

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The command as the modem reads it: upper case, blanks left out.
std::string commandName(std::string_view command) {
    std::string out;
    for (char c : command)
        if (c != ' ' && c != '\t') out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

constexpr size_t kHeadLimit = 64;
constexpr size_t kHoldLimit = 4096;
constexpr long kIccidFile = 12258;  // EF ICCID, 0x2FE2

// The prefixes of lines masked by their whole line: registration and the vendors'
// radio answers.
bool isHeldHead(std::string_view head) {
    for (auto h : {"+QENG:", "#RFSTS:", "+CPSI:", "+UCGED:", "+CREG:", "+CGREG:", "+CEREG:", "+C5GREG:"})
        if (head == h) return true;
    return false;
}

// The line with its identifying spans masked, byte for byte.
std::string maskedHeldLine(std::string_view command, std::string_view line, std::string_view previous,
                           std::string_view beforePrevious) {
    std::string out(line);
    for (const auto &span : radio_answers::identifyingSpans(command, line, previous, beforePrevious)) {
        const std::string_view value = line.substr(span.begin, span.end - span.begin);
        size_t keep = 0;
        if (span.imsi) {
            std::string bare(value);
            bare.erase(std::remove(bare.begin(), bare.end(), '"'), bare.end());
            const auto &code = span.operatorCode;
            if (allDigits(bare)) keep = keptPrefix(Identity::Imsi);
            if (keep && (code.size() == 5 || code.size() == 6) && allDigits(code) && startsWith(bare, code)) keep = code.size();
            if (bare.size() < 2 * keep) keep = bare.size() / 2;
        }
        size_t seen = 0;
        for (size_t i = span.begin; i < span.end; ++i)
            if (isIdentifierByte(static_cast<unsigned char>(out[i])) && ++seen > keep) out[i] = kMark;
    }
    return out;
}

}  // namespace

AtAnswerMasker::AtAnswerMasker(std::string_view commandLine) : command_(commandLine) {
    const std::string cmd = commandName(commandLine);
    holdAll_ = cmd.find("!GSTATUS") != std::string::npos || cmd.find("+UCGED") != std::string::npos;
    for (const auto *family : vendor::families())
        for (const auto &asked : family->identityCommands) {
            if (cmd.find(asked.text) == std::string::npos) continue;
            size_t keep = keptPrefix(asked.kind);
            if (!bareKind_ || keep < bareKeep_) bareKeep_ = keep;
            bareKind_ = asked.kind;
        }
    // +CRSM=176,FILE,...: only an ICCID read keeps its issuer prefix.
    bool sawCrsm = false;
    bool allIccid = true;
    for (size_t at = cmd.find("+CRSM="); at != std::string::npos; at = cmd.find("+CRSM=", at + 1)) {
        sawCrsm = true;
        size_t comma = cmd.find(',', at);
        long file = comma == std::string::npos ? -1 : std::strtol(cmd.c_str() + comma + 1, nullptr, 10);
        if (file != kIccidFile) allIccid = false;
    }
    crsmKeep_ = sawCrsm && allIccid ? keptPrefix(Identity::Iccid) : 0;
    startLine();
}

void AtAnswerMasker::startLine() {
    state_ = LineState::Head;
    head_.clear();
    keep_ = seen_ = targetField_ = field_ = 0;
    inQuotes_ = hexDigits_ = false;
    // A message header's next line with bytes is its message.
    pduLine_ = pduLine_ || pduNext_;
    pduNext_ = false;
    line_.clear();
    emitted_ = 0;
    if (holdAll_) state_ = LineState::Held;
}

void AtAnswerMasker::releaseHeld(std::string &out) {
    if (state_ != LineState::Held) return;
    if (emitted_ < line_.size())
        out += std::string_view(maskedHeldLine(command_, line_, previous_, beforePrevious_)).substr(emitted_);
    // The lines before a u-blox cell line say how to read it; blank ones say nothing.
    if (line_.find_first_not_of(" \t") != std::string::npos) {
        beforePrevious_ = std::move(previous_);
        previous_ = line_.substr(0, kHeadLimit);
    }
    line_.clear();
    emitted_ = 0;
}

void AtAnswerMasker::classifyBare() {
    state_ = LineState::Rest;
    // A bare line: the identifier the command asked for, from the line's start.
    if (head_.find_first_not_of(" \t\"") != std::string::npos || !bareKind_ || field_ != 0) return;
    keep_ = bareKeep_;
    targetField_ = 0;
    state_ = LineState::Target;
}

// At the line's first colon: what its head names. False when it names nothing.
bool AtAnswerMasker::classifyColon() {
    std::string h = upper(head_);
    const size_t first = h.find_first_not_of(" \t");
    h = first == std::string::npos ? std::string() : h.substr(first);
    // "+QENG :" is "+QENG:".
    while (h.size() >= 2 && (h[h.size() - 2] == ' ' || h[h.size() - 2] == '\t')) h.erase(h.size() - 2, 1);
    if (isHeldHead(h)) {
        state_ = LineState::Held;
        line_ = head_;
        emitted_ = head_.size();
        return true;
    }
    if (h == "+CRSM:") {
        keep_ = crsmKeep_;
        targetField_ = 2;
        hexDigits_ = true;
        state_ = LineState::Target;
        return true;
    }
    for (const auto *family : vendor::families())
        for (const auto &rule : family->identityLines) {
            if (h != rule.head) continue;
            keep_ = keptPrefix(rule.kind);
            targetField_ = rule.field;
            pduNext_ = rule.pduFollows;
            state_ = LineState::Target;
            return true;
        }
    return false;
}

void AtAnswerMasker::maskByte(char c, std::string &out) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
        releaseHeld(out);
        startLine();
        out += c;
        return;
    }
    if (pduLine_ && state_ != LineState::Held) {
        pduLine_ = false;
        state_ = LineState::MaskAll;
    }
    if (state_ == LineState::Held) {
        line_ += c;
        if (line_.size() > kHoldLimit) {
            // Too long to be a line as the readers know it: show none of it.
            std::string rest = line_.substr(emitted_);
            for (char &r : rest)
                if (isIdentifierByte(static_cast<unsigned char>(r))) r = kMark;
            out += rest;
            line_.clear();
            state_ = LineState::MaskAll;
        }
        return;
    }
    if (state_ == LineState::MaskAll) {
        out += isIdentifierByte(u) ? kMark : c;
        return;
    }
    bool counted = false;  // this byte moved the field or quote state
    if (state_ == LineState::Target) {
        if (c == '"') {
            inQuotes_ = !inQuotes_;
            counted = true;
        } else if (c == ',' && !inQuotes_) {
            ++field_;
            counted = true;
        }
    }
    if (state_ == LineState::Head) {
        if (c == '"') inQuotes_ = !inQuotes_;
        // A digit in a prefix before its colon ("+C5GREG:") is still the prefix.
        const size_t lead = head_.find_first_not_of(" \t");
        const bool inPrefix = lead != std::string::npos && std::string_view("+^!#$").find(head_[lead]) != std::string_view::npos;
        if (u < 0x80 && std::isdigit(u) && !inPrefix) {
            classifyBare();
        } else {
            head_ += c;
            if (head_.size() > kHeadLimit) state_ = LineState::Rest;
            if (c == ':' && !inQuotes_) {
                inQuotes_ = false;
                field_ = 0;  // fields count from the colon
                if (!classifyColon()) state_ = LineState::Rest;
            }
            out += c;
            return;
        }
    }
    out += targetByte(c, counted) ? kMark : c;
}

bool AtAnswerMasker::targetByte(char c, bool counted) {
    auto u = static_cast<unsigned char>(c);
    if (state_ != LineState::Target || counted) return false;
    if (targetField_ == vendor::kEveryField) return isIdentifierByte(u);
    if (field_ > targetField_) {
        state_ = LineState::Rest;
        return false;
    }
    if (field_ < targetField_) return false;
    bool identifier = hexDigits_ ? std::isxdigit(u) != 0 && u < 0x80 : isIdentifierByte(u);
    if (!identifier) return false;
    return ++seen_ > keep_;
}

std::string AtAnswerMasker::feed(std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size());
    for (char c : chunk) maskByte(c, out);
    return out;
}

std::string AtAnswerMasker::finish() {
    std::string out;
    releaseHeld(out);
    pduLine_ = pduNext_ = false;
    startLine();
    return out;
}

std::string sanitizeAtAnswer(std::string_view commandLine, std::string_view answer) {
    AtAnswerMasker masker(commandLine);
    std::string out = masker.feed(answer);
    return out + masker.finish();
}

std::vector<std::string> sanitizeAtLines(std::string_view commandLine, const std::vector<std::string> &lines) {
    AtAnswerMasker masker(commandLine);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto &line : lines) out.push_back(masker.feed(line + "\r\n").substr(0, line.size()));
    return out;
}

std::string maskShownLine(std::string_view line, bool sanitize, std::string_view commandLine) {
    std::string text(line);
    if (sanitize) text = sanitizeAtAnswer(commandLine, text + "\r\n").substr(0, text.size());
    return at::maskSecrets(text);
}

}  // namespace hx::modems
