// Writing without blocking: the descriptor is switched to non-blocking for the
// call, and poll waits for room or the stop descriptor, whichever comes first.
#include "platform/output_write.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace hx {

WriteOutcome writeUnlessStopped(int fd, std::string_view bytes, int stopFd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool switched = flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    WriteOutcome outcome = WriteOutcome::Written;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            outcome = WriteOutcome::Failed;
            break;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(p, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) {
            outcome = WriteOutcome::Failed;
            break;
        }
        if (stopFd >= 0 && (p[1].revents & POLLIN)) {
            outcome = WriteOutcome::Stopped;
            break;
        }
        if (p[0].revents & (POLLERR | POLLNVAL)) {
            errno = EPIPE;
            outcome = WriteOutcome::Failed;
            break;
        }
    }
    const int saved = errno;
    if (switched) (void)::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return outcome;
}

}  // namespace hx
