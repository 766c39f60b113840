// Masking of modem identifiers in values, report sections, records and AT answers.
#include "modems/sanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "modems/radio_answers.h"

namespace hx::modems {

namespace {

size_t keptPrefix(Identifier kind) {
    switch (kind) {
    case Identifier::Imei: return 6;
    case Identifier::Imsi: return 5;
    case Identifier::Iccid: return 6;
    case Identifier::Serial:
    case Identifier::OwnNumber: return 0;
    }
    return 0;
}

bool isAsciiAlnum(unsigned char c) { return c < 0x80 && std::isalnum(c); }

// The characters that make up the identifier itself; everything else shapes it.
bool isIdentifierByte(unsigned char c) { return isAsciiAlnum(c) || c >= 0x80; }
bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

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

}  // namespace

std::string sanitize(std::string_view value, Identifier kind, std::string_view operatorCode) {
    size_t characters = 0;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (isIdentifierByte(u) && !isContinuationByte(u)) ++characters;
    }
    size_t keep = keptPrefix(kind);
    if (kind == Identifier::Imsi && (operatorCode.size() == 5 || operatorCode.size() == 6) &&
        allDigits(operatorCode) && startsWith(value, operatorCode))
        keep = operatorCode.size();
    if (characters < 2 * keep) keep = characters / 2;

    std::string out;
    out.reserve(value.size());
    size_t seen = 0;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!isIdentifierByte(u)) {
            out += c;
        } else if (isContinuationByte(u)) {
            continue;  // its lead byte was masked: one mark per character
        } else {
            // The kept prefix ends at the first character it cannot show as it is.
            if (u >= 0x80 && seen < keep) keep = seen;
            ++seen;
            out += seen <= keep ? c : kMaskMark;
        }
    }
    return out;
}

std::optional<Identifier> identifierForKey(std::string_view key) {
    fields::Mask mask = fields::maskForKey(key);
    if (mask == fields::Mask::None) return std::nullopt;
    return fields::identifierOf(mask);
}

namespace {

ObjectPtr sanitizeAny(const ObjectPtr &value);

// The text of a string, or of the "value" entry of a {value, source} dictionary.
std::string plainText(const ObjectPtr &value) {
    if (auto s = as<String>(value)) return s->str();
    if (auto d = as<Dictionary>(value)) return plainText(d->get("value"));
    return {};
}

ObjectPtr maskIdentifier(const ObjectPtr &value, Identifier kind, std::string_view operatorCode) {
    if (auto s = as<String>(value)) return String::make(sanitize(s->str(), kind, operatorCode));
    if (auto n = as<Number>(value)) return String::make(sanitize(n->description(), kind, operatorCode));
    if (auto a = as<Array>(value)) {
        auto out = Array::make();
        for (const auto &item : *a) out->append(maskIdentifier(item, kind, operatorCode));
        return out;
    }
    if (auto d = as<Dictionary>(value)) {
        // A value with its source: mask the value, keep what says where it came from.
        auto out = Dictionary::make();
        for (const auto &[k, v] : d->entries())
            out->set(k, k == "value" ? maskIdentifier(v, kind, operatorCode) : sanitizeAny(v));
        return out;
    }
    // Flags, dates and byte buffers carry no identifier text of their own; a buffer
    // under an identifier key is emptied rather than shown.
    if (as<Data>(value)) return Data::make();
    return value ? value->deepCopy() : nullptr;
}

DictionaryPtr sanitizeDict(const Dictionary &dictionary) {
    std::string operatorCode = plainText(dictionary.get(key::kSimOperatorCode));
    if (operatorCode.empty()) operatorCode = plainText(dictionary.get(key::kOperatorCode));
    auto out = Dictionary::make();
    for (const auto &[k, v] : dictionary.entries()) {
        if (auto kind = identifierForKey(k))
            out->set(k, maskIdentifier(v, *kind, operatorCode));
        else
            out->set(k, sanitizeAny(v));
    }
    return out;
}

ObjectPtr sanitizeAny(const ObjectPtr &value) {
    if (auto d = as<Dictionary>(value)) return sanitizeDict(*d);
    if (auto a = as<Array>(value)) {
        auto out = Array::make();
        for (const auto &item : *a) out->append(sanitizeAny(item));
        return out;
    }
    return value ? value->deepCopy() : nullptr;
}

}  // namespace

