// The eventfd behind EventFd.
#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hx {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) error_ = errno;
}

void EventFd::wake() {
    if (!fd_) return;
    const uint64_t one = 1;
    // EAGAIN: the counter is at its maximum, so the descriptor is readable anyway.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFd::drain() {
    if (!fd_) return;
    uint64_t count;
    // One read takes the whole counter; EAGAIN means it was zero already.
    while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace hx
