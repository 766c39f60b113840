// One bounded poll() over a descriptor and a cancel descriptor.
#include "platform/fd_wait.h"

#include <poll.h>

#include <cerrno>

namespace hx {

FdWait waitForDescriptor(int fd, FdDirection direction, std::chrono::steady_clock::time_point deadline,
                         int cancelFd) {
    using Clock = std::chrono::steady_clock;
    const short want = direction == FdDirection::Read ? POLLIN : POLLOUT;
    for (;;) {
        pollfd fds[2] = {{fd, want, 0}, {cancelFd, POLLIN, 0}};
        const nfds_t count = cancelFd >= 0 ? 2 : 1;
        const auto left = deadline - Clock::now();
        timespec wait{0, 0};
        if (left > Clock::duration::zero()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const int n = ::ppoll(fds, count, &wait, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FdWait::Failed;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return FdWait::Cancelled;
        if (n == 0) return FdWait::Timeout;
        const short got = fds[0].revents;
        if (got & POLLNVAL) return FdWait::Failed;
        if (got & want) return FdWait::Ready;
        if (got & POLLHUP) return FdWait::HungUp;
        if (got & POLLERR) return FdWait::Failed;
        if (Clock::now() >= deadline) return FdWait::Timeout;
    }
}

}  // namespace hx