DictionaryPtr sanitizeDictionary(const DictionaryPtr &dictionary) {
    return dictionary ? sanitizeDict(*dictionary) : nullptr;
}

ObjectPtr sanitizeValue(const ObjectPtr &value) { return sanitizeAny(value); }

namespace {

// A masked integer in the digits it is shown in: the hex of a cell id or TAC, the
// decimal of anything else, so that the mask keeps the value's length.
std::string maskedInteger(int64_t value, fields::Mask mask, std::string_view operatorCode) {
    char digits[24];
    if (mask == fields::Mask::NothingHex)
        std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(value));
    else
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    return sanitize(digits, fields::identifierOf(mask), operatorCode);
}

// A radio set with its identifiers masked: the SIM's as in a record, and what
// locates the modem (cell id, TAC/LAC) and an eSIM's EID keeping nothing.
ValueSet sanitizeSet(const ValueSet &set, std::string_view operatorCode) {
    ValueSet out = set;
    for (const auto &[k, v] : set.values()) {
        fields::Mask mask = fields::maskForRadioKey(k);
        if (mask == fields::Mask::None) continue;
        Identifier kind = fields::identifierOf(mask);
        std::string code = set.text(key::kOperatorCode);
        if (code.empty()) code = std::string(operatorCode);
        if (auto *s = std::get_if<std::string>(&v))
            out.set(k, sanitize(*s, kind, code));
        else if (auto *i = std::get_if<int64_t>(&v))
            out.set(k, maskedInteger(*i, mask, code));
        else
            out.erase(k);
    }
    return out;
}

}  // namespace

ModemRecord sanitizeRecord(const ModemRecord &record) {
    ModemRecord out = record;
    for (auto *sets : {&out.radio.cells, &out.radio.carriers, &out.radio.simSlots, &out.radio.bearers})
        for (auto &set : *sets) set = sanitizeSet(set, {});
    std::string operatorCode = record.text(key::kSimOperatorCode);
    if (operatorCode.empty()) operatorCode = record.text(key::kOperatorCode);
    for (const auto &[k, field] : record.fields()) {
        auto kind = identifierForKey(k);
        if (!kind) continue;
        FieldValue masked = field.value;
        if (auto *s = std::get_if<std::string>(&masked)) {
            *s = sanitize(*s, *kind, operatorCode);
        } else if (auto *list = std::get_if<std::vector<std::string>>(&masked)) {
            for (auto &item : *list) item = sanitize(item, *kind, operatorCode);
        } else if (auto *i = std::get_if<int64_t>(&masked)) {
            masked = maskedInteger(*i, fields::maskForKey(k), operatorCode);
        } else {
            // A real or a flag is no identifier; drop it rather than guess.
            out.erase(k);
            continue;
        }
        out.set(k, std::move(masked), field.source);
    }
    if (record.published) out.published = sanitizeDict(*record.published);
    return out;
}

// --- AT answers -------------------------------------------------------------

