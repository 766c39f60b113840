// Masking of identifier-like runs in free text.
#include "support/identifier_runs.h"

namespace hx {

namespace {

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a word (bounded by non-alphanumerics) is an identifier; `from` skips "0x".
bool identifierWord(std::string_view word, size_t &from) {
    from = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    const std::string_view digits = word.substr(from);
    bool allDecimal = true, allHex = true, anyDigit = false, anyLetter = false;
    for (char c : digits) {
        allDecimal = allDecimal && isDigit(c);
        allHex = allHex && isHex(c);
        anyDigit = anyDigit || isDigit(c);
        anyLetter = anyLetter || !isDigit(c);
    }
    if (digits.empty() || !allHex) return false;
    if (allDecimal) return digits.size() >= 6;
    return (from == 2 || (anyDigit && anyLetter)) && digits.size() >= 4 && digits.size() <= 16;
}

}  // namespace

std::string maskIdentifierRuns(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        if (!isAlnum(out[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < out.size() && isAlnum(out[end])) ++end;
        size_t from = 0;
        if (identifierWord(std::string_view(out).substr(i, end - i), from))
            for (size_t k = i + from; k < end; ++k) out[k] = '*';
        i = end;
    }
    return out;
}

}  // namespace hx
