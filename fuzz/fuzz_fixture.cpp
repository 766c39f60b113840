// Fuzz target: the registry fixture parse never throws or crashes, whatever the
// text (numbers beyond a double, deep nesting, bad UTF-8), and an unusable text
// gives one short line naming the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    auto contents = hx::registry::fixture::parse(text, "f.json", &error);
    if (contents) {
        for (const auto &list : {contents->usb, contents->serial})
            for (const auto &entry : list)
                if (!entry || !entry->properties) std::abort();
        return 0;
    }
    if (error.rfind("f.json: ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    if (error.size() > 400) std::abort();  // one line a person reads, not the input
    return 0;
}
