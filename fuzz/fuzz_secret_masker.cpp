// Fuzz target: the secret masker over its whole command table. The input picks a
// row (or a supplementary-service code), a command or the answer that reads the
// credentials back, the line before it, the arguments before
// the secret, how the keyword is typed (case, blanks, a character typed and taken
// back with BS or DEL) and the secret. Fed one byte at a time, no byte from the
// secret's start on may show; fed in random pieces, the text is the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atcommand/secret_masker.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // A run of up to `most` bytes without a line end or an edit; `plain`: nor
    // anything that could move an argument (for rows whose secret depends on one).
    std::string text(size_t most, bool plain = false) {
        std::string out;
        const size_t n = byte() % (most + 1);
        for (size_t i = 0; i < n && at < size; ++i) {
            const char c = static_cast<char>(data[at++]);
            if (c == '\r' || c == '\n' || c == '\b' || c == '\x7f') continue;
            if (plain && (c == ',' || c == ';' || c == '"' || c == '=')) continue;
            out.push_back(c);
        }
        return out;
    }
};

std::string typed(std::string_view keyword, Input &in) {
    std::string out;
    for (char c : keyword) {
        const uint8_t how = in.byte();
        if (how & 1) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (how & 2) out += ' ';
        if (how & 4) out += (how & 8) ? "x\b" : "x\x7f";
        out.push_back(c);
    }
    return out;
}

bool shownInClear(const std::string &piece, char c) { return piece.size() == 1 && piece[0] == c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    const auto rows = hx::at::secretCommands();
    const auto codes = hx::at::secretServiceCodes();
    const size_t pick = in.byte() % (rows.size() + codes.size());

    std::string line = in.text(8);
    // An earlier line may not set S3 (ATS3=2 makes \x02 end a line, and the secret
    // with it): the S-register tests cover that.
    std::erase_if(line, [](char c) { return c == 's' || c == 'S'; });
    if (in.byte() & 1) line += "\r";  // an earlier line, ended
    const bool answer = in.byte() & 1;
    if (pick < rows.size() && answer && rows[pick].answerSecret) {
        // The modem's answer reading the credentials back.
        line += typed(rows[pick].keyword, in) + ":";
        for (unsigned i = 0; i + 1 < rows[pick].answerSecret; ++i) line += in.text(6) + ",";
    } else if (pick < rows.size()) {
        const auto &row = rows[pick];
        line += "AT" + typed(row.keyword, in) + "=";
        const unsigned before = row.firstSecret - 1;
        for (unsigned i = 0; i < before; ++i) {
            if (row.when == hx::at::SecretCommand::When::Tag && i + 1 == before)
                line += row.tag;
            else
                line += in.text(6, row.when != hx::at::SecretCommand::When::Always);
            line += ",";
        }
        if (row.when == hx::at::SecretCommand::When::PinApdu) {
            static const char *const kIns[] = {"20", "24", "26", "28", "2C"};
            line += "\"00";
            line += kIns[in.byte() % 5];
        }
    } else {
        line += "ATD" + std::string(codes[pick - rows.size()]);
    }
    const size_t secretStart = line.size();
    line += in.text(32);
    if (line.size() == secretStart) line += "1234";

    hx::at::SecretMasker each;
    std::string whole;
    for (size_t i = 0; i < line.size(); ++i) {
        const std::string piece = each.mask(std::string_view(&line[i], 1));
        if (i >= secretStart && shownInClear(piece, line[i])) std::abort();
        whole += piece;
    }

    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    hx::at::SecretMasker cut;
    std::string joined;
    for (size_t done = 0; done < line.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(line.size() - done, 1 + (seed >> 16) % 8);
        joined += cut.mask(std::string_view(line).substr(done, n));
        done += n;
    }
    const auto collapsed = [](std::string t) {
        for (size_t at; (at = t.find("******")) != std::string::npos;) t.erase(at, 3);
        return t;
    };
    if (collapsed(joined) != collapsed(whole)) std::abort();
    return 0;
}