namespace {

// Where the identifier stands in a line that names one.
struct LineRule {
    std::string_view head;  // upper case, the line's start up to and with the colon
    Identifier kind;
    size_t field;           // comma-separated field after the colon
};

constexpr std::array<LineRule, 13> kLineRules{{
    {"+CGSN:", Identifier::Imei, 0},
    {"+GSN:", Identifier::Imei, 0},
    {"IMEI:", Identifier::Imei, 0},
    {"+CIMI:", Identifier::Imsi, 0},
    {"IMSI:", Identifier::Imsi, 0},
    {"+CCID:", Identifier::Iccid, 0},
    {"+ICCID:", Identifier::Iccid, 0},
    {"+QCCID:", Identifier::Iccid, 0},
    {"^ICCID:", Identifier::Iccid, 0},
    {"!ICCID:", Identifier::Iccid, 0},
    {"ICCID:", Identifier::Iccid, 0},
    {"^SCID:", Identifier::Iccid, 0},
    {"+CNUM:", Identifier::OwnNumber, 1},
}};

constexpr size_t kHeadLimit = 64;
constexpr size_t kHoldLimit = 4096;

// The prefixes of vendor radio lines, masked by their whole line.
bool isVendorRadioHead(std::string_view upperHead) {
    for (auto head : {"+QENG:", "#RFSTS:", "+CPSI:"})
        if (upperHead == head) return true;
    return false;
}

// The line with its identifying spans masked, byte for byte.
std::string maskedRadioLine(std::string_view command, std::string_view line, std::string_view previous,
                            std::string_view beforePrevious) {
    std::string out(line);
    for (const auto &span : radio_answers::identifyingSpans(command, line, previous, beforePrevious)) {
        const std::string_view value = line.substr(span.begin, span.end - span.begin);
        size_t keep = 0;
        if (span.imsi) {
            std::string bare(value);
            bare.erase(std::remove(bare.begin(), bare.end(), '"'), bare.end());
            const auto &code = span.operatorCode;
            if (allDigits(bare)) keep = keptPrefix(Identifier::Imsi);
            if (keep && (code.size() == 5 || code.size() == 6) && allDigits(code) && startsWith(bare, code)) keep = code.size();
            if (bare.size() < 2 * keep) keep = bare.size() / 2;
        }
        size_t seen = 0;
        for (size_t i = span.begin; i < span.end; ++i)
            if (isIdentifierByte(static_cast<unsigned char>(out[i])) && ++seen > keep) out[i] = kMaskMark;
    }
    return out;
}
constexpr long kIccidFile = 12258;  // EF ICCID, 0x2FE2

}  // namespace

