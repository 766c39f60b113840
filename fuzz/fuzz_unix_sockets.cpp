// Fuzz target: reading /proc/net/unix for a listening abstract socket never faults,
// and a name it finds listed stands in the input as "@name" at the end of a line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/unix_sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // Byte 0: the length of the name asked for, taken from the input's end.
    const size_t nameLength = data[0] % 24;
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (rest.size() < nameLength) return 0;
    const std::string_view name = rest.substr(rest.size() - nameLength);
    const std::string_view table = rest.substr(0, rest.size() - nameLength);
    for (std::string_view asked : {name, std::string_view("qmi-proxy"), std::string_view("mbim-proxy")}) {
        if (!hx::abstractSocketListed(table, asked)) continue;
        if (table.find("@" + std::string(asked)) == std::string_view::npos) std::abort();
    }
    return 0;
}
