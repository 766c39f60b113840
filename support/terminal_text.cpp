// Terminal-safe text.
#include "support/terminal_text.h"

#include <unistd.h>

#include "support/text_escape.h"

namespace hxcli {

std::string escapeForTerminal(std::string_view text) { return hx::escapeText(text); }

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
