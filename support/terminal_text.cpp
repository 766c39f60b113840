// Terminal-safe text.
#include "support/terminal_text.h"

#include <unistd.h>

#include <algorithm>

namespace hxcli {

namespace {

// Makes text printable by replacing the bytes a terminal would act on. escapeForTerminal scans
// from left to right, copying printable ASCII and whole UTF-8 sequences approved by
// printableSequence, and sends every other byte here, one at a time. escapeLinesForTerminal runs
// it on each piece between line feeds, and printLine applies it on request before writing.
void escapeByte(std::string &out, unsigned char u) {
    static const char kHex[] = "0123456789ABCDEF";
    if (u == '\r') {
        out += "\\r";
    } else if (u == '\n') {
        out += "\\n";
    } else {
        out += "\\x";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
    }
}

// The length of a valid UTF-8 sequence of a printable character at `text`, or 0.
size_t printableSequence(std::string_view text) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    size_t n;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
    // neither is accepted.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(i) & 0x3Fu);
    }
    // Indexed by sequence length, this refuses overlong forms: E0 80 AF decodes to 0x2F, below the
    // 0x800 that three bytes need.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls (CSI among them)
    return n;
}

}  // namespace

std::string escapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(text[i++]);
        } else if (size_t n = u >= 0x80 ? printableSequence(text.substr(i)) : 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only one byte is consumed, so what follows a broken lead is judged afresh: C2 41
            // becomes \xC2 and then a plain A.
            escapeByte(out, u);
            ++i;
        }
    }
    return out;
}

std::string escapeLinesForTerminal(std::string_view text) {
    std::string out;
    for (size_t at = 0; at <= text.size();) {
        // On the last line find gives npos, which min turns into the end of the text.
        const size_t end = std::min(text.find('\n', at), text.size());
        out += escapeForTerminal(text.substr(at, end - at));
        // Leaves before adding a line feed, so the output has exactly as many as the input.
        if (end == text.size()) break;
        out.push_back('\n');
        at = end + 1;
    }
    return out;
}

bool isTerminal(std::FILE *stream) { return ::isatty(fileno(stream)) == 1; }

void printLine(std::FILE *stream, std::string_view text, bool escape) {
    if (escape) {
        const std::string safe = escapeForTerminal(text);
        std::fwrite(safe.data(), 1, safe.size(), stream);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
    // Written outside the escaping, so it stays a real line end while a line feed inside escaped
    // text shows as \n.
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace hxcli
