// Output that never holds up the way out: bytes written to a descriptor (standard
// output into a pipe nobody reads, a terminal stopped with Ctrl-S) while another
// descriptor, a signal descriptor, is watched, so that a signal still ends the
// wait at once.
//
// Threads: any; the descriptor is non-blocking only during the call.
#pragma once

#include <string_view>

namespace hx {

enum class WriteOutcome {
    Written,  // every byte
    Stopped,  // `stopFd` turned readable first: some bytes may be left unwritten
    Failed,   // the write failed (errno; EPIPE for a reader that went away)
};

// Writes all of `bytes` to `fd`, waiting for room as long as `stopFd` (ignored
// when negative) is not readable.
WriteOutcome writeUnlessStopped(int fd, std::string_view bytes, int stopFd);

}  // namespace hx
