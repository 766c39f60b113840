// The single-thread poll/read/write peer the AT benchmarks set their limits by:
// one thread writes a command and polls and reads the line until the answer is
// whole, with nothing between the program and the descriptor.
// Inline on purpose: the measured loops stay as the compiler would build them in
// the benchmark itself. Threads: whatever thread owns the descriptor.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "serial/tty_port_wwan.h"

namespace hxbench {

// Opens `line` on `path` with the very settings the terminal port applies but no
// reader thread: the descriptor to poll, or -1 when it does not open.
inline int openWithoutReader(TTYPortWWAN &line, const std::string &path) {
    line.setPath(path);
    line.setStartReadMechOnOpen(false);
    line.open();
    return line.portOpened() ? line.inDescriptor() : -1;
}

// Writes every byte, waiting for room when the line is non-blocking; false on a
// write error.
inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Polls and reads `fd`, appending to `answer`, until `whole(answer)` holds; asked
// before the first read and after each wake-up.
template <class Whole>
void readUntil(int fd, std::string &answer, Whole whole) {
    char buf[16384];
    while (!whole(answer)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) answer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace hxbench
