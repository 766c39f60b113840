// Bounded, non-waiting file reads.
#include "platform/file_read.h"

#include "platform/settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hx {

namespace {

// Opens files without waiting for a FIFO's writer and reads them whole under a size limit.
// readFileOnce opens through openForReading, judges the kind and size on the open descriptor, then
// reads in chunks to the end; each refusal passes its text through fail, which tolerates a null
// reason.
bool fail(std::string *reason, const std::string &text) {
    if (reason) *reason = text;
    return false;
}

// Until the pipe has data or its writer closed it. A FIFO that nobody has opened
// for writing reads as its end, so the first read waits here for the writer.
bool waitForWriter(int fd, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

std::string secondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

std::string sizeText(size_t bytes) {
    // Only whole multiples are shown in MiB: 16777216 gives "16 MiB", 1500000 gives "1500000
    // bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

UniqueFD openForReading(const std::string &path) {
    // O_NONBLOCK: opening a FIFO that has no writer would otherwise wait for one.
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // From here on a reader waits for the writer's data instead of seeing EAGAIN.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
            // Closing the descriptor may overwrite errno, and the caller reads the cause from
            // there.
            const int err = errno;
            fd.reset();
            errno = err;
        }
    }
    return fd;
}

std::optional<std::string> readFileOnce(const std::string &path, size_t maxBytes, FileKinds kinds,
                                        std::string *reason, std::optional<std::chrono::milliseconds> writerWait) {
    UniqueFD fd = openForReading(path);
    if (!fd) {
        fail(reason, std::string("cannot open: ") + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail(reason, std::string("cannot read: ") + std::strerror(errno));
        return std::nullopt;
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        fail(reason, "cannot read: it is a folder");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) && !(pipe && kinds == FileKinds::RegularOrPipe)) {
        fail(reason, kinds == FileKinds::RegularOrPipe ? "not a regular file or a pipe" : "not a regular file");
        return std::nullopt;
    }
    const std::string tooLarge = "larger than " + sizeText(maxBytes);
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes) {
        fail(reason, tooLarge);
        return std::nullopt;
    }
    const auto wait = writerWait.value_or(settings::fifoWriterWait());
    if (pipe && !waitForWriter(fd.get(), wait)) {
        fail(reason, "nothing written within " + secondsText(wait));
        return std::nullopt;
    }
    std::string text;
    // Grown by doubling, a large file would briefly take three times its size.
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // A pipe has no size, and a regular file may grow while it is read.
            if (text.size() + static_cast<size_t>(n) > maxBytes) {
                fail(reason, tooLarge);
                return std::nullopt;
            }
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            fail(reason, std::string("cannot read: ") + std::strerror(errno));
            return std::nullopt;
        }
    }
}

}  // namespace hx
