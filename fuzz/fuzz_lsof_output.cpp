// Fuzz target: the lsof field-output parse never faults and every name it takes is a
// piece of one line of the input, with no leading white space.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/lsof_parse.h"
#include "tools/utf8_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const auto &name : hxwwan::commandNamesFromLsofOutput(text)) {
        if (name.empty() || name.find('\n') != std::string::npos) std::abort();
        if (text.find(name) == std::string_view::npos) std::abort();
        if (hxwwan::isWhiteSpaceOrLineEnd(hxwwan::utf8CharAt(name, 0).codePoint)) std::abort();
    }
    return 0;
}
