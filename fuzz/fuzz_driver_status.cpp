// Fuzz target: the driver-status parse never faults, takes the text right after the
// first "(" and holds no ")"; the recording form agrees with it except for "()".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/driver_status_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto inner = hxwwan::textInFirstParentheses(text);
    auto recorded = hxwwan::recordableDriverVersion(std::string(text));
    if (inner) {
        size_t open = text.find('(');
        if (inner->data() != text.data() + open + 1) std::abort();
        if (inner->find(')') != std::string_view::npos) std::abort();
        if (text[open + 1 + inner->size()] != ')') std::abort();
        if (inner->empty() ? recorded.has_value() : recorded != std::string(*inner)) std::abort();
    } else if (recorded) {
        std::abort();
    }
    return 0;
}
