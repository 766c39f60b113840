// A wake-up descriptor: an eventfd that wake() makes readable and drain() quiet,
// for a thread that sleeps in poll() and must be woken from another one.
//
// Threads: wake and drain may be called from any thread, also at the same time.
// Ownership: the descriptor is the EventFd's (close-on-exec, non-blocking) and is
// closed with it; descriptor() lends it to a poll() for as long as the EventFd lives.
// Failure: when the kernel gives no eventfd (out of descriptors), isValid() is
// false, wake and drain do nothing, and error() holds the errno of the attempt.
// Code that relies on being woken must check isValid() before it sleeps.
#pragma once

#include "platform/unique_fd.h"

namespace hx {

class EventFd {
public:
    EventFd();

    bool isValid() const { return fd_.isValid(); }
    int descriptor() const { return fd_.get(); }
    int error() const { return error_; }

    // Makes the descriptor readable (again); harmless when it already is.
    void wake();
    // Makes it not readable until the next wake().
    void drain();

private:
    UniqueFD fd_;
    int error_ = 0;
};

}  // namespace hx
