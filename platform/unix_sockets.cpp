// Abstract UNIX sockets from /proc/net/unix.
#include "platform/unix_sockets.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace hx {

namespace {

constexpr unsigned long kAcceptCon = 0x10000;  // __SO_ACCEPTCON: a listening socket

// The next field of `line` from `pos` (blank-separated), empty at the end.
std::string_view field(std::string_view line, size_t &pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
}

}  // namespace

bool abstractSocketListed(std::string_view table, std::string_view name) {
    // "Num: RefCount Protocol Flags Type St Inode Path", a path only for bound ones.
    size_t lineStart = 0;
    while (lineStart < table.size()) {
        size_t end = table.find('\n', lineStart);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(lineStart, end - lineStart);
        lineStart = end + 1;
        size_t pos = 0;
        std::string_view fields[7];
        for (auto &f : fields) f = field(line, pos);
        if (fields[6].empty() || fields[0].empty() || fields[0].back() != ':') continue;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        const std::string_view path = line.substr(pos);
        if (path.size() != name.size() + 1 || path[0] != '@' || path.substr(1) != name) continue;
        const std::string flags(fields[3]);
        char *rest = nullptr;
        const unsigned long value = std::strtoul(flags.c_str(), &rest, 16);
        if (rest && *rest == '\0' && !flags.empty() && (value & kAcceptCon)) return true;
    }
    return false;
}

bool abstractSocketListening(std::string_view name) {
    // The calling thread's namespace (a thread may have left the process's).
    std::ifstream in("/proc/thread-self/net/unix");
    if (!in) in.open("/proc/net/unix");
    if (!in) return false;
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return abstractSocketListed(table, name);
}

}  // namespace hx