AtAnswerMasker::AtAnswerMasker(std::string_view commandLine) : command_(commandLine) {
    std::string cmd = upper(commandLine);
    holdAll_ = cmd.find("!GSTATUS") != std::string::npos || cmd.find("+UCGED") != std::string::npos;
    struct Asked {
        std::string_view text;
        Identifier kind;
    };
    static constexpr std::array<Asked, 5> kAsked{{
        {"+CGSN", Identifier::Imei},
        {"+GSN", Identifier::Imei},
        {"+CIMI", Identifier::Imsi},
        {"CCID", Identifier::Iccid},  // +CCID, +ICCID, +QCCID, ^ICCID, !ICCID
        {"^SCID", Identifier::Iccid},
    }};
    for (const auto &a : kAsked) {
        if (cmd.find(a.text) == std::string::npos) continue;
        size_t keep = keptPrefix(a.kind);
        if (!bareKind_ || keep < bareKeep_) bareKeep_ = keep;
        bareKind_ = a.kind;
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
    crsmKeep_ = sawCrsm && allIccid ? keptPrefix(Identifier::Iccid) : 0;
    startLine();
}

void AtAnswerMasker::startLine() {
    state_ = LineState::Head;
    head_.clear();
    keep_ = seen_ = targetField_ = field_ = 0;
    inQuotes_ = hexDigits_ = quotedOnly_ = false;
    line_.clear();
    emitted_ = 0;
    if (holdAll_) state_ = LineState::Held;
}

void AtAnswerMasker::releaseHeld(std::string &out) {
    if (state_ != LineState::Held) return;
    if (emitted_ < line_.size())
        out += std::string_view(maskedRadioLine(command_, line_, previous_, beforePrevious_)).substr(emitted_);
    // The lines before a u-blox cell line say how to read it; blank ones say nothing.
    if (line_.find_first_not_of(" \t") != std::string::npos) {
        beforePrevious_ = std::move(previous_);
        previous_ = line_.substr(0, kHeadLimit);
    }
    line_.clear();
    emitted_ = 0;
}

void AtAnswerMasker::classifyHead() {
    std::string h = upper(head_);
    size_t first = h.find_first_not_of(" \t");
    h = first == std::string::npos ? std::string() : h.substr(first);
    state_ = LineState::Rest;
    if (h.find_first_not_of(" \t\"") == std::string::npos) {
        // A bare line: the identifier the command asked for, from the line's start.
        if (!bareKind_ || field_ != 0) return;
        keep_ = bareKeep_;
        targetField_ = 0;
        state_ = LineState::Target;
        return;
    }
    // A registration's area and cell id are its quoted fields, in the read answer
    // and the unsolicited one alike: they say where the modem is.
    for (auto head : {"+CREG:", "+CGREG:", "+CEREG:", "+C5GREG:"})
        if (startsWith(h, head)) {
            quotedOnly_ = true;
            state_ = LineState::Target;
            return;
        }
    if (startsWith(h, "+CRSM:")) {
        keep_ = crsmKeep_;
        targetField_ = 2;
        hexDigits_ = true;
        state_ = LineState::Target;
        return;
    }
    for (const auto &rule : kLineRules) {
        if (!startsWith(h, rule.head)) continue;
        keep_ = keptPrefix(rule.kind);
        targetField_ = rule.field;
        state_ = LineState::Target;
        return;
    }
}

void AtAnswerMasker::maskByte(char c, std::string &out) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
        releaseHeld(out);
        startLine();
        out += c;
        return;
    }
    if (state_ == LineState::Held) {
        line_ += c;
        if (line_.size() > kHoldLimit) {
            // Too long to be a radio line as the readers know it: show none of it.
            std::string rest = line_.substr(emitted_);
            for (char &r : rest)
                if (isIdentifierByte(static_cast<unsigned char>(r))) r = kMaskMark;
            out += rest;
            line_.clear();
            state_ = LineState::MaskAll;
        }
        return;
    }
    if (state_ == LineState::MaskAll) {
        out += isIdentifierByte(u) ? kMaskMark : c;
        return;
    }
    bool counted = false;  // this byte moved the field or quote state
    if (state_ != LineState::Rest) {
        if (c == '"') {
            inQuotes_ = !inQuotes_;
            counted = true;
        } else if (c == ',' && !inQuotes_) {
            ++field_;
            counted = true;
        } else if (c == ':' && state_ == LineState::Head && !inQuotes_ && head_.find(':') == std::string::npos) {
            field_ = 0;  // fields count from the colon
        }
    }
    if (state_ == LineState::Head) {
        // A digit in a prefix before its colon ("+C5GREG:") is still the prefix.
        const size_t lead = head_.find_first_not_of(" \t");
        const bool inPrefix = lead != std::string::npos && std::string_view("+^!#$").find(head_[lead]) != std::string_view::npos &&
                              head_.find(':') == std::string::npos;
        if (u < 0x80 && std::isdigit(u) && !inPrefix) {
            classifyHead();
        } else {
            head_ += c;
            if (head_.size() > kHeadLimit) state_ = LineState::Rest;
            if (c == ':') {
                std::string h = upper(head_);
                const size_t first = h.find_first_not_of(" \t");
                if (first != std::string::npos && isVendorRadioHead(std::string_view(h).substr(first))) {
                    state_ = LineState::Held;
                    line_ = head_;
                    emitted_ = head_.size();
                }
            }
            out += c;
            return;
        }
    }
    if (quotedOnly_ && state_ == LineState::Target)
        out += !counted && inQuotes_ && isIdentifierByte(u) ? kMaskMark : c;
    else
        out += targetByte(c, counted) ? kMaskMark : c;
}

bool AtAnswerMasker::targetByte(char c, bool counted) {
    auto u = static_cast<unsigned char>(c);
    if (state_ != LineState::Target || counted) return false;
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

}  // namespace hx::modems
