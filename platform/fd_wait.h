// Waiting for one descriptor with a deadline and a cancel descriptor, for callers
// outside the layers that may include poll.h (a protocol's transport, say).
//
// Threads: a free function, callable from any thread.
#pragma once

#include <chrono>

namespace hx {

enum class FdWait {
    Ready,      // the descriptor is ready for the asked direction
    Timeout,    // the deadline passed first
    Cancelled,  // cancelFd became readable (checked before the descriptor)
    HungUp,     // the peer hung up and nothing is left to read
    Failed,     // poll failed, or the descriptor is invalid or in error
};

enum class FdDirection { Read, Write };

// Waits until `fd` can be read or written without blocking, `cancelFd` (when >= 0)
// is readable, or `deadline` passes; EINTR is retried. A deadline already past still
// looks once. Data waiting beside a hang-up reads as Ready, so nothing is lost.
FdWait waitForDescriptor(int fd, FdDirection direction, std::chrono::steady_clock::time_point deadline,
                         int cancelFd = -1);

}  // namespace hx
