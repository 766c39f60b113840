// Reading files that come from outside (fixtures, resources, records): opened
// without waiting, close-on-exec, of a kind and size that cannot exhaust memory.
//
// Threads: free functions, callable from any thread.
// Failure: no exceptions; a result of nullopt or an invalid descriptor, with a
// short reason ("cannot open: No such file or directory", "not a regular file",
// "larger than 64 MiB") for a one-line message.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace hx {

// Opens `path` read-only, close-on-exec, without becoming a controlling terminal
// and without waiting for the writer of a FIFO. The descriptor is left blocking for
// a pipe (a reader then waits for its writer's data) and non-blocking otherwise.
// Invalid, with errno set, when the open fails.
UniqueFD openForReading(const std::string &path);

enum class FileKinds {
    Regular,        // a regular file only
    RegularOrPipe,  // also a pipe or FIFO, read once to its end
};

// How long a FIFO that nobody has opened for writing yet is waited for, unless
// the setting HXWWAN_FIFO_WAIT says otherwise.
inline constexpr std::chrono::milliseconds kWriterWait{5000};

// The whole content of `path`, read once. Folders, devices (/dev/zero, a terminal),
// sockets and, unless allowed, pipes are refused without reading a byte; so is
// content longer than `maxBytes` (without reading more than maxBytes + one chunk).
// A pipe is read once its writer has written or closed it: a FIFO whose writer
// comes later is waited for, at most `writerWait` (default: fifoWriterWait(); then
// refused: "nothing written within 5 s"); a writer that opened and closed it
// without writing gives "".
std::optional<std::string> readFileOnce(const std::string &path, size_t maxBytes, FileKinds kinds,
                                        std::string *reason,
                                        std::optional<std::chrono::milliseconds> writerWait = std::nullopt);

}  // namespace hx
