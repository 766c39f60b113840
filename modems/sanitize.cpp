// Masking of modem identifiers in values, report sections, records and AT answers.
#include "modems/sanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>


namespace hx::modems {

namespace {

// Masks modem identifiers along two separate paths that share the kept lengths returned here.
// Whole values go through sanitize: the record and dictionary functions look up each key with
// identifierForKey and mask what it names, descending into nested containers. AT answers go
// through AtAnswerMasker, a state machine that decides byte by byte, because an answer may arrive
// in pieces and no byte can wait for a later one. Its state runs on from one feed to the next, so
// an object serves one answer, with the chunks fed in order.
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

// What isalnum says of bytes from 0x80 up depends on the locale, so they are ruled out first.
bool isAsciiAlnum(unsigned char c) { return c < 0x80 && std::isalnum(c); }

// The characters that make up the identifier itself; everything else shapes it.
bool isIdentifierByte(unsigned char c) { return isAsciiAlnum(c) || c >= 0x80; }
// In UTF-8 the bytes after a lead byte have the top bits 10. Skipping them makes a two-byte letter
// count as one character.
bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Works in two passes, since the kept prefix depends on how many characters the value has in all.
// Separators are not counted: "35-907206" has eight characters, not nine.
std::string sanitize(std::string_view value, Identifier kind, std::string_view operatorCode) {
    size_t characters = 0;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (isIdentifierByte(u) && !isContinuationByte(u)) ++characters;
    }
    size_t keep = keptPrefix(kind);
    // The code is used only if it is well formed and the IMSI really begins with it. With 310260
    // six digits stay; a code that does not match leaves the default of five.
    if (kind == Identifier::Imsi && (operatorCode.size() == 5 || operatorCode.size() == 6) &&
        allDigits(operatorCode) && startsWith(value, operatorCode))
        keep = operatorCode.size();
    // An IMEI value of 7 characters falls below 2 * 6, so 7 / 2 = 3 stay clear; at 12 characters
    // the full 6 do. A single character gives 0 and is masked.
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
            // Counted before the comparison, so keep = 6 shows characters one to six. As a
            // non-ASCII character lowers keep for good, the IMEI text "12é4567" (7 characters,
            // keep 3) becomes "12*****".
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

// Declared ahead because maskIdentifier, sanitizeDict and this function call one another.
ObjectPtr sanitizeAny(const ObjectPtr &value);

// The text of a string, or of the "value" entry of a {value, source} dictionary.
std::string plainText(const ObjectPtr &value) {
    // Any other type, a number included, gives an empty text, which sanitize treats as no operator
    // code.
    if (auto s = as<String>(value)) return s->str();
    if (auto d = as<Dictionary>(value)) return plainText(d->get("value"));
    return {};
}

// Returns text even for a number, since a number cannot hold the mask mark. An array hands the
// kind down to its items, so a list of own numbers is masked item by item.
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
        // Entries beside "value" still go through sanitizeAny, so an identifier key nested in one
        // of them is masked under its own kind.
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
    // The SIM's code comes first because the IMSI begins with it; when roaming, the network's code
    // is a different one. The lookup covers this dictionary alone, so a nested one uses the codes
    // it holds itself.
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

// Containers are rebuilt and other values copied with deepCopy, so the masking is never written
// into the input.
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

}  // namespace hx::modems
